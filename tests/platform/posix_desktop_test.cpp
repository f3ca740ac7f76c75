// Shortcuts as freedesktop desktop entries, in temporary stand-ins for the user's folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/desktop_entry.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Every per-user folder points into a temporary folder; nothing touches the real profile.
class DesktopTest : public ::testing::Test {
protected:
    // The home and data folders are named but not made, so a test can check that they stay absent.
    // The two variables given nothing are unset, which keeps a value from the tester's own session
    // out of the results.
    DesktopTest()
        : home_("HOME", (temp_ / "home").string()),
          data_("XDG_DATA_HOME", (temp_ / "data").string()),
          desktop_("XDG_DESKTOP_DIR", std::nullopt),
          override_("EMWUPDATE_SHORTCUT_DIR", std::nullopt) {}

    struct Shortcut {
        std::vector<std::string> exec;
        std::string path;
        std::string comment;
        std::string name;
        std::string icon;
    };
    // Gives nothing when the file has no Exec. Another missing key reads as "?", which matches no
    // expected value. Exec goes to parse_desktop_exec as it stands, because it has a quoting layer
    // of its own; the other values need just the general unescaping.
    static std::optional<Shortcut> read_shortcut(const fs::path& file) {
        const std::string text = test::read_text(file);
        const auto exec = desktop_entry_value(text, "Exec");
        if (!exec) return std::nullopt;
        Shortcut shortcut;
        shortcut.exec = parse_desktop_exec(*exec);
        shortcut.path = desktop_unescape_value(desktop_entry_value(text, "Path").value_or("?"));
        shortcut.comment = desktop_unescape_value(desktop_entry_value(text, "Comment").value_or("?"));
        shortcut.name = desktop_unescape_value(desktop_entry_value(text, "Name").value_or("?"));
        shortcut.icon = desktop_unescape_value(desktop_entry_value(text, "Icon").value_or("?"));
        return shortcut;
    }

    // Every file below folder, relative to it.
    static std::vector<std::string> files_below(const fs::path& folder) {
        std::vector<std::string> files;
        std::error_code ec;
        // A folder that does not exist sets ec and ends the walk, so the result is an empty list,
        // the same as for a folder without files. Folders are not listed, so a test has to check
        // separately that an empty one is gone.
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).string());
        }
        // Directory order is unspecified, and the tests compare whole lists.
        std::sort(files.begin(), files.end());
        return files;
    }

    // The exact argument list matters: a leftover --play or --channel makes this fail. A failed
    // ASSERT leaves just this helper, and the calling test goes on.
    void expect_main(const fs::path& file, const fs::path& root) {
        const auto shortcut = read_shortcut(file);
        ASSERT_TRUE(shortcut) << file;
        EXPECT_EQ(shortcut->exec, (std::vector<std::string>{path_to_utf8(updater_executable(root))}));
        EXPECT_EQ(shortcut->path, path_to_utf8(root));
        EXPECT_EQ(shortcut->comment, "Emberwake launcher: play, news and settings");
        EXPECT_EQ(shortcut->name, "Emberwake");
        EXPECT_EQ(shortcut->icon, path_to_utf8(updater_executable(root)));
    }
    void expect_devkit(const fs::path& file, const fs::path& root) {
        const auto shortcut = read_shortcut(file);
        ASSERT_TRUE(shortcut) << file;
        EXPECT_EQ(shortcut->exec,
                  (std::vector<std::string>{path_to_utf8(updater_executable(root)), "--devkit"}));
        EXPECT_EQ(shortcut->path, path_to_utf8(root));
        EXPECT_EQ(shortcut->comment, "Emberwake modding devkit");
        EXPECT_EQ(shortcut->name, "Emberwake Devkit");
    }

    // Declared first because the values of the variables are built from it. Members are destroyed
    // in reverse order, so the environment is put back before the temporary folder goes.
    test::TempDir temp_;
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv desktop_;
    ScopedEnv override_;
};

