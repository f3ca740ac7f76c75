#!/usr/bin/env bash
# Phase times and disk space of a fresh install and of a one-file update, run through the built
# program (bench_apply; see bench/apply_bench.cpp). To compare two builds, pass each program:
#   bench/apply.sh --program /path/to/other/EMWUpdate.exe
# The disk space figures need a tmpfs of the benchmark's own (it mounts one in a private mount
# namespace; as root, or where user namespaces allow it); without one they are left out.
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_apply: --program PATH,
# --files N (default 1000), --total-mib N (default 512), --rounds N (default 3), --work DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
if ! log=$(cmake --build "$build" --target bench_apply EMWUpdate 2>&1); then
  echo "$log" >&2
  exit 1
fi
"$build/bench/bench_apply" "$@"
