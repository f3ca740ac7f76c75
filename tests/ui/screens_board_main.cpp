// emw-screens-board [--out <folder>]
//
// Development program (test builds only): opens the real window on a private Xvfb, first as the
// installer wizard on an empty folder, then as the launcher on an install made from a test depot
// with cached news, puts it into each screen and state, and saves every frame as a PNG file for
// looking at. GDK_SCALE=2 in the environment gives the pictures at twice the scale. Exits 1 with
// a message when anything fails.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "screen_driver.h"
#include "screen_fixture.h"
#include "screen_pictures.h"
#include "ui_harness.h"

namespace {

namespace fs = std::filesystem;
using emw::app::LaunchTarget;
using emw::app::Screen;
using emw::app::TaskKind;
using emw::app::Ui;
using emw::test::ScreenScript;

// Demo progress of a download (or, with phase 3, an install) for the progress screens.
void fake_progress(Ui& ui, std::int32_t phase) {
    // A fresh Shared on each call, so no outcome of an earlier shot carries over. The numbers
    // agree with each other: 32505856 / 50331648 is about 0.646 and 812 / 1260 about 0.644, both
    // close to the shown_fraction of 0.645 set below.
    ui.shared = std::make_shared<emw::app::Shared>();
    ui.shared->phase = phase;
    ui.shared->done = phase == 1 ? 32505856 : 812;
    ui.shared->total = phase == 1 ? 50331648 : 1260;
    ui.shared->item = "interface/emotes/angry.eanm";
    ui.shared->label = phase == 1 ? "Downloading 48.0 MB" : "Installing files";
    ui.progress.shown_fraction = 0.645f;
    ui.progress.speed = 4823449.6;
}

// Turns a series of shots into script steps and collects what could not be saved. The queued steps
// point back to the board, so it has to outlive the window run that executes them.
class Board {
public:
    explicit Board(std::string out) : out_(std::move(out)) {}

    // Adds "set up the state, wait, save <name>.png" to the script.
    void shot(ScreenScript& script, const std::string& name, std::function<void(Ui&)> setup,
              int frames = 12) {
        script.then("set up " + name, std::move(setup)).frames(frames);
        // shot() returns before the window runs its steps, so the image cannot be a local.
        // capture() gets the bare pointer, and the copy of the shared_ptr inside the save step
        // keeps the image alive until then.
        auto image = std::make_shared<emw::app::RgbaImage>();
        script.capture(image.get()).then("save " + name, [this, name, image](Ui&) {
            const std::string path = out_ + "/" + name + ".png";
            // A failed picture is noted, not thrown, so the later ones are still taken; run()
            // reports them together at the end.
            if (image->empty() || !emw::test::write_png(path, *image)) {
                failures_ += "cannot save " + path + "\n";
            } else {
                std::printf("%s (%d x %d)\n", path.c_str(), image->width, image->height);
            }
        });
    }