TEST_F(DesktopTest, ShortcutFoldersFollowTheOverrideThenTheXdgFolders) {
    EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "data" / "applications");
    EXPECT_EQ(shortcut_folder(ShortcutFolder::Desktop), temp_ / "home" / "Desktop");
    {
        const ScopedEnv desktop("XDG_DESKTOP_DIR", (temp_ / "Schreibtisch").string());
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Desktop), temp_ / "Schreibtisch");
    }
    {
        const ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "home" / ".local" / "share" / "applications");
    }
    {
        // A relative XDG_DATA_HOME counts as unset, as the XDG base directory specification asks,
        // so the result is the default below HOME.
        const ScopedEnv relative("XDG_DATA_HOME", std::string("relative/data"));
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "home" / ".local" / "share" / "applications");
    }
    {
        const ScopedEnv set("EMWUPDATE_SHORTCUT_DIR", (temp_ / "sc").string());
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "sc" / "Programs");
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Desktop), temp_ / "sc" / "Desktop");
    }
    {
        // The limit lies between 1023 and 1024 characters: the slash and 1023 x make 1024, and the
        // value is ignored; with 1022 x it is 1023 long and used. The three variables stack in one
        // scope, so the newest is in force at each check, and they are undone in reverse order.
        const ScopedEnv too_long("EMWUPDATE_SHORTCUT_DIR", "/" + std::string(1023, 'x'));
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "data" / "applications");
        const ScopedEnv longest("EMWUPDATE_SHORTCUT_DIR", "/" + std::string(1022, 'x'));
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), fs::path("/" + std::string(1022, 'x')) / "Programs");
        const ScopedEnv empty("EMWUPDATE_SHORTCUT_DIR", std::string());
        EXPECT_EQ(shortcut_folder(ShortcutFolder::Programs), temp_ / "data" / "applications");
    }
}

TEST_F(DesktopTest, CreateShortcutsWithTheOverrideWritesFourEntriesAndNothingInTheProfile) {
    const ScopedEnv set("EMWUPDATE_SHORTCUT_DIR", (temp_ / "sc").string());
    const fs::path root = temp_ / "Games" / "Emberwake";
    // The first choice is the menu, the second the desktop. Each gives a main and a devkit entry;
    // in the menu they sit in an Emberwake subfolder, on the desktop directly in the folder.
    create_shortcuts(root, {true, true});
    EXPECT_EQ(files_below(temp_ / "sc"),
              (std::vector<std::string>{"Desktop/Emberwake Devkit.desktop", "Desktop/Emberwake.desktop",
                                        "Programs/Emberwake/Emberwake Devkit.desktop",
                                        "Programs/Emberwake/Emberwake.desktop"}));
    expect_main(temp_ / "sc" / "Programs" / "Emberwake" / "Emberwake.desktop", root);
    expect_devkit(temp_ / "sc" / "Programs" / "Emberwake" / "Emberwake Devkit.desktop", root);
    expect_main(temp_ / "sc" / "Desktop" / "Emberwake.desktop", root);
    expect_devkit(temp_ / "sc" / "Desktop" / "Emberwake Devkit.desktop", root);
    EXPECT_FALSE(fs::exists(temp_ / "home"));
    EXPECT_FALSE(fs::exists(temp_ / "data"));

    struct stat st {};
    ASSERT_EQ(stat((temp_ / "sc" / "Desktop" / "Emberwake.desktop").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "desktops start only entries marked executable";
}

TEST_F(DesktopTest, CreateShortcutsUsesTheMenuAndDesktopFolders) {
    const fs::path root = temp_ / "Games" / "Emberwake";
    create_shortcuts(root, {true, false});
    EXPECT_EQ(files_below(temp_ / "data"),
              (std::vector<std::string>{"applications/Emberwake/Emberwake Devkit.desktop",
                                        "applications/Emberwake/Emberwake.desktop"}));
    EXPECT_FALSE(fs::exists(temp_ / "home" / "Desktop"));

    // This call has to undo the earlier one as well: the menu entries go and the desktop ones
    // come. files_below does not show empty folders, so the menu subfolder is checked on its own.
    create_shortcuts(root, {false, true});
    EXPECT_TRUE(files_below(temp_ / "data").empty()) << "a choice switched off leaves nothing behind";
    EXPECT_FALSE(fs::exists(temp_ / "data" / "applications" / "Emberwake"));
    EXPECT_EQ(files_below(temp_ / "home"),
              (std::vector<std::string>{"Desktop/Emberwake Devkit.desktop", "Desktop/Emberwake.desktop"}));

    create_shortcuts(root, {false, false});
    EXPECT_TRUE(files_below(temp_ / "home").empty());
}

TEST_F(DesktopTest, AwkwardInstallPathsNeitherBreakNorInject) {
    const ScopedEnv set("EMWUPDATE_SHORTCUT_DIR", (temp_ / "sc").string());
    // Holds characters with a meaning to a shell, to Exec or to the desktop entry format: quotes,
    // $, backtick, %, backslash, semicolon and a tab, with a UTF-8 letter and a space at the end
    // of the name. The second folder's 200 characters make the values long as well.
    const fs::path root = temp_ / "My \"Games\" $HOME `id` 100% back\\slash ; it's \xC3\x89mber\twake " /
                          std::string(200, 'n');
    create_shortcuts(root, {true, false});
    const fs::path file = temp_ / "sc" / "Programs" / "Emberwake" / "Emberwake Devkit.desktop";
    // The devkit entry is the one to check, since its --devkit follows the path: wrong quoting
    // would split the path or swallow the argument.
    expect_devkit(file, root);
    const std::string text = test::read_text(file);
    // Eleven is the number of lines in a devkit entry, so it must change with the entry's keys. A
    // line break inside a value would raise it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << "no value broke its line:\n" << text;
}

// Looks for the real program on the tester's PATH, in order, taking the first executable match. An
// unset PATH is read as empty and finds nothing; empty entries, which would mean the current
// folder, are skipped.
std::optional<fs::path> find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// GLib's own reader starts the entries: the quoting survives a real desktop implementation.
TEST_F(DesktopTest, GlibStartsTheShortcutsWithTheirArgumentsAndFolder) {
    const auto gio = find_on_path("gio");
    if (!gio) GTEST_SKIP() << "gio (Debian package libglib2.0-bin) is not installed";
    const ScopedEnv set("EMWUPDATE_SHORTCUT_DIR", (temp_ / "sc").string());
    // No '%' here: GLib looks the program up before it undoes "%%", so it cannot start a program
    // whose path holds one (the entry itself is right, see AwkwardInstallPathsNeitherBreakNorInject).
    const fs::path root = temp_ / "My \"Games\" $HOME `id` back\\slash \xC3\x89mber wake ";
    const fs::path program = updater_executable(root);
    test::install_test_game_as(program);
    create_shortcuts(root, {true, false});

    const fs::path menu = temp_ / "sc" / "Programs" / "Emberwake";
    ASSERT_EQ(run_process_and_wait(*gio, {"launch", (menu / "Emberwake Devkit.desktop").string()}, {}), 0);
    auto record = test::wait_for_test_game(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"--devkit"}));
    // Compared in canonical form because a process reports its folder with links resolved, and the
    // temporary folder may lie behind one.
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(root));
    test::tell_test_game_to_exit(program);
    ASSERT_TRUE(test::wait_until_not_running(program));

    // The first run must have ended and its state be reset before the second launch, so that the
    // next record belongs to the main entry.
    test::reset_test_game(program);
    ASSERT_EQ(run_process_and_wait(*gio, {"launch", (menu / "Emberwake.desktop").string()}, {}), 0);
    record = test::wait_for_test_game(program);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->args.empty());
    test::tell_test_game_to_exit(program);
    EXPECT_TRUE(test::wait_until_not_running(program));
}

