// The operations below an install root on Linux, with a folder of the root already swapped for a
// link to a folder outside it (as an attacker would swap it between the program's check and its
// use): each fails, or removes the link as a link, and nothing outside the root changes.
#include <gtest/gtest.h>

#include <functional>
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
// the folder outside with a file, a subfolder and a file in it.
struct LinkedRoot {
    // test::write_text has to make missing parent folders, since nothing else here creates "sub"
    // or "plain". "data" is a link in the middle of a path, "plain/named" a link at its end: an
    // operation that guards just one of the two positions fails some case of the table.
    LinkedRoot() {
        test::write_text(outside / "file", "outside");
        test::write_text(outside / "sub" / "deep", "outside, deeper");
        test::write_text(root / "plain" / "file", "inside");
        fs::create_directory_symlink(outside.path(), root / "data");
        test::write_text(other / "file.link.target", "the target of a link at a file's name");
        fs::create_symlink(other / "file.link.target", root / "plain" / "named");
    }
    test::TempDir root;
    test::TempDir outside;
    test::TempDir other;
};

// Made with std::make_error_code, so its category is the generic one. The table compares two
// std::error_code values, which needs the same number and the same category: an operation
// reporting ELOOP in the system category would not match.
const std::error_code kLink = std::make_error_code(std::errc::too_many_symbolic_link_levels);

TEST(BelowRoot, NoOperationGoesThroughALinkOnTheWay) {
    struct Case {
        const char* name;
        // Runs the operation on the fixture; returns its error code.
        std::function<std::error_code(const LinkedRoot&)> run;
        std::error_code expected;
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
             // The source is real, so the refusal has to come from checking the target side.
             // outside/file exists: a rename that followed the link would replace its text with
             // "inside", and plain/file would be gone.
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
             // Both parent folders are real here; the link is the last part of the target.
             // Following it would overwrite file.link.target, which the snapshot of other would
             // show.
             copy_file_below(f.root.path(), in(f, "plain/file"), in(f, "plain/named"), true, ec);
             return ec;
         },
         kLink},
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
         kLink},
        {"flush a file in the linked folder",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             // A flush changes no content, so the snapshots could not tell whether it went through
             // the link; the error code is the evidence.
             sync_file_below(f.root.path(), in(f, "data/file"), ec);
             return ec;
         },
         kLink},
        {"a small file written in place through the linked folder",
         [&](const LinkedRoot& f) {
             // write_file_atomic gets neither the root nor an error code. The ConfinedRoot object
             // in scope tells it the root, and a refusal comes as an Error, recognised by its
             // text. Another Error becomes invalid_argument and no Error an empty code; both
             // differ from kLink, so the case fails.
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
             // symlink_status looks at the link itself; plain fs::exists on the path would follow
             // it. A call that reports success but leaves the link is turned into file_exists,
             // which does not match the empty code expected.
             if (!ec && fs::exists(fs::symlink_status(in(f, "data")))) {
                 ec = std::make_error_code(std::errc::file_exists);
             }
             return ec;
         },
         std::error_code()},
        {"remove a link at a file's name",
         [&](const LinkedRoot& f) {
             std::error_code ec;
             const bool removed = remove_below(f.root.path(), in(f, "plain/named"), ec);
             // remove_below returns false without an error when nothing was there, so that answer
             // is made an error here: the link exists and must really go.
             if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
             return ec;
         },
         std::error_code()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, since a case may remove or change what the next one needs.
        // The snapshots are taken before the run, to compare with afterwards.
        const LinkedRoot f;
        const test::Snapshot outside = test::snapshot_tree(f.outside.path());
        const test::Snapshot other = test::snapshot_tree(f.other.path());
        EXPECT_EQ(c.run(f), c.expected);
        EXPECT_EQ(test::snapshot_tree(f.outside.path()), outside);
        EXPECT_EQ(test::snapshot_tree(f.other.path()), other);
        EXPECT_EQ(test::read_text(f.root / "plain" / "file"), "inside");
    }
}

TEST(BelowRoot, RealFoldersWorkAsUsual) {
    const LinkedRoot f;
    const fs::path plain = f.root / "plain";
    std::error_code ec;
    create_folders_below(f.root.path(), plain / "a" / "b", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The steps build on each other: copy is made from file, second is a hard link to copy, and
    // second is then renamed to moved.
    copy_file_below(f.root.path(), plain / "file", plain / "a" / "b" / "copy", true, ec);
    ASSERT_FALSE(ec) << ec.message();
    hard_link_below(f.root.path(), plain / "a" / "b" / "copy", plain / "a" / "second", ec);
    ASSERT_FALSE(ec) << ec.message();
    rename_below(f.root.path(), plain / "a" / "second", plain / "moved", ec);
    ASSERT_FALSE(ec) << ec.message();
    write_new_file_below(f.root.path(), plain / "a" / "new", "fresh", ec);
    ASSERT_FALSE(ec) << ec.message();
    {
        FileBelow file;
        ASSERT_TRUE(file.open(f.root.path(), plain / "a" / "new", true, ec)) << ec.message();
        // Nine bytes, the length of " and more" without its final null. Opening with true kept the
        // text already there, so "fresh" becomes "fresh and more"; close comes before the file is
        // read back.
        ASSERT_TRUE(file.write(" and more", 9, ec)) << ec.message();
        ASSERT_TRUE(file.close(ec)) << ec.message();
    }
    sync_file_below(f.root.path(), plain / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();
    sync_folder_below(f.root.path(), plain / "a", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(test::read_text(plain / "moved"), "inside");
    EXPECT_EQ(test::read_text(plain / "a" / "new"), "fresh and more");
    // The two names are copy and moved. file is not a third, because copy_file_below made a new
    // file; the rename from second to moved left the count as it was.
    EXPECT_EQ(fs::hard_link_count(plain / "moved"), 2u);

    // A root that does not exist yet is made (a fresh install), with the folders below it.
    const fs::path fresh = f.root / "fresh root";
    create_folders_below(fresh, fresh / ".emwupdate" / "staging", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(fresh / ".emwupdate" / "staging"));

    // A file in the way of a folder says so (not that it is a link).
    create_folders_below(f.root.path(), plain / "file" / "inner", ec);
    // Compared with a std::errc, unlike in the table: that goes through an error condition, so the
    // category of ec may differ.
    EXPECT_EQ(ec, std::errc::not_a_directory);

    EXPECT_TRUE(remove_below(f.root.path(), plain / "moved", ec));
    EXPECT_FALSE(remove_below(f.root.path(), plain / "moved", ec));  // already gone: no error
    EXPECT_FALSE(ec);
    // plain still holds the link "named". Removing the tree must drop that link and not follow it,
    // which the last check of the target's text proves.
    remove_all_below(f.root.path(), plain, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(test::read_text(f.other / "file.link.target"),
              "the target of a link at a file's name");
}

}  // namespace
}  // namespace emw
