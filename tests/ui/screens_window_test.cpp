// The wizard and launcher screens in the real window on a private Xvfb, driven by the pointer and
// the keyboard through SDL events, with the real engine on a depot published by emw-depot:
// a full install, refused folders, a cancelled install and its retry, an update found and
// installed, the game blocking an update until it closes, playing offline, uninstalling while
// keeping the player's data, hostile news, and the whole wizard by keyboard alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "platform/process.h"
#include "screen_driver.h"
#include "screen_fixture.h"
#include "screen_pictures.h"
#include "support/fault_server.h"
#include "support/local_net.h"
#include "support/test_ca.h"
#include "support/test_game.h"
#include "ui/screen_logic.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::ScreenScript;

// Every path below the folder, sorted because a directory is walked in no fixed order; two
// listings can then be compared with ==. The error_code overloads keep the walk from throwing: a
// folder that does not exist gives an empty list, and an error on the way ends it with what was
// found so far.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string installed_client(const fs::path& root) {
    InstallState state;
    // "" stands for no readable install state as well as for a state without the client package,
    // so a test that expects a version fails in both cases.
    if (!read_install_state(root, state)) return "";
    const auto client = state.packages.find("client");
    return client == state.packages.end() ? "" : client->second.version;
}

// The label of the running task's progress.
std::string task_label(Ui& ui) {
    // Null as long as no task has made one. The label is read under the mutex because the running
    // task may be changing it at that moment.
    if (!ui.shared) return "";
    std::lock_guard<std::mutex> lock(ui.shared->mutex);
    return ui.shared->label;
}

// Gives each test a fixture of its own. The tests follow one pattern: publish and perhaps install,
// queue steps on a script, run() the window, then look at what is on disk.
class ScreensWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        place_ = test::ScreenFixture::start(why);
        // A skip in SetUp() also keeps the test body from running, so the tests use place_ without
        // checking for null.
        if (!place_) GTEST_SKIP() << "Xvfb cannot start: " << why;
    }

    // Runs the window on the context until the script ends it; expects every step done.
    int run(Context& context, ScreenScript& script) {
        const int code = run_window(context, script.hooks());
        EXPECT_EQ(script.unfinished(), "");
        return code;
    }

    std::unique_ptr<test::ScreenFixture> place_;
};

