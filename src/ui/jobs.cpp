/*
 * Runs the window's background work and turns its results into screen changes. A task is announced
 * by begin_task and runs in run_task on its own thread, which leaves a TaskOutcome in the Shared
 * record; route_task_end then applies that outcome to ShellState and returns the effects left to
 * carry out. Inside the worker, failures travel as exceptions and become message text in run_task.
 * News takes a separate path: run_news publishes posts and decoded pictures into NewsShared, up to
 * twice per run. Each mutex is held for short copies and moves, not while downloading or decoding.
 */
#include "ui/jobs.h"

#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "depot/error.h"
#include "depot/file_util.h"
#include "engine/self_update.h"
#include "news/news.h"
#include "platform/process.h"

namespace emw::app {

namespace fs = std::filesystem;

ProgressSnapshot copy_progress(Shared& shared) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    return ProgressSnapshot{shared.phase, shared.done, shared.total, shared.item, shared.label};
}

namespace {

// --- The task thread ----------------------------------------------------------------------------

std::string package_version(const InstallState& state, const std::string& name) {
    // A package that is not in the state gives an empty version, which then differs from any real
    // version it is compared with.
    const auto it = state.packages.find(name);
    return it == state.packages.end() ? std::string() : it->second.version;
}

// One run of one task. It keeps references to the caller's input, record and cancel flag, so all
// three must outlive it; run_task uses it as a temporary.
class TaskRun {
public:
    TaskRun(const TaskInput& input, Shared& shared, const std::atomic<bool>& cancel)
        : input_(input), shared_(shared), cancel_(cancel) {}

    // Runs the task; the outcome is complete except for finished.
    void run(TaskOutcome& outcome) {
        if (input_.kind == TaskKind::Uninstall) {
            uninstall(outcome);
        } else {
            engine_task(outcome);
        }
    }

private:
    void set_label(const std::string& label) {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.label = label;
    }

    void uninstall(TaskOutcome& outcome) {
        const fs::path& root = input_.options.root;
        set_label("Removing files");
        {
            // Only a probe: the removal deletes the state folder with the lock file in it.
            InstallLock probe = acquire_install_lock(root);
            // A busy install or a running game ends the task here, before any file has been
            // removed.
            if (!probe.held()) throw Error(kInstallBusyMessage);
        }
        std::vector<RunningProcess> running =
            find_running({game_executable(root), devkit_executable(root)});
        if (!running.empty()) throw BlockedError(kGameRunningMessage, std::move(running));
        // The callback takes the shared mutex for each line it reports, so this thread must not
        // hold that mutex here.
        outcome.kept = uninstall_files(root, input_.removal,
                                       [this](const std::string& line) { set_label(line); });
        outcome.success = true;
    }

    EngineOptions options_for_kind() const {
        EngineOptions options = input_.options;
        // A check gets tighter time limits than a task that changes files: 8 seconds to connect
        // and 15 for a transfer.
        if (input_.kind == TaskKind::Check) {
            options.connect_timeout_ms = 8000;
            options.transfer_timeout_ms = 15000;
        }
        if (input_.kind == TaskKind::Repair) options.verify_all = true;
        // With the game or devkit due to start afterwards, wait_ms is 20 seconds; otherwise it is
        // 3.
        options.wait_ms = input_.target != LaunchTarget::None ? 20000 : 3000;
        return options;
    }

