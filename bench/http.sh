#!/usr/bin/env bash
# The HTTP client against the curl command, both downloading from a local nginx in the same run:
# one 512 MiB file into a file, then 2000 files of mixed sizes (1 GiB in all) with 4 at a time.
# Prints the median wall time of each side and the ratio (ours / curl; the target is at most 1.10).
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_http, for example
# --rounds 5, --https, --work DIR (scratch folder with room for 3 GiB; default under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
for tool in curl; do
  command -v "$tool" >/dev/null || { echo "http.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done

cmake --build "$build" --target bench_http >/dev/null
"$build/bench/bench_http" --big-mib 512 --files 2000 --total-mib 1024 "$@"
