#include "platform/real_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

// An install root with real folders a/b, a file a/f, and links of each kind beside them, all
// pointing at a folder outside the root. Links this system cannot make (or show) are left out,
// and so are the cases that need them.
class RealFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "a" / "b");
        fs::create_directories(outside_ / "x");
        test::write_text(root_ / "a" / "f", "file");
        test::write_text(outside_ / "x" / "y", "outside");
        link(outside_, "a/out", true);
        link(outside_, "top", true);
        link(root_ / "a" / "f", "a/filelink", false);
        link(root_ / "nowhere", "a/dangling", false);
        // A link to a folder of the install itself is still a link.
        link(root_ / "a" / "b", "a/inside", true);
        if (made_.empty()) GTEST_SKIP() << "this system makes no links that it shows as links";
    }

    void link(const fs::path& target, const std::string& name, bool directory) {
        if (test::make_symlink(target, root_ / name, directory)) made_.insert(name);
    }
    bool made(const std::string& name) const { return made_.count(name) != 0; }

    test::TempDir temp_;
    fs::path root_ = temp_ / "root";
    fs::path outside_ = temp_ / "outside";
    std::set<std::string> made_;
};

TEST_F(RealFolders, FindsTheFirstLinkOnTheWay) {
    struct Case {
        std::string path;  // below root
        bool with_last;
        std::string link;  // below root; empty: none
        std::string needs;  // the link the case walks through, when it is not `link`
    };
    const Case cases[] = {
        {"a/b/new.txt", false, "", ""},
        {"a/b", true, "", ""},
        {"a/f", true, "", ""},
        {"a/missing/deeper/x", false, "", ""},  // the walk ends where folders do not exist yet
        {"a/f/x", false, "", ""},               // a file in the way is not a link
        {"a/out/x/y", false, "a/out", ""},
        {"a/out/x/y", true, "a/out", ""},
        {"a/out", false, "", "a/out"},          // the last part is looked at only when asked
        {"a/out", true, "a/out", ""},
        {"top/a/out/z", false, "top", ""},      // the first one wins
        {"a/filelink", true, "a/filelink", ""},
        {"a/dangling", true, "a/dangling", ""},
        {"a/dangling/x", false, "a/dangling", ""},
        {"a/inside/new", false, "a/inside", ""},
        {"a/./b/../out/x", false, "a/out", ""},  // judged on the normal form
    };
    for (const Case& c : cases) {
        if (!c.link.empty() && !made(c.link)) continue;
        if (!c.needs.empty() && !made(c.needs)) continue;
        const fs::path expected = c.link.empty() ? fs::path() : root_ / c.link;
        EXPECT_EQ(first_link_below(root_, root_ / c.path, c.with_last), expected)
            << c.path << (c.with_last ? " (with last)" : "");
    }
}

TEST_F(RealFolders, OnlyWhatLiesBelowTheRootIsLookedAt) {
    // The root itself may be a link: the user chose it.
    const fs::path linked_root = temp_ / "linked-root";
    if (test::make_symlink(root_, linked_root, true)) {
        EXPECT_EQ(first_link_below(linked_root, linked_root / "a" / "b" / "x", true), fs::path());
        if (made("a/out")) {
            EXPECT_EQ(first_link_below(linked_root, linked_root / "a" / "out" / "x", true),
                      linked_root / "a" / "out");
        }
    }

    EXPECT_EQ(first_link_below(root_, root_, true), fs::path());
    EXPECT_EQ(first_link_below(root_, root_ / ".." / "outside" / "x", true), fs::path());
    EXPECT_EQ(first_link_below(root_, outside_ / "x", true), fs::path());
    EXPECT_EQ(first_link_below(temp_ / "no-root", temp_ / "no-root" / "a", true), fs::path());
}

TEST_F(RealFolders, IsLinkDoesNotFollow) {
    for (const char* name : {"a/out", "a/dangling", "a/filelink", "top", "a/inside"}) {
        if (made(name)) {
            EXPECT_TRUE(is_link(root_ / name)) << name;
        }
    }
    EXPECT_FALSE(is_link(root_ / "a" / "b"));
    EXPECT_FALSE(is_link(root_ / "a" / "f"));
    EXPECT_FALSE(is_link(root_ / "missing"));
}

TEST_F(RealFolders, NewFilesAndLockFilesAreNeverOpenedThroughALink) {
    const fs::path fresh = root_ / "a" / "fresh";
    std::error_code ec;
    write_new_file(fresh, "bytes", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(test::read_text(fresh), "bytes");
    write_new_file(fresh, "again", ec);  // never replaces
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(test::read_text(fresh), "bytes");

    // A link at the name fails, whether its target exists or not, and the target stays as it was.
    for (const char* name : {"filelink", "dangling", "out"}) {
        if (!made(std::string("a/") + name)) continue;
        write_new_file(root_ / "a" / name, "through", ec);
        EXPECT_TRUE(ec) << name;
        EXPECT_EQ(lock_file_exclusive(root_ / "a" / name), -1) << name;
    }
    EXPECT_EQ(test::read_text(root_ / "a" / "f"), "file");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_FALSE(fs::exists(outside_ / "out"));

    const std::intptr_t lock = lock_file_exclusive(root_ / "a" / "lock");
    EXPECT_GE(lock, 0);
    unlock_file(lock);
}

TEST_F(RealFolders, RemoveTreeTakesLinksAsLinks) {
    std::error_code ec;
    remove_tree(root_, ec);
    // What the links lead to stays, inside the tree or out of it; the real parts go.
    EXPECT_EQ(test::read_text(outside_ / "x" / "y"), "outside");
    EXPECT_FALSE(fs::exists(root_ / "a" / "f"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "b"));
    // Wine cannot remove the Linux links it shows; elsewhere the whole tree goes.
    if (!ec) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(root_)));
    }

    remove_tree(temp_ / "missing", ec);
    EXPECT_FALSE(ec) << "nothing there is nothing to do";
    test::write_text(temp_ / "lone", "file");
    remove_tree(temp_ / "lone", ec);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(temp_ / "lone"));
}

}  // namespace
}  // namespace emw