// The plain way through the wizard by pointer, with a typed folder in place of the default one. It
// also clicks next with the box unticked, which must leave the notice screen open.
TEST_F(ScreensWindow, WizardInstallsFromAFolderDepotAndEndsOnFinished) {
    place_->publish("1.0.0");
    // Neither of the two levels exists yet, and one has a space in its name: the install has to
    // create both and cope with the space.
    const fs::path target = place_->dir() / "My Games" / "Emberwake";
    auto context = place_->context();
    ScreenScript script;
    // These calls just queue steps; nothing happens before run(). The wait for
    // location_probe.typed matters because the folder check may finish some frames after the
    // typing, and folder_message could until then belong to an older text.
    script.screen(Screen::welcome)
        .click("next")
        .screen(Screen::notice)
        .click("next")  // not yet: the box is not ticked
        .frames(3)
        .then("still on notice", [](Ui& ui) { EXPECT_EQ(ui.screen, Screen::notice); })
        .click("acknowledged")
        .until("ticked", [](Ui& ui) { return ui.acknowledged; })
        .click("next")
        .screen(Screen::location)
        .type_into("path", path_to_utf8(target))
        .until("folder checked",
               [&](Ui& ui) { return ui.location_probe.typed == path_to_utf8(target); })
        .then("accepted", [](Ui& ui) { EXPECT_EQ(ui.folder_message, ""); })
        .click("next")
        .screen(Screen::shortcuts)
        .click("install")
        .until(
            "installing",
            [](Ui& ui) { return ui.task == TaskKind::Install || ui.screen != Screen::shortcuts; })
        .until("finished", [](Ui& ui) { return ui.task == TaskKind::None; })
        .then("on finished",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::finished) << ui.error_message;
                  EXPECT_EQ(ui.context.root, target);
                  EXPECT_TRUE(ui.context.installed);
              })
        .click("close");
    EXPECT_EQ(run(*context, script), 0);

    EXPECT_EQ(installed_client(target), "1.0.0");
    EXPECT_TRUE(fs::is_regular_file(game_executable(target)));
    EXPECT_TRUE(fs::is_regular_file(devkit_executable(target)));
    EXPECT_TRUE(fs::is_regular_file(updater_executable(target)));
    EXPECT_EQ(test::read_text(target / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    EXPECT_FALSE(fs::exists(place_->root()));  // the default folder was left alone
}

TEST_F(ScreensWindow, LocationRefusesBadFoldersKeepsNextDisabledAndCreatesNothing) {
    test::write_text(place_->dir() / "a-file", "x");
    const fs::path program_folder = own_executable_path().parent_path();
    struct Bad {
        fs::path folder;
        std::string message;
    };
    // One row per case, with the exact text the player sees. The second differs from the first in
    // that a parent of the folder, not the folder itself, is a file; the last is a relative path.
    const std::vector<Bad> bad = {
        {place_->dir() / "a-file", "That path is a file, not a folder."},
        {place_->dir() / "a-file" / "Emberwake", kPartIsFileMessage},
        {place_->dir(), "That folder is not empty. Pick an empty folder or a new one."},
        {"/usr/share/Emberwake", kSystemFolderMessage},
        {program_folder / "Emberwake", kProgramFolderMessage},
        {"Games/Emberwake", "Choose a full folder path."},
    };
    // Taken after a-file was written and before the window opens, so a difference at the end comes
    // from the window's run.
    const std::vector<fs::path> before = listing(place_->dir());
    auto context = place_->context();
    ScreenScript script;
    script.then("to the location screen", [](Ui& ui) { ui.screen = Screen::location; })
        .screen(Screen::location);
    for (const Bad& b : bad) {
        // typed is gone by the time the steps run, so they hold copies. Each round waits for the
        // probe of its own text; without this, the message for the previous folder could still be
        // showing.
        const std::string typed = path_to_utf8(b.folder);
        script.type_into("path", typed)
            .until("checked " + typed, [typed](Ui& ui) { return ui.location_probe.typed == typed; })
            .then("message for " + typed, [b](Ui& ui) { EXPECT_EQ(ui.folder_message, b.message); })
            .click("next")
            .frames(3)
            .then("stayed for " + typed, [](Ui& ui) { EXPECT_EQ(ui.screen, Screen::location); });
    }
    script.then("close", [](Ui& ui) { ui.quit = true; });
    EXPECT_EQ(run(*context, script), 0);
    EXPECT_EQ(listing(place_->dir()), before);
    EXPECT_FALSE(fs::exists(program_folder / "Emberwake"));
}

// The depot served over HTTP; while `slow` is set every object stalls half-way for a minute, so
// that an install can be cancelled during its download.
class SlowDepot {
public:
    // Reads the whole depot once and gives each file a route, so publish() has to come first and
    // later versions are not seen. Files outside /objects/ are served at normal speed: an install
    // gets past them and stalls in its object downloads.
    explicit SlowDepot(const fs::path& depot) {
        for (const auto& entry : fs::recursive_directory_iterator(depot)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = "/" + entry.path().lexically_relative(depot).generic_string();
            const std::string body = test::read_text(entry.path());
            if (path.rfind("/objects/", 0) != 0) {
                server_.on(path, test::FaultServer::ranged(body));
                continue;
            }
            auto normal = test::FaultServer::ranged(body);
            auto stall = server_.stall_in_body(body, body.size() / 2, std::chrono::seconds(60));
            // Both variants are prepared up front and the handler picks one per request, so
            // clearing slow affects requests that start later, not one already stalling. The
            // handler holds this, so the object must stay where it is while serving.
            server_.on(path, [this, normal, stall](const httplib::Request& request,
                                                   httplib::Response& response) {
                if (slow.load()) {
                    stall(request, response);
                } else {
                    normal(request, response);
                }
            });
        }
        server_.start();
    }
    std::string url() const { return server_.base_url(); }
    // Atomic because the server's threads read it while a script step writes it. It is declared
    // before server_ and therefore destroyed after it, so it outlives the handlers that use it.
    std::atomic<bool> slow{true};

private:
    test::FaultServer server_;
};

// Cancels a real download in the middle, then installs into the same folder. The second attempt
// must not be put off by what the first one left behind.
TEST_F(ScreensWindow, CancelDuringInstallReturnsToShortcutsAndTheInstallWorksAgain) {
    place_->publish("1.0.0", 400000);
    SlowDepot depot(place_->depot());
    place_->use_depot(depot.url());
    const fs::path root = place_->root();
    auto context = place_->context();
    std::vector<fs::path> left_after_cancel;
    // The cancel click waits until the label says Downloading, so it does not hit the very start
    // of the install. After the second install click the script first waits for the task to begin:
    // right after a click the task can still be None, and "ended" would pass at once.
    ScreenScript script;
    script.then("to shortcuts", [](Ui& ui) { ui.screen = Screen::shortcuts; })
        .screen(Screen::shortcuts)
        .click("install")
        .until("downloading", [](Ui& ui) { return task_label(ui).rfind("Downloading", 0) == 0; })
        .frames(5)
        .click("cancel")
        .until("cancelled", [](Ui& ui) { return ui.task == TaskKind::None; })
        .then("back on shortcuts",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::shortcuts) << ui.error_message;
                  EXPECT_EQ(ui.status_message, "Cancelled.");
                  EXPECT_FALSE(ui.context.installed);
                  // Has to be listed here, as the second install fills the same folder before
                  // run() returns.
                  left_after_cancel = listing(root);
                  // The folder still passes the folder rules: the install can go on from here.
                  EXPECT_EQ(install_folder_message(root, own_executable_path().parent_path()), "");
                  // Must happen before the second click, or the new downloads would stall as well.
                  depot.slow = false;
              })
        .frames(2)
        .click("install")
        .until("installing again", [](Ui& ui) { return ui.task == TaskKind::Install; })
        .until("ended", [](Ui& ui) { return ui.task == TaskKind::None; })
        .then("finished",
              [](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::finished) << ui.error_message;
                  EXPECT_EQ(ui.status_message, "");
              })
        .click("close");
    EXPECT_EQ(run(*context, script), 0);
    // The cancelled install left its folder, but did not record an install there.
    EXPECT_FALSE(left_after_cancel.empty());
    EXPECT_EQ(std::find(left_after_cancel.begin(), left_after_cancel.end(), state_file(root)),
              left_after_cancel.end());
    EXPECT_EQ(installed_client(root), "1.0.0");
    EXPECT_EQ(test::read_text(root / "game" / "readme.txt"), "Emberwake 1.0.0\n");
}

