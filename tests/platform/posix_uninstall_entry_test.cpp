// The uninstall entry as a JSON file in a temporary stand-in for the user's data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Points the variables for the home, data and shortcut folders into one temporary folder, so the
// calls under test work there. Members are initialised in the order they are declared, so temp_
// must stay first: the values given to the others are built from its path.
class UninstallEntryTest : public ::testing::Test {
protected:
    UninstallEntryTest()
        : home_("HOME", (temp_ / "home").string()),
          data_("XDG_DATA_HOME", (temp_ / "data").string()),
          desktop_("XDG_DESKTOP_DIR", std::nullopt),
          override_("EMWUPDATE_SHORTCUT_DIR", (temp_ / "shortcuts").string()) {
        // The space in "My Games" is why the commands expected for this root carry quotes around
        // the program.
        root_ = temp_ / "My Games" / "Emberwake";
        fs::create_directories(root_);
    }

    // Holds only while XDG_DATA_HOME has the fixture's value; a test that overrides it has to
    // spell out its own path.
    fs::path entry_file() const { return temp_ / "data" / "emberwake" / "uninstall-entry.json"; }
    // Reads the file anew on each call, so it shows the latest write. The parse throws on
    // malformed text, so the damaged cases read the raw bytes instead.
    nlohmann::json entry() const { return nlohmann::json::parse(test::read_text(entry_file())); }

    test::TempDir temp_;
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv desktop_;
    ScopedEnv override_;
    fs::path root_;
};

TEST_F(UninstallEntryTest, WrittenEntryReadsBackAndHoldsTheElevenValues) {
    // Before the first write there is no file, which gives an empty path rather than an error.
    EXPECT_TRUE(read_uninstall_location().empty());
    write_uninstall_entry(root_, "1.4.2", 10 * 1024 + 1023);
    EXPECT_EQ(read_uninstall_location(), root_);
    const nlohmann::json values = entry();
    // The count catches an extra key, which the lookups by name below would miss.
    EXPECT_EQ(values.size(), 11u);
    const std::string program = path_to_utf8(updater_executable(root_));
    EXPECT_EQ(values["DisplayName"], "Emberwake");
    EXPECT_EQ(values["DisplayVersion"], "1.4.2");
    EXPECT_EQ(values["Publisher"], "Emberwake project");
    EXPECT_EQ(values["DisplayIcon"], program + ",0");
    EXPECT_EQ(values["InstallLocation"], path_to_utf8(root_));
    EXPECT_EQ(values["UninstallString"], "\"" + program + "\" --uninstall");
    EXPECT_EQ(values["QuietUninstallString"], "\"" + program + "\" --uninstall --yes");
    EXPECT_EQ(values["URLInfoAbout"], website_url());
    // The size is in whole KiB, rounded down: 10 * 1024 + 1023 = 11263 bytes gives 10, where
    // rounding up or to the nearest would give 11.
    EXPECT_EQ(values["EstimatedSize"], 10);
    EXPECT_EQ(values["NoModify"], 1);
    EXPECT_EQ(values["NoRepair"], 1);
    EXPECT_FALSE(fs::exists(temp_ / "data" / "emberwake" / "uninstall-entry.json.tmp"));
}

TEST_F(UninstallEntryTest, AwkwardRootReadsBackUnchanged) {
    // Quotes, a dollar sign, backticks, a backslash, a non-ASCII letter, a newline and a long name
    // must all survive the trip through JSON. The folder is never created, so reading back cannot
    // depend on it existing.
    const fs::path root = temp_ / "My \"Games\" $x `y` back\\slash" / ("\xC3\x89mber\nwake " + std::string(200, 'w'));
    write_uninstall_entry(root, "1", 0);
    EXPECT_EQ(read_uninstall_location(), root);
    EXPECT_TRUE(uninstall_entry_owned_by(root));
    // Plain quotes around the program would not do here: the quotes inside the path need escaping,
    // so "Games" appears as \"Games\" in the command.
    EXPECT_EQ(entry()["UninstallString"], quote_argument(path_to_utf8(updater_executable(root))) + " --uninstall");
}

TEST_F(UninstallEntryTest, DefaultDataFolderIsUnderHome) {
    const ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    write_uninstall_entry(root_, "1", 0);
    EXPECT_TRUE(fs::is_regular_file(temp_ / "home" / ".local" / "share" / "emberwake" / "uninstall-entry.json"));
    EXPECT_EQ(read_uninstall_location(), root_);
    // The fixture never creates this folder, so its absence shows that nothing was written to the
    // earlier location.
    EXPECT_FALSE(fs::exists(temp_ / "data"));
}

TEST_F(UninstallEntryTest, SecondInstallOverwritesTheEntry) {
    write_uninstall_entry(root_, "1", 0);
    const fs::path second = temp_ / "Second";
    // There is one entry for all installs and the last writer owns it, even though this second
    // root does not exist on disk.
    write_uninstall_entry(second, "2", 0);
    EXPECT_EQ(read_uninstall_location(), second);
    EXPECT_FALSE(uninstall_entry_owned_by(root_));
    EXPECT_TRUE(uninstall_entry_owned_by(second));
}

