// The operations below an install root, with a folder of the root swapped for a link to a folder
// outside it, before the operation or while its walk goes down (as an attacker would swap it
// between the program's check and its use): each fails, or removes the link as a link, and
// nothing outside the root changes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/real_folders.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

// An install root holding "data" (a link to a folder outside) and "plain" (a real folder), and
// the folder outside with a file, a subfolder and a file in it; "plain/named" is a link to a file
// elsewhere where this system shows links to files (wine shows only those to folders).
struct LinkedRoot {
    LinkedRoot() {
        test::write_text(outside / "file", "outside");
        test::write_text(outside / "sub" / "deep", "outside, deeper");
        test::write_text(root / "plain" / "file", "inside");
        folder_link = test::make_symlink(outside.path(), root / "data", true);
        test::write_text(other / "file.link.target", "the target of a link at a file's name");
        file_link = test::make_symlink(other / "file.link.target", root / "plain" / "named");
    }
    test::TempDir root;
    test::TempDir outside;
    test::TempDir other;
    bool folder_link = false;
    bool file_link = false;
};

const std::error_code kLink = std::make_error_code(std::errc::too_many_symbolic_link_levels);

TEST(BelowRoot, NoOperationGoesThroughALinkOnTheWay) {
    struct Case {
        const char* name;
        // Runs the operation on the fixture; returns its error code.
        std::function<std::error_code(const LinkedRoot&)> run;
        std::error_code expected;
        bool file_link = false;  // needs the link at a file's name
    };
    const auto in = [](const LinkedRoot& f, const char* relative) { return f.root / relative; };
    const Case cases[] = {
        {"rename out of the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             rename_below(f.root.path(), in(f, "data/file"), in(f, "plain/taken"), ec);
             return ec;
         },
         kLink},
        {"rename into the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             rename_below(f.root.path(), in(f, "plain/file"), in(f, "data/file"), ec);
             return ec;
         },
         kLink},
        {"hard link into the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             hard_link_below(f.root.path(), in(f, "plain/file"), in(f, "data/new"), ec);
             return ec;
         },
         kLink},
        {"remove a file in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             remove_below(f.root.path(), in(f, "data/file"), ec);
             return ec;
         },
         kLink},
        {"remove a tree in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             remove_all_below(f.root.path(), in(f, "data/sub"), ec);
             return ec;
         },
         kLink},
        {"create folders through the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             create_folders_below(f.root.path(), in(f, "data/new/deeper"), ec);
             return ec;
         },
         kLink},
        {"copy into the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             copy_file_below(f.root.path(), in(f, "plain/file"), in(f, "data/file"), true, ec);
             return ec;
         },
         kLink},
        {"copy onto a link at the file's name",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             copy_file_below(f.root.path(), in(f, "plain/file"), in(f, "plain/named"), true, ec);
             return ec;
         },
         kLink, true},
        {"write a new file in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             write_new_file_below(f.root.path(), in(f, "data/new"), "bytes", ec);
             return ec;
         },
         kLink},
        {"open a partial download in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             FileBelow file;
             if (file.open(f.root.path(), in(f, "data/file"), false, ec)) file.write("x", 1, ec);
             return ec;
         },
         kLink},
        {"open a partial download at a link's name",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             FileBelow file;
             if (file.open(f.root.path(), in(f, "plain/named"), true, ec)) file.write("x", 1, ec);
             return ec;
         },
         kLink, true},
        {"flush a file in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             sync_file_below(f.root.path(), in(f, "data/file"), ec);
             return ec;
         },
         kLink},
        {"a small file written in place through the linked folder",
         [&](const LinkedRoot& f) {
             const ConfinedRoot confined(f.root.path());
             try {
                 write_file_atomic(in(f, "data/file"), "replaced");
             } catch (const Error& e) {
                 return std::string(e.what()).find("a link is in the way") != std::string::npos
                            ? kLink
                            : std::make_error_code(std::errc::invalid_argument);
             }
             return std::error_code();
         },
         kLink},
        {"remove the linked folder itself: the link goes, not what it leads to",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             remove_all_below(f.root.path(), in(f, "data"), ec);
             if (!ec && test::is_listed(in(f, "data"))) {
                 ec = std::make_error_code(std::errc::file_exists);
             }
             // Where a program cannot remove such a link, it stays (and is not entered).
             if (!test::made_links_removable() && ec && test::is_listed(in(f, "data"))) ec.clear();
             return ec;
         },
         std::error_code()},
        {"remove the linked folder itself as a single entry",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             const bool removed = remove_below(f.root.path(), in(f, "data"), ec);
             if (!ec && (!removed || test::is_listed(in(f, "data")))) {
                 ec = std::make_error_code(std::errc::file_exists);
             }
             if (!test::made_links_removable() && ec && test::is_listed(in(f, "data"))) ec.clear();
             return ec;
         },
         std::error_code()},
        {"remove a link at a file's name",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             const bool removed = remove_below(f.root.path(), in(f, "plain/named"), ec);
             if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
             return ec;
         },
         std::error_code(), true},
    };
    // Each case runs for a root that nothing registered, and for one registered (as during an
    // install) whose real folder an earlier operation already went through.
    for (const bool registered : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (registered ? ", registered root" : ""));
            const LinkedRoot f;
            if (!f.folder_link) GTEST_SKIP() << "this system makes no links to folders that it shows";
            if (c.file_link && !f.file_link) continue;
            const test::Snapshot outside = test::snapshot_tree(f.outside.path());
            const test::Snapshot other = test::snapshot_tree(f.other.path());
            std::optional<ConfinedRoot> confined;
            if (registered) {
                confined.emplace(f.root.path());
                std::error_code ec;
                write_new_file_below(f.root.path(), f.root / "plain" / "earlier", "earlier", ec);
                ASSERT_FALSE(ec) << ec.message();
            }
            EXPECT_EQ(c.run(f), c.expected);
            EXPECT_EQ(test::snapshot_tree(f.outside.path()), outside);
            EXPECT_EQ(test::snapshot_tree(f.other.path()), other);
            EXPECT_EQ(test::read_text(f.root / "plain" / "file"), "inside");
        }
    }
}