    // Install, update, repair and check share this path. Any step may throw, and the outcome then
    // keeps success false, because its result and state are filled in only after the last step.
    void engine_task(TaskOutcome& outcome) {
        const TaskKind kind = input_.kind;
        const bool fresh = kind == TaskKind::Install;
        InstallState state = input_.state;
        // An install ignores the incoming state and starts from an empty one that carries just the
        // chosen channel and shortcut choices.
        if (fresh) {
            state = InstallState{};
            state.channel = input_.channel;
            state.startMenu = input_.shortcuts.start_menu_shortcuts;
            state.desktop = input_.shortcuts.desktop_shortcuts;
        }

        const EngineOptions options = options_for_kind();
        const fs::path root = options.root;
        const fs::path own_exe = options.own_exe;
        Engine engine(options);
        engine.cancel = &cancel_;
        // Called by the engine as it works. The four fields change under one lock, so
        // copy_progress cannot pair one event's done with another event's total. The label is left
        // alone; set_label owns it.
        engine.progress = [this](const Progress& event) {
            std::lock_guard<std::mutex> lock(shared_.mutex);
            shared_.phase = event.phase;
            shared_.done = event.done;
            shared_.total = event.total;
            shared_.item = event.item;
        };

        // A check leaves before the install lock is taken, so it does not fail when another
        // process holds that lock.
        if (kind == TaskKind::Check) {
            check(engine, own_exe, outcome);
            return;
        }

        if (fresh) {
            // The folder has to be accepted before the lock and the updater copy are made for it.
            const std::string refused = validate_install_folder(root);
            if (!refused.empty()) throw Error(refused);
        }
        // Held until this function returns, so planning, downloading, applying and registering all
        // happen under the same lock.
        InstallLock lock = acquire_install_lock(root);
        if (!lock.held()) throw Error(kInstallBusyMessage);
        if (fresh) {
            set_label("Preparing the install folder");
            install_updater_copy(root);
        }
        // Read before apply, which receives the state by reference; refresh_uninstall_entry later
        // compares this version with the new one.
        const std::string old_client = package_version(state, "client");

        set_label("Checking for the latest release");
        // A fresh install plans against no state at all, although the local state already holds
        // the channel and shortcut choices.
        Plan plan = engine.check(fresh ? nullptr : &state);
        bool updater_alone = false;
        // When the launcher has to go first, the plan is cut down to the updater. If that step
        // replaces the launcher, the task ends with self_updated set and route_task_end asks for a
        // restart, so the new copy does the rest.
        if (!fresh && plan.updater_first(own_exe, root)) {
            plan = plan.updater_only();
            updater_alone = true;
            set_label("Updating the launcher");
        }
        ApplyResult result = download_and_apply(engine, plan, state);
        if (updater_alone && !result.self_updated) {
            // The launcher was already current: the rest of the update follows.
            set_label("Checking for the latest release");
            // The second plan is applied whole, without another updater_first test, so this cannot
            // loop. Its result replaces the first one in the outcome.
            plan = engine.check(&state);
            result = download_and_apply(engine, plan, state);
        }

        // An install with register_shortcuts off does neither branch: it creates no shortcuts and
        // refreshes no entry.
        if (fresh && input_.register_shortcuts) {
            set_label("Creating shortcuts");
            register_install(root, state, input_.shortcuts);
        } else if (!fresh) {
            refresh_uninstall_entry(root, state, old_client);
        }
        outcome.result = result;
        outcome.state = std::move(state);
        outcome.success = true;
    }

    ApplyResult download_and_apply(Engine& engine, const Plan& plan, InstallState& state) {
        // A plan with nothing to download still goes through both download and apply; only the
        // label differs.
        set_label(plan.download_bytes > 0 ? "Downloading " + format_bytes(plan.download_bytes)
                                          : std::string("Verifying files"));
        engine.download(plan);
        set_label("Installing files");
        return engine.apply(plan, state);
    }

    void check(Engine& engine, const fs::path& own_exe, TaskOutcome& outcome) {
        // Without an installed state the engine gets null. Nothing is downloaded or applied here:
        // the plan is only read for its answers.
        const Plan plan = engine.check(input_.installed ? &input_.state : nullptr);
        outcome.update_available = plan.update_available();
        outcome.critical = plan.critical_update();
        outcome.launcher_first = plan.updater_first(own_exe, input_.options.root);
        outcome.download_bytes = plan.download_bytes;
        // When the plan has no client package, client_version stays empty.
        if (const PackagePlan* client = plan.find_package("client")) {
            outcome.client_version = client->manifest.version;
        }
        outcome.notes_title = plan.index.notesTitle;
        outcome.notes_url = plan.index.notesUrl;
        outcome.success = true;
    }

    // The uninstall entry names the game's version; keep it current when an update changed it.
    // The entry is a convenience of the system's settings, so a failure here does not fail the
    // update that has already been applied.
    static void refresh_uninstall_entry(const fs::path& root, const InstallState& state,
                                        const std::string& old_client) {
        try {
            // Ownership is tested first, so an entry that belongs to an install in another folder
            // is left alone. Going from 1.0 to 1.1 rewrites the entry; a repair that stays at 1.1
            // does not.
            if (uninstall_entry_owned_by(root) && installed_client_version(state) != old_client) {
                write_uninstall_entry(root, installed_client_version(state),
                                      installed_size_bytes(state));
            }
        } catch (const std::exception&) {
        }
    }

    const TaskInput& input_;
    Shared& shared_;
    const std::atomic<bool>& cancel_;
};

}  // namespace

