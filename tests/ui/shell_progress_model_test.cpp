// The progress block's model: the eased bar, the sampled and smoothed speed, time left and texts.
#include "ui/progress_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "depot/file_util.h"
#include "engine/engine.h"

namespace emw::app {
namespace {

// Feeds made-up progress snapshots to the progress model and compares the fractions, speeds and
// texts that come out. The model is advanced once per frame with the seconds passed, which moves
// the shown fraction and, while downloading, the speed. Both stay in the model between calls, so
// the order of steps within a test matters. The texts are then made from a snapshot together with
// that stored state, while the target fraction and the time format depend on their arguments
// alone.
ProgressSnapshot at(ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                    std::string item = {}, std::string label = {}) {
    return ProgressSnapshot{static_cast<std::int32_t>(phase), done, total, std::move(item),
                            std::move(label)};
}

TEST(TargetFraction, CountedPhasesDoneAndIndeterminate) {
    struct Case {
        ProgressSnapshot progress;
        std::optional<float> target;
    };
    // Check and Wait have no target even when their counts would give one, as in 5 of 10. A
    // download with total 0 has none either, since there is nothing to divide by, but Done is full
    // even at 0 of 0.
    const Case cases[] = {
        {at(ProgressPhase::Check, 5, 10), std::nullopt},
        {at(ProgressPhase::Download, 25, 100), 0.25f},
        {at(ProgressPhase::Download, 0, 0), std::nullopt},
        {at(ProgressPhase::Wait, 1, 2), std::nullopt},
        {at(ProgressPhase::Install, 3, 4), 0.75f},
        {at(ProgressPhase::Verify, 10, 10), 1.0f},
        {at(ProgressPhase::Done, 0, 0), 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_fraction(c.progress), c.target) << c.progress.phase;
    }
}

TEST(ProgressModel, ShownFractionEasesAtRateSevenAndHoldsWithoutATarget) {
    ProgressModel model;
    model.advance(at(ProgressPhase::Install, 1, 2), 0.1f);
    // A step covers 7 x dt of the remaining distance. From 0 towards 0.5 that is 0.7 x 0.5 = 0.35;
    // the next step adds 0.7 x 0.15 and reaches 0.455.
    EXPECT_NEAR(model.shown_fraction, 0.5f * 0.7f, 1e-6);
    model.advance(at(ProgressPhase::Install, 1, 2), 0.1f);
    EXPECT_NEAR(model.shown_fraction, 0.35f + 0.15f * 0.7f, 1e-6);
    // A long frame jumps straight to the target instead of overshooting it.
    model.advance(at(ProgressPhase::Install, 1, 4), 0.5f);
    // 7 x 0.5 = 3.5 is capped at 1. Without the cap the bar would run from 0.455 past 0.25 to
    // about -0.26. The bar may also move backwards when the target drops.
    EXPECT_FLOAT_EQ(model.shown_fraction, 0.25f);
    // An indeterminate phase leaves the bar where it was.
    model.advance(at(ProgressPhase::Check, 0, 0), 0.1f);
    EXPECT_FLOAT_EQ(model.shown_fraction, 0.25f);
}

TEST(ProgressModel, SpeedIsSampledEveryHalfSecondAndSmoothed) {
    struct Step {
        float dt;
        std::uint64_t done;
        double speed;  // expected after the step
    };
    // 8 frames of 1/16 s make the first sample: 1000 bytes in 0.5 s.
    ProgressModel model;
    const std::uint64_t total = 1 << 20;
    // Seven frames add up to 0.4375 s, just short of a sample. 1/16 is exact in binary, so the
    // eighth frame reaches 0.5 without a rounding error.
    for (int i = 1; i < 8; ++i) {
        model.advance(at(ProgressPhase::Download, 125u * i, total), 0.0625f);
        EXPECT_EQ(model.speed, 0) << "frame " << i;
    }
    // The steps build on each other: 2000, unchanged, then 1200 + 1400 = 2600, then 0.7 x 2600 =
    // 1820, and finally 0.7 x 1820 = 1274.
    const Step steps[] = {
        {0.0625f, 1000, 2000},                       // first sample taken as it is
        {0.25f, 2000, 2000},                         // not yet 0.5 s
        {0.25f, 3000, 0.3 * 4000 + 0.7 * 2000},      // 2000 bytes in 0.5 s, smoothed
        {0.5f, 2000, 0.3 * 0 + 0.7 * 2600},          // done went back: no negative speed
        {0.5f, 2000, 0.7 * 1820},
    };
    for (const Step& s : steps) {
        model.advance(at(ProgressPhase::Download, s.done, total), s.dt);
        EXPECT_NEAR(model.speed, s.speed, 1e-3) << s.done;
    }
    // The stored count follows done downwards too, so the next sample is measured from the new
    // position and not from the old peak.
    EXPECT_EQ(model.speed_last_done, 2000u);

    // Outside the download phase the speed is neither sampled nor reset.
    const double kept = model.speed;
    // Two seconds would be enough for a sample if this phase took any.
    model.advance(at(ProgressPhase::Install, 1, 10), 2.0f);
    EXPECT_EQ(model.speed, kept);

    model.reset();
    EXPECT_EQ(model.speed, 0);
    EXPECT_EQ(model.shown_fraction, 0);
    EXPECT_EQ(model.speed_clock, 0);
}

TEST(FormatTimeLeft, MinutesHoursAndOutOfRange) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before they are split: 59.5 becomes 60 and reads 1:00, and 3599.5
    // becomes the first value with an hour part. The largest time shown is 99:59:59, so 359999.5,
    // which rounds to 360000, gives dashes.
    const Case cases[] = {
        {0, "0:00"},           {0.4, "0:00"},        {0.5, "0:01"},       {59.5, "1:00"},
        {61, "1:01"},          {3599.4, "59:59"},    {3599.5, "1:00:00"}, {3661, "1:01:01"},
        {359999, "99:59:59"},  {359999.5, "--:--"},  {-1, "--:--"},      {1e300, "--:--"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_time_left(c.seconds), c.text) << c.seconds;
    // NaN compares false with every number, so a plain range check could let it through.
    EXPECT_EQ(format_time_left(std::nan("")), "--:--");
}

TEST(ProgressTexts, LinesPerPhase) {
    ProgressModel model;
    // The percentage comes from this eased value and not from the counts, which is why 48 of 48 MB
    // still reads 65 below.
    model.shown_fraction = 0.65f;
    struct Case {
        ProgressSnapshot progress;
        double speed;
        ProgressTexts expected;
    };
    const std::uint64_t mb = 1024 * 1024;
    // In the first download 17 MB remain at 1 MB/s, hence 0:17. With nothing remaining the time is
    // dropped and the speed stays. A speed of 1.0 gives no second line, 1.5 does, and 400000000000
    // bytes at that speed exceed the longest time shown. Verify ignores the speed of 500 left in
    // the model.
    const Case cases[] = {
        {at(ProgressPhase::Check, 0, 0, "", ""), 0, {"Starting...", false, 0, "", "", ""}},
        {at(ProgressPhase::Download, 31 * mb, 48 * mb, "a/b.pak", "Downloading 48.0 MB"),
         1024 * 1024,
         {"Downloading 48.0 MB", true, 65, format_bytes(31 * mb) + " / " + format_bytes(48 * mb),
          format_bytes(mb) + "/s  -  0:17 left", "a/b.pak"}},
        {at(ProgressPhase::Download, 48 * mb, 48 * mb, "", "x"), 2048,
         {"x", true, 65, format_bytes(48 * mb) + " / " + format_bytes(48 * mb),
          format_bytes(2048) + "/s", ""}},
        {at(ProgressPhase::Download, 1, 10, "", "x"), 1.0, {"x", true, 65, format_bytes(1) + " / " +
         format_bytes(10), "", ""}},
        {at(ProgressPhase::Download, 0, 400000000000ull, "", "x"), 1.5,
         {"x", true, 65, format_bytes(0) + " / " + format_bytes(400000000000ull),
          format_bytes(1) + "/s  -  --:-- left", ""}},
        {at(ProgressPhase::Install, 3, 12, "game/EMW.exe", "Installing files"), 0,
         {"Installing files", true, 65, "3 of 12 files", "", "game/EMW.exe"}},
        {at(ProgressPhase::Verify, 7, 12, "", "Installing files"), 500,
         {"Installing files", true, 65, "Checking 7 of 12 files", "", ""}},
        {at(ProgressPhase::Wait, 0, 0, "", "Installing files"), 0,
         {"Installing files", false, 0, "Close the game or the devkit if it is still open", "",
          ""}},
        {at(ProgressPhase::Done, 5, 5, "", "y"), 0, {"y", true, 65, "", "", ""}},
    };
    for (const Case& c : cases) {
        // Set directly, without advance(), so a row does not depend on sampling or on the row
        // before it.
        model.speed = c.speed;
        const ProgressTexts texts = progress_texts(c.progress, model);
        EXPECT_EQ(texts.label, c.expected.label) << c.progress.phase;
        EXPECT_EQ(texts.determinate, c.expected.determinate) << c.progress.phase;
        EXPECT_EQ(texts.percent, c.expected.percent) << c.progress.phase;
        EXPECT_EQ(texts.line1, c.expected.line1) << c.progress.phase;
        EXPECT_EQ(texts.line2, c.expected.line2) << c.progress.phase;
        EXPECT_EQ(texts.item, c.expected.item) << c.progress.phase;
    }
}

}  // namespace
}  // namespace emw::app
