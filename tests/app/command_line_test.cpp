/*
 * Checks three things: how the argument list becomes options, the exact wording of the usage and
 * version texts, and how those options become a prepared context. The parsing tests use a small
 * helper that puts a program name in front. The fixture's tests pass that helper's result to
 * prepare_context and look at either the error or the fields it filled in. Those tests run against
 * temporary folders and begin without an uninstall entry, so one that needs an existing install
 * writes the state file or entry itself before preparing.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "platform/integration.h"
#include "support/desktop_probe.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Taking args by value keeps the strings alive while argv points into them; they are gone after
// the return, so the options must hold their own copies. Unlike the argv of main, this one has no
// closing null pointer, so only the count marks its end.
InstallOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"EMWUpdate.exe"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseCommandLine, FlagsValuesAndGameArguments) {
    const InstallOptions o = parse({"--headless", "--channel", "beta", "--root", "-odd", "--purge",
                                    "--", "--play", "x y"});
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.channel_option, "beta");
    EXPECT_EQ(o.root_option, "-odd");  // a value may begin with '-'
    EXPECT_TRUE(o.remove_mods && o.remove_data && o.remove_settings);
    EXPECT_FALSE(o.play);  // after "--" everything belongs to the game
    EXPECT_EQ(o.game_args, (std::vector<std::string>{"--play", "x y"}));
    // The count leaves out the program name but includes the "--" and the two game arguments
    // behind it.
    EXPECT_EQ(o.raw_args.size(), 9u);
    EXPECT_EQ(o.error, "");
}

TEST(ParseCommandLine, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The first problem met decides the message: with --play --devkit bogus both modes have been
    // read, so their conflict is reported rather than the unknown word. The -psn_ rows are the
    // process serial number macOS may pass to a started application; the prefix including its
    // underscore is ignored, with or without digits, while a bare -psn is an unknown option.
    const Case cases[] = {
        {{"--root"}, "--root needs a value"},
        {{"--pubkey"}, "--pubkey needs a value"},
        {{"install"}, "Unknown option install"},
        {{"--Play"}, "Unknown option --Play"},  // options are case-sensitive
        {{"bogus", "--help"}, "Unknown option bogus"},
        {{"--play", "--devkit"}, "Use either --play or --devkit"},
        {{"--play", "--devkit", "bogus"}, "Use either --play or --devkit"},
        {{"--play", "bogus", "--devkit"}, "Unknown option bogus"},  // parsing stopped at bogus
        {{"-psn_0_12345"}, ""},
        {{"-psn_"}, ""},
        {{"-psn"}, "Unknown option -psn"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // All rows share this line, so the printed arguments are what tells which one failed.
        EXPECT_EQ(parse(c.args).error, c.error) << ::testing::PrintToString(c.args);
    }
}

TEST(ParseCommandLine, ValueOptionTakesTheNextArgumentWhateverItLooksLike) {
    const InstallOptions o = parse({"--channel", "--play"});
    EXPECT_EQ(o.channel_option, "--play");
    EXPECT_FALSE(o.play);
}

TEST(ParseCommandLine, RepeatedValueOverwritesAndAliasesWork) {
    // The aliases map in order: -y to headless, /? to help, -v to version.
    const InstallOptions o = parse({"--channel", "a", "--channel", "b", "-y", "/?", "-v"});
    EXPECT_EQ(o.channel_option, "b");
    EXPECT_TRUE(o.headless && o.help && o.version);
}

TEST(UsageText, NamesTheDefaultDepotAndEndsWithALineFeed) {
    const std::string text = usage_text();
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this heading.
    EXPECT_EQ(text.rfind("EMWUpdate " + std::string(kProgramVersion) +
                             " - installer, updater and launcher for Emberwake\n\n",
                         0),
              0u);
    const std::string depot_line = "  --depot <url>       release depot (default " +
                                   default_depot_url() + "); file:// or a folder for testing\n";
    const auto root_line = text.find("  --root <dir>        install folder\n");
    // Must stop the test here: the next check adds a length to root_line, which would wrap around
    // if nothing was found.
    ASSERT_NE(root_line, std::string::npos);
    // Equality with the position just behind the --root line proves that the depot line follows it
    // directly, not merely that it exists.
    EXPECT_EQ(text.find(depot_line), root_line + std::string("  --root <dir>        install folder\n").size());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("this install (a window launch is handed to it instead), 10 update available (--check).\n"),
              std::string::npos);
}

TEST(VersionLine, HasVersionAndPlatform) {
    EXPECT_EQ(version_line(),
              "EMWUpdate " + std::string(kProgramVersion) + " (" + std::string(platform_id()) + ")\n");
}

// Points HOME, XDG_DATA_HOME and SystemDrive at a temporary folder so that no real profile is
// touched and the default root lies there on every system; the uninstall entry (the registry on
// Windows) is removed before and after.
class PrepareContext : public ::testing::Test {
protected:
    PrepareContext()
        : home_env_("HOME", path_to_utf8(home_.path())),
          data_env_("XDG_DATA_HOME", path_to_utf8(home_ / "data")),
          drive_env_("SystemDrive", path_to_utf8(home_.path())) {
        // Runs once the members are built, so the turn for the entry is already held and the
        // environment already redirected.
        delete_uninstall_entry();
    }
    // The body runs before any member is destroyed, so the entry is removed while the turn is
    // still held.
    ~PrepareContext() override { delete_uninstall_entry(); }

    // Assigns only the options part of the context; everything else keeps its initial value until
    // prepare_context fills it in.
    Context context_for(std::vector<std::string> args) {
        Context context;
        static_cast<InstallOptions&>(context) = parse(std::move(args));
        return context;
    }

    // An empty result stands for success, which lets one table hold both accepted and refused
    // arguments.
    std::string prepare_error(std::vector<std::string> args) {
        Context context = context_for(std::move(args));
        return prepare_context(context) ? "" : context.error;
    }

    // First, so that it is taken before and given back after everything else of the test.
    test::UninstallEntryTurn entry_turn_;
    TempDir home_;
    // Must stay declared after home_, because their initial values are built from its path and
    // members are initialized in declaration order.
    test::ScopedEnv home_env_, data_env_, drive_env_;
    // Separate from home_, so an install written here is never found at the default root, which
    // lies under home_.
    TempDir root_;
};

TEST_F(PrepareContext, ArgumentErrors) {
    const std::string local = root_.path().string();
    // 44 base64 characters with one '=' give 11 * 3 - 1 = 32 bytes, the length a key needs. QUJD
    // below is valid base64 too, but gives only 3 bytes and is refused for its length.
    const std::string key = "JJPmwvX78C0nBXXQnZVTula+2a9zq6sundBm6pPGoug=";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--channel", "Beta"}, "Invalid channel name 'Beta'"},
        // "--play" is taken as the value; made only of letters and '-', it is a valid name.
        {{"--channel", "--play"}, ""},
        {{"--channel", std::string(33, 'a')}, "Invalid channel name '" + std::string(33, 'a') + "'"},
        {{"--channel", ""}, ""},
        {{"--depot", "https://depot.example/", "--pubkey", key},
         "--pubkey can only be used with a local (file://) depot"},
        // The depot is checked before the key itself.
        {{"--depot", "http://depot.example/", "--pubkey", "***"},
         "--pubkey can only be used with a local (file://) depot"},
        {{"--depot", local, "--pubkey", "QUJD"}, "bad Ed25519 public key (want base64 of 32 bytes)"},
        {{"--depot", local, "--pubkey", key}, ""},
        {{"--depot", "file://" + local, "--pubkey", key}, ""},
        {{"--depot", "file:///x%zz"},
         "Invalid depot location 'file:///x%zz': '%zz' is not a percent escape (a '%' must be "
         "followed by two hexadecimal digits)"},
        {{"--root", local, "--pubkey", ""}, ""},  // empty --pubkey counts as not given
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepare_error(c.args), c.error) << ::testing::PrintToString(c.args);
    }
}

TEST_F(PrepareContext, FreshRootGetsDefaults) {
    // The folder "sub" is never created, so the root has to be cleaned up without it existing. The
    // trailing slash must go as well, since a path ending in one compares unequal to the same path
    // without it.
    Context context = context_for({"--root", (root_ / "sub" / ".." / "game-here/").string(),
                                   "--desktop-shortcut"});
    ASSERT_TRUE(prepare_context(context)) << context.error;
    EXPECT_EQ(context.root, root_ / "game-here");
    EXPECT_FALSE(context.installed);
    EXPECT_EQ(context.channel, "stable");
    EXPECT_EQ(context.depot, default_depot_url());
    EXPECT_TRUE(context.start_menu_shortcuts);
    EXPECT_TRUE(context.desktop_shortcuts);
    EXPECT_EQ(context.key, builtin_public_key());
}

// --no-shortcuts comes first here, so the later flag does not switch the desktop shortcut back on:
// order does not matter, unlike with repeated values.
TEST_F(PrepareContext, NoShortcutsWinsOverDesktopShortcut) {
    Context context = context_for({"--root", root_.path().string(), "--no-shortcuts",
                                   "--desktop-shortcut"});
    ASSERT_TRUE(prepare_context(context));
    EXPECT_FALSE(context.start_menu_shortcuts);
    EXPECT_FALSE(context.desktop_shortcuts);
}

TEST_F(PrepareContext, RelativeRootIsMadeAbsolute) {
    const fs::path before = fs::current_path();
    fs::current_path(root_.path());
    Context context = context_for({"--root", "Games"});
    // The result is kept instead of asserted at once: a failed ASSERT leaves the function, and the
    // process would stay in the temporary folder for the tests that follow.
    const bool ok = prepare_context(context);
    fs::current_path(before);
    ASSERT_TRUE(ok);
    EXPECT_EQ(context.root, root_ / "Games");
}

TEST_F(PrepareContext, InstalledRootGivesChannelAndShortcutChoices) {
    InstallState state;
    state.channel = "beta";
    // The opposite of what a fresh root gets, so finding false later shows that the choice came
    // from the state file.
    state.startMenu = false;
    state.desktop = true;
    write_install_state(root_.path(), state);
    Context context = context_for({"--root", root_.path().string()});
    ASSERT_TRUE(prepare_context(context));
    EXPECT_TRUE(context.installed);
    EXPECT_EQ(context.channel, "beta");
    EXPECT_FALSE(context.start_menu_shortcuts);
    EXPECT_TRUE(context.desktop_shortcuts);

    // Same install, still recorded as beta: a channel given on the command line outranks the
    // recorded one.
    Context other = context_for({"--root", root_.path().string(), "--channel", "nightly"});
    ASSERT_TRUE(prepare_context(other));
    EXPECT_EQ(other.channel, "nightly");
}

TEST_F(PrepareContext, DamagedStateIsKeptAsStateErrorNotAFailure) {
    // Valid JSON, but an array. The file's presence still makes the folder count as installed,
    // while the state and channel fall back to their defaults.
    test::write_text(state_file(root_.path()), "[]");
    Context context = context_for({"--root", root_.path().string()});
    ASSERT_TRUE(prepare_context(context));
    EXPECT_TRUE(context.installed);
    EXPECT_EQ(context.state_error.rfind("The install state file is damaged (", 0), 0u);
    EXPECT_EQ(context.state, InstallState{});
    EXPECT_EQ(context.channel, "stable");
}

TEST_F(PrepareContext, RootFromTheUninstallEntryWhenItIsInstalled) {
    write_install_state(root_.path(), InstallState{});
    write_uninstall_entry(root_.path(), "1.0", 0);
    // Without --root, the folder named by the uninstall entry is used, because it holds a state
    // file.
    Context context = context_for({});
    ASSERT_TRUE(prepare_context(context)) << context.error;
    EXPECT_EQ(context.root, root_.path());
    EXPECT_TRUE(context.installed);
}

TEST_F(PrepareContext, DefaultRootWhenNothingIsInstalled) {
    // An entry naming a folder without an install does not count.
    write_uninstall_entry(root_ / "gone", "1.0", 0);
    Context context = context_for({});
    ASSERT_TRUE(prepare_context(context)) << context.error;
    EXPECT_EQ(context.root, default_install_root());
    // Spells the path out, since the comparison above would also hold if the default root lay
    // outside the temporary home.
    EXPECT_EQ(context.root, home_ / "Games" / "Emberwake");
    EXPECT_FALSE(context.installed);
}

}  // namespace
}  // namespace emw::app
