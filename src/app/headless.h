// Console run modes: install, update and repair with progress lines, and the console uninstall.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "app/context.h"
#include "engine/engine.h"

namespace emw::app {

// The progress callback of headless runs: at most one line per 400 ms per phase, every change
// of phase at once, only the first of a run of Wait events, Done never printed.
class Printer {
public:
    using Clock = std::function<std::int64_t()>;  // monotonic nanoseconds

    explicit Printer(std::FILE* out = stdout, Clock clock = nullptr);
    void operator()(const Progress& event);

private:
    std::FILE* out_;
    Clock clock_;
    std::int64_t last_time_ = 0;
    std::int32_t last_phase_ = -1;
};

// The plan summary printed after each check of a headless run.
void print_plan(const Plan& plan, std::FILE* out = stdout);

}  // namespace emw::app
