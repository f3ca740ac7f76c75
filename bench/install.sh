#!/usr/bin/env bash
# A fresh install through the engine from a local nginx against curl + pigz + sha256sum + cp
# doing the same work one after another (2000 files, 1 GiB), then the engine's peak memory while
# installing one 2 GiB file, next to the peak of each of those tools on the same file.
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_install, for example
# --rounds 5, --work DIR (scratch folder with room for about 8 GiB; default under /tmp),
# --skip-many, --skip-big.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}

for tool in curl pigz sha256sum /usr/bin/time nginx; do
  command -v "$tool" >/dev/null || { echo "install.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
if ! log=$(cmake --build "$build" --target bench_install 2>&1); then
  echo "$log" >&2
  exit 1
fi
"$build/bench/bench_install" --files 2000 --total-mib 1024 --big-mib 2048 "$@"