TEST_F(ScreensWindow, LauncherFindsAnUpdateInstallsItAndThenPlays) {
    place_->publish("1.0.0");
    place_->install_headless();
    // Published after the install, so 1.0.0 is on disk while the depot offers 1.1.0.
    place_->publish("1.1.0", 70000);
    const fs::path root = place_->root();
    test::reset_test_game(game_executable(root));
    auto context = place_->context();
    ScreenScript script;
    script.screen(Screen::home)
        .until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .then("update found",
              [](Ui& ui) {
                  EXPECT_TRUE(ui.update_available);
                  EXPECT_EQ(ui.available_version, "1.1.0");
                  EXPECT_GT(ui.download_bytes, 0u);
              })
        .click("update")
        .until("updating", [](Ui& ui) { return ui.task == TaskKind::Update; })
        .until("updated", [](Ui& ui) { return ui.task == TaskKind::None; })
        .then("home again",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::home) << ui.error_message;
                  EXPECT_FALSE(ui.update_available);
                  EXPECT_EQ(ui.status_message.rfind("Updated to the latest version (", 0), 0u)
                      << ui.status_message;
                  // The recorded state and a real file are both checked, since either could change
                  // without the other.
                  EXPECT_EQ(installed_client(root), "1.1.0");
                  EXPECT_EQ(test::read_text(root / "game" / "readme.txt"), "Emberwake 1.1.0\n");
              })
        .click("check")  // the second button is the check again
        .until("checked again", [](Ui& ui) { return !ui.checking && ui.task == TaskKind::None; })
        .click("play");  // up to date and freshly checked: the game starts and the window closes
    // No step sets quit: the window closes because play started the game.
    EXPECT_EQ(run(*context, script), 0);
    const auto game = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(game.has_value());
    EXPECT_EQ(game->cwd, path_to_utf8(root / "game"));
    test::tell_test_game_to_exit(game_executable(root));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root)));
}

// An update must not replace files under a running game. It is refused with a popup, and the
// popup's retry goes through once the game has closed.
TEST_F(ScreensWindow, TheRunningGameBlocksAnUpdateUntilItIsClosed) {
    place_->publish("1.0.0");
    place_->install_headless();
    place_->publish("1.1.0", 70000);
    const fs::path root = place_->root();
    const fs::path game = game_executable(root);
    test::reset_test_game(game);
    // Started directly and waited for, so the game is running before the window's first update
    // click.
    ASSERT_TRUE(start_game(root, {}, false));
    ASSERT_TRUE(test::wait_for_test_game(game).has_value());
    auto context = place_->context();
    ScreenScript script;
    script.until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .click("update")
        .until("blocked",
               [&](Ui& ui) {
                   test::DrawnItem retry;  // the "Game running" popup's button
                   return script.find(ui, "retry", retry);
               })
        .then("nothing changed",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::home);
                  EXPECT_EQ(installed_client(root), "1.0.0");
                  EXPECT_EQ(test::read_text(root / "game" / "readme.txt"), "Emberwake 1.0.0\n");
                  // Closing the game inside this step holds up the script until the process is
                  // gone, so the retry click after it cannot come too early.
                  test::tell_test_game_to_exit(game);
                  EXPECT_TRUE(test::wait_until_not_running(game));
              })
        .click("retry")
        .until("updating", [](Ui& ui) { return ui.task == TaskKind::Update; })
        .until("updated", [](Ui& ui) { return ui.task == TaskKind::None; })
        .then("now updated", [&](Ui& ui) {
            EXPECT_EQ(ui.screen, Screen::home) << ui.error_message;
            EXPECT_EQ(installed_client(root), "1.1.0");
            ui.quit = true;
        });
    EXPECT_EQ(run(*context, script), 0);
}

