// The operations below an install root on Windows, where they go through folder handles: the
// folders a walk holds cannot be renamed away under it, read-only files go as they do elsewhere,
// a file that a reader holds with delete sharing is replaced, and paths far longer than the
// system's old 260-character limit work.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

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
