#!/usr/bin/env bash
# The update check next to standard tools, in the same run: an up-to-date install of 5000 files
# against `find ROOT -type f -printf '%s\n'` (target: at most 3x, and nothing hashed), then a
# repair check of a 1 GiB install in the page cache against `openssl dgst -sha256` over the same
# files (target: at most 1.1x). Ratios are of processor time (user + system); wall times are
# printed beside them. Exits 1 when a target is missed.
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_check, for example
# --rounds 9, --files 5000, --repair-mib 1024, --work DIR (scratch folder with room for about
# 1.1 GiB; default under /tmp), --skip-noop, --skip-repair, --keep.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}

for tool in find openssl; do
  command -v "$tool" >/dev/null || { echo "check.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
cmake --build "$build" --target bench_check EMWUpdate >/dev/null
"$build/bench/bench_check" --program "$build/EMWUpdate.exe" "$@"
