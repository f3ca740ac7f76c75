// The window itself under a private Xvfb: it opens and draws, takes input through SDL events,
// closes with its exit code, runs the real engine on its task thread while frames keep coming,
// cancels an install when closed, and takes a --play request from a second process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/command_line.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "engine/self_update.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_game.h"
#include "support/xvfb_server.h"
#include "ui/window.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A script of steps run after each frame, each step waiting until it returns true. The window is
// told to quit when the script takes longer than the limit, so that a fault fails the test
// instead of hanging it.
class Script {
public:
    using Step = std::function<bool(Ui&)>;

    // Steps run in the order they are added. Returning the script itself allows the chained form
    // used by the tests.
    Script& then(std::string name, Step step) {
        steps_.push_back({std::move(name), std::move(step)});
        return *this;
    }

    // The hook keeps a pointer to this script, so the script must outlive run_window. The time
    // limit counts from this call and not from the construction of the script.
    WindowHooks hooks(std::function<void(Ui&)> every_frame = {}) {
        start_ = std::chrono::steady_clock::now();
        return WindowHooks{[this, every_frame](Ui& ui) {
            // Runs before the step of the same frame, so a step that reads counters kept by this
            // callback sees the current frame included.
            if (every_frame) every_frame(ui);
            // At most one step completes per frame, and one that returns false is called again on
            // the next. An event pushed by one step can therefore be handled by the window before
            // the next step looks at the result.
            if (next_ < steps_.size() && steps_[next_].step(ui)) ++next_;
            // Tested on each frame after the step, so a script that has finished also runs into
            // the limit if the window does not close.
            if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(90)) {
                timed_out_ = true;
                ui.quit = true;
            }
        }};
    }

    // The first step that did not complete, or "" when all did.
    std::string unfinished() const {
        // A timeout is reported first, even when the last step had completed. An early close
        // without a timeout yields the name of the step that was waiting.
        if (timed_out_) return "timed out at: " + current();
        return next_ < steps_.size() ? steps_[next_].name : "";
    }

private:
    std::string current() const { return next_ < steps_.size() ? steps_[next_].name : "(done)"; }

    struct Named {
        std::string name;
        Step step;
    };
    std::vector<Named> steps_;
    // Index of the step now waiting. It equals the size of steps_ once the script is complete.
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool timed_out_ = false;
};

// Sends a key through SDL's own queue, so the window handles it like real input. SDL_PushEvent
// copies the event, so the local variable may go away afterwards.
void push_key(Ui& ui, Uint32 type, SDL_Scancode code) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(ui.window);
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    // The key symbol is derived from the scancode through the current layout, so that the two
    // agree as they do in a real event.
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&event);
}

// Takes a position in window coordinates and cuts it to whole pixels. A click needs two calls, one
// for press and one for release.
void push_button(Ui& ui, Uint32 type, ImVec2 at) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = SDL_GetWindowID(ui.window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<Sint32>(at.x);
    event.button.y = static_cast<Sint32>(at.y);
    SDL_PushEvent(&event);
}

void push_window_event(Ui& ui, Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(ui.window);
    event.window.event = what;
    SDL_PushEvent(&event);
}

// Counts frames from the moment it is created.
struct FrameWait {
    // Zero means that no target is set yet. The first call sets it two frames ahead: first asked
    // at frame 5, it becomes 7 and the step completes at frame 7. The script stores its own copy
    // of this object, so the target lasts from one frame to the next.
    std::uint64_t until = 0;
    bool operator()(Ui& ui) {
        if (until == 0) until = ui.frame_times.frames + 2;
        return ui.frame_times.frames >= until;
    }
};

