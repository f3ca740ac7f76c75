#!/usr/bin/env bash
# Processor time of the idle window on a private Xvfb with SDL's software renderer: 10 s on the
# launcher home screen with focus (30 frames per second) and 10 s without (10), as a share of one
# core, and one frame's build and render time. Target: unfocused idle under 3 % of one core.
# Exits 1 when the target is missed.
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_window_idle (--seconds N).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
command -v Xvfb >/dev/null || { echo "window_idle.sh: Xvfb is missing (xvfb)" >&2; exit 1; }
cmake --build "$build" --target bench_window_idle >/dev/null
"$build/bench/bench_window_idle" "$@"