// Without a root (a path outside every install) a link is still removed as a link: an empty
// folder that it leads to stays.
TEST(BelowRoot, WithoutARootALinkToAnEmptyFolderIsRemovedAsALink) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    if (!test::make_symlink(dir / "empty", dir / "link", true)) {
        GTEST_SKIP() << "this system makes no links to folders that it shows";
    }
    std::error_code ec;
    const bool removed = remove_below(fs::path(), dir / "link", ec);
    ASSERT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    // Where a program cannot remove such a link, it stays and the removal fails.
    if (test::made_links_removable()) {
        EXPECT_TRUE(removed);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(test::is_listed(dir / "link"));
    } else {
        EXPECT_FALSE(removed);
        EXPECT_TRUE(ec);
    }
}

TEST(BelowRoot, RealFoldersWorkAsUsual) {
    const LinkedRoot f;
    const fs::path plain = f.root / "plain";
    std::error_code ec;
    create_folders_below(f.root.path(), plain / "a" / "b", ec);
    ASSERT_FALSE(ec) << ec.message();
    copy_file_below(f.root.path(), plain / "file", plain / "a" / "b" / "copy", true, ec);
    ASSERT_FALSE(ec) << ec.message();
    hard_link_below(f.root.path(), plain / "a" / "b" / "copy", plain / "a" / "second", ec);
    ASSERT_FALSE(ec) << ec.message();
    rename_below(f.root.path(), plain / "a" / "second", plain / "moved", ec);
    ASSERT_FALSE(ec) << ec.message();
    // Names of one character (the backup numbers its files so), there and back.
    rename_below(f.root.path(), plain / "moved", plain / "0", ec);
    ASSERT_FALSE(ec) << ec.message();
    hard_link_below(f.root.path(), plain / "0", plain / "1", ec);
    ASSERT_FALSE(ec) << ec.message();
    rename_below(f.root.path(), plain / "0", plain / "moved", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(remove_below(f.root.path(), plain / "1", ec));
    ASSERT_FALSE(ec) << ec.message();
    write_new_file_below(f.root.path(), plain / "a" / "new", "fresh", ec);
    ASSERT_FALSE(ec) << ec.message();
    {
        FileBelow file;
        ASSERT_TRUE(file.open(f.root.path(), plain / "a" / "new", true, ec)) << ec.message();
        ASSERT_TRUE(file.write(" and more", 9, ec)) << ec.message();
        ASSERT_TRUE(file.close(ec)) << ec.message();
    }
    sync_file_below(f.root.path(), plain / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();
    sync_folder_below(f.root.path(), plain / "a", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(test::read_text(plain / "moved"), "inside");
    EXPECT_EQ(test::read_text(plain / "a" / "new"), "fresh and more");
    {
        // The moved hard link is a second name of the copy: a change shows through both.
        FileBelow file;
        ASSERT_TRUE(file.open(f.root.path(), plain / "moved", true, ec)) << ec.message();
        ASSERT_TRUE(file.write(", linked", 8, ec)) << ec.message();
        ASSERT_TRUE(file.close(ec)) << ec.message();
    }
    EXPECT_EQ(test::read_text(plain / "a" / "b" / "copy"), "inside, linked");

    // A root that does not exist yet is made (a fresh install), with the folders below it.
    const fs::path fresh = f.root / "fresh root";
    create_folders_below(fresh, fresh / ".emwupdate" / "staging", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(fresh / ".emwupdate" / "staging"));

    // A file in the way of a folder says so (not that it is a link).
    create_folders_below(f.root.path(), plain / "file" / "inner", ec);
    EXPECT_EQ(ec, std::errc::not_a_directory);

    EXPECT_TRUE(remove_below(f.root.path(), plain / "moved", ec));
    EXPECT_FALSE(remove_below(f.root.path(), plain / "moved", ec));  // already gone: no error
    EXPECT_FALSE(ec);
    remove_all_below(f.root.path(), plain, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(test::read_text(f.other / "file.link.target"),
              "the target of a link at a file's name");
}

}  // namespace
}  // namespace emw

namespace emw {
namespace {

// Swaps one folder of an install for a link to a folder outside it at the moment a walk below
// the root is about to open it (its `opening`-th time, counting from 1), keeping the real
// folder beside it as "<name>.kept": the moment between the walk's look at the folder (or a
// check before) and its use.
class SwapOnOpen {
public:
    SwapOnOpen(fs::path watched, fs::path target, int opening = 1)
        : watched_(watched.lexically_normal()), target_(std::move(target)), opening_(opening) {
        set_folder_open_hook([this](const fs::path& folder) {
            if (folder.lexically_normal() != watched_ || ++seen_ != opening_) return;
            fs::path kept = watched_;
            kept += ".kept";
            std::error_code ec;
            fs::rename(watched_, kept, ec);
            EXPECT_FALSE(ec) << "cannot move " << watched_ << " away: " << ec.message();
            swapped_ = !ec && test::make_symlink(target_, watched_, true);
        });
    }
    ~SwapOnOpen() { set_folder_open_hook({}); }
    SwapOnOpen(const SwapOnOpen&) = delete;
    SwapOnOpen& operator=(const SwapOnOpen&) = delete;

    bool swapped() const { return swapped_; }

private:
    fs::path watched_;
    fs::path target_;
    int opening_;
    int seen_ = 0;
    bool swapped_ = false;
};

// An install root with a/file0 and a/b/c/file, a/b/other, and a folder outside holding files of
// the same names (what a followed link would change).
struct DeepRoot {
    DeepRoot() {
        test::write_text(root / "a" / "file0", "first");
        test::write_text(root / "a" / "b" / "c" / "file", "deep");
        test::write_text(root / "a" / "b" / "other", "other");
        for (const char* name : {"file", "file0", "other", "c/file", "new", "copy", "part"}) {
            test::write_text(outside / name, std::string("outside ") + name);
        }
    }
    fs::path at(const char* relative) const { return (root.path() / relative).lexically_normal(); }
    test::TempDir root;
    test::TempDir outside;
};

TEST(BelowRoot, AFolderSwappedForALinkWhileTheWalkGoesDownIsNeverEntered) {
    struct Case {
        const char* name;
        const char* swapped;  // the folder swapped when the walk is about to open it
        std::function<std::error_code(const DeepRoot&)> run;
        // Run once more with the link in place, the operation is refused again (a removal of
        // the tree that holds the link removes it as a link instead).
        bool refused_again = true;
    };
    const Case cases[] = {
        {"rename out of the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             rename_below(f.root.path(), f.at("a/b/c/file"), f.at("a/moved"), ec);
             return ec;
         }},
        {"rename into the swapped folder", "a/b/c",
         [](const DeepRoot& f) {
             std::error_code ec;
             rename_below(f.root.path(), f.at("a/file0"), f.at("a/b/c/file"), ec);
             return ec;
         }},
        {"hard link in the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             hard_link_below(f.root.path(), f.at("a/b/c/file"), f.at("a/b/c/second"), ec);
             return ec;
         }},
        {"remove a file in the swapped folder", "a/b/c",
         [](const DeepRoot& f) {
             std::error_code ec;
             remove_below(f.root.path(), f.at("a/b/c/file"), ec);
             return ec;
         }},
        {"remove a tree whose subfolder is swapped after it was listed", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             remove_all_below(f.root.path(), f.at("a"), ec);
             return ec;
         },
         false},
        {"remove a tree below the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             remove_all_below(f.root.path(), f.at("a/b/c"), ec);
             return ec;
         }},
        {"create folders through the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             create_folders_below(f.root.path(), f.at("a/b/c/d/e"), ec);
             return ec;
         }},
        {"copy into the swapped folder", "a/b/c",
         [](const DeepRoot& f) {
             std::error_code ec;
             copy_file_below(f.root.path(), f.at("a/file0"), f.at("a/b/c/copy"), true, ec);
             return ec;
         }},
        {"write a new file in the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             write_new_file_below(f.root.path(), f.at("a/b/c/new"), "bytes", ec);
             return ec;
         }},
        {"open a partial download in the swapped folder", "a/b/c",
         [](const DeepRoot& f) {
             std::error_code ec;
             FileBelow file;
             if (file.open(f.root.path(), f.at("a/b/c/part"), false, ec)) file.write("x", 1, ec);
             return ec;
         }},
        {"flush a file in the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             sync_file_below(f.root.path(), f.at("a/b/c/file"), ec);
             return ec;
         }},
        {"a small file written in place through the swapped folder", "a/b",
         [](const DeepRoot& f) {
             const ConfinedRoot confined(f.root.path());
             try {
                 write_file_atomic(f.at("a/b/c/file"), "replaced");
             } catch (const Error& e) {
                 return std::string(e.what()).find("a link is in the way") != std::string::npos
                            ? kLink
                            : std::make_error_code(std::errc::invalid_argument);
             }
             return std::error_code();
         }},
        {"the look for links itself", "a/b",
         [](const DeepRoot& f) {
             const fs::path link = first_link_below(f.root.path(), f.at("a/b/c/file"), true);
             return link == f.at("a/b") ? kLink : std::make_error_code(std::errc::invalid_argument);
         }},
    };
    // Each case runs for a root that nothing registered, and for one registered (as during an
    // install): there the case runs twice, and the second run must not enter the link either.
    for (const bool registered : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (registered ? ", registered root" : ""));
            const DeepRoot f;
            const test::Snapshot outside = test::snapshot_tree(f.outside.path());
            std::optional<ConfinedRoot> confined;
            if (registered) confined.emplace(f.root.path());
            std::error_code result;
            bool swapped = false;
            {
                const SwapOnOpen swap(f.at(c.swapped), f.outside.path());
                result = c.run(f);
                swapped = swap.swapped();
            }
            if (!swapped && !test::is_listed(f.at(c.swapped))) {
                GTEST_SKIP() << "this system makes no links to folders that it shows";
            }
            EXPECT_TRUE(swapped) << "the walk never opened " << c.swapped;
            EXPECT_EQ(result, kLink);
            if (registered) {
                const std::error_code again = c.run(f);
                if (c.refused_again) {
                    EXPECT_EQ(again, kLink) << "once more, with the link in place";
                }
            }
            EXPECT_EQ(test::snapshot_tree(f.outside.path()), outside);
        }
    }
}