class WindowTest : public ::testing::Test {
protected:
    // Moves the folders the program uses for data, runtime files and shortcuts into a temporary
    // profile, so that neither the user's files nor a running copy is involved. The software
    // renderer lets SDL draw without graphics hardware.
    WindowTest()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()),
          renderer_("SDL_RENDER_DRIVER", "software") {
        fs::create_directories(profile_ / "run");
        // The XDG rules ask for a runtime directory that its owner alone can access, whatever the
        // umask gave it.
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        root_ = dir_ / "Emberwake";
        depot_ = dir_ / "depot";
        // The command line takes the key as text, so its 32 bytes are passed as base64.
        pubkey_ = base64_encode(test::test_public_key().data(), 32);
    }

    void SetUp() override {
        std::string why;
        xvfb_ = test::XvfbServer::try_start(why);
        // GTEST_SKIP returns from SetUp, so the null pointer is not used below and the test body
        // does not run. A machine without Xvfb thus reports a skip and not a failure.
        if (!xvfb_) GTEST_SKIP() << "Xvfb cannot start: " << why;
        xvfb_->use_here();
    }

    // pak_size lets a test make the download long. The seed is fixed, so the pak has the same
    // bytes in any two releases of equal size, and just the readme carries the version.
    void publish(const std::string& version, std::size_t pak_size = 60000) {
        const std::string game = test::read_text(test::test_game_program());
        test::publish_files(depot_,
                            {{"EMW.exe", game, true},
                             {"EMWDEVKIT.exe", game, true},
                             {"paks/base.pak", test::pattern_bytes(pak_size, 3)},
                             {"readme.txt", "Emberwake " + version + "\n"}},
                            {"client", version});
    }

    // Works on its own copy of the arguments and puts the common ones behind the caller's, so
    // options such as --headless come first.
    std::vector<std::string> folder_depot_args(std::vector<std::string> args) const {
        args.insert(args.end(), {"--root", root_.string(), "--depot", depot_.string(), "--pubkey",
                                 pubkey_, "--no-shortcuts"});
        return args;
    }

    // The run context as the entry makes it, holding the install's instance lock.
    std::unique_ptr<Context> context(const std::vector<std::string>& args) const {
        // The parser expects a program name in front, as main receives it. The other pointers
        // refer to strings in args, which outlive the parsing.
        std::vector<const char*> argv{"EMWUpdate.exe"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        auto made = std::make_unique<Context>();
        // Assigns just the InstallOptions part of the context and leaves its other members at
        // their defaults for prepare_context to work with.
        static_cast<InstallOptions&>(*made) =
            parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(prepare_context(*made)) << made->error;
        // The context keeps the lock as a member, as the program does while its window is open.
        // That makes a second process for the same root find the install in use and hand its
        // request over.
        made->instance_lock = acquire_instance_lock(made->root, 0);
        EXPECT_TRUE(made->instance_lock.held());
        return made;
    }

    TempDir profile_;
    TempDir dir_;
    ScopedEnv home_, data_, runtime_, shortcuts_, renderer_;
    std::unique_ptr<test::XvfbServer> xvfb_;
    fs::path root_;
    fs::path depot_;
    std::string pubkey_;
};

