// The operations below an install root on Windows, where they go through folder handles: the
// folders a walk holds cannot be renamed away under it, read-only files go as they do elsewhere,
// a file that a reader holds with delete sharing is replaced, and paths far longer than the
// system's old 260-character limit work.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/real_folders.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

bool rename_by_path(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

TEST(Win32BelowRoot, FoldersOnTheWayCannotBeRenamedWhileTheWalkHoldsThem) {
    struct Case {
        const char* renamed;  // tried when the walk is about to open a/b/c
        bool held;            // on the way down to it, so held by the walk
    };
    const Case cases[] = {
        {"a", true},
        {"a/b", true},
        {"a/b/c", false},  // not opened yet: a swap there is what the walk then sees
        {"a/b/side", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renamed);
        test::TempDir root;
        test::write_text(root / "a" / "b" / "c" / "file", "deep");
        fs::create_directories(root / "a" / "b" / "side");
        const fs::path renamed = (root.path() / c.renamed).lexically_normal();
        fs::path away = renamed;
        away += ".away";
        bool moved = false;
        set_folder_open_hook([&](const fs::path& folder) {
            if (folder.lexically_normal() == (root / "a" / "b" / "c").lexically_normal()) {
                moved = rename_by_path(renamed, away);
            }
        });
        std::error_code ec;
        write_new_file_below(root.path(), root / "a" / "b" / "c" / "new", "bytes", ec);
        set_folder_open_hook({});
        EXPECT_EQ(moved, !c.held);
        if (c.held) {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(test::read_text(root / "a" / "b" / "c" / "new"), "bytes");
        }
    }
}

// While a root is registered, the folders its operations verified stay open without delete
// sharing: nobody can rename one away and put a link at its name between two operations. They
// are released when the registration goes.
TEST(Win32BelowRoot, ARegisteredRootHoldsTheFoldersItsOperationsVerifiedUntilItGoes) {
    struct Case {
        const char* renamed;  // tried by path between two operations
        bool held;
    };
    const Case cases[] = {
        {"a", true},
        {"a/b", true},
        {"a/b/c", true},
        {"a/side", false},  // never on the way of an operation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renamed);
        test::TempDir root;
        test::write_text(root / "a" / "b" / "c" / "file", "deep");
        fs::create_directories(root / "a" / "side");
        const fs::path renamed = (root.path() / c.renamed).lexically_normal();
        fs::path away = renamed;
        away += ".away";
        std::error_code ec;
        {
            const ConfinedRoot confined(root.path());
            write_new_file_below(root.path(), root / "a" / "b" / "c" / "first", "1", ec);
            ASSERT_FALSE(ec) << ec.message();
            const bool moved = rename_by_path(renamed, away);
            EXPECT_EQ(moved, !c.held);
            if (moved) {
                ASSERT_TRUE(rename_by_path(away, renamed));
            }
            // The next operation goes on in the folders that stayed.
            write_new_file_below(root.path(), root / "a" / "b" / "c" / "second", "2", ec);
            EXPECT_FALSE(ec) << ec.message();
        }
        EXPECT_EQ(test::read_text(root / "a" / "b" / "c" / "second"), "2");
        EXPECT_TRUE(rename_by_path(renamed, away)) << "still held after the root went";
    }
}

// Each operation below a registered root opens only the folders no earlier one verified: the
// hook sees each folder that a walk opens.
TEST(Win32BelowRoot, AnOperationOpensOnlyTheFoldersNoEarlierOneVerified) {
    test::TempDir root;
    test::write_text(root / "a" / "b" / "c" / "file", "deep");
    fs::create_directories(root / "a" / "d");
    const ConfinedRoot confined(root.path());
    std::vector<std::string> opened;
    set_folder_open_hook([&](const fs::path& folder) {
        opened.push_back(folder.lexically_relative(root.path()).generic_string());
    });
    struct Step {
        const char* name;
        std::function<std::error_code()> run;
        std::vector<std::string> opened;
    };
    const auto at = [&](const char* relative) { return (root.path() / relative).lexically_normal(); };
    const Step steps[] = {
        {"a new file three folders down",
         [&] {
             std::error_code ec;
             write_new_file_below(root.path(), at("a/b/c/new"), "new", ec);
             return ec;
         },
         {"a", "a/b", "a/b/c"}},
        {"another in the same folder",
         [&] {
             std::error_code ec;
             write_new_file_below(root.path(), at("a/b/c/other"), "other", ec);
             return ec;
         },
         {}},
        {"a rename between verified folders",
         [&] {
             std::error_code ec;
             rename_below(root.path(), at("a/b/c/new"), at("a/b/moved"), ec);
             return ec;
         },
         {}},
        {"a file in a folder beside them",
         [&] {
             std::error_code ec;
             write_new_file_below(root.path(), at("a/d/e"), "e", ec);
             return ec;
         },
         {"a/d"}},
        {"a folder removed",
         [&] {
             std::error_code ec;
             remove_all_below(root.path(), at("a/b/c"), ec);
             return ec;
         },
         {"a/b/c"}},  // opened for its listing, which the removal holds
        {"a folder made again at its name is walked afresh",
         [&] {
             std::error_code ec;
             create_folders_below(root.path(), at("a/b/c"), ec);
             if (!ec) write_new_file_below(root.path(), at("a/b/c/again"), "again", ec);
             return ec;
         },
         {"a/b/c"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        opened.clear();
        const std::error_code ec = step.run();
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(opened, step.opened);
    }
    set_folder_open_hook({});
    EXPECT_EQ(test::read_text(root / "a" / "b" / "c" / "again"), "again");
    EXPECT_EQ(test::read_text(root / "a" / "b" / "moved"), "new");
}

// Folders that the program itself renames or removes while its root holds them: the operation
// is not refused by the root's own handles, and a folder made again at the old name is another
// folder, which the next operations reach (never the old one through a handle kept from before).
TEST(Win32BelowRoot, FoldersTheProgramRenamesOrRemovesAreNotReachedThroughOldHandles) {
    struct Case {
        const char* name;
        // Renames or removes a/b (held by the root since a file was written in a/b/c).
        std::function<std::error_code(const fs::path& root)> run;
        const char* moved_to;  // where a/b went, or "" when it is gone
    };
    const Case cases[] = {
        {"a tree removed",
         [](const fs::path& root) {
             std::error_code ec;
             remove_all_below(root, root / "a" / "b", ec);
             return ec;
         },
         ""},
        {"a parent's tree removed",
         [](const fs::path& root) {
             std::error_code ec;
             remove_all_below(root, root / "a", ec);
             return ec;
         },
         ""},
        {"empty folders removed one by one",
         [](const fs::path& root) {
             std::error_code ec;
             for (const char* gone : {"a/b/c/file", "a/b/c/first", "a/b/c", "a/b"}) {
                 if (!remove_below(root, (root / gone).lexically_normal(), ec) || ec) {
                     return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
                 }
             }
             return ec;
         },
         ""},
        {"a folder renamed",
         [](const fs::path& root) {
             std::error_code ec;
             rename_below(root, root / "a" / "b", root / "moved", ec);
             return ec;
         },
         "moved"},
        {"a folder renamed under another spelling of its name",
         [](const fs::path& root) {
             std::error_code ec;
             rename_below(root, root / "A" / "B", root / "moved", ec);
             return ec;
         },
         "moved"},
        {"a folder removed through a second root registered below the first",
         [](const fs::path& root) {
             const ConfinedRoot inner(root / "a");
             std::error_code ec;
             remove_all_below(root / "a", root / "a" / "b", ec);
             return ec;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        test::write_text(root / "a" / "b" / "c" / "file", "old");
        const ConfinedRoot confined(root.path());
        std::error_code ec;
        write_new_file_below(root.path(), root / "a" / "b" / "c" / "first", "first", ec);
        ASSERT_FALSE(ec) << ec.message();
        ec = c.run(root.path());
        ASSERT_FALSE(ec) << ec.message();
        if (*c.moved_to != '\0') {
            EXPECT_EQ(test::read_text(root / c.moved_to / "c" / "first"), "first");
        }
        create_folders_below(root.path(), root / "a" / "b" / "c", ec);
        ASSERT_FALSE(ec) << ec.message();
        write_new_file_below(root.path(), root / "a" / "b" / "c" / "fresh", "fresh", ec);
        ASSERT_FALSE(ec) << ec.message();
        rename_below(root.path(), root / "a" / "b" / "c" / "fresh", root / "a" / "b" / "c" / "file", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(test::read_text(root / "a" / "b" / "c" / "file"), "fresh");
        EXPECT_FALSE(test::is_listed(root / "a" / "b" / "c" / "first"));
        if (*c.moved_to != '\0') {
            EXPECT_EQ(test::read_text(root / c.moved_to / "c" / "file"), "old");
            EXPECT_FALSE(test::is_listed(root / c.moved_to / "c" / "fresh"));
        }
    }
}

// Download workers write below one registered root at once, in folders of their own and in
// shared ones, while the root keeps the folders they verify.
TEST(Win32BelowRoot, WorkersShareTheFoldersARegisteredRootKeeps) {
    test::TempDir root;
    const ConfinedRoot confined(root.path());
    constexpr int kWorkers = 4;
    constexpr int kFiles = 20;
    std::vector<std::thread> workers;
    std::vector<std::error_code> failures(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kFiles && !failures[w]; ++i) {
                const fs::path folder = root / "shared" / ("d" + std::to_string(i % 3)) /
                                        ("w" + std::to_string(w));
                const fs::path part = folder / ("f" + std::to_string(i) + ".part");
                std::error_code ec;
                create_folders_below(root.path(), folder, ec);
                if (!ec) write_new_file_below(root.path(), part, std::to_string(w * 100 + i), ec);
                if (!ec) rename_below(root.path(), part, folder / ("f" + std::to_string(i)), ec);
                failures[w] = ec;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE(w);
        EXPECT_FALSE(failures[w]) << failures[w].message();
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_EQ(test::read_text(root / "shared" / ("d" + std::to_string(i % 3)) /
                                      ("w" + std::to_string(w)) / ("f" + std::to_string(i))),
                      std::to_string(w * 100 + i));
        }
    }
    std::error_code ec;
    remove_all_below(root.path(), root / "shared", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(test::is_listed(root / "shared"));
}

TEST(Win32BelowRoot, ReadOnlyFilesAreRemovedAndReplaced) {
    struct Case {
        const char* name;
        std::function<std::error_code(const fs::path& root)> run;
        const char* gone;     // below root: no longer there
        const char* content;  // of root/"target" afterwards; empty: not checked
    };
    const auto read_only = [](const fs::path& file) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    };
    const Case cases[] = {
        {"remove a read-only file",
         [&](const fs::path& root) {
             read_only(root / "d" / "file");
             std::error_code ec;
             EXPECT_TRUE(remove_below(root, root / "d" / "file", ec));
             return ec;
         },
         "d/file", ""},
        {"remove a tree with a read-only file",
         [&](const fs::path& root) {
             read_only(root / "d" / "file");
             std::error_code ec;
             remove_all_below(root, root / "d", ec);
             return ec;
         },
         "d", ""},
        {"rename over a read-only file",
         [&](const fs::path& root) {
             read_only(root / "target");
             std::error_code ec;
             rename_below(root, root / "d" / "file", root / "target", ec);
             return ec;
         },
         "d/file", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        test::write_text(root / "d" / "file", "file");
        test::write_text(root / "target", "target");
        const std::error_code ec = c.run(root.path());
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(test::is_listed(root.path() / c.gone));
        if (*c.content != '\0') {
            EXPECT_EQ(test::read_text(root / "target"), c.content);
        }
        SetFileAttributesW((root / "target").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// What an update does to a file another program reads: it moves the file aside and puts the
// new one into the freed name, both by handle here. A reader that shares delete access allows it.
TEST(Win32BelowRoot, AFileReadWithDeleteSharingIsMovedAsideAndReplaced) {
    test::TempDir root;
    test::write_text(root / "d" / "state", "old");
    test::write_text(root / "d" / "state.new", "new");
    SharedReadFile reader(root / "d" / "state");
    ASSERT_TRUE(reader.is_open());
    std::error_code ec;
    rename_below(root.path(), root / "d" / "state", root / "backup" / "state", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << "the backup folder is not made here";
    create_folders_below(root.path(), root / "backup", ec);
    ASSERT_FALSE(ec) << ec.message();
    rename_below(root.path(), root / "d" / "state", root / "backup" / "state", ec);
    EXPECT_FALSE(ec) << ec.message();
    rename_below(root.path(), root / "d" / "state.new", root / "d" / "state", ec);
    EXPECT_FALSE(ec) << ec.message();
    char bytes[8] = {};
    EXPECT_EQ(reader.read(bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(bytes, 3), "old");  // the reader keeps what it opened
    EXPECT_EQ(test::read_text(root / "d" / "state"), "new");
    EXPECT_EQ(test::read_text(root / "backup" / "state"), "old");
}

TEST(Win32BelowRoot, PathsLongerThanTheOldLimitWork) {
    test::TempDir dir;
    // A root of its own beyond 260 characters, and folders below it going further.
    fs::path root = dir.path();
    while (root.wstring().size() < 300) root /= std::wstring(40, L'r');
    // Removed here, through the walk: the library's removal does not take such paths.
    struct Cleanup {
        fs::path top;
        ~Cleanup() {
            std::error_code ignored;
            remove_all_below(top.parent_path(), top, ignored);
        }
    } cleanup{dir.path() / std::wstring(40, L'r')};
    fs::path deep = root;
    while (deep.wstring().size() < 700) deep /= std::wstring(50, L'd');
    std::error_code ec;
    create_folders_below(root, deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    write_new_file_below(root, deep / "new", "fresh", ec);
    ASSERT_FALSE(ec) << ec.message();
    copy_file_below(root, deep / "new", deep / "copy", true, ec);
    ASSERT_FALSE(ec) << ec.message();
    hard_link_below(root, deep / "copy", deep / "second", ec);
    ASSERT_FALSE(ec) << ec.message();
    rename_below(root, deep / "second", root / "moved", ec);
    ASSERT_FALSE(ec) << ec.message();
    sync_file_below(root, root / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();
    {
        FileBelow file;
        ASSERT_TRUE(file.open(root, deep / "new", true, ec)) << ec.message();
        ASSERT_TRUE(file.write(" and more", 9, ec)) << ec.message();
        ASSERT_TRUE(file.close(ec)) << ec.message();
    }
    EXPECT_EQ(first_link_below(root, deep / "new", true), fs::path());
    EXPECT_EQ(test::read_text(L"\\\\?\\" + (root / "moved").wstring()), "fresh");
    EXPECT_EQ(test::read_text(L"\\\\?\\" + (deep / "new").wstring()), "fresh and more");
    EXPECT_TRUE(remove_below(root, root / "moved", ec));
    EXPECT_FALSE(ec) << ec.message();
    remove_all_below(root, root / std::wstring(50, L'd'), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(test::is_listed(L"\\\\?\\" + (root / std::wstring(50, L'd')).wstring()));
}

}  // namespace
}  // namespace emw
