// Processor time of the idle window: the launcher's home screen of a real install, on a private
// Xvfb with SDL's software renderer, for 10 s with input focus and no input (30 frames per
// second) and 10 s without focus (10 frames per second), as a share of one core; and the time of
// one frame, split into building it (ImGui frame, layout, scenery) and rendering it (clearing,
// drawing the lists, presenting). Target: unfocused idle under 3 % of one core.
//
// Focus: with no window manager on the display, SDL gives the window the input focus itself
// when it is shown (X SetInputFocus), which the window sees as SDL_WINDOW_INPUT_FOCUS. To take
// the focus away, the benchmark opens a second 1 x 1 window and raises it, which moves the X
// input focus there. Every frame checks the flag, and the frame rates are reported, so a phase
// that did not get the focus state it wanted shows.
//
// The processor time is that of this process (the window and its task and news threads);
// Xvfb's own time, which includes copying each software-rendered frame to the screen, is shown
// beside it.
//
// Usage: bench_window_idle [--seconds N] [--renderer software|opengl|...]
#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "depot/keys.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"  // pattern_bytes
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/xvfb_server.h"
#include "ui/jobs.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;
using namespace emw;
using namespace emw::app;
using Clock = std::chrono::steady_clock;

double cpu_seconds_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Processor seconds of this process's Xvfb child, from /proc; 0 when it cannot be found.
double cpu_seconds_xvfb() {
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(Xvfb)") == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid != getpid()) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
        unsigned long utime = 0, stime = 0;
        rest >> utime >> stime;
        return static_cast<double>(utime + stime) / static_cast<double>(ticks);
    }
    return 0;
}

struct Phase {
    const char* name;
    bool focused;
    Clock::time_point start;
    double cpu_start = 0;
    double xvfb_start = 0;
    std::uint64_t frames = 0;
    std::uint64_t presented = 0;
    std::uint64_t frames_with_focus = 0;
    double vertices = 0;
    std::uint64_t last_presented = 0;
    double build_ns = 0;
    double render_ns = 0;
    // results
    double seconds = 0;
    double cpu = 0;
    double xvfb = 0;
};

void begin(Phase& phase) {
    phase.start = Clock::now();
    phase.cpu_start = cpu_seconds_self();
    phase.xvfb_start = cpu_seconds_xvfb();
}

void end(Phase& phase) {
    phase.seconds = std::chrono::duration<double>(Clock::now() - phase.start).count();
    phase.cpu = cpu_seconds_self() - phase.cpu_start;
    phase.xvfb = cpu_seconds_xvfb() - phase.xvfb_start;
}