TEST_F(WindowTest, OpensDrawsTakesEscapeAndClosesFromTheTitleBar) {
    auto run_context = context({"--root", root_.string()});
    // Starts on a screen this test does not visit, so the check at the end fails if the Escape
    // step was never reached.
    Screen after_escape = Screen::error;
    ImVec2 close_button;
    int open_width = 0;
    Script script;
    script.then("first frames", FrameWait{})
        .then("open the notice",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::welcome);
                  EXPECT_EQ(std::string(ui.install_path), path_to_utf8(root_));
                  SDL_GetWindowSize(ui.window, &open_width, nullptr);
                  // Set directly to reach a screen that Escape can leave, without clicking through
                  // the wizard.
                  ui.screen = Screen::notice;
                  return true;
              })
        .then("press Escape",
              [&](Ui& ui) {
                  // Press and release are separate steps, so at least one frame is drawn with the
                  // key held down.
                  push_key(ui, SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
                  return true;
              })
        .then("release Escape",
              [&](Ui& ui) {
                  push_key(ui, SDL_KEYUP, SDL_SCANCODE_ESCAPE);
                  return true;
              })
        .then("back on welcome",
              [&](Ui& ui) {
                  // Stored on each try, so a timeout shows in the final check which screen Escape
                  // led to.
                  after_escape = ui.screen;
                  return ui.screen == Screen::welcome;
              })
        .then("point at the close button",
              [&](Ui& ui) {
                  // The title bar's first button is the close button.
                  if (ui.no_drag_rects.empty()) return false;
                  const HitRect& rect = ui.no_drag_rects.front();
                  // The centre of the rectangle: with x from 10 to 40 the pointer goes to 25.
                  close_button = ImVec2((rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2);
                  // The pointer has to rest on the button before the press, because the button
                  // reacts to a click while it is hovered. The frame wait that follows gives the
                  // motion event time to arrive.
                  SDL_WarpMouseInWindow(ui.window, static_cast<int>(close_button.x),
                                        static_cast<int>(close_button.y));
                  return true;
              })
        .then("pointer arrived", FrameWait{})
        .then("press", [&](Ui& ui) {
            push_button(ui, SDL_MOUSEBUTTONDOWN, close_button);
            return true;
        })
        .then("release", [&](Ui& ui) {
            push_button(ui, SDL_MOUSEBUTTONUP, close_button);
            return true;
        })
        .then("closed", [](Ui& ui) { return ui.quit; });

    // run_window keeps this thread until the window closes, and the script runs inside it. The
    // checks below therefore see the final state.
    const int code = run_window(*run_context, script.hooks());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(script.unfinished(), "");
    EXPECT_EQ(after_escape, Screen::welcome);
    EXPECT_EQ(open_width, 1200);  // the private display is 1920 x 1080
    EXPECT_FALSE(fs::exists(root_));  // the wizard writes nothing before Install
}

TEST_F(WindowTest, InstallRunsOnTheTaskThreadWhileFramesAreDrawn) {
    publish("1.0.0");
    // A game already runs from the chosen folder, so the install's apply waits for it: frames
    // must go on while the task thread waits, until the game is closed.
    const fs::path game = game_executable(root_);
    // Puts the game where the install will place it, before there is any install. The running
    // process from that path is what the apply step has to wait for.
    test::install_test_game_as(game);
    std::string started;
    ASSERT_TRUE(start_game(root_, {}, false, &started)) << started;
    ASSERT_TRUE(test::wait_for_test_game(game));

    auto run_context = context(folder_depot_args({}));
    int frames_while_running = 0;
    int frames_while_waiting = 0;
    std::string waiting_line;
    Script script;
    script.then("first frames", FrameWait{})
        .then("press Install",
              [&](Ui& ui) {
                  // Starts the task as the button would. The step completes when the screen has
                  // changed, which happens within the call.
                  ui.start_task(TaskKind::Install, LaunchTarget::None);
                  return ui.screen == Screen::installing;
              })
        .then("waiting for the game, frames go on",
              [&](Ui&) {
                  // The game is told to exit after two waiting frames have been counted. Ending it
                  // earlier could let the wait pass unseen.
                  if (frames_while_waiting < 2) return false;
                  test::tell_test_game_to_exit(game);
                  return true;
              })
        .then("finished", [&](Ui& ui) { return ui.screen == Screen::finished; })
        .then("close", [&](Ui&) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return true;
        });
    // Called on each frame before the script step. It counts just the frames drawn while the
    // install is at work, and among them those in the waiting phase.
    const auto watch = [&](Ui& ui) {
        // On other frames there may be no task record to read, so they are left out.
        if (ui.task != TaskKind::Install || !ui.shared) return;
        const ProgressSnapshot now = copy_progress(*ui.shared);
        {
            // The task thread writes this flag under the same mutex. The lock ends at the closing
            // brace, so the thread is not held up while the texts are made.
            std::lock_guard<std::mutex> lock(ui.shared->mutex);
            if (ui.shared->finished) return;
        }
        ++frames_while_running;
        // The shared record holds the phase as a plain integer, hence the cast of the enum value.
        if (now.phase == static_cast<std::int32_t>(ProgressPhase::Wait)) {
            ++frames_while_waiting;
            waiting_line = progress_texts(now, ui.progress).line1;
        }
    };

    const int code = run_window(*run_context, script.hooks(watch));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(script.unfinished(), "");
    EXPECT_GE(frames_while_running, 2);
    EXPECT_GE(frames_while_waiting, 2);
    EXPECT_EQ(waiting_line, "Close the game or the devkit if it is still open");
    EXPECT_TRUE(test::wait_until_not_running(game));
    // The window has taken over the state the task reported, so the context agrees with the disk
    // without being read again.
    EXPECT_TRUE(run_context->installed);
    EXPECT_EQ(run_context->state.packages.at("client").version, "1.0.0");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    EXPECT_TRUE(install_state_exists(root_));
}

