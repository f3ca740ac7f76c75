#!/usr/bin/env bash
# The download step of a fresh install (2000 files, 1 GiB, about half that compressed) over https
# from a local nginx behind the latency proxy, next to curl --parallel --parallel-max 4 fetching
# the same objects, at 0, 20 and 50 ms one-way delay. Prints each side's median wall time, the
# TCP connections and TLS handshakes each made, and the ratio (ours / curl; the target is at most
# 1.2 at every delay).
#
# Environment: EMW_BUILD_DIR (default build). Arguments go to bench_download, for example
# --rounds 3, --delays 0,50, --http2 (nginx offers HTTP/2), --work DIR (scratch folder with room
# for about 2 GiB; default under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}

for tool in curl nginx; do
  command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
if ! log=$(cmake --build "$build" --target bench_download 2>&1); then
  echo "$log" >&2
  exit 1
fi
"$build/bench/bench_download" --files 2000 --total-mib 1024 "$@"
