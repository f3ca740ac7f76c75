#include "depot/file_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "depot/error.h"
#include "platform/file_sync.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::error_text;

TEST(FileUtil, ReadsWholeFilesAndEmptyFiles) {
    TempDir dir;
    // The explicit length 5 is needed because a string built from the bare literal would end at
    // the zero byte. The "\r\n" shows that no line-end translation takes place.
    test::write_text(dir / "a.bin", std::string("x\0y\r\n", 5));
    test::write_text(dir / "empty", "");
    EXPECT_EQ(read_file_text(dir / "a.bin"), std::string("x\0y\r\n", 5));
    EXPECT_TRUE(read_file_bytes(dir / "empty").empty());
}

// On Linux a folder can be opened for reading and only the read itself fails, so this case checks
// that it is reported like a file that cannot be opened.
TEST(FileUtil, ReadingAFolderOrMissingFileFailsWithCannotOpen) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    for (const fs::path& p : {dir / "folder", dir / "missing"}) {
        EXPECT_EQ(error_text([&] { read_file_text(p); }), "Cannot open " + path_to_utf8(p));
    }
}

TEST(FileUtil, WriteCreatesMissingFoldersAndTruncates) {
    TempDir dir;
    const fs::path target = dir / "new" / "deeper" / "f.txt";
    write_file(target, "long content");
    // The second text is shorter on purpose: without truncation the file would read
    // "shortcontent".
    write_file(target, "short");
    EXPECT_EQ(test::read_text(target), "short");
}

TEST(FileUtil, WriteIntoAFileAsFolderFailsWithCannotWriteAndThePlainReason) {
    TempDir dir;
    test::write_text(dir / "file", "x");
    // The parent is a regular file, so the missing-folder step of write_file cannot create it.
    const fs::path target = dir / "file" / "child";
    EXPECT_EQ(error_text([&] { write_file(target, "y"); }),
              "Cannot write " + path_to_utf8(target) + ": a file is in the way of a folder");
}

TEST(FileUtil, FullDiskIsReportedInPlainWords) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // On Linux each write to this device fails for lack of space. Buffered output may notice that
    // only when it is flushed, so the error must still be picked up at that point.
    EXPECT_EQ(error_text([] { write_file("/dev/full", std::string(1 << 16, 'x')); }),
              "Cannot write /dev/full: no space left on the disk");
}

// The codes the system itself reports: Windows' own error numbers there, errno values elsewhere.
#ifdef _WIN32
constexpr bool kWindowsCodes = true;
#else
constexpr bool kWindowsCodes = false;
#endif

TEST(FileUtil, CommonSystemErrorsReadInPlainWords) {
    struct Case {
        std::errc code;
        int windows_code;  // the same error as Windows reports it
        const char* text;
    };
    const Case cases[] = {
        {std::errc::no_space_on_device, 112 /* ERROR_DISK_FULL */, "no space left on the disk"},
        {std::errc::permission_denied, 5 /* ERROR_ACCESS_DENIED */, "access denied"},
        {std::errc::read_only_file_system, 19 /* ERROR_WRITE_PROTECT */, "the disk is read-only"},
        {std::errc::no_such_file_or_directory, 2 /* ERROR_FILE_NOT_FOUND */, "not found"},
        {std::errc::text_file_busy, 32 /* ERROR_SHARING_VIOLATION */,
         "the file is in use by another program"},
        {std::errc::filename_too_long, 206 /* ERROR_FILENAME_EXCED_RANGE */, "the path is too long"},
        {std::errc::io_error, 23 /* ERROR_CRC */, "the disk reported a read or write error"},
    };
    for (const Case& c : cases) {
        // Each error is tried in two forms: the portable errc code and the number the operating
        // system returns. On Windows these differ, for example 112 for a full disk, so a lookup
        // that handled only one form would fail here.
        EXPECT_EQ(system_error_text(std::make_error_code(c.code)), c.text);
        // The same error as the system reports it.
        const int system_code = kWindowsCodes ? c.windows_code : static_cast<int>(c.code);
        EXPECT_EQ(system_error_text(std::error_code(system_code, std::system_category())), c.text);
    }
    // An uncommon one keeps the system's own text.
    const std::error_code odd = std::make_error_code(std::errc::protocol_error);
    // Compared with the library's own message and not with a literal, since that text varies
    // between systems.
    EXPECT_EQ(system_error_text(odd), odd.message());
}