// A failed check must not lock the player out: the error is shown, and play starts what is
// installed.
TEST_F(ScreensWindow, OfflineTheStatusLineSaysSoAndPlayStartsTheInstalledGame) {
    place_->publish("1.0.0");
    place_->install_headless();
    const fs::path root = place_->root();
    test::reset_test_game(game_executable(root));
    // Nothing listens on this port, so the check fails. The switch comes after install_headless(),
    // which needs the real depot.
    place_->use_depot("http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/depot/");
    auto context = place_->context();
    ScreenScript script;
    script.until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .then("offline",
              [](Ui& ui) {
                  EXPECT_FALSE(ui.check_error.empty());
                  EXPECT_EQ(ui.screen, Screen::home);
                  // Long after the check, PLAY still starts the game at once.
                  ui.time += 3600;
              })
        .click("play");
    EXPECT_EQ(run(*context, script), 0);
    const auto game = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(game.has_value());
    test::tell_test_game_to_exit(game_executable(root));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root)));
}

// Uninstalls with the three boxes left alone and expects the player's files to survive with their
// contents.
TEST_F(ScreensWindow, UninstallFromSettingsKeepsModsAndData) {
    place_->publish("1.0.0");
    place_->install_headless();
    const fs::path root = place_->root();
    test::write_text(root / "game" / "mods" / "my.mod", "mine");
    test::write_text(root / "game" / "data" / "hero.sav", "my hero");
    auto context = place_->context();
    ScreenScript script;
    script.until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .click_at("gear",
                  [](Ui& ui, ImVec2& at) {
                      // The title bar's buttons from the right: close, minimize, settings.
                      if (ui.no_drag_rects.size() < 3) return false;
                      // Index 2 is the third button from the right. For a rectangle from x 700 to
                      // 740 the click lands at 720. Returning false above means that the buttons
                      // are not laid out yet and there is no place to click.
                      const HitRect& gear = ui.no_drag_rects[2];
                      at = ImVec2((gear.x0 + gear.x1) / 2, (gear.y0 + gear.y1) / 2);
                      return true;
                  })
        .screen(Screen::settings)
        .click("uninstall")
        .screen(Screen::uninstall)
        .then("nothing ticked",
              [](Ui& ui) {
                  EXPECT_FALSE(ui.remove_choices[0]);
                  EXPECT_FALSE(ui.remove_choices[1]);
                  EXPECT_FALSE(ui.remove_choices[2]);
              })
        .click("uninstall")
        .until("removed",
               [](Ui& ui) {
                   // The task can still be None just after the click, so that alone proves
                   // nothing. Leaving both uninstall screens shows that the attempt is over; an
                   // error screen also ends the wait, and the next step then reports it.
                   return ui.task == TaskKind::None && ui.screen != Screen::uninstall &&
                          ui.screen != Screen::uninstalling;
               })
        .then(
            "farewell",
            [&](Ui& ui) {
                EXPECT_EQ(ui.screen, Screen::farewell) << ui.error_message;
                // kept is a reference into the shared outcome, so the lock is held until both
                // searches are done.
                std::lock_guard<std::mutex> lock(ui.shared->mutex);
                const std::vector<std::string>& kept = ui.shared->outcome.kept;
                EXPECT_NE(std::find(kept.begin(), kept.end(), path_to_utf8(root / "game" / "mods")),
                          kept.end());
                EXPECT_NE(std::find(kept.begin(), kept.end(), path_to_utf8(root / "game" / "data")),
                          kept.end());
            })
        .click("close");
    EXPECT_EQ(run(*context, script), 0);
    EXPECT_EQ(test::read_text(root / "game" / "mods" / "my.mod"), "mine");
    EXPECT_EQ(test::read_text(root / "game" / "data" / "hero.sav"), "my hero");
    EXPECT_FALSE(fs::exists(game_executable(root)));
    // With the state file gone the folder no longer counts as an install, though game/mods and
    // game/data are still in it.
    EXPECT_FALSE(fs::exists(state_file(root)));
}

