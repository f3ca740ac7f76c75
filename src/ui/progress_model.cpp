/*
 * Turns a snapshot of a task's counters into an eased bar position, a smoothed download speed and
 * display strings. The model is advanced by one frame's time step and then read for the texts, so
 * the percentage follows the animated bar and not the raw counters. Both steps ask the same
 * function whether a fraction exists, which keeps them agreed on when the bar is determinate. The
 * model cannot tell tasks apart, so without a reset the old fraction, speed and byte count carry
 * into the next one.
 */
#include "ui/progress_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "depot/file_util.h"
#include "engine/engine.h"

namespace emw::app {

namespace {

bool is_phase(const ProgressSnapshot& progress, ProgressPhase phase) {
    return progress.phase == static_cast<std::int32_t>(phase);
}

}  // namespace

std::optional<float> target_fraction(const ProgressSnapshot& progress) {
    if (is_phase(progress, ProgressPhase::Done)) return 1.0f;
    const bool counted = is_phase(progress, ProgressPhase::Download) ||
                         is_phase(progress, ProgressPhase::Install) ||
                         is_phase(progress, ProgressPhase::Verify);
    if (!counted || progress.total == 0) return std::nullopt;
    return static_cast<float>(static_cast<double>(progress.done) /
                              static_cast<double>(progress.total));
}

void ProgressModel::advance(const ProgressSnapshot& progress, float dt) {
    if (const std::optional<float> target = target_fraction(progress)) {
        // Closes a share of the remaining gap: a 0.02 s frame covers 14% of it. The cap at 1 makes
        // a frame longer than 1/7 s land on the target instead of passing it.
        shown_fraction += (*target - shown_fraction) * std::min(7.0f * dt, 1.0f);
    }
    if (!is_phase(progress, ProgressPhase::Download)) return;

    speed_clock += dt;
    if (speed_clock < kSampleSeconds) return;
    // The counters are unsigned, so a count that went down would wrap to a huge delta; it is taken
    // as zero bytes.
    const std::uint64_t delta =
        progress.done > speed_last_done ? progress.done - speed_last_done : 0;
    // Divides by the time really elapsed, which usually runs a little past the sample interval.
    double rate = static_cast<double>(delta) / speed_clock;
    // A speed of 0 means there is nothing to blend with, so the first sample is taken whole.
    // Later, 1000 followed by a sample of 2000 gives 1300.
    if (speed != 0) rate = kNewWeight * rate + (1 - kNewWeight) * speed;
    speed = rate;
    speed_last_done = progress.done;
    speed_clock = 0;
}

std::string format_time_left(double seconds) {
    // The negated comparison also rejects NaN. The upper limit is 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    // Rounds before splitting into fields, so 59.6 becomes 1:00 and not 0:60.
    const long n = static_cast<long>(seconds + 0.5);
    char text[32];
    if (n < 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld", n / 60, n % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", n / 3600, n / 60 % 60, n % 60);
    }
    return text;
}

ProgressTexts progress_texts(const ProgressSnapshot& progress, const ProgressModel& model) {
    ProgressTexts texts;
    texts.label = progress.label.empty() ? "Starting..." : progress.label;
    texts.determinate = target_fraction(progress).has_value();
    if (texts.determinate) texts.percent = static_cast<int>(model.shown_fraction * 100 + 0.5f);

    const std::string done = std::to_string(progress.done);
    const std::string total = std::to_string(progress.total);
    switch (static_cast<ProgressPhase>(progress.phase)) {
        case ProgressPhase::Download:
            texts.line1 = format_bytes(progress.done) + " / " + format_bytes(progress.total);
            if (model.speed > 1) {
                texts.line2 = format_bytes(static_cast<std::uint64_t>(model.speed)) + "/s";
                // Guards the unsigned subtraction below, and drops the time left once all bytes
                // are there.
                if (progress.done < progress.total) {
                    const double left = static_cast<double>(progress.total - progress.done);
                    texts.line2 += "  -  " + format_time_left(left / model.speed) + " left";
                }
            }
            break;
        case ProgressPhase::Install:
            texts.line1 = done + " of " + total + " files";
            break;
        case ProgressPhase::Verify:
            texts.line1 = "Checking " + done + " of " + total + " files";
            break;
        case ProgressPhase::Wait:
            texts.line1 = "Close the game or the devkit if it is still open";
            break;
        default:
            break;
    }
    texts.item = progress.item;
    return texts;
}

}  // namespace emw::app