TEST(FileUtil, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "state.json";
    write_file_atomic(target, "old");
    write_file_atomic(target, "new");
    EXPECT_EQ(test::read_text(target), "new");
    // The temporary file sits beside the target under its name plus ".tmp"; the next test plants
    // its links at exactly that name.
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

// Whatever stands at the temporary name is removed as it is: a planted link (to a file, to a
// folder, or dangling) never receives the bytes, and its target is left alone.
TEST(FileUtil, AtomicWriteNeverWritesThroughALinkAtTheTemporaryName) {
    TempDir dir;
    const fs::path target = dir / "state.json";
    const fs::path victim = dir / "victim.txt";
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        fs::path points_to;
    };
    const Case cases[] = {{"file", victim}, {"folder", folder}, {"dangling", dir / "made-by-link"}};
    for (const Case& c : cases) {
        // Rewritten in each round, so that damage from one case cannot show up as a failure of the
        // next.
        test::write_text(victim, "victim");
        // The last argument says whether the link points to a folder, a difference that matters on
        // Windows, where file and folder links are separate kinds.
        if (!test::make_symlink(c.points_to, dir / "state.json.tmp", c.points_to == folder)) {
            continue;  // a kind of link this system cannot show
        }
        // A link to a folder that this system's programs cannot delete (wine's Linux links)
        // stays, and the write fails instead.
        const bool removable = c.points_to != folder || test::made_links_removable();
        if (removable) {
            // The content is the case's name, so a round that wrote nothing would leave the
            // previous name and be noticed.
            write_file_atomic(target, c.name);
            EXPECT_EQ(test::read_text(target), c.name);
            // Moving the planted link into place would also make the target readable, so the
            // target must be shown to be a real file.
            EXPECT_FALSE(fs::is_symlink(target)) << c.name;
        } else {
            EXPECT_THROW(write_file_atomic(target, c.name), Error) << c.name;
        }
        EXPECT_EQ(test::read_text(victim), "victim") << c.name;
        EXPECT_TRUE(fs::is_empty(folder)) << c.name;
        // Writing through the dangling link would create this file.
        EXPECT_FALSE(fs::exists(dir / "made-by-link")) << c.name;
        if (removable) {
            // symlink_status looks at the link itself. A plain exists() follows it and would
            // report a leftover dangling link as absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "state.json.tmp"))) << c.name;
        } else {
            test::remove_links_made_below(dir.path());
        }
    }
}

TEST(FileUtil, RefuseLinksBelowNamesTheFirstLink) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "game");
    fs::create_directories(dir / "outside");
    if (!test::make_symlink(dir / "outside", root / "game" / "data", true)) {
        GTEST_SKIP() << "this system makes no links that it shows as links";
    }
    // Parts that do not exist yet are accepted, so a path can be checked before it is created.
    EXPECT_NO_THROW(refuse_links_below(root, root / "game" / "new" / "x", false));
    // The last argument decides whether the final part of the path is checked too: with false a
    // link there is accepted, with true the same path is refused below.
    EXPECT_NO_THROW(refuse_links_below(root, root / "game" / "data", false));
    const std::string expected =
        path_to_utf8(root / "game" / "data") +
        " is a link. EMWUpdate does not follow links inside the install folder, so that nothing "
        "outside it is changed: replace the link with a real folder (or remove it) and try again.";
    EXPECT_EQ(error_text([&] { refuse_links_below(root, root / "game" / "data", true); }), expected);
    // The link is now in the middle of the path, so it is refused even with false, and the message
    // names the link and not the deeper path.
    EXPECT_EQ(error_text([&] { refuse_links_below(root, root / "game" / "data" / "a" / "b", false); }),
              expected);
}