// Tries to uninstall under a running game with the mods box ticked. The refusal must remove
// nothing and keep the tick, and the retry must then act on it.
TEST_F(ScreensWindow, TheRunningGameBlocksAnUninstallUntilItIsClosed) {
    place_->publish("1.0.0");
    place_->install_headless();
    const fs::path root = place_->root();
    const fs::path game = game_executable(root);
    test::reset_test_game(game);
    ASSERT_TRUE(start_game(root, {}, false));
    ASSERT_TRUE(test::wait_for_test_game(game).has_value());
    // Taken with the game already up, so a file it writes while starting does not show up as a
    // change.
    const std::vector<fs::path> before = listing(root);
    auto context = place_->context();
    ScreenScript script;
    script.until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .then("to settings", [](Ui& ui) { ui.screen = Screen::settings; })
        .click("uninstall")
        .screen(Screen::uninstall)
        .click("remove_mods")
        .until("mods ticked", [](Ui& ui) { return ui.remove_choices[0]; })
        .click("uninstall")
        .until("refused",
               [](Ui& ui) {
                   // Task and screen look the same before the click; the non-empty message is what
                   // marks the refusal.
                   return ui.task == TaskKind::None && ui.screen == Screen::uninstall &&
                          !ui.status_message.empty();
               })
        .frames(2)
        .then("nothing removed",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.status_message, kGameRunningMessage);
                  EXPECT_TRUE(ui.remove_choices[0]);  // the choices are kept for the retry
                  EXPECT_EQ(listing(root), before);
                  test::tell_test_game_to_exit(game);
                  EXPECT_TRUE(test::wait_until_not_running(game));
              })
        .click("uninstall")
        .until("removed",
               [](Ui& ui) { return ui.task == TaskKind::None && ui.screen != Screen::uninstall &&
                                   ui.screen != Screen::uninstalling; })
        .then("farewell",
              [](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::farewell) << ui.error_message;
                  EXPECT_EQ(ui.status_message, "");
              })
        .click("close");
    EXPECT_EQ(run(*context, script), 0);
    EXPECT_FALSE(fs::exists(game));
    // The script ticked the box once, before the refusal, so this also shows that the choice
    // lasted until the retry.
    EXPECT_FALSE(fs::exists(root / "game" / "mods"));
}

