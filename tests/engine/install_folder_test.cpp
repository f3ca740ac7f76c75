/*
 * Runs validate_install_folder over a table of folder layouts and compares the text it returns,
 * where an empty string means that the folder is accepted. A row carries a function that builds
 * its layout under a temporary folder and returns the path to test, so one loop serves rows of
 * very different shape. Many rows come in near pairs that differ in a single file, which shows
 * where the line runs between traces of an install and somebody else's files. The loop also checks
 * that validation leaves the folder's existence as it was.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/engine.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// These texts are compared whole, so a new wording in the engine has to be repeated here.
constexpr const char* kFullPath = "Choose a full folder path.";
constexpr const char* kFile = "That path is a file, not a folder.";
constexpr const char* kNotEmpty = "That folder is not empty. Pick an empty folder or a new one.";

TEST(ValidateInstallFolder, Table) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // builds the case under a temporary folder
        std::string expected;
    };
    const Case cases[] = {
        {"empty field", [](const fs::path&) { return fs::path(); }, kFullPath},
        {"relative name", [](const fs::path&) { return fs::path("Games"); }, kFullPath},
        {"relative path", [](const fs::path&) { return fs::path("Games/Emberwake"); }, kFullPath},
        {"dot", [](const fs::path&) { return fs::path("."); }, kFullPath},
        {"existing file",
         [](const fs::path& t) {
             test::write_text(t / "file.txt", "x");
             return t / "file.txt";
         },
         kFile},
        {"new folder", [](const fs::path& t) { return t / "new" / "deeper"; }, ""},
        {"empty folder",
         [](const fs::path& t) {
             fs::create_directories(t / "empty");
             return t / "empty";
         },
         ""},
        {"empty folder with trailing separator",
         [](const fs::path& t) {
             // The separator leaves the last component of the path empty, so filename() gives
             // nothing; the answer must still be that of the row above.
             fs::create_directories(t / "empty");
             return fs::path((t / "empty").string() + "/");
         },
         ""},
        {"existing install",
         [](const fs::path& t) {
             // A regular state file is enough: notes.txt beside it does not lead to a refusal.
             test::write_text(t / "inst/.emwupdate/state.json", "{}");
             test::write_text(t / "inst/notes.txt", "x");
             return t / "inst";
         },
         ""},
        {"state folder without a state file",
         [](const fs::path& t) {
             // A check for mere existence would accept this row; the refusal needs one that looks
             // at the file type.
             fs::create_directories(t / "inst/.emwupdate/state.json");  // a folder, not a file
             return t / "inst";
         },
         kNotEmpty},
        {"program copy only",
         [](const fs::path& t) {
             // The program at the top level is enough, without a state folder and with other.txt
             // beside it.
             test::write_text(t / "inst/EMWUpdate.exe", "x");
             test::write_text(t / "inst/other.txt", "x");
             return t / "inst";
         },
         ""},
        {"game folder only (a manual copy)",
         [](const fs::path& t) {
             test::write_text(t / "inst/game/EMW.exe", "x");
             return t / "inst";
         },
         ""},
        {"unrelated files",
         [](const fs::path& t) {
             test::write_text(t / "docs/letter.txt", "x");
             return t / "docs";
         },
         kNotEmpty},
        {"fresh install stopped after taking its lock",
         [](const fs::path& t) {
             // There is no state.json yet, but the lock alone must be accepted, or a second try
             // into the same folder would be refused.
             test::write_text(t / "inst/.emwupdate/lock", "");
             return t / "inst";
         },
         ""},
        {"fresh install stopped while copying the program",
         [](const fs::path& t) {
             test::write_text(t / "inst/.emwupdate/lock", "");
             test::write_text(t / "inst/EMWUpdate.exe.new", "half a program");
             return t / "inst";
         },
         ""},
        {"fresh install stopped in its swap",
         [](const fs::path& t) {
             test::write_text(t / "inst/.emwupdate/journal.json", "{}");
             test::write_text(t / "inst/.emwupdate/staging/apply/0", "x");
             return t / "inst";
         },
         ""},
        {"our state folder with the user's files beside it",
         [](const fs::path& t) {
             test::write_text(t / "inst/.emwupdate/lock", "");
             // The lock is the same as in the accepted rows above; the photo alone turns the
             // answer.
             test::write_text(t / "inst/holiday.jpg", "photo");
             return t / "inst";
         },
         kNotEmpty},
        {"state folder whose lock is a folder",
         [](const fs::path& t) {
             fs::create_directories(t / "inst/.emwupdate/lock");
             return t / "inst";
         },
         kNotEmpty},
        {"state folder that is a link to another folder",
         [](const fs::path& t) {
             // A check that followed the link would find a regular lock file, as in the accepted
             // row with only a lock. The refusal shows that the link itself is noticed.
             test::write_text(t / "elsewhere/lock", "");
             fs::create_directories(t / "inst");
             // Where the library makes no links (mingw) the case has nothing to test.
             if (!test::make_symlink(t / "elsewhere", t / "inst/.emwupdate", true)) return fs::path();
             return t / "inst";
         },
         kNotEmpty},
        {"only an unrelated empty folder",
         [](const fs::path& t) {
             // A subfolder counts as content even when it holds no file.
             fs::create_directories(t / "docs/sub");
             return t / "docs";
         },
         kNotEmpty},
    };
    for (const Case& c : cases) {
        // A new folder for each row, since rows reuse names such as inst, docs and empty.
        TempDir dir;
        const fs::path folder = c.make(dir.path());
        if (folder.empty()) continue;
        // Taken before the call, so that "new/deeper", false here, must still be false afterwards.
        const bool existed = fs::exists(folder);
        EXPECT_EQ(validate_install_folder(folder), c.expected) << c.name;
        EXPECT_EQ(fs::exists(folder), existed) << c.name << ": created something";
    }
}

}  // namespace
}  // namespace emw