// A reader running beside the writer must only ever see one of the complete versions, and must
// never make a replacement fail: on Windows an open file blocks a rename over it (wine refuses it
// whatever the sharing), which the writer's retries absorb for readers that come and go.
TEST(FileUtil, AtomicWriteIsNeverSeenHalfWrittenNorBlockedByReaders) {
    // Where an open file blocks the rename, the reader pauses long enough between its reads to
    // come and go: reading without pause keeps the file open for so much of the time (under wine,
    // on a busy machine, about half) that ten attempts in a row can each meet it open, which no
    // reader of ours does (they read a state or cache file now and then).
    const auto pause = std::chrono::milliseconds(running_program_replaceable() ? 1 : 10);
    TempDir dir;
    const fs::path target = dir / "doc";
    const std::string a(256 * 1024, 'a');
    const std::string b(512 * 1024, 'b');
    write_file_atomic(target, a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!stop) {
            try {
                const std::string seen = read_file_text(target);
                if (seen != a && seen != b) ++torn;
            } catch (const Error&) {
                ++unreadable;
            }
            std::this_thread::sleep_for(pause);
        }
    });
    int failed_writes = 0;
    for (int i = 0; i < 200; ++i) {
        try {
            write_file_atomic(target, i % 2 ? a : b);
        } catch (const Error&) {
            ++failed_writes;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(unreadable.load(), 0);
}

TEST(FileUtil, MoveReplaceOverwritesAndReportsFailure) {
    TempDir dir;
    test::write_text(dir / "from", "new");
    test::write_text(dir / "to", "old");
    move_replace(dir / "from", dir / "to");
    EXPECT_EQ(test::read_text(dir / "to"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));

    const fs::path missing = dir / "missing";
    const std::string text = error_text([&] { move_replace(missing, dir / "to"); });
    // rfind with position 0 tests for a prefix. The reason after it depends on the system, so the
    // next check only asks that some text follows.
    EXPECT_EQ(text.rfind("Cannot move " + path_to_utf8(missing) + " to " +
                             path_to_utf8(dir / "to") + ": ",
                         0),
              0u)
        << text;
    EXPECT_GT(text.size(), ("Cannot move " + path_to_utf8(missing) + " to " +
                            path_to_utf8(dir / "to") + ": ")
                               .size());
}

// The retries absorb a short-lived obstacle: here the target folder appears 300 ms late.
TEST(FileUtil, MoveReplaceRetriesUntilTheObstacleGoes) {
    TempDir dir;
    test::write_text(dir / "from", "data");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::create_directories(dir / "late");
    });
    // Until the folder appears the move fails, so the retries together must last longer than 300
    // ms; cutting them below that breaks this test.
    move_replace(dir / "from", dir / "late" / "to");
    later.join();
    EXPECT_EQ(test::read_text(dir / "late" / "to"), "data");
}

TEST(FileUtil, FormatBytes) {
    // Below 1024 the count is shown whole, above it with one decimal: 1536 / 1024 = 1.5. The unit
    // is chosen before rounding, so 1048575 stays in KB and rounds to 1024.0. TB is the largest
    // unit, so 2^52 bytes read as 4096.0 TB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {3435973837ull, "3.2 GB"},
        {1ull << 40, "1.0 TB"},
        {1ull << 52, "4096.0 TB"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(format_bytes(count), text) << count;
}

TEST(FileUtil, UtcTimestampHasTheFixedForm) {
    const std::string stamp = utc_timestamp();
    // The date, 'T', the time and 'Z' take 10 + 1 + 8 + 1 = 20 characters. The assertion guards
    // the index reads below.
    ASSERT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_GE(stamp.substr(0, 4), "2024");
}

// Every way of writing one folder gives the same root; a root folder keeps its separator.
TEST(FileUtil, NormaliseRootGivesOneFormPerFolder) {
    namespace fs = std::filesystem;
    const fs::path cwd = fs::current_path();
    const fs::path top = cwd.root_path();  // "/" here, a drive root on Windows
    const fs::path games = top / "games" / "emberwake";
    const std::pair<fs::path, fs::path> cases[] = {
        {top / "games/emberwake", games},
        {top / "games/emberwake/", games},
        {top / "games//emberwake///", games},
        {top / "games/./x/../emberwake", games},
        {top, top},
        {"relative/emberwake/", cwd / "relative" / "emberwake"},
        {".", cwd},
    };
    for (const auto& [given, expected] : cases) {
        // Normalising the expected path as well gives both sides the system's preferred
        // separators.
        EXPECT_EQ(normalise_root(given), expected.lexically_normal()) << given;
    }
}

TEST(FileUtil, SameFileByEquivalenceOrByNormalisedText) {
    TempDir dir;
    test::write_text(dir / "a", "x");
    if (test::make_symlink(dir / "a", dir / "link")) {
        EXPECT_TRUE(same_file(dir / "a", dir / "link"));
    }
    // The folder "sub" does not exist, so where the system cannot resolve the path, the match has
    // to come from the normalised text.
    EXPECT_TRUE(same_file(dir / "sub" / ".." / "a", dir / "a"));
    // Neither path exists, so only text can be compared; letter case and the "." part are ignored.
    EXPECT_TRUE(same_file("/No/Such/Place/X.exe", "/no/such/place/./x.exe"));
    EXPECT_FALSE(same_file(dir / "a", dir / "b"));
    EXPECT_FALSE(same_file("", dir / "a"));
}

}  // namespace
}  // namespace emw