TEST_F(DesktopTest, ShortcutFolderThatCannotBeMadeIsReported) {
    test::write_text(temp_ / "not a folder", "file");
    const ScopedEnv set("EMWUPDATE_SHORTCUT_DIR", (temp_ / "not a folder").string());
    try {
        create_shortcuts(temp_ / "Emberwake", {true, true});
        FAIL() << "no error";
    } catch (const Error& e) {
        // A folder cannot be made below a plain file. The message names the main menu entry, so
        // that one is attempted first and its failure ends the call.
        EXPECT_EQ(std::string(e.what()), "Cannot save shortcut " +
                                             path_to_utf8(temp_ / "not a folder" / "Programs" / "Emberwake" /
                                                          "Emberwake.desktop"));
    }
    // Over an existing folder of that name.
    fs::create_directories(temp_ / "blocked" / "Desktop" / "Emberwake.desktop" / "inside");
    const ScopedEnv blocked("EMWUPDATE_SHORTCUT_DIR", (temp_ / "blocked").string());
    // The desktop choice alone, so the menu cannot be the cause. The entry's name is taken by a
    // folder that is not empty, which a file cannot replace.
    EXPECT_THROW(create_shortcuts(temp_ / "Emberwake", {false, true}), Error);
}

TEST_F(DesktopTest, RemoveShortcutsDeletesOursAndKeepsOtherFiles) {
    const fs::path root = temp_ / "Emberwake";
    create_shortcuts(root, {true, true});
    test::write_text(temp_ / "home" / "Desktop" / "other.desktop", "[Desktop Entry]\n");
    remove_shortcuts();
    // The Emberwake subfolder goes once it is empty, but applications is shared with other
    // programs and stays.
    EXPECT_FALSE(fs::exists(temp_ / "data" / "applications" / "Emberwake"));
    EXPECT_TRUE(fs::exists(temp_ / "data" / "applications"));
    EXPECT_EQ(files_below(temp_ / "home"), (std::vector<std::string>{"Desktop/other.desktop"}));

    // A menu folder holding something else stays; removing nothing is no error.
    create_shortcuts(root, {true, false});
    test::write_text(temp_ / "data" / "applications" / "Emberwake" / "notes.txt", "mine");
    remove_shortcuts();
    EXPECT_EQ(files_below(temp_ / "data"), (std::vector<std::string>{"applications/Emberwake/notes.txt"}));
    remove_shortcuts();
}