// A stand-in for the system's folder dialog: it notes its arguments, waits for the test to put
// an answer in place and prints it (or exits 1, as a cancelled dialog does, for "CANCEL").
class FakeFolderDialog {
public:
    // bin_ is declared before path_, so it is ready when path_ is built from it. Its folder goes
    // in front of the old PATH, and a search for zenity finds this script before an installed one.
    // An unset PATH counts as empty.
    explicit FakeFolderDialog(const fs::path& folder)
        : bin_(folder / "bin"),
          path_("PATH",
                bin_.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
          log_(folder / "dialog.log"),
          answer_(folder / "dialog.answer") {
        // Each call adds one line of arguments to the log, looks every 0.05 seconds for the answer
        // file, reads it and deletes it, so the next dialog waits for an answer of its own. The
        // paths stand in single quotes, which lets them hold spaces but not a single quote.
        test::write_text(bin_ / "zenity",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$*\" >> '" +
                             log_.string() +
                             "'\n"
                             "while [ ! -f '" +
                             answer_.string() +
                             "' ]; do sleep 0.05; done\n"
                             "a=$(cat '" +
                             answer_.string() + "'); rm -f '" + answer_.string() +
                             "'\n"
                             "[ \"$a\" = CANCEL ] && exit 1\n"
                             "printf '%s\\n' \"$a\"\n");
        // A freshly written text file is not executable, and the search in PATH would pass over
        // it.
        fs::permissions(bin_ / "zenity", fs::perms::owner_all);
    }
    // The dialogs opened so far, one line of arguments each.
    std::vector<std::string> calls() const {
        // A line counts once its line break is written: "a\nb" gives one call, "a\nb\n" gives two.
        std::vector<std::string> lines;
        const std::string text = test::read_text(log_);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Meant for a dialog that is already open; an answer written earlier would be taken by the
    // next one that opens.
    void answer(const std::string& text) const { test::write_text(answer_, text); }

private:
    fs::path bin_;
    test::ScopedEnv path_;
    fs::path log_;
    fs::path answer_;
};

// Opens the dialog four times and answers with a busy folder, an empty one, a cancel and an
// existing install, to see what each does to the path field.
TEST_F(ScreensWindow, BrowseOpensAtTheDeepestExistingFolderAndFillsInTheChoice) {
    const fs::path dir = place_->dir();
    FakeFolderDialog dialog(dir / "fake");
    test::write_text(dir / "busy" / "notes.txt", "mine");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "a");
    write_install_state(dir / "installed", InstallState{});
    // Of this path just dir/a exists, so the dialog should open there and not at b or Emberwake.
    const std::string typed = path_to_utf8(dir / "a" / "b" / "Emberwake");
    auto context = place_->context();
    ScreenScript script;
    auto field_is = [](const fs::path& expected) {
        // Converts the path now and keeps the text, because the argument is a temporary in the
        // calls below and is gone when the step runs.
        return [text = path_to_utf8(expected)](Ui& ui) { return text == ui.install_path; };
    };
    // The number of calls goes up once per dialog, so the waits compare with 1, 2, 3 and 4. This
    // keeps an answer from being written before its dialog is there.
    script.then("to the location screen", [](Ui& ui) { ui.screen = Screen::location; })
        .screen(Screen::location)
        .type_into("path", typed)
        .click("browse")
        .until("dialog open", [&](Ui&) { return dialog.calls().size() == 1; })
        .then("opened at the deepest existing folder",
              [&](Ui& ui) {
                  EXPECT_NE(dialog.calls()[0].find("--filename=" + path_to_utf8(dir / "a") + "/"),
                            std::string::npos)
                      << dialog.calls()[0];
                  std::lock_guard<std::mutex> lock(ui.folder.mutex);
                  EXPECT_TRUE(ui.folder.browsing);
              })
        .click("browse")  // disabled while the dialog is open
        .frames(3)
        .then("one dialog",
              [&](Ui&) {
                  EXPECT_EQ(dialog.calls().size(), 1u);
                  // busy already holds a file, so the field becomes busy/Emberwake. The empty
                  // folder and the installed one are taken as they are.
                  dialog.answer(path_to_utf8(dir / "busy"));
              })
        .until("a folder of mine", field_is(dir / "busy" / "Emberwake"))
        .click("browse")
        .until("second dialog", [&](Ui&) { return dialog.calls().size() == 2; })
        .then("answer empty", [&](Ui&) { dialog.answer(path_to_utf8(dir / "empty")); })
        .until("an empty folder", field_is(dir / "empty"))
        .click("browse")
        .until("third dialog", [&](Ui&) { return dialog.calls().size() == 3; })
        .then("cancel it", [&](Ui&) { dialog.answer("CANCEL"); })
        .until("browse again",
               [](Ui& ui) {
                   // A cancel leaves the field as it was, so the script waits for the end of
                   // browsing instead of a new text.
                   std::lock_guard<std::mutex> lock(ui.folder.mutex);
                   return !ui.folder.browsing;
               })
        .frames(2)
        .then("field kept",
              [&](Ui& ui) { EXPECT_EQ(path_to_utf8(dir / "empty"), ui.install_path); })
        .click("browse")
        .until("fourth dialog", [&](Ui&) { return dialog.calls().size() == 4; })
        .then("answer installed", [&](Ui&) { dialog.answer(path_to_utf8(dir / "installed")); })
        .until("an install", field_is(dir / "installed"))
        .until("read", [&](Ui& ui) { return ui.location_probe.typed == ui.install_path; })
        .then("repair note", [](Ui& ui) {
            EXPECT_EQ(ui.folder_message, "");
            EXPECT_TRUE(ui.location_probe.facts.installed_here);
            EXPECT_EQ(
                location_view(ui.location_probe.facts)
                    .note.rfind("An existing installation was found here; it will be repaired and "
                                "updated.",
                                0),
                0u);
            ui.quit = true;
        });
    EXPECT_EQ(run(*context, script), 0);
    // Browsing and typing just fill in a path; no folder may be created before an install.
    EXPECT_FALSE(fs::exists(dir / "a" / "b"));
    EXPECT_FALSE(fs::exists(dir / "busy" / "Emberwake"));
}

// The news panel of an installed launcher with these cached posts, read once the news and the
// first check are in, with the pointer outside the window. Also gives the cards' places.
struct NewsShot {
    RgbaImage image;
    std::vector<Rect> cards;
    // Margins applied to the picture have to be multiplied by this.
    float scale = 1;
    Rect panel;
};

NewsShot shoot_news(test::ScreenFixture& place, const std::vector<NewsPost>& posts,
                    const std::vector<std::string>& pictures) {
    // Written before the window opens, so the launcher finds the posts when it starts. The steps
    // below fill shot by reference, which works because run_window() is over before this function
    // returns.
    test::write_news(place.root(), posts, pictures);
    auto context = place.context();
    NewsShot shot;
    ScreenScript script;
    // A hover effect in one picture and not in the other would count as a difference later.
    script.then("pointer away", [](Ui&) { SDL_WarpMouseGlobal(0, 0); })
        .until("news and check",
               [](Ui& ui) { return ui.news_done && ui.check_done && ui.task == TaskKind::None; })
        .frames(15)
        .capture(&shot.image)
        .then("places", [&](Ui& ui) {
            shot.scale = ui.scale;
            const HomeLayout layout = home_layout(ui.layout.content_rect, ui.scale);
            shot.panel = layout.news;
            const float yc = layout.news.top + 30 * ui.scale;
            const int n = news_card_count(layout.news.width(), ui.scale);
            // With room for 3 cards but just 2 posts, 2 places are recorded; the geometry still
            // gets n, the number of slots.
            const int count = std::min<int>(n, static_cast<int>(ui.news_items.size()));
            for (int v = 0; v < count; ++v) {
                shot.cards.push_back(news_card_geometry(layout.news.left, yc, layout.news.right,
                                                        layout.news.bottom, ui.scale, n, v)
                                         .card);
            }
            ui.quit = true;
        });
    EXPECT_EQ(run_window(*context, script.hooks()), 0);
    EXPECT_EQ(script.unfinished(), "");
    return shot;
}

// Draws the same panel twice, with short posts and with oversized or damaged ones, and compares
// the pictures: equal outside the cards, different inside. Both runs use three posts so that the
// cards sit in the same places.
TEST_F(ScreensWindow, HostileNewsStaysInsideItsCards) {
    place_->publish("1.0.0");
    place_->install_headless();
    const NewsShot calm =
        shoot_news(*place_,
                   {test::news_post("one", "One", "Short.", "2026-10-20T09:00:00Z"),
                    test::news_post("two", "Two", "Short.", "2026-10-18T09:00:00Z"),
                    test::news_post("three", "Three", "Short.", "2026-10-12T09:00:00Z")},
                   {});

    std::string long_word(160, 'W');
    std::string long_title = "A " + long_word + " title";
    // The title comes to 2 + 160 + 6 + 30 * 20 = 768 characters, and its 160 letters in a row
    // offer no space to break a line at.
    for (int i = 0; i < 30; ++i) long_title += " that goes on and on";
    std::string long_summary;
    for (int i = 0; i < 200; ++i) long_summary += "summary" + std::to_string(i) + " ";
    // The cut leaves the PNG signature and header in place and ends the image data early, so the
    // file looks like a picture until it is decoded.
    std::string broken = test::gradient_png(64, 64, 0xFF0000, 0x00FF00);
    broken.resize(broken.size() / 2);  // cut in the middle
    // The pictures go to the posts in order: one that takes 5000 * 5000 * 4 = 100,000,000 bytes as
    // RGBA, then the broken one, then one about 167 times as wide as it is high. The second post's
    // date is 300 nines, and the third has text behind a valid date.
    const NewsShot hostile = shoot_news(
        *place_,
        {test::news_post("one", long_title, long_summary, "2026-10-20T09:00:00Z",
                         "https://emberwake.example/huge.png"),
         test::news_post("two", "Line\nbreaks\nin\nthe\ntitle " + long_word, long_word + long_word,
                         std::string(300, '9'), "https://emberwake.example/broken.png"),
         test::news_post("three", long_word + " " + long_word, "x",
                         "2026-10-12T09:00:00Z-and-a-very-long-tail-of-text-after-the-date",
                         "https://emberwake.example/wide.png")},
        {test::gradient_png(5000, 5000, 0x000000, 0xFFFFFF), broken,
         test::gradient_png(4000, 24, 0x0000FF, 0xFFFF00)});

    // These four stop the test on failure, because the loops below index the images and cards
    // without further checks.
    ASSERT_FALSE(calm.image.empty());
    ASSERT_FALSE(hostile.image.empty());
    ASSERT_EQ(calm.cards.size(), 3u);
    ASSERT_EQ(hostile.cards.size(), 3u);
    // Outside the cards (and their shadows below them) the two panels are the same picture:
    // nothing of the hostile posts reached the gaps between the cards or the panel around them.
    const float s = hostile.scale;
    int differing = 0;
    // The bounds are in the picture's pixels, hence the scale: at 2, the compared area starts 48
    // pixels below the panel's top. The lower edge is capped at the picture's height.
    const int x0 = static_cast<int>(hostile.panel.left);
    const int x1 = static_cast<int>(hostile.panel.right + 20 * s);
    const int y0 = static_cast<int>(hostile.panel.top + 24 * s);
    const int y1 = std::min(hostile.image.height, static_cast<int>(hostile.panel.bottom + 40 * s));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            bool in_card = false;
            for (const Rect& card : hostile.cards) {
                // Each card is widened by a margin for its edge and shadow: at scale 1, 2 pixels
                // left, right and above, and 10 below.
                in_card = in_card || (x >= card.left - 2 * s && x < card.right + 2 * s &&
                                      y >= card.top - 2 * s && y < card.bottom + 10 * s);
            }
            // Exact equality without a tolerance, so an unchanged area has to come out the same in
            // both runs.
            if (!in_card && test::pixel(calm.image, x, y) != test::pixel(hostile.image, x, y)) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
    // And inside, the hostile cards do show their texts and pictures (they differ from the calm).
    for (std::size_t v = 0; v < 3; ++v) {
        const Rect& card = hostile.cards[v];
        int changed = 0;
        for (int y = static_cast<int>(card.top); y < static_cast<int>(card.bottom); ++y) {
            for (int x = static_cast<int>(card.left); x < static_cast<int>(card.right); ++x) {
                changed += test::pixel(calm.image, x, y) != test::pixel(hostile.image, x, y);
            }
        }
        // This shows that the card was drawn with other content; it does not judge how the text
        // looks.
        EXPECT_GT(changed, 100) << "card " << v;
    }
}

// Goes through the wizard with Space on focused items. No folder is typed, so the install goes to
// the default root, unlike in the pointer test.
TEST_F(ScreensWindow, TheWholeWizardWorksWithTheKeyboardAlone) {
    place_->publish("1.0.0");
    const fs::path root = place_->root();
    auto context = place_->context();
    ScreenScript script;
    // The waits for a screen come before the next focus because the id "next" is used on several
    // screens, and the key could otherwise hit the old one.
    script.screen(Screen::welcome)
        .focus("next")
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::notice)
        .focus("acknowledged")
        .key(SDL_SCANCODE_SPACE)
        .until("ticked", [](Ui& ui) { return ui.acknowledged; })
        .focus("next")
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::location)
        .key(SDL_SCANCODE_ESCAPE)  // back to the notice, the tick kept
        .screen(Screen::notice)
        .then("tick kept", [](Ui& ui) { EXPECT_TRUE(ui.acknowledged); })
        .focus("next")
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::location)
        .focus("next")
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::shortcuts)
        .focus("install")
        .key(SDL_SCANCODE_SPACE)
        .until("ended",
               [](Ui& ui) {
                   // Right after the key the task can still be None with the shortcuts screen
                   // showing, so the task alone cannot tell that the install has ended.
                   return ui.task == TaskKind::None && ui.screen != Screen::shortcuts &&
                          ui.screen != Screen::installing;
               })
        .then("finished",
              [](Ui& ui) { EXPECT_EQ(ui.screen, Screen::finished) << ui.error_message; })
        .focus("close")
        .key(SDL_SCANCODE_SPACE);
    EXPECT_EQ(run(*context, script), 0);
    EXPECT_EQ(installed_client(root), "1.0.0");
}

