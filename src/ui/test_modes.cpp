/*
 * Decides how the snapshot and UI test modes proceed, one rendered frame at a time, and builds the
 * names and captions of the pictures. Settings are read first; then snapshot_tick or ui_test_step
 * is called per frame with a clock or phase that the caller owns and keeps between calls. These
 * functions start no task and save no picture themselves: they return what is due and the caller
 * carries it out.
 */
#include "ui/test_modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace emw::app {

TestModeSettings read_test_mode_settings(const char* snapshot, const char* snapshot_scale,
                                         const char* uitest) {
    TestModeSettings settings;
    if (snapshot && *snapshot) {
        settings.snapshot_folder = snapshot;
        // An unset or empty scale leaves the optional empty. Text such as "abc" is stored as 0,
        // which snapshot_scale_or then rejects.
        if (snapshot_scale && *snapshot_scale) {
            settings.snapshot_scale = static_cast<float>(std::atof(snapshot_scale));
        }
        return settings;  // the pictures win over a UI test
    }
    if (uitest && *uitest) settings.uitest_folder = uitest;
    return settings;
}

float snapshot_scale_or(const std::optional<float>& asked, float display_scale) {
    // A value out of range is replaced, not clamped: 4.5 gives the display's scale rather than 4.
    // NaN fails both comparisons and is replaced too.
    if (asked && *asked >= 0.5f && *asked <= 4.0f) return *asked;
    return display_scale;
}

const std::vector<SnapshotEntry>& snapshot_entries() {
    // Built on the first call and kept until the program ends, so the returned reference and the
    // literal names stay valid.
    static const std::vector<SnapshotEntry> entries = {
        {Screen::welcome, "welcome"},   {Screen::notice, "notice"},
        {Screen::location, "location"}, {Screen::shortcuts, "shortcuts"},
        {Screen::installing, "installing"}, {Screen::finished, "finished"},
        {Screen::home, "home"},         {Screen::updating, "updating"},
        {Screen::settings, "settings"}, {Screen::uninstall, "uninstall"},
        {Screen::error, "error"},
    };
    return entries;
}

std::string snapshot_caption(const char* name, float scale) {
    char text[64];
    // Adding 0.5 before the cast rounds to the nearest percent, as a product just below a whole
    // number would otherwise lose one. snprintf cuts a long name to fit the buffer.
    std::snprintf(text, sizeof text, "%s  -  %d%%", name, static_cast<int>(scale * 100 + 0.5f));
    return text;
}

std::string snapshot_file(const std::string& folder, int index, const char* name) {
    char file[64];
    std::snprintf(file, sizeof file, "%02d-%s.bmp", index, name);
    return folder + "/" + file;
}

bool snapshot_tick(SnapshotClock& clock, bool waiting_for_news) {
    if (waiting_for_news && clock.news_budget > 0) {
        --clock.news_budget;
        // Holding at 80 and then counting on leaves the frame at 81 while the news is awaited, so
        // 9 more frames follow its arrival before the save at 90. The budget is not refilled here,
        // so a wait ends even if the news never comes.
        clock.frame = std::min(clock.frame, kSnapshotHoldAt);
    }
    ++clock.frame;
    if (clock.frame < kSnapshotFrames) return false;
    clock.frame = 0;
    return true;
}

UiTestStep ui_test_step(UiTestPhase& phase, const UiTestFacts& facts) {
    UiTestStep step;
    switch (phase) {
        case UiTestPhase::Install:
            // The first frame without a task decides the result, so the install must already be
            // running when this phase is first stepped.
            if (!facts.task_running) {
                step.result =
                    facts.screen == Screen::finished ? UiTestResult::Pass : UiTestResult::Fail;
            }
            break;
        case UiTestPhase::Check:
            if (!facts.check_done || facts.task_running) break;
            if (!facts.check_error.empty()) {
                step.result = UiTestResult::Fail;
            } else if (facts.update_available) {
                step.start_update = true;
                // The phase moves on in the same step that asks for the update. The caller must
                // have the task running by the next call, or the Update phase would judge the old
                // facts and fail on update_available.
                phase = UiTestPhase::Update;
            } else {
                step.result = UiTestResult::Pass;
            }
            break;
        case UiTestPhase::Update:
            if (facts.task_running) break;
            // Closing counts as success and is tested first, because a window that is quitting
            // need not have returned to the home screen.
            if (facts.quit) {
                step.result = UiTestResult::Pass;
            } else if (facts.screen != Screen::home || facts.update_available) {
                step.result = UiTestResult::Fail;
            } else {
                step.result = UiTestResult::Pass;
            }
            break;
    }
    return step;
}

}  // namespace emw::app