TEST_F(WindowTest, ClosingDuringAnInstallCancelsItAndThenCloses) {
    // A web depot whose one large object trickles in, so that the install is still downloading
    // when the window is closed.
    publish("1.0.0", 4'000'000);
    test::FaultServer server;
    std::string big_object;
    for (const auto& entry : fs::recursive_directory_iterator(depot_)) {
        if (!entry.is_regular_file()) continue;
        // The server is asked for paths with forward slashes and a leading slash, so the file's
        // path relative to the depot is brought into that form.
        const std::string path = "/" + entry.path().lexically_relative(depot_).generic_string();
        std::string body = test::read_text(entry.path());
        // Singles out the stored pak by place and size: of the published content, the 4,000,000
        // bytes of base.pak are made to exceed the limit. The other files are served at normal
        // speed, so the install gets as far as this download.
        if (path.starts_with("/objects/") && body.size() > 1'000'000) {
            big_object = path;
            server.on(path, server.trickle(std::move(body), 16384, std::chrono::milliseconds(40)));
        } else {
            server.on(path, test::FaultServer::ranged(std::move(body)));
        }
    }
    // Without a slow object the install might end before the close, and the test would prove
    // nothing.
    ASSERT_NE(big_object, "");
    server.start();
    auto run_context =
        context({"--root", root_.string(), "--depot", server.base_url(), "--no-shortcuts"});

    std::uint64_t frames_at_close = 0;
    std::uint64_t frames_at_end = 0;
    Script script;
    script.then("first frames", FrameWait{})
        .then("press Install",
              [&](Ui& ui) {
                  ui.start_task(TaskKind::Install, LaunchTarget::None);
                  return true;
              })
        .then("downloading",
              [&](Ui& ui) {
                  // The record exists here because the step before has started the task.
                  const ProgressSnapshot now = copy_progress(*ui.shared);
                  // Waiting for the first bytes makes sure that the close interrupts a transfer
                  // and not the preparation for it.
                  return now.phase == static_cast<std::int32_t>(ProgressPhase::Download) &&
                         now.done > 0;
              })
        .then("close the window",
              [&](Ui& ui) {
                  // Asks for the close as the window manager would. The window itself stays, so it
                  // can go on drawing while the task ends.
                  push_window_event(ui, SDL_WINDOWEVENT_CLOSE);
                  frames_at_close = ui.frame_times.frames;
                  return true;
              })
        .then("closing", [&](Ui& ui) {
            // Updated on each frame until the window quits, so it ends as the number of the last
            // frame seen.
            frames_at_end = ui.frame_times.frames;
            // Checked on each waiting frame: while the task runs quit must be false, and once the
            // task is None quit must be true. A window that quits early, or stays open after the
            // task, breaks the equality.
            EXPECT_EQ(ui.task == TaskKind::None, ui.quit) << "the window waits for the task";
            if (!ui.quit) return false;
            // The cancelled install is routed to its usual screen although the window is closing.
            EXPECT_EQ(ui.screen, Screen::shortcuts);
            EXPECT_EQ(ui.status_message, "Cancelled.");
            return true;
        });

    const auto started = std::chrono::steady_clock::now();
    const int code = run_window(*run_context, script.hooks());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(script.unfinished(), "");
    EXPECT_GT(frames_at_end, frames_at_close);  // frames went on until the task had ended
    // Well before the trickle would have delivered the whole object.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_FALSE(install_state_exists(root_));
    EXPECT_FALSE(fs::exists(root_ / "game" / "readme.txt"));
    EXPECT_FALSE(run_context->installed);
}