// The outcome is built in a local without the lock, and only the final move needs it. BlockedError
// has its own handler ahead of the general one so that blocked gets set as well as the message.
void run_task(const TaskInput& input, Shared& shared, const std::atomic<bool>& cancel) {
    TaskOutcome outcome;
    try {
        TaskRun(input, shared, cancel).run(outcome);
    } catch (const BlockedError& blocked) {
        outcome.success = false;
        outcome.blocked = true;
        outcome.error = blocked.what();
    } catch (const std::exception& e) {
        outcome.success = false;
        outcome.error = e.what();
    } catch (...) {
        outcome.success = false;
        outcome.error = kUnexpectedFailureMessage;
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.outcome = std::move(outcome);
    // Set in the same locked section as the outcome, so a reader that sees finished under the
    // mutex also sees the whole outcome.
    shared.finished = true;
}

// --- Starting and finishing (interface thread) --------------------------------------------------

void begin_task(ShellState& state, TaskKind kind, LaunchTarget target) {
    state.task = kind;
    state.launch_target = target;
    state.progress.reset();
    // A check runs in the background, so last_task, return_screen and the current screen keep
    // their values.
    if (kind == TaskKind::Check) {
        state.checking = true;
        return;
    }
    state.last_task = kind;
    // Must be saved before the switch below replaces the screen; route_change goes back to it when
    // the task was blocked.
    state.return_screen = state.screen;
    switch (kind) {
        case TaskKind::Install: state.screen = Screen::installing; break;
        case TaskKind::Uninstall: state.screen = Screen::uninstalling; break;
        // Update and Repair share the updating screen.
        default: state.screen = Screen::updating; break;
    }
}

bool request_close(ShellState& state) {
    // A check changes no installed files, so the window need not wait for it to end.
    if (state.task == TaskKind::None || state.task == TaskKind::Check) {
        state.quit = true;
        return false;
    }
    state.close_after_task = true;
    return true;
}

std::string completion_message(TaskKind kind, const ApplyResult& result) {
    const std::string verified = std::to_string(result.verified);
    if (kind == TaskKind::Repair) {
        // With 120 verified, 2 written and 1 removed, the text is "Verified 120 files: 2 repaired,
        // 1 removed."; with nothing written or removed it is "Verified 120 files: all good."
        if (result.written == 0 && result.removed == 0) {
            return "Verified " + verified + " files: all good.";
        }
        return "Verified " + verified + " files: " + std::to_string(result.written) +
               " repaired, " + std::to_string(result.removed) + " removed.";
    }
    return "Updated to the latest version (" + verified + " files verified).";
}

namespace {

// A failed check still counts as done, but it only sets check_error: the update flags, version and
// check time from an earlier check stay as they were.
void route_check(ShellState& state, const TaskOutcome& outcome, TaskEndEffects& effects) {
    state.check_done = true;
    state.checking = false;
    state.check_error = outcome.success ? std::string() : outcome.error;
    if (!outcome.success) return;

    state.last_check_time = state.time;
    state.update_available = outcome.update_available;
    state.critical = outcome.critical;
    state.download_bytes = outcome.download_bytes;
    state.available_version = outcome.client_version;
    effects.copy_notes = !outcome.notes_url.empty();
    // The automatic update starts at most once while auto_update_started stays set, and only from
    // the home screen, so it does not pull the user out of another one. When both reasons apply,
    // the critical message wins.
    if ((outcome.launcher_first || outcome.critical) && !state.auto_update_started &&
        state.screen == Screen::home) {
        state.auto_update_started = true;
        state.status_message = outcome.critical ? "A critical update is required before playing."
                                                : "Updating the launcher...";
        effects.start_update = true;
    }
}

// A blocked uninstall goes back to its own screen with the message, so the user can close the game
// and try again; other failures go to the error screen.
void route_uninstall(ShellState& state, const TaskOutcome& outcome) {
    if (outcome.success) {
        state.screen = Screen::farewell;
    } else if (outcome.blocked) {
        state.screen = Screen::uninstall;
        state.status_message = outcome.error;
    } else {
        state.error_message = outcome.error;
        state.screen = Screen::error;
    }
}

// The order of the tests matters. Success is tested before cancelled, so a cancel that came too
// late to stop the task does not hide a change already made to the install.
void route_change(ShellState& state, TaskKind kind, const TaskOutcome& outcome, bool cancelled,
                  TaskEndEffects& effects) {
    if (outcome.blocked) {
        // A task started from the updating screen would otherwise return to it with no task
        // running, so home is used instead.
        state.screen =
            state.return_screen == Screen::updating ? Screen::home : state.return_screen;
        effects.open_game_running = true;
        return;
    }
    if (outcome.success) {
        effects.adopt_state = true;
        state.update_available = false;
        state.critical = false;
        state.check_done = true;
        state.check_error.clear();
        const auto client = outcome.state.packages.find("client");
        if (client != outcome.state.packages.end()) state.available_version = client->second.version;

        // A restart comes before the finished screen and before any launch. The pending target
        // travels in the argument instead: a target of Game gives "--play", and no target gives
        // "--update-now".
        if (outcome.result.self_updated) {
            effects.restart = true;
            effects.restart_argument = state.launch_target == LaunchTarget::Game     ? "--play"
                                       : state.launch_target == LaunchTarget::Devkit ? "--devkit"
                                                                                     : "--update-now";
        } else if (kind == TaskKind::Install) {
            state.screen = Screen::finished;
        } else if (state.launch_target != LaunchTarget::None) {
            // The screen is left as it is here; the caller carries out the launch.
            effects.launch = state.launch_target;
        } else {
            state.screen = Screen::home;
            state.last_check_time = state.time;
            state.status_message = completion_message(kind, outcome.result);
        }
        return;
    }
    if (cancelled) {
        // A cancelled install returns to the shortcuts step, since there may be no install for the
        // home screen to show.
        state.screen = kind == TaskKind::Install ? Screen::shortcuts : Screen::home;
        state.status_message = "Cancelled.";
        return;
    }
    state.error_message = outcome.error;
    state.check_error = outcome.error;
    state.screen = Screen::error;
}

}  // namespace

// The kind is passed in separately because state.task is cleared first, which makes the window
// idle before any follow-up is started.
TaskEndEffects route_task_end(ShellState& state, TaskKind kind, const TaskOutcome& outcome,
                              bool cancelled) {
    TaskEndEffects effects;
    state.task = TaskKind::None;
    switch (kind) {
        case TaskKind::Check: route_check(state, outcome, effects); break;
        case TaskKind::Uninstall: route_uninstall(state, outcome); break;
        case TaskKind::Install:
        case TaskKind::Update:
        case TaskKind::Repair: route_change(state, kind, outcome, cancelled, effects); break;
        case TaskKind::None: break;
    }
    if (state.close_after_task) {
        // The user closed the window while the task ran: nothing more starts.
        state.close_after_task = false;
        state.quit = true;
        // Only the effects that would open or start something are withdrawn. adopt_state and
        // copy_notes survive, so the finished work is still recorded before the window closes.
        effects.open_game_running = false;
        effects.restart = false;
        effects.restart_argument.clear();
        effects.launch = LaunchTarget::None;
        effects.start_update = false;
    }
    return effects;
}

// --- News ---------------------------------------------------------------------------------------

NewsPicture decode_news_picture(const fs::path& file) {
    NewsPicture picture;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_file_bytes(file);
    } catch (const std::exception&) {
        return picture;
    }
    // stb_image takes the length as an int, so a larger file is refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return picture;
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads only the picture's header, so the side limit is enforced before memory for the pixels
    // is allocated.
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) return picture;
    if (width <= 0 || height <= 0 || width > kMaxNewsPictureSide || height > kMaxNewsPictureSide) {
        return picture;
    }
    // Asking for 4 channels makes the pixels RGBA whatever the file holds. stb_image owns the
    // buffer's allocation, so its own function frees it, even if the copy below throws.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) return picture;
    // Widened before multiplying. At the limit, 4096 x 4096 x 4 is 67,108,864 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    picture.rgba.assign(pixels.get(), pixels.get() + size);
    picture.width = width;
    picture.height = height;
    return picture;
}