TEST_F(DesktopTest, LegacyPlayShortcutOfThisInstallIsRewritten) {
    const fs::path root = temp_ / "Games" / "Emberwake";
    const fs::path program = updater_executable(root);
    const fs::path menu_file = temp_ / "data" / "applications" / "Emberwake" / "Emberwake.desktop";
    const fs::path desktop_file = temp_ / "home" / "Desktop" / "Emberwake.desktop";
    // The comment "old" must disappear too: expect_main wants the current comment, so rewriting
    // just the arguments is not enough.
    create_shortcut(menu_file, program, "--play", root, program, 0, "old");
    // --play need not be the first argument, and what stands before it goes too: expect_main
    // accepts the program alone.
    create_shortcut(desktop_file, program, "--channel beta --play", root, program, 0, "old");
    const fs::path devkit_file = temp_ / "home" / "Desktop" / "Emberwake Devkit.desktop";
    create_shortcut(devkit_file, program, "--devkit --play", root, program, 1, "old devkit");

    // The result is the number of entries rewritten: three files carry --play, but the devkit one
    // is not counted.
    EXPECT_EQ(fix_legacy_shortcuts(root), 2);
    expect_main(menu_file, root);
    expect_main(desktop_file, root);
    EXPECT_EQ(read_shortcut(devkit_file)->exec.back(), "--play") << "devkit shortcuts are not looked at";
    EXPECT_EQ(fix_legacy_shortcuts(root), 0) << "nothing left to fix";
}

TEST_F(DesktopTest, LegacyShortcutOfAnotherInstallOrDamagedIsLeftAlone) {
    const fs::path root = temp_ / "Games" / "Emberwake";
    const fs::path other = temp_ / "Other" / "Emberwake";
    const fs::path menu_file = temp_ / "data" / "applications" / "Emberwake" / "Emberwake.desktop";
    create_shortcut(menu_file, updater_executable(other), "--play", other, updater_executable(other), 0, "old");
    const std::string before = test::read_text(menu_file);
    const fs::path desktop_file = temp_ / "home" / "Desktop" / "Emberwake.desktop";
    // Holds --play but no Exec key, so a plain search of the text for --play would take it for a
    // legacy entry.
    test::write_text(desktop_file, "this is not a desktop entry --play");
    const std::string damaged = test::read_text(desktop_file);

    EXPECT_EQ(fix_legacy_shortcuts(root), 0);
    EXPECT_EQ(test::read_text(menu_file), before);
    EXPECT_EQ(test::read_text(desktop_file), damaged);
    EXPECT_EQ(fix_legacy_shortcuts(other), 1);
    expect_main(menu_file, other);
}

TEST_F(DesktopTest, LegacyShortcutWrittenInAnotherFormIsRecognised) {
    const fs::path root = temp_ / "Games" / "Emberwake";
    const fs::path file = temp_ / "home" / "Desktop" / "Emberwake.desktop";
    // The path takes a detour, Games/x/../Emberwake, and the test makes none of these folders, so
    // the match cannot depend on the program being on disk. Path, Icon and Comment are missing
    // here; the rewritten entry must have them.
    test::write_text(file,
                     "[Desktop Entry]\nType=Application\nName=Emberwake\n"
                     "Exec=" + path_to_utf8(temp_ / "Games" / "x" / ".." / "Emberwake" / "EMWUpdate.exe") +
                         " --play\n");
    EXPECT_EQ(fix_legacy_shortcuts(root), 1);
    expect_main(file, root);
}

TEST_F(DesktopTest, DefaultInstallRootIsUnderHome) {
    EXPECT_EQ(default_install_root(), temp_ / "home" / "Games" / "Emberwake");
}

}  // namespace
}  // namespace emw