    const std::string& failures() const { return failures_; }

private:
    std::string out_;
    std::string failures_;
};

void run(const std::string& out) {
    fs::create_directories(out);
    Board board(out);
    {
        // The wizard's fixture lives in this block alone, so it is gone before the launcher's is
        // made.
        emw::test::ScreenFixture place;
        place.publish("1.0.0");
        auto context = place.context();
        ScreenScript script(std::chrono::minutes(20));  // slow at twice the scale
        script.frames(3);
        // The shots share one window, and a setup changes just what differs from the shot before:
        // 03 ticks the box on the notice screen that 02 opened.
        board.shot(script, "01-welcome", [](Ui&) {});
        board.shot(script, "02-notice", [](Ui& ui) { ui.screen = Screen::notice; });
        board.shot(script, "03-notice-ticked", [](Ui& ui) { ui.acknowledged = true; });
        board.shot(script, "04-location", [](Ui& ui) { ui.screen = Screen::location; });
        // The text goes through the real field, so the message in the next picture comes from the
        // program's own check of the path.
        script.type_into("path", place.dir().string());
        board.shot(script, "05-location-not-empty", [](Ui&) {});
        script.type_into("path", "Games/Emberwake");
        board.shot(script, "06-location-relative", [](Ui&) {});
        board.shot(script, "07-shortcuts-cancelled", [](Ui& ui) {
            ui.status_message = "Cancelled.";
            ui.screen = Screen::shortcuts;
        });
        board.shot(script, "08-installing", [](Ui& ui) {
            fake_progress(ui, 1);
            ui.screen = Screen::installing;
        });
        board.shot(script, "09-finished", [](Ui& ui) { ui.screen = Screen::finished; });
        board.shot(script, "10-error-wizard", [](Ui& ui) {
            ui.error_message =
                "Cannot reach the update server: the server name could not be "
                "resolved (offline?)";
            ui.screen = Screen::error;
        });
        script.then("quit", [](Ui& ui) { ui.quit = true; });
        emw::app::run_window(*context, script.hooks());
        // The window can close before the script is through; the text then tells what was left
        // undone.
        if (!script.unfinished().empty())
            throw std::runtime_error("wizard: " + script.unfinished());
    }
    {
        emw::test::ScreenFixture place;
        place.publish("1.0.0");
        // The install and the news cache are in place before run_window(), so the launcher finds
        // both when it starts.
        place.install_headless();
        const std::string picture = emw::test::gradient_png(640, 360, 0x3A2842, 0xFFB478);
        // Just the first post has a picture address, so the single entry of the picture list
        // becomes its cover. The third title is there to show the shortening to an ellipsis.
        emw::test::write_news(
            place.root(),
            {emw::test::news_post("patch-0-3-0", "Patch 0.3.0: hardcore heroes and new emotes",
                                  "Hardcore mode joins the online lobby, plus twelve new emotes "
                                  "and a pile of fixes for co-op play.",
                                  "2026-10-18T09:00:00Z", "https://emberwake.example/a.png"),
             emw::test::news_post("welcome-to-emberwake", "Welcome to Emberwake",
                                  "The website is live: download the game, create your account, "
                                  "climb the leaderboards and share your mods.",
                                  "2026-10-20T09:00:00Z"),
             emw::test::news_post("devkit-preview",
                                  "Modding devkit preview with a title far too long to fit on two "
                                  "lines of a card, so it must end in an ellipsis somewhere",
                                  "A first look at the devkit: edit levels, script encounters and "
                                  "share your creations with everyone.",
                                  "2026-10-12T09:00:00Z")},
            {picture});
        auto context = place.context();
        ScreenScript script(std::chrono::minutes(20));  // slow at twice the scale
        // The shots below set check results by hand. The real check and news must be in first, or
        // they could arrive later and overwrite them.
        script.until("check and news", [](Ui& ui) {
            return ui.task == TaskKind::None && ui.check_done && ui.news_done;
        });
        board.shot(
            script, "20-home-up-to-date", [](Ui&) {}, 20);
        board.shot(script, "21-home-update", [](Ui& ui) {
            ui.update_available = true;
            ui.available_version = "1.1.0";
            ui.download_bytes = 12900000;
        });
        board.shot(script, "22-updating", [](Ui& ui) {
            fake_progress(ui, 1);
            ui.last_task = TaskKind::Update;
            ui.screen = Screen::updating;
        });
        board.shot(script, "23-home-offline", [](Ui& ui) {
            // Still true from shot 21, so it has to be cleared for the offline look.
            ui.update_available = false;
            ui.check_error =
                "Cannot reach the update server: the server name could not be "
                "resolved (offline?)";
            ui.screen = Screen::home;
        });
        board.shot(script, "24-settings", [](Ui& ui) { ui.screen = Screen::settings; });
        board.shot(script, "25-uninstall", [](Ui& ui) {
            ui.status_message = "Emberwake is running. Close the game and the devkit to continue.";
            ui.screen = Screen::uninstall;
        });
        board.shot(script, "26-uninstalling", [](Ui& ui) {
            fake_progress(ui, 3);
            // Replaces the install label that fake_progress() sets for phase 3.
            ui.shared->label = "Removed game/paks/base.pak";
            ui.screen = Screen::uninstalling;
        });
        board.shot(script, "27-farewell", [](Ui& ui) {
            // Needs the Shared that shot 26 made, so this shot cannot be moved in front of it.
            ui.shared->outcome.kept = {"/home/me/Games/Emberwake/game/mods",
                                       "/home/me/Games/Emberwake/game/data"};
            ui.screen = Screen::farewell;
        });
        board.shot(script, "28-error-launcher", [](Ui& ui) {
            ui.error_message = "The object of game/paks/base.pak does not match its hash.";
            ui.launch_target = LaunchTarget::Game;
            ui.screen = Screen::error;
        });
        board.shot(script, "29-game-running", [](Ui& ui) {
            // A task that has ended but was not collected yet: finished and blocked are set while
            // ui.task still says Update. This is how the window meets an update that was refused
            // because the game is running.
            ui.shared = std::make_shared<emw::app::Shared>();
            ui.shared->finished = true;
            ui.shared->outcome.blocked = true;
            ui.shared->outcome.error = "Emberwake is running.";
            ui.task = TaskKind::Update;
            ui.return_screen = Screen::home;
            ui.screen = Screen::updating;
        });
        script.then("close the popup", [](Ui& ui) { ui.quit = true; });
        emw::app::run_window(*context, script.hooks());
        if (!script.unfinished().empty()) {
            throw std::runtime_error("launcher: " + script.unfinished());
        }
    }
    // Both windows have run by now, so one message lists each picture that could not be saved.
    if (!board.failures().empty()) throw std::runtime_error(board.failures());
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--out") {
            out = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: emw-screens-board [--out <folder>]\n");
            // 2 marks a wrong option, apart from 1 for a failed run.
            return 2;
        }
    }
    try {
        // An unfinished script and unsaved pictures both arrive here as exceptions from run().
        run(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emw-screens-board: %s\n", e.what());
        return 1;
    }
    return 0;
}
