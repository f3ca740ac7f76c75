#include "engine/uninstall.h"

#include <gtest/gtest.h>
#include <algorithm>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "platform/real_folders.h"
#include "support/desktop_probe.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

FileEntry entry(std::string path) {
    FileEntry file;
    file.path = std::move(path);
    file.sha256 = std::string(64, 'a');
    return file;
}

// An install with an updater at the root, a client under game/ and a devkit under game/devkit,
// plus user data; the uninstall entry and shortcuts are kept in a temporary profile.
class Uninstall : public ::testing::Test {
protected:
    Uninstall()
        : home_("HOME", path_to_utf8(profile_.path())),
          data_("XDG_DATA_HOME", path_to_utf8(profile_ / "data")),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", path_to_utf8(profile_ / "shortcuts")) {}
    // On Windows the entry is the (test-owned) registry key, shared by every test.
    ~Uninstall() override { delete_uninstall_entry(); }

    void SetUp() override {
        delete_uninstall_entry();

        root_ = dir_ / "Emberwake";
        Manifest updater;
        updater.package = "updater";
        updater.root = ".";
        updater.version = "0.3.1";
        updater.files = {entry("EMWUpdate.exe")};
        Manifest client;
        client.package = "client";
        client.root = "game";
        client.version = "1.2";
        client.files = {entry("EMW.exe"), entry("paks/base.pak"), entry("paks/deep/x.pak")};
        Manifest devkit;
        devkit.package = "devkit";
        devkit.root = "game/devkit";
        devkit.version = "1.2";
        devkit.files = {entry("EMWDEVKIT.bin")};
        state_.packages = {{"updater", updater}, {"client", client}, {"devkit", devkit}};
        write_install_state(root_, state_);

        for (const char* f : {"EMWUpdate.exe", "EMWUpdate.exe.old", "game/EMW.exe",
                              "game/paks/base.pak", "game/paks/deep/x.pak",
                              "game/devkit/EMWDEVKIT.bin"}) {
            test::write_text(root_ / f, "installed");
        }
        for (const char* f : {"game/mods/m1/mod.txt", "game/data/save.dat", "game/settings.ini",
                              "game/crashes/c1.dmp", "game/a.log", "game/b.log",
                              "game/notes.txt"}) {
            test::write_text(root_ / f, "user");
        }
        test::write_text(dir_ / "outside.txt", "not ours");
    }

    std::vector<std::string> run(RemovalChoices choices) {
        return uninstall_files(root_, choices, [this](const std::string& line) {
            lines_.push_back(line);
        });
    }

    // First, so that it is taken before and given back after everything else of the test.
    test::UninstallEntryTurn entry_turn_;
    TempDir profile_;
    TempDir dir_;
    test::ScopedEnv home_, data_, shortcuts_;
    fs::path root_;
    InstallState state_;
    std::vector<std::string> lines_;
};

TEST_F(Uninstall, KeepsUserDataByDefaultAndListsIt) {
    const auto kept = run({});
    std::vector<std::string> expected;
    for (const char* f : {"game/mods", "game/data", "game/settings.ini", "game/crashes"}) {
        expected.push_back(display_path(root_ / f));
    }
    // the two .log files come in directory-listing order
    std::vector<std::string> logs(kept.begin() + 4, kept.end());
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 4), expected);
    EXPECT_EQ(logs, (std::vector<std::string>{display_path(root_ / "game/a.log"),
                                              display_path(root_ / "game/b.log")}));

    EXPECT_FALSE(fs::exists(root_ / "game/EMW.exe"));
    EXPECT_FALSE(fs::exists(root_ / "game/paks"));    // emptied folders pruned
    EXPECT_FALSE(fs::exists(root_ / "game/devkit"));  // a package root that became empty
    EXPECT_FALSE(fs::exists(root_ / ".emwupdate"));
    EXPECT_FALSE(fs::exists(root_ / "EMWUpdate.exe.old"));
    EXPECT_FALSE(fs::exists(root_ / "EMWUpdate.exe"));  // not the running program: deleted now
    EXPECT_TRUE(fs::exists(root_ / "game/notes.txt"));  // not ours, not listed: untouched
    EXPECT_TRUE(fs::exists(dir_ / "outside.txt"));
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(Uninstall, PurgeRemovesEverythingAndTheRoot) {
    fs::remove(root_ / "game/notes.txt");
    const auto kept = run({true, true, true});
    EXPECT_TRUE(kept.empty());
    EXPECT_FALSE(fs::exists(root_ / "game"));
    EXPECT_TRUE(fs::exists(dir_ / "outside.txt"));
    EXPECT_FALSE(fs::exists(root_)) << "the emptied root goes too";
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "Removed " + display_path(root_ / "game/mods")),
              lines_.end());
}

// Paths are shown with the system's own separator: '/' here, '\\' on Windows.
TEST_F(Uninstall, LogsOnlyFilesItDeletedWithTheSystemsSeparator) {
    fs::remove(root_ / "game/paks/base.pak");  // already deleted by the user
    run({});
    const std::string shown = path_to_utf8((root_ / "game/EMW.exe").make_preferred());
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "Removed " + shown), lines_.end());
    for (const std::string& line : lines_) {
        EXPECT_EQ(line.find("base.pak"), std::string::npos);
        if (fs::path::preferred_separator == '/') {
            EXPECT_EQ(line.find('\\'), std::string::npos) << line;
        }
    }
}