namespace {

// Pictures are read and decoded before the lock is taken, so the interface thread does not wait on
// the disk. The four lists are then replaced together.
void publish_news(NewsShared& shared, std::vector<NewsPost> posts, bool final) {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<int> widths;
    std::vector<int> heights;
    for (const NewsPost& post : posts) {
        NewsPicture picture;
        if (!post.imagePath.empty()) picture = decode_news_picture(path_from_utf8(post.imagePath));
        // A post without a usable picture still adds empty pixels and a 0 x 0 size, so index i
        // means the same post in every list.
        pixels.push_back(std::move(picture.rgba));
        widths.push_back(picture.width);
        heights.push_back(picture.height);
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.entries = std::move(posts);
    shared.pixels = std::move(pixels);
    shared.widths = std::move(widths);
    shared.heights = std::move(heights);
    shared.done = final;
    ++shared.generation;
}

}  // namespace

void run_news(const std::string& site, const fs::path& cache_dir, NewsShared& shared,
              const std::atomic<bool>& stop) {
    try {
        NewsResult cached = read_news_cache(cache_dir);
        if (!cached.posts.empty()) publish_news(shared, std::move(cached.posts), false);
        // Stopping here leaves done false, because no final result was published.
        if (stop.load()) return;
        NewsResult fresh = fetch_news(site, cache_dir, 3, &stop);
        publish_news(shared, std::move(fresh.posts), true);
    } catch (...) {
        // On failure, posts already published from the cache stay in place. The new generation
        // lets a reader notice that done has changed.
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.done = true;
        ++shared.generation;
    }
}

}  // namespace emw::app