// Walks into the uninstall screen, ticks a box and leaves with Escape. Nothing may be removed on
// the way, and play must still work from the keyboard.
TEST_F(ScreensWindow, TheLauncherWorksWithTheKeyboardAloneAndEscapeStepsBack) {
    place_->publish("1.0.0");
    place_->install_headless();
    const fs::path root = place_->root();
    // An uninstall started by mistake would take this file away, as the mods box gets ticked; its
    // contents are checked at the end.
    test::write_text(root / "game" / "mods" / "my.mod", "mine");
    test::reset_test_game(game_executable(root));
    auto context = place_->context();
    ScreenScript script;
    script.until("checked", [](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .key(SDL_SCANCODE_ESCAPE)  // nothing behind home
        .frames(3)
        .then("still home",
              [](Ui& ui) {
                  // Escape on home neither changes the screen nor closes the window.
                  EXPECT_EQ(ui.screen, Screen::home);
                  EXPECT_FALSE(ui.quit);
              })
        .focus("settings")  // the title bar's gear
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::settings)
        .focus("uninstall")
        .key(SDL_SCANCODE_SPACE)
        .screen(Screen::uninstall)
        .focus("remove_mods")
        .key(SDL_SCANCODE_SPACE)
        .until("ticked", [](Ui& ui) { return ui.remove_choices[0]; })
        .key(SDL_SCANCODE_ESCAPE)
        .screen(Screen::settings)
        .key(SDL_SCANCODE_ESCAPE)
        .screen(Screen::home)
        .then("nothing started", [](Ui& ui) { EXPECT_EQ(ui.task, TaskKind::None); })
        .focus("play")
        .key(SDL_SCANCODE_RETURN);  // freshly checked and up to date: the game starts
    EXPECT_EQ(run(*context, script), 0);
    const auto game = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(game.has_value());
    test::tell_test_game_to_exit(game_executable(root));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root)));
    EXPECT_EQ(test::read_text(root / "game" / "mods" / "my.mod"), "mine");
    EXPECT_EQ(installed_client(root), "1.0.0");
}

}  // namespace
}  // namespace emw::app