TEST_F(Uninstall, EntryAndShortcutsGoOnlyForTheInstallTheyName) {
    ShortcutChoices choices{true, true};
    register_install(root_, state_, choices);
    ASSERT_EQ(read_uninstall_location(), root_);
    run({});
    EXPECT_TRUE(read_uninstall_location().empty());
    EXPECT_FALSE(fs::exists(shortcut_folder(ShortcutFolder::Desktop) / test::shortcut_file_name("Emberwake")));

    // Another install owns the entry now: this uninstall leaves it and its shortcuts alone.
    TempDir other;
    write_install_state(root_, state_);
    register_install(other.path(), state_, choices);
    run({});
    EXPECT_EQ(read_uninstall_location(), other.path());
    EXPECT_TRUE(fs::exists(shortcut_folder(ShortcutFolder::Desktop) / test::shortcut_file_name("Emberwake")));
}

TEST_F(Uninstall, DamagedStateStopsBeforeAnythingIsDeleted) {
    test::write_text(state_file(root_), "{broken");
    EXPECT_THROW(run({true, true, true}), Error);
    EXPECT_TRUE(fs::exists(root_ / "game/EMW.exe"));
    EXPECT_TRUE(fs::exists(root_ / "game/mods/m1/mod.txt"));
}

// A folder of the install swapped for a link to a folder outside it the last time the uninstall
// is about to open it while it can still be renamed away, after every check of it: the deletion
// that follows never goes through the link, and nothing outside the install changes (the files of
// the same names there stay).
TEST_F(Uninstall, AFolderSwappedForALinkBeforeItsLastUseIsNotEntered) {
    struct Case {
        const char* folder;  // below the root
        RemovalChoices choices;
    };
    const Case cases[] = {
        {"game/paks", {}},                  // a folder of the release
        {"game/paks/deep", {}},             // one that is pruned once empty
        {"game/devkit", {}},                // the root of a package
        {"game/mods", {true, true, true}},  // user data
        {"game/crashes", {false, false, true}},
        {"game", {true, true, true}},       // the game folder itself
        {".emwupdate", {}},                 // the state folder
    };
    const fs::path outside = dir_ / "outside";
    const auto fill_outside = [&] {
        fs::remove_all(outside);
        for (const char* f : {"EMW.exe", "base.pak", "x.pak", "deep/x.pak", "EMWDEVKIT.bin",
                              "m1/mod.txt", "c1.dmp", "save.dat", "settings.ini", "a.log",
                              "paks/base.pak", "state.json", "lock"}) {
            test::write_text(outside / f, std::string("outside ") + f);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path watched = (root_ / c.folder).lexically_normal();
        fs::path probe = watched;
        probe += ".probe";
        // A first run tells how often the uninstall opens the folder on its way down, and the
        // last of those times at which it could still be renamed away (where the system lets
        // nobody rename a folder that the install root holds, it cannot once an operation went
        // through it, until the uninstall lets it go).
        int openings = 0;
        int last_movable = 0;
        set_folder_open_hook([&](const fs::path& folder) {
            if (folder.lexically_normal() != watched) return;
            ++openings;
            std::error_code ec;
            fs::rename(watched, probe, ec);
            if (!ec) {
                fs::rename(probe, watched);
                last_movable = openings;
            }
        });
        run(c.choices);
        set_folder_open_hook({});
        ASSERT_GT(openings, 0) << "the uninstall never walks through " << c.folder;
        ASSERT_GT(last_movable, 0) << "nobody could ever swap " << c.folder;

        test::remove_links_made_below(dir_.path());
        fs::remove_all(root_);
        SetUp();
        fill_outside();
        const test::Snapshot before = test::snapshot_tree(outside);
        int seen = 0;
        bool swapped = false;
        set_folder_open_hook([&](const fs::path& folder) {
            if (folder.lexically_normal() != watched || ++seen != last_movable) return;
            fs::path kept = watched;
            kept += ".kept";
            fs::rename(watched, kept);
            swapped = test::make_symlink(outside, watched, true);
        });
        run(c.choices);
        set_folder_open_hook({});
        if (!swapped) GTEST_SKIP() << "this system makes no links to folders that it shows";
        EXPECT_EQ(test::snapshot_tree(outside), before);

        test::remove_links_made_below(dir_.path());
        fs::remove_all(root_);
        SetUp();
    }
}

TEST(UserDataPaths, OrderAndChoices) {
    TempDir root;
    EXPECT_TRUE(user_data_paths(root.path(), {}).empty());
    const auto paths = user_data_paths(root.path(), {true, true, true});
    ASSERT_EQ(paths.size(), 4u);  // no game folder: no .log files, the rest need not exist
    EXPECT_EQ(paths[0], root / "game/mods");
    EXPECT_EQ(paths[3], root / "game/crashes");
}

TEST(UserDataPaths, LogFilesOnlyFromAPlainGameFolder) {
    TempDir dir;
    test::write_text(dir / "real/x.log", "");
    fs::create_directories(dir / "root");
    if (!test::make_symlink(dir / "real", dir / "root/game", true)) {
        GTEST_SKIP() << "this system's library makes no symbolic links";
    }
    EXPECT_EQ(user_data_paths(dir / "root", {false, false, true}).size(), 2u);
}

}  // namespace
}  // namespace emw