void report(const Phase& p) {
    const double frames = p.frames ? static_cast<double>(p.frames) : 1.0;
    const double presented = p.presented ? static_cast<double>(p.presented) : 1.0;
    std::printf("%-9s %4.1f s  %5.1f frames/s built, %5.1f presented  window %6.2f %% of a core"
                "  (Xvfb %5.2f %%)\n",
                p.name, p.seconds, static_cast<double>(p.frames) / p.seconds,
                static_cast<double>(p.presented) / p.seconds, 100.0 * p.cpu / p.seconds,
                100.0 * p.xvfb / p.seconds);
    std::printf("          frame: build %.2f ms, render %.2f ms per presented frame, %.0f vertices;"
                " focus in %llu of %llu frames\n",
                p.build_ns / frames / 1e6, p.render_ns / presented / 1e6, p.vertices / frames,
                static_cast<unsigned long long>(p.frames_with_focus),
                static_cast<unsigned long long>(p.frames));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::string renderer_name = "software";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--renderer") == 0) renderer_name = argv[i + 1];
    }

    std::string why;
    auto xvfb = test::XvfbServer::try_start(why);
    if (!xvfb) {
        std::fprintf(stderr, "bench_window_idle: Xvfb cannot start: %s\n", why.c_str());
        return 2;
    }
    xvfb->use_here();
    test::TempDir profile;
    test::TempDir dir;
    fs::create_directories(profile / "run");
    fs::permissions(profile / "run", fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnv home("HOME", profile.path().string());
    test::ScopedEnv data("XDG_DATA_HOME", (profile / "data").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (profile / "run").string());
    test::ScopedEnv renderer("SDL_RENDER_DRIVER", renderer_name);

    // A real install of a small release from a folder depot.
    const fs::path root = dir / "Emberwake";
    const fs::path depot = dir / "depot";
    test::publish_files(depot, {{"game/readme.txt", "Emberwake\n"},
                                {"paks/base.pak", test::pattern_bytes(200000, 5)}},
                        {"client", "1.0.0"});
    const std::string key = base64_encode(test::test_public_key().data(), 32);
    const std::vector<std::string> args{"EMWUpdate.exe", "--root", root.string(),  "--depot",
                                        depot.string(),  "--pubkey", key, "--no-shortcuts"};
    std::vector<const char*> argv_list;
    for (const std::string& arg : args) argv_list.push_back(arg.c_str());
    {
        Context install;
        static_cast<InstallOptions&>(install) =
            parse_command_line(static_cast<int>(argv_list.size()), argv_list.data());
        if (!prepare_context(install)) {
            std::fprintf(stderr, "bench_window_idle: %s\n", install.error.c_str());
            return 2;
        }
        TaskInput input;
        input.kind = TaskKind::Install;
        input.options = default_engine_options();
        input.options.root = install.root;
        input.options.depot = install.depot;
        input.options.key = install.key;
        input.channel = "stable";
        input.register_shortcuts = false;
        Shared shared;
        std::atomic<bool> cancel{false};
        run_task(input, shared, cancel);
        if (!shared.outcome.success) {
            std::fprintf(stderr, "bench_window_idle: install: %s\n", shared.outcome.error.c_str());
            return 2;
        }
    }

    Context context;
    static_cast<InstallOptions&>(context) =
        parse_command_line(static_cast<int>(argv_list.size()), argv_list.data());
    if (!prepare_context(context) || !context.installed) {
        std::fprintf(stderr, "bench_window_idle: the install is not there\n");
        return 2;
    }
    context.instance_lock = acquire_instance_lock(context.root, 0);

    Phase focused{"focused", true, {}};
    Phase unfocused{"unfocused", false, {}};
    enum class Step { Settle, Focused, Steal, Unfocused, Done } step = Step::Settle;
    Clock::time_point settle_until{};
    SDL_Window* thief = nullptr;
    std::string failure;

    WindowHooks hooks;
    hooks.after_frame = [&](Ui& ui) {
        const bool has_focus = (SDL_GetWindowFlags(ui.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        Phase* phase = step == Step::Focused ? &focused : step == Step::Unfocused ? &unfocused : nullptr;
        if (phase) {
            ++phase->frames;
            phase->frames_with_focus += has_focus ? 1 : 0;
            phase->build_ns += static_cast<double>(ui.frame_times.build_ns);
            if (ui.frame_times.presented != phase->last_presented) {
                phase->last_presented = ui.frame_times.presented;
                ++phase->presented;
                phase->render_ns += static_cast<double>(ui.frame_times.render_ns);
            }
            phase->vertices += ui.frame_times.vertices;
        }
        const auto now = Clock::now();
        switch (step) {
            case Step::Settle:
                // The start-up check and the news have ended, and the window has been idle long
                // enough to draw at its idle rate.
                if (ui.screen != Screen::home || !ui.check_done || ui.task != TaskKind::None ||
                    !ui.news_done) {
                    settle_until = now + std::chrono::seconds(3);
                } else if (now >= settle_until) {
                    if (!has_focus) SDL_RaiseWindow(ui.window);
                    step = Step::Focused;
                    focused.last_presented = ui.frame_times.presented;
                    begin(focused);
                }
                break;
            case Step::Focused:
                if (now - focused.start >= std::chrono::duration<double>(seconds)) {
                    end(focused);
                    thief = SDL_CreateWindow("focus", 0, 0, 1, 1, SDL_WINDOW_BORDERLESS);
                    if (thief) SDL_RaiseWindow(thief);
                    settle_until = now + std::chrono::seconds(2);
                    step = Step::Steal;
                }
                break;
            case Step::Steal:
                if (now >= settle_until) {
                    if (has_focus) failure = "the window kept its focus";
                    step = Step::Unfocused;
                    unfocused.last_presented = ui.frame_times.presented;
                    begin(unfocused);
                }
                break;
            case Step::Unfocused:
                if (now - unfocused.start >= std::chrono::duration<double>(seconds)) {
                    end(unfocused);
                    if (thief) SDL_DestroyWindow(thief);
                    thief = nullptr;
                    step = Step::Done;
                    ui.quit = true;
                }
                break;
            case Step::Done:
                break;
        }
    };

    std::printf("window idle on the launcher home screen, SDL %s renderer, Xvfb %s\n",
                renderer_name.c_str(), xvfb->display().c_str());
    const int code = run_window(context, hooks);
    if (code != 0 || step != Step::Done) {
        std::fprintf(stderr, "bench_window_idle: the window ended early (%d)\n", code);
        return 2;
    }
    report(focused);
    report(unfocused);
    if (!failure.empty()) std::printf("warning: %s\n", failure.c_str());
    const double share = 100.0 * unfocused.cpu / unfocused.seconds;
    std::printf("target: unfocused idle under 3 %% of one core: %s (%.2f %%)\n",
                share < 3.0 ? "met" : "MISSED", share);
    return share < 3.0 ? 0 : 1;
}
