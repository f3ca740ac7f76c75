// Console output of headless runs: the progress throttle and the plan summary.
#include "app/headless.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "depot/build_info.h"
#include "support/temp_dir.h"

namespace emw::app {
namespace {

// Collects what a FILE* receives.
class Capture {
public:
    Capture() : file_(tmpfile()) {}
    ~Capture() { fclose(file_); }
    FILE* file() { return file_; }
    // Flushes before repositioning, since a stream may not switch from writing to reading without
    // one or the other, then reads from the start to the end of the file. Text comes back in full
    // however many lines were written.
    std::string text() {
        fflush(file_);
        rewind(file_);
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

private:
    FILE* file_;
};

// Progress carries the phase as a plain 32-bit integer, hence the cast from the enum.
Progress event(ProgressPhase phase, std::uint64_t done, std::uint64_t total, std::string item) {
    return Progress{static_cast<std::int32_t>(phase), done, total, std::move(item)};
}

TEST(Printer, ThrottlesEachPhaseAndShowsPhaseChangesAtOnce) {
    Capture out;
    // A clock in nanoseconds that the test moves by hand. The printer's lambda captures it by
    // reference, so each change to now is seen at the next event.
    std::int64_t now = 1'000'000'000;
    Printer printer(out.file(), [&] { return now; });
    printer(event(ProgressPhase::Check, 0, 0, "channel stable"));
    printer(event(ProgressPhase::Download, 0, 2048, "a.pak"));
    now += 100'000'000;
    printer(event(ProgressPhase::Download, 1024, 2048, "b.pak"));  // dropped: 100 ms later
    // The wait is measured from the last printed line, not from the last event. The a.pak line
    // starts it; b.pak at 100 ms is dropped and doesn't restart it. That is why d.pak prints at
    // 100 + 299.999999 + 0.000001 = 400 ms, although it comes just 300 ms after b.pak.
    now += 299'999'999;
    printer(event(ProgressPhase::Download, 1500, 2048, "c.pak"));  // dropped: 399.999999 ms
    now += 1;
    printer(event(ProgressPhase::Download, 2048, 2048, "d.pak"));  // 400 ms: printed
    printer(event(ProgressPhase::Install, 0, 3, "game/EMW.exe"));  // phase change: at once
    printer(event(ProgressPhase::Install, 1, 3, "game/x"));        // dropped
    printer(event(ProgressPhase::Verify, 2, 3, "game/y"));
    printer(event(ProgressPhase::Done, 1, 1, ""));                 // prints nothing
    EXPECT_EQ(out.text(),
              "[check]    channel stable\n"
              "[download]   0%  0 B / 2.0 KB  a.pak\n"
              "[download] 100%  2.0 KB / 2.0 KB  d.pak\n"
              "[apply]    0/3  game/EMW.exe\n"
              "[verify]   2/3  game/y\n");
}

TEST(Printer, WaitIsPrintedOnceAndZeroTotalIsAHundredPercent) {
    Capture out;
    // Starting at zero also shows that the first event prints when the clock itself reads 0, so an
    // unset last time must not be taken for a recent line.
    std::int64_t now = 0;
    Printer printer(out.file(), [&] { return now; });
    for (int i = 0; i < 5; ++i) {
        printer(event(ProgressPhase::Wait, 0, 0, "Waiting for Emberwake to close"));
        now += 1'000'000'000;  // even seconds apart, a run of Wait events prints once
    }
    // With a total of 0 there is nothing to divide by; the download counts as complete.
    printer(event(ProgressPhase::Download, 0, 0, "x"));
    EXPECT_EQ(out.text(),
              "[wait]     Waiting for Emberwake to close\n"
              "[download] 100%  0 B / 0 B  x\n");
}

TEST(Printer, RepeatedDoneEventsStillPassTheFilter) {
    // Done prints nothing, but it takes the place of the last line: an Install event right
    // after it is a change of phase and prints at once.
    Capture out;
    // The clock stands still throughout, so "b" can print for no other reason than the Done events
    // before it.
    std::int64_t now = 0;
    Printer printer(out.file(), [&] { return now; });
    printer(event(ProgressPhase::Install, 0, 1, "a"));
    printer(event(ProgressPhase::Done, 1, 1, ""));
    printer(event(ProgressPhase::Done, 1, 1, ""));
    printer(event(ProgressPhase::Install, 0, 1, "b"));
    EXPECT_EQ(out.text(), "[apply]    0/1  a\n[apply]    0/1  b\n");
}

TEST(PrintPlan, PackagesUnavailableAndDownload) {
    Plan plan;
    PackagePlan updater;
    updater.name = "updater";
    // The optional must hold a manifest before its version can be set through it. The client below
    // leaves it empty, which prints as "-" in place of the old version.
    updater.installed = Manifest{};
    updater.installed->version = "1.0";
    updater.manifest.version = "1.0";
    PackagePlan client;
    client.name = "client";
    client.manifest.version = "2.1";
    // The summary shows how many files there are, so three empty entries are enough.
    client.to_write.resize(3);
    plan.package_plans = {updater, client};
    plan.unavailable = {"devkit"};
    // 1536 / 1024 gives the 1.5 KB in the last line.
    plan.download_bytes = 1536;
    plan.object_count = 2;

    Capture out;
    print_plan(plan, out.file());
    EXPECT_EQ(out.text(), "  updater  1.0 -> 1.0  (0 files to write, 0 to remove)  up to date\n"
                          "  client   - -> 2.1  (3 files to write, 0 to remove)\n"
                          "  devkit   not published for " + std::string(platform_id()) +
                              " on this channel\n"
                          "  download: 1.5 KB in 2 objects\n");
}

}  // namespace
}  // namespace emw::app