TEST_F(UninstallEntryTest, OwnerIsTheInstallTheEntryNames) {
    EXPECT_FALSE(uninstall_entry_owned_by(root_)) << "no entry, no owner";
    write_uninstall_entry(root_, "1", 0);
    EXPECT_TRUE(uninstall_entry_owned_by(root_));
    EXPECT_TRUE(uninstall_entry_owned_by(root_ / ""));
    // The folder "x" does not exist, so the path can only match once "x/.." is cancelled out by
    // its text.
    EXPECT_TRUE(uninstall_entry_owned_by(temp_ / "My Games" / "." / "x" / ".." / "Emberwake"));
    fs::create_directory_symlink(root_, temp_ / "Link");
    EXPECT_TRUE(uninstall_entry_owned_by(temp_ / "Link")) << "the same folder on disk";
    EXPECT_FALSE(uninstall_entry_owned_by(temp_ / "My Games"));
    EXPECT_FALSE(uninstall_entry_owned_by(root_ / "game"));
    // Case counts: the lowercase spelling names another install.
    EXPECT_FALSE(uninstall_entry_owned_by(temp_ / "my games" / "emberwake"));
}

TEST_F(UninstallEntryTest, DamagedEntryNamesNoInstallAndIsKeptWhenReplaced) {
    // In turn: an empty file, JSON cut short, an array instead of an object, a location of the
    // wrong type, a missing location, and bytes that are not JSON.
    for (const std::string damaged : {"", "{\"InstallLocation\": ", "[1, 2]", "{\"InstallLocation\": 7}",
                                      "{\"DisplayName\": \"Emberwake\"}", "\x01\x02\xff"}) {
        test::write_text(entry_file(), damaged);
        EXPECT_TRUE(read_uninstall_location().empty()) << damaged;
        EXPECT_FALSE(uninstall_entry_owned_by(root_)) << damaged;
        EXPECT_EQ(test::read_text(entry_file()), damaged) << "reading never rewrites it";
    }
    // A new install replaces it, keeping the old bytes beside it.
    test::write_text(entry_file(), "{ damaged");
    write_uninstall_entry(root_, "1", 0);
    EXPECT_EQ(read_uninstall_location(), root_);
    EXPECT_EQ(test::read_text(temp_ / "data" / "emberwake" / "uninstall-entry.json.damaged"), "{ damaged");

    // A folder in place of the file is no entry either.
    fs::remove(entry_file());
    // The file has to be removed first, because a folder cannot be created under a name that a
    // regular file holds.
    fs::create_directories(entry_file());
    EXPECT_TRUE(read_uninstall_location().empty());
}

TEST_F(UninstallEntryTest, EntryThatCannotBeWrittenIsReported) {
    test::write_text(temp_ / "blocked", "a file where the data folder should be");
    // A regular file in the middle of the path makes the write fail whatever rights the user
    // running the tests has.
    const ScopedEnv data("XDG_DATA_HOME", (temp_ / "blocked").string());
    try {
        write_uninstall_entry(root_, "1", 0);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the uninstall entry to the registry");
    }
}

TEST_F(UninstallEntryTest, DeleteRemovesTheEntryAndItsEmptyFolder) {
    write_uninstall_entry(root_, "1", 0);
    delete_uninstall_entry();
    EXPECT_TRUE(read_uninstall_location().empty());
    EXPECT_FALSE(fs::exists(temp_ / "data" / "emberwake"));
    // Cleanup stops one level up: the data folder stays although it is now empty too.
    EXPECT_TRUE(fs::exists(temp_ / "data"));
    delete_uninstall_entry();  // nothing to delete is fine
}

TEST_F(UninstallEntryTest, RegisterInstallWritesShortcutsAndTheClientVersionAndSize) {
    InstallState state;
    Manifest client;
    client.package = "client";
    client.version = "2.5.0";
    client.files = {{"EMW.exe", 3 * 1024 * 1024, std::string(64, 'a'), 0, false},
                    {"data.pak", 1024 * 1024, std::string(64, 'b'), 0, false}};
    Manifest updater;
    updater.package = "updater";
    updater.version = "0.3.1";
    updater.files = {{"EMWUpdate.exe", 2048, std::string(64, 'c'), 0, true}};
    state.packages["client"] = client;
    state.packages["updater"] = updater;

    // The first flag asks for the shortcut under Programs, the second for the one on the desktop.
    // None of the listed files exist on disk, so version and size must come from the manifests.
    register_install(root_, state, {true, false});
    EXPECT_EQ(entry()["DisplayVersion"], "2.5.0");
    // Both packages count: 3 MiB + 1 MiB is 4096 KiB, and the updater's 2048 bytes add 2, which
    // makes 4098.
    EXPECT_EQ(entry()["EstimatedSize"], 4 * 1024 + 2);
    EXPECT_TRUE(fs::exists(temp_ / "shortcuts" / "Programs" / "Emberwake" / "Emberwake.desktop"));
    EXPECT_FALSE(fs::exists(temp_ / "shortcuts" / "Desktop"));

    state.packages.erase("client");
    // Registering again with both flags off also takes away the shortcut folder made by the first
    // call.
    register_install(root_, state, {false, false});
    // Without a client package the version falls back to zeros; the updater's 0.3.1 is not used in
    // its place.
    EXPECT_EQ(entry()["DisplayVersion"], "0.0.0");
    EXPECT_EQ(entry()["EstimatedSize"], 2);
    EXPECT_FALSE(fs::exists(temp_ / "shortcuts" / "Programs" / "Emberwake"));
}

TEST_F(UninstallEntryTest, RegisterInstallStopsAtAShortcutThatCannotBeSaved) {
    test::write_text(temp_ / "blocked", "file");
    const ScopedEnv blocked("EMWUPDATE_SHORTCUT_DIR", (temp_ / "blocked").string());
    // An empty state is enough, since the call is expected to fail at the shortcuts, before an
    // entry is written.
    EXPECT_THROW(register_install(root_, InstallState{}, {true, true}), Error);
    EXPECT_TRUE(read_uninstall_location().empty()) << "the entry comes after the shortcuts";
}

}  // namespace
}  // namespace emw
