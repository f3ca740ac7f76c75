/*
 * Installs, updates, repairs and uninstalls from a console, turning engine events into lines on
 * standard output and failures into standard error plus an exit code. An install or update run
 * takes the install lock, checks, prints the plan, may first update the updater alone and hand
 * over to it, then downloads, applies, registers and, if asked, starts the game. One working state
 * goes through check and apply, and the closing summary is read from it. Exceptions from these
 * steps end in run_headless, which picks the exit code. The uninstall path uses no engine: it only
 * tests the lock and looks for running programs before it deletes.
 */
#include "app/headless.h"

#include <chrono>
#include <cinttypes>

#include "app/engine_options.h"
#include "app/exit_codes.h"
#include "app/run_modes.h"
#include "depot/build_info.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/self_update.h"
#include "engine/uninstall.h"
#include "platform/integration.h"
#include "platform/process.h"

namespace emw::app {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kLineInterval = 400'000'000;  // ns between two lines of one phase

// A steady clock never jumps when the system time is changed, so the interval test in Printer
// stays valid.
std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// std::uint64_t is a different type on different platforms; the cast makes it match %llu on each
// of them.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

// Standard output is flushed first, so that the error appears after the progress lines when both
// streams go to the same place.
void print_error(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace

Printer::Printer(std::FILE* out, Clock clock) : out_(out), clock_(std::move(clock)) {
    // Calling an empty std::function throws, so a missing clock is replaced here, before the first
    // event.
    if (!clock_) clock_ = monotonic_ns;
}

void Printer::operator()(const Progress& event) {
    const std::int64_t now = clock_();
    // Throttling applies only within one phase. With a line printed at 0 ms, an event at 300 ms is
    // dropped and one at 450 ms is printed, because dropped events leave last_time_ at 0.
    if (event.phase == last_phase_) {
        if (event.phase == static_cast<std::int32_t>(ProgressPhase::Wait)) return;
        if (now - last_time_ < kLineInterval &&
            event.phase != static_cast<std::int32_t>(ProgressPhase::Done)) {
            return;
        }
    }
    last_time_ = now;
    last_phase_ = event.phase;

    const char* item = event.item.c_str();
    switch (static_cast<ProgressPhase>(event.phase)) {
        case ProgressPhase::Check:
            std::fprintf(out_, "[check]    %s\n", item);
            break;
        case ProgressPhase::Download: {
            // An empty download counts as complete, which also avoids a division by zero. The
            // division rounds down, so 999 of 1000 bytes shows 99% and 100% appears only when done
            // reaches total.
            const int percent =
                event.total == 0 ? 100 : static_cast<int>(event.done * 100 / event.total);
            std::fprintf(out_, "[download] %3d%%  %s / %s  %s\n", percent,
                         format_bytes(event.done).c_str(), format_bytes(event.total).c_str(), item);
            break;
        }
        case ProgressPhase::Wait:
            std::fprintf(out_, "[wait]     %s\n", item);
            break;
        case ProgressPhase::Install:
            std::fprintf(out_, "[apply]    %llu/%llu  %s\n", ull(event.done), ull(event.total), item);
            break;
        case ProgressPhase::Verify:
            std::fprintf(out_, "[verify]   %llu/%llu  %s\n", ull(event.done), ull(event.total), item);
            break;
        // Prints nothing, yet the phase was recorded above, so the next event of another phase
        // counts as a change and is printed at once.
        case ProgressPhase::Done:
            break;
    }
    std::fflush(out_);
}

void print_plan(const Plan& plan, std::FILE* out) {
    for (const PackagePlan& package : plan.package_plans) {
        // A package that is not installed yet shows "-" as its old version, as in "- -> 1.2".
        const std::string installed = package.installed ? package.installed->version : "-";
        std::fprintf(out, "  %-8s %s -> %s  (%zu files to write, %zu to remove)%s\n",
                     package.name.c_str(), installed.c_str(), package.manifest.version.c_str(),
                     package.to_write.size(), package.to_remove.size(),
                     has_changes(package) ? "" : "  up to date");
    }
    for (const std::string& name : plan.unavailable) {
        std::fprintf(out, "  %-8s not published for %s on this channel\n", name.c_str(),
                     std::string(platform_id()).c_str());
    }
    std::fprintf(out, "  download: %s in %llu objects\n", format_bytes(plan.download_bytes).c_str(),
                 ull(plan.object_count));
    std::fflush(out);
}

namespace {

// Empty when the state holds no client, as before the first install; finish compares the values
// from before and after the run.
std::string client_version(const InstallState& state) {
    const auto it = state.packages.find("client");
    return it == state.packages.end() ? std::string() : it->second.version;
}

// Adds up the sizes in the recorded manifests; the disk is not measured.
std::uint64_t installed_size(const InstallState& state) {
    std::uint64_t size = 0;
    for (const auto& [name, manifest] : state.packages) size += manifest.total_size();
    return size;
}

void print_blocked(const BlockedError& blocked) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", blocked.what());
    for (const RunningProcess& process : blocked.processes()) {
        std::fprintf(stderr, "  running: %s (pid %u)\n", path_to_utf8(process.path).c_str(),
                     static_cast<unsigned>(process.pid));
    }
    std::fflush(stderr);
}

// Everything of run_headless from the working state on. Returns the exit code; exceptions,
// BlockedError included, are reported by the caller.
class HeadlessRun {
public:
    // Keeps references only: context and lock belong to the caller and must outlive this object.
    HeadlessRun(Context& context, InstallLock& lock, bool new_install)
        : context_(context), lock_(lock), new_install_(new_install) {}

    int run() {
        begin();
        EngineOptions options = engine_options_for(context_);
        options.verify_all = context_.repair;
        if (context_.play || context_.devkit) options.wait_ms = 20000;
        // Has to be copied before options is moved into the engine below; it is needed again for
        // the updater_first test.
        own_exe_ = options.own_exe;
        Engine engine(std::move(options));
        Printer printer;
        engine.progress = [&printer](const Progress& event) { printer(event); };
        engine.log = [](const std::string& line) {
            std::printf("           %s\n", line.c_str());
            std::fflush(stdout);
        };

        Plan plan = engine.check(&state_);
        print_plan(plan);

        // A new install skips this step, because begin has already placed the updater copy in the
        // folder.
        if (!new_install_ && plan.updater_first(own_exe_, context_.root)) {
            const int handed_over = update_updater_first(engine, plan);
            // Zero or more is the final exit code of the whole run; -1 means that plan was
            // replaced and the run continues with it.
            if (handed_over >= 0) return handed_over;
        }

        engine.download(plan);
        const ApplyResult result = engine.apply(plan, state_);
        finish(result);
        return start_game_if_asked();
    }

private:
    void begin() {
        const std::string root = path_to_utf8(context_.root);
        if (new_install_) {
            state_ = InstallState{};
            std::printf("Installing Emberwake into %s (channel %s)\n", root.c_str(),
                        context_.channel.c_str());
            if (!context_.state_error.empty()) keep_salvaged_sequences();
            std::fflush(stdout);
            install_updater_copy(context_.root);
            // The shortcut choices are kept in the state, from which finish reads them when it
            // registers the install.
            state_.startMenu = context_.start_menu_shortcuts;
            state_.desktop = context_.desktop_shortcuts;
        } else {
            state_ = context_.state;
            std::printf("Updating %s (channel %s)\n", root.c_str(), context_.channel.c_str());
        }
        // Must be taken before any apply, so that finish can tell whether the client version
        // changed.
        old_client_ = client_version(state_);
    }

    // A repair of a damaged state starts from an empty state that still holds the accepted
    // sequences read from the damaged file, so that the rollback rule keeps its memory.
    void keep_salvaged_sequences() {
        state_.sequences = context_.state.sequences;
        if (state_.sequences.empty()) {
            std::printf("No accepted release sequence could be read from the damaged install state; "
                        "the release index is accepted without the rollback check.\n");
            return;
        }
        std::string kept;
        for (const auto& [channel, sequence] : state_.sequences) {
            // The separator is left out before the first entry: channel a at 3 and channel b at 5
            // give "a 3, b 5".
            kept += (kept.empty() ? "" : ", ") + channel + " " + std::to_string(sequence);
        }
        std::printf("Keeping the accepted release sequences of the damaged install state: %s\n",
                    kept.c_str());
    }

    // Applies the updater alone. Returns the new copy's exit code after a hand-over, or -1 when
    // the run goes on with the rest of the update (plan is then a fresh plan).
    int update_updater_first(Engine& engine, Plan& plan) {
        std::printf("Updating EMWUpdate first\n");
        const Plan updater = plan.updater_only();
        engine.download(updater);
        const ApplyResult result = engine.apply(updater, state_);
        if (!result.self_updated) {
            std::printf("EMWUpdate is already current; installing the rest\n");
            // The earlier plan predates the apply above, so the rest is planned again from the
            // current state.
            plan = engine.check(&state_);
            print_plan(plan);
            return -1;
        }
        std::printf("Restarting the new EMWUpdate\n");
        std::fflush(stdout);
        // Both locks must be free before the new copy starts: it works on the same folder while
        // this process waits for it, and would otherwise find the locks held by its own parent.
        lock_.reset();
        context_.instance_lock.reset();
        const std::vector<std::string> args = restart_arguments(context_.raw_args, context_.root, {});
        const int code = run_process_and_wait(updater_executable(context_.root), args, context_.root);
        // A negative value means that the process could not be run; any other code is passed on
        // unchanged, so the calling script sees the result of the new copy.
        if (code >= 0) return code;
        print_error("cannot start the updated EMWUpdate");
        return kExitError;
    }

    void finish(const ApplyResult& result) {
        std::printf("Done: %llu files written, %llu removed, %llu verified. Installed:",
                    ull(result.written), ull(result.removed), ull(result.verified));
        for (const auto& [name, manifest] : state_.packages) {
            std::printf(" %s %s", name.c_str(), manifest.version.c_str());
        }
        std::printf("\n");

        if (new_install_) {
            // This one option skips the shortcuts and the uninstall entry together, since
            // register_install is the only call here that makes them.
            if (!context_.no_shortcuts) {
                register_install(context_.root, state_,
                                 ShortcutChoices{state_.startMenu, state_.desktop});
                std::printf("Shortcuts and uninstall entry created.\n");
            }
        } else if (uninstall_entry_owned_by(context_.root) && client_version(state_) != old_client_) {
            // Reached only when the existing entry belongs to this folder and the client version
            // moved, for example from 1.0 to 1.1; an entry that belongs to another install is left
            // alone.
            write_uninstall_entry(context_.root, client_version(state_), installed_size(state_));
        }

        if (result.self_updated) {
            std::printf("EMWUpdate itself was updated; the old copy is removed on its next start.\n");
        }
        std::fflush(stdout);
    }

    int start_game_if_asked() {
        if (!context_.play && !context_.devkit) return kExitOk;
        std::string error;
        // The files are already applied at this point, so a failed start changes the exit code but
        // undoes nothing.
        if (!start_game(context_.root, context_.game_args, context_.devkit, &error)) {
            print_error(error);
            return kExitError;
        }
        return kExitOk;
    }

    Context& context_;
    // The lock owned by run_headless, held by reference so that a hand-over can release it early.
    InstallLock& lock_;
    const bool new_install_;
    // The working state of this run. An update starts from a copy, so context_.state keeps its old
    // content.
    InstallState state_;
    std::string old_client_;
    fs::path own_exe_;
};

}  // namespace

int run_headless(Context& context) {
    const std::string root = path_to_utf8(context.root);
    if (!context.state_error.empty() && !context.repair) {
        print_error(context.state_error);
        return kExitError;
    }
    // A damaged state gets this far only with repair, and is then treated as a new install even
    // though context.installed may be true.
    const bool new_install = !context.installed || !context.state_error.empty();
    if (new_install) {
        // An empty string means the folder is accepted; otherwise it holds the reason for the
        // refusal. Updates of an intact install are not tested again.
        const std::string refused = validate_install_folder(context.root);
        if (!refused.empty()) {
            print_error(refused + " (" + root + ")");
            return kExitError;
        }
    }
    try {
        InstallLock lock = acquire_install_lock(context.root);
        if (!lock.held()) {
            // A folder that cannot be made (a name the system refuses, no access) holds no lock
            // either; that is not another copy at work.
            std::error_code ec;
            // Creating a folder that already exists is no error, so ec is set only when the folder
            // really cannot be made, and that tells the two causes apart.
            fs::create_directories(state_dir(context.root), ec);
            if (ec) {
                print_error("Cannot create " + display_path(context.root) + ": " +
                            system_error_text(ec));
            } else {
                print_error("another EMWUpdate is already working on " + root);
            }
            return kExitError;
        }
        // The lock is declared outside the run object and so stays held until run returns, unless
        // a hand-over releases it first.
        return HeadlessRun(context, lock, new_install).run();
    } catch (const BlockedError& blocked) {
        // The game or devkit keeps the install from changing, whichever step found it.
        print_blocked(blocked);
        return kExitGameRunning;
    } catch (const std::exception& e) {
        print_error(e.what());
        return kExitError;
    }
}

int run_uninstall_headless(Context& context) {
    const std::string root = path_to_utf8(context.root);
    if (!context.installed) {
        print_error("Emberwake is not installed in " + root);
        return kExitError;
    }
    try {
        // Only proves that no other copy is working: the state folder that holds the lock file
        // is about to be deleted.
        InstallLock probe = acquire_install_lock(context.root);
        // The probe ends with this try block, so the lock is released before uninstall_files
        // starts.
        if (!probe.held()) {
            print_error("another EMWUpdate is working on " + root);
            return kExitError;
        }
    } catch (const std::exception& e) {
        print_error(e.what());
        return kExitError;
    }
    // Tested before anything is deleted, so a running game or devkit leaves the install whole.
    if (!find_running({game_executable(context.root), devkit_executable(context.root)}).empty()) {
        print_error("close the game and the devkit first");
        return kExitGameRunning;
    }
    // Declared outside the try block because the paths left in place are listed after the closing
    // message.
    std::vector<std::string> kept;
    try {
        kept = uninstall_files(context.root,
                               RemovalChoices{context.remove_mods, context.remove_data,
                                              context.remove_settings},
                               [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    } catch (const std::exception& e) {
        // An exception ends the run here, without the success message or the list of kept paths.
        print_error(e.what());
        return kExitError;
    }
    std::printf("Emberwake was uninstalled from %s\n", root.c_str());
    for (const std::string& path : kept) std::printf("  kept: %s\n", path.c_str());
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace emw::app
