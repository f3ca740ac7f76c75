// The progress block's model: how far the bar is shown, the download speed and the time left,
// and the texts of its lines. Pure; the window feeds it one copy of the task's progress per frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emw::app {

// One consistent copy of a task's progress (ui/jobs.h Shared).
struct ProgressSnapshot {
    std::int32_t phase = 0;  // ProgressPhase
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string item;
    std::string label;
};

// Where the bar should go: done / total while downloading, installing or verifying with a known
// total, 1 when done, nothing (an indeterminate bar) otherwise.
std::optional<float> target_fraction(const ProgressSnapshot& progress);

// The animated part of the block, kept across frames of one task.
struct ProgressModel {
    float shown_fraction = 0;         // eases towards the target at rate 7 per second
    double speed = 0;                 // bytes per second, smoothed; 0 before the first sample
    std::uint64_t speed_last_done = 0;
    float speed_clock = 0;            // seconds since the last speed sample

    // Seconds between two speed samples, and the weight of a new sample.
    static constexpr float kSampleSeconds = 0.5f;
    static constexpr double kNewWeight = 0.3;

    // Back to the start, for a new task.
    void reset() { *this = ProgressModel{}; }

    // Moves the shown fraction and, while downloading, samples the speed every 0.5 s of frame time.
    void advance(const ProgressSnapshot& progress, float dt);
};

// "m:ss", "h:mm:ss", or "--:--" below 0 or above 359999 seconds.
std::string format_time_left(double seconds);

// The texts of the block; empty lines are not drawn.
struct ProgressTexts {
    std::string label;        // the step, or "Starting..."
    bool determinate = false; // a percentage and a filled bar, else a moving block
    int percent = 0;
    std::string line1;        // bytes, files or the waiting hint
    std::string line2;        // speed and time left (downloads only)
    std::string item;         // the current file or object
};

ProgressTexts progress_texts(const ProgressSnapshot& progress, const ProgressModel& model);

}  // namespace emw::app
