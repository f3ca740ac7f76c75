// Engine::wait_for_game_exit: gives a running game or devkit of this install time to close.
#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "platform/process.h"

namespace emw {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
// The sleep between two looks is cut into slices so that a cancel is seen well within one
// interval, not only after it.
constexpr auto kCancelSlice = std::chrono::milliseconds(25);

}  // namespace

std::vector<RunningProcess> Engine::wait_for_game_exit(std::int32_t timeout_ms) {
    const std::vector<std::filesystem::path> executables{game_executable(options_.root),
                                                         devkit_executable(options_.root)};
    std::vector<RunningProcess> running = find_running(executables);
    if (running.empty() || timeout_ms < 1) return running;

    send_log("Waiting for the game / devkit to close");
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(timeout_ms);
    while (!running.empty()) {
        if (std::chrono::steady_clock::now() - start >= timeout) return running;
        if (cancelled()) throw Error("Cancelled.");
        send_progress(ProgressPhase::Wait, 0, 0, "Waiting for Emberwake to close");
        const auto wake = std::chrono::steady_clock::now() + kPollInterval;
        while (std::chrono::steady_clock::now() < wake) {
            if (cancelled()) throw Error("Cancelled.");
            std::this_thread::sleep_for(kCancelSlice);
        }
        running = find_running(executables);
    }
    return running;
}

}  // namespace emw
