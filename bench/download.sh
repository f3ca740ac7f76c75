#!/usr/bin/env bash
# The download step of a fresh install (2000 files, 1 GiB, about half that compressed) over https
# from a local nginx behind the latency proxy, next to curl --parallel --parallel-max 4 fetching
# the same objects, at 0, 20 and 50 ms one-way delay. Prints each side's median wall time, the
# TCP connections and TLS handshakes each made, and the ratio (ours / curl; the target is at most
# 1.2 at every delay).
#
# --wine adds the Windows build's download step (WinHTTP) under wine, through the same proxy to
# the same nginx: EMW_WINDOWS_TEST_DIR (default build-windows-tests) names a Windows test build
# (scripts/test-windows makes one), whose bench_download_client.exe is built here. It runs in a
# wine prefix of its own, made for the run and removed after it, with one wine server for the
# whole run.
#
# Environment: EMW_BUILD_DIR (default build). Other arguments go to bench_download, for example
# --rounds 3, --delays 0,50, --http2 (nginx offers HTTP/2), --work DIR (scratch folder with room
# for about 2 GiB; default under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
windows_build=${EMW_WINDOWS_TEST_DIR:-build-windows-tests}

wine=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--wine" ]; then wine=1; else args+=("$arg"); fi
done

tools=(curl nginx)
if [ "$wine" = 1 ]; then tools+=(wine wineserver); fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
if ! log=$(cmake --build "$build" --target bench_download 2>&1); then
  echo "$log" >&2
  exit 1
fi

if [ "$wine" = 1 ]; then
  if ! log=$(cmake --build "$windows_build" --target bench_download_client 2>&1); then
    echo "$log" >&2
    exit 1
  fi
  prefix=$(mktemp -d /tmp/emw-download-wine.XXXXXX)
  finish() {
    # Only this run's own prefix and its server.
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
  }
  trap finish EXIT
  export WINEPREFIX="$prefix" WINEDEBUG=-all
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix and starts its services
  args+=(--wine "$(realpath "$windows_build")/bench/bench_download_client.exe")
fi
"$build/bench/bench_download" --files 2000 --total-mib 1024 "${args[@]}"