// Between two operations below a registered root, one of its folders that the first went
// through is renamed away and a link to a folder outside put at its name. Where the system lets
// nobody rename a folder the root holds, the rename fails and the second operation works in the
// real folder; otherwise the second operation must not go through the link.
TEST(BelowRoot, AFolderSwappedForALinkBetweenTwoOperationsOfARegisteredRootIsNeverEntered) {
    struct Case {
        const char* name;
        const char* swapped;
        std::function<std::error_code(const DeepRoot&)> run;  // the second operation
    };
    const Case cases[] = {
        {"a new file in the swapped folder", "a/b/c",
         [](const DeepRoot& f) {
             std::error_code ec;
             write_new_file_below(f.root.path(), f.at("a/b/c/new"), "bytes", ec);
             return ec;
         }},
        {"a new file below the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             write_new_file_below(f.root.path(), f.at("a/b/c/new"), "bytes", ec);
             return ec;
         }},
        {"a rename into the swapped folder", "a",
         [](const DeepRoot& f) {
             std::error_code ec;
             rename_below(f.root.path(), f.at("a/b/c/file"), f.at("a/b/c/copy"), ec);
             return ec;
         }},
        {"a file removed below the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             remove_below(f.root.path(), f.at("a/b/c/file"), ec);
             return ec;
         }},
        {"a partial download opened below the swapped folder", "a/b",
         [](const DeepRoot& f) {
             std::error_code ec;
             FileBelow file;
             if (file.open(f.root.path(), f.at("a/b/c/part"), false, ec)) file.write("x", 1, ec);
             return ec;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeepRoot f;
        // The folder outside holds what a followed link would reach.
        test::write_text(f.outside / "b" / "c" / "file", "outside b/c/file");
        test::write_text(f.outside / "c" / "file", "outside c/file");
        const test::Snapshot outside = test::snapshot_tree(f.outside.path());
        const ConfinedRoot confined(f.root.path());
        std::error_code ec;
        write_new_file_below(f.root.path(), f.at("a/b/c/first"), "first", ec);
        ASSERT_FALSE(ec) << ec.message();

        fs::path kept = f.at(c.swapped);
        kept += ".kept";
        fs::rename(f.at(c.swapped), kept, ec);
        const bool swapped = !ec && test::make_symlink(f.outside.path(), f.at(c.swapped), true);
        if (!ec && !swapped) GTEST_SKIP() << "this system makes no links to folders that it shows";
        const std::error_code result = c.run(f);
        if (swapped) {
            EXPECT_EQ(result, kLink);
        } else {
            // Refused: the folder is still the real one, and the operation worked in it.
            EXPECT_FALSE(test::is_listed(kept));
            EXPECT_FALSE(result) << result.message();
            EXPECT_EQ(test::read_text(f.at("a/b/c/first")), "first");
        }
        EXPECT_EQ(test::snapshot_tree(f.outside.path()), outside);
    }
}

}  // namespace
}  // namespace emw