TEST_F(WindowTest, SecondLaunchHandsItsPlayRequestToTheOpenWindow) {
    publish("1.0.0");
    // Installs through a separate run of the program, so the window under test starts with a
    // finished install and shows home.
    const auto installed =
        test::run_program(test::program_with_test_key_path(), folder_depot_args({"--headless"}));
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path game = game_executable(root_);
    // Clears what an earlier run may have left, so that the record read at the end belongs to this
    // launch.
    test::reset_test_game(game);

    auto run_context = context(folder_depot_args({}));
    test::ProgramResult second;
    std::thread launcher;
    Script script;
    // A request that arrived during the start-up check would meet a busy window, so the second
    // process is started after it.
    script.then("the start-up check has ended",
                [&](Ui& ui) { return ui.check_done && ui.task == TaskKind::None; })
        .then("second launch",
              [&](Ui& ui) {
                  EXPECT_EQ(ui.screen, Screen::home);
                  EXPECT_FALSE(ui.update_available);
                  // run_program returns when the second process has ended. Called directly from
                  // this hook it would stop the frames, and with them the window that has to take
                  // the request.
                  launcher = std::thread([&] {
                      second = test::run_program(
                          test::program_with_test_key_path(),
                          {"--root", root_.string(), "--play", "--", "-from-second"});
                  });
                  return true;
              })
        .then("request taken", [](Ui& ui) {
            // A play request first runs an update with the game as launch target. The launch
            // follows when that task ends.
            return ui.task == TaskKind::Update && ui.launch_target == LaunchTarget::Game;
        })
        .then("game started", [](Ui& ui) { return ui.quit; });

    const int code = run_window(*run_context, script.hooks());
    // The thread exists just when the script got that far. It must be joined before second is
    // read, and destroying a thread that is still joinable would end the whole test program.
    if (launcher.joinable()) launcher.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(script.unfinished(), "");
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    // The request must be gone once it has been served, or the next start could take it up again.
    EXPECT_TRUE(take_hand_offs(root_).empty());

    const auto record = test::wait_for_test_game(game);
    ASSERT_TRUE(record);
    // The game is started with its own folder as working directory, not the one of the launcher or
    // the test.
    EXPECT_EQ(fs::path(record->cwd), root_ / "game");
    EXPECT_TRUE(record->args.empty());  // the open window's own game arguments
    test::tell_test_game_to_exit(game);
    EXPECT_TRUE(test::wait_until_not_running(game));
}

TEST_F(WindowTest, BrowseOpensTheFolderDialogWithoutStoppingTheFrames) {
    // A stand-in dialog that takes three seconds to answer (frames are slow on a loaded machine).
    test::write_text(dir_ / "bin" / "zenity",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE_DIALOG_ARGS\"\n"
                     "/bin/sleep 3\n"
                     "printf '/srv/Chosen Place\\n'\n");
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    ScopedEnv path("PATH", (dir_ / "bin").string());
    ScopedEnv args_file("FAKE_DIALOG_ARGS", (dir_ / "args.txt").string());
    auto run_context = context({"--root", (root_ / "not" / "there").string()});

    int frames_while_browsing = 0;
    std::string chosen;
    Script script;
    script.then("first frames", FrameWait{})
        .then("press Browse",
              [&](Ui& ui) {
                  ui.browse_for_folder();
                  return true;
              })
        .then("answered",
              [&](Ui& ui) {
                  // The answer is written by another thread under this mutex. The lock lasts until
                  // the step returns, so done and chosen are read as a pair.
                  std::lock_guard<std::mutex> lock(ui.folder.mutex);
                  if (!ui.folder.done) {
                      // Counts frames drawn while the dialog is open. A browse call that blocked
                      // the window would leave this at zero.
                      frames_while_browsing += ui.folder.browsing ? 1 : 0;
                      return false;
                  }
                  chosen = ui.folder.chosen;
                  return true;
              })
        .then("close", [](Ui& ui) {
            ui.quit = true;
            return true;
        });

    EXPECT_EQ(run_window(*run_context, script.hooks()), 0);
    EXPECT_EQ(script.unfinished(), "");
    EXPECT_GE(frames_while_browsing, 2);
    // The dialog prints its answer with a line end, which must not become part of the path. The
    // space inside the name has to survive.
    EXPECT_EQ(chosen, "/srv/Chosen Place");
    // The typed folder does not exist yet: the dialog opens at its nearest existing parent.
    EXPECT_EQ(test::read_text(dir_ / "args.txt"),
              "--file-selection\n--directory\n--filename=" + dir_.path().string() + "/\n");
}

}  // namespace
}  // namespace emw::app
