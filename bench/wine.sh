#!/usr/bin/env bash
# The Windows program under wine next to the Linux program, on the same depot and machine:
#   - start-up alone (--version), to show the fixed cost wine adds to every process;
#   - a fresh install of many files from a local nginx over http (WinHTTP against libcurl);
#   - the no-op --check of that install;
#   - an update that changes one file of it.
# Each figure is the mean of hyperfine runs (fresh installs start from an empty folder every run)
# with the ratio wine / Linux, and the fresh install's cost per file for both. The point is to see
# nothing pathological: wine adds its own cost, but a per-file cost many times Linux's would be
# a fault of the Windows layer.
#
# Both builds must be test builds: their test-only programs (EMWUpdate-for-tests.exe) trust the
# committed test key, which signs the depot (--pubkey is refused for web depots):
# EMW_BUILD_DIR (default build) and EMW_WINDOWS_TEST_DIR (default build-windows-tests). The
# Windows program runs in that folder's wine prefix with one wineserver for the whole run.
#
# Options: --files N (default 2000), --total-mib N (default 512), --runs N (default 3),
# --keep (leave the temporary folder), --calls (also time single system calls and HTTP requests
# under the same wine with bench/wine_calls.cpp: what wine charges any program per call),
# --phases (also split a fresh install of the same depot into its phases on both sides with
# bench_wine_phases: check, download, and apply's prepare, journal, swap, verify, durable names,
# state and clean-up), --only-phases (that split alone, without the hyperfine figures), --relay
# (with the phases: one more Windows run under WINEDEBUG=+relay, and the system calls our code
# makes per installed file in each phase, from bench/wine_relay_summary.py --phases).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
windows_build=${EMW_WINDOWS_TEST_DIR:-build-windows-tests}

files=2000
total_mib=512
runs=3
keep=0
calls=0
phases=0
figures=1
relay=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --total-mib) total_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --calls) calls=1; shift ;;
    --phases) phases=1; shift ;;
    --only-phases) phases=1; figures=0; shift ;;
    --relay) relay=1; shift ;;
    *) echo "wine.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

for tool in hyperfine perl nginx wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "wine.sh: $tool is missing" >&2; exit 1; }
done
bench_targets=""
[ "$phases" = 1 ] && bench_targets=" bench_wine_phases"
for target in "$build:EMWUpdate-for-tests emw-depot$bench_targets" \
    "$windows_build:EMWUpdate-for-tests$bench_targets"; do
  dir=${target%%:*}
  if ! log=$(cmake --build "$dir" --target ${target#*:} 2>&1); then
    echo "$log" >&2
    exit 1
  fi
done
build=$(realpath "$build")
windows_build=$(realpath "$windows_build")
linux_program="$build/EMWUpdate-for-tests.exe"
windows_program="$windows_build/EMWUpdate-for-tests.exe"
depot_tool="$build/tools/emw-depot/emw-depot"
key="$PWD/tests/keys/test_ed25519.key"

work=$(mktemp -d "$build/wine-bench.XXXXXX")
export WINEPREFIX="$windows_build/wine-prefix" WINEDEBUG=-all
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/run" \
  EMWUPDATE_SHORTCUT_DIR="$work/home/shortcuts"

started=$SECONDS
step() { printf '[%4ds] %s\n' $((SECONDS - started)) "$*"; }

# --- The release: many small files, a few large ones, random bytes ---------------------------
step "making $files files, $total_mib MiB"
client="$work/client"
perl -e '
  use strict; use warnings; use File::Path qw(make_path);
  my ($base, $files, $total) = @ARGV;
  srand(20240601);
  open(my $random, "<:raw", "/dev/urandom") or die $!;
  my $large = int($total * 0.4 / 4);
  my $small_budget = $total - 4 * $large;
  my $small = int($small_budget / ($files - 4));
  for my $i (0 .. $files - 1) {
    my $size = $i < 4 ? $large : $small;
    my $dir = sprintf("%s/data/%03d", $base, $i / 100);
    make_path($dir);
    open(my $out, ">:raw", sprintf("%s/file%05d.bin", $dir, $i)) or die $!;
    while ($size > 0) {
      my $n = $size < 1048576 ? $size : 1048576;
      read($random, my $block, $n) == $n or die "short read";
      print $out $block;
      $size -= $n;
    }
    close($out) or die $!;
  }' "$client" "$files" $((total_mib * 1024 * 1024))
mkdir -p "$work/updater"
echo "a stand-in updater file" > "$work/updater/EMWUpdate.exe"

depot="$work/depot"
# Each build is published for both programs' platforms (the same files).
publish() {
  local platform
  for platform in linux-x64 windows-x64; do
    "$depot_tool" publish --depot "$depot" --key "$key" --channel stable --package "$1" \
      --version "$2" --from "$3" --platform "$platform" >"$work/publish.log" 2>&1 ||
      { cat "$work/publish.log" >&2; exit 1; }
  done
}
step "publishing"
publish updater 0.3.1 "$work/updater"
publish client 1.0.0 "$client"

# --- nginx on a free port ----------------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root root;"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1; $user_line
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off; default_type application/octet-stream; sendfile on; tcp_nopush on;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $depot; location / { } }
}
EOF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/"

# --- The wine side: one wineserver, a prefix that exists ---------------------------------------
# The persistent server starts before anything else of wine: one that is already up refuses -p.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true  # this build folder's own prefix only
wineserver -w >/dev/null 2>&1 || true
wineserver -p
scripts/wine-run cmd /c exit 0 >/dev/null 2>&1 || true  # creates the prefix once
# The Windows form of a Linux path through wine's Z: drive, with forward slashes (Windows takes
# both): hyperfine -N splits its commands like a shell, and backslashes would be eaten as escapes.
win() { printf 'Z:%s' "$1"; }
wine_cmd="$PWD/scripts/wine-run $windows_program"

json_mean() { python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"; }
measure() {  # name, prepare command, command
  hyperfine -N --style none --runs "$runs" ${2:+--prepare "$2"} --export-json "$work/$1.json" \
    "$3" --output=null >/dev/null 2>"$work/$1.err" || { cat "$work/$1.err" >&2; exit 1; }
  json_mean "$work/$1.json"
}

if [ "$phases" = 1 ]; then
  step "phases of a fresh install ($runs runs each side)"
  "$build/bench/bench_wine_phases" --root "$work/linux-phases" --depot "$url" --runs "$runs" \
    >"$work/linux-phases.txt"
  scripts/wine-run "$windows_build/bench/bench_wine_phases.exe" --root "$(win "$work/wine-phases")" \
    --depot "$url" --runs "$runs" | tr -d '\r' >"$work/wine-phases.txt"
  echo "Load when measured: $(uptime)"
  echo "Phases of a fresh install: $files files, $total_mib MiB, medians of $runs runs"
  printf '  %-14s %9s %9s %11s %11s %7s\n' phase "Linux s" "wine s" "Linux ms/f" "wine ms/f" ratio
  paste -d' ' <(sed -n '2,11p' "$work/linux-phases.txt") <(sed -n '2,11p' "$work/wine-phases.txt") |
    sed 's/durable names/durable-names/g' |
    awk '{ r = ($2 > 0) ? sprintf("%.2f", $5 / $2) : "-";
           printf "  %-14s %9s %9s %11s %11s %7s\n", $1, $2, $5, $3, $6, r }'
  tail -n 1 "$work/wine-phases.txt"
  if [ "$relay" = 1 ]; then
    step "the same install under WINEDEBUG=+relay"
    WINEDEBUG=+timestamp,+pid,+relay scripts/wine-run "$windows_build/bench/bench_wine_phases.exe" \
      --root "$(win "$work/wine-phases")" --depot "$url" --runs 1 >/dev/null 2>"$work/relay.log"
    relay_pid=$(grep -m1 -o '^[0-9.]*:[0-9a-f]*:[0-9a-f]*:Call KERNEL32.IsProcessorFeaturePresent(e0000000)' \
      "$work/relay.log" | cut -d: -f2)
    python3 bench/wine_relay_summary.py --phases --files "$files" "$work/relay.log" "$relay_pid"
  fi
  [ "$figures" = 1 ] || exit 0
fi

step "start-up (--version)"
linux_start=$(measure linux-version "" "$linux_program --version")
wine_start=$(measure wine-version "" "$wine_cmd --version")

step "fresh installs from nginx ($runs runs each)"
linux_root="$work/linux-root"
wine_root="$work/wine-root"
linux_install=$(measure linux-install "rm -rf $linux_root" \
  "$linux_program --headless --no-shortcuts --root $linux_root --depot $url")
wine_install=$(measure wine-install "rm -rf $wine_root" \
  "$wine_cmd --headless --no-shortcuts --root $(win "$wine_root") --depot $url")
cmp -s "$client/data/000/file00000.bin" "$wine_root/game/data/000/file00000.bin" ||
  { echo "wine.sh: the Windows program did not install the release" >&2; exit 1; }

step "no-op checks"
linux_check=$(measure linux-check "" "$linux_program --check --root $linux_root --depot $url")
wine_check=$(measure wine-check "" "$wine_cmd --check --root $(win "$wine_root") --depot $url")

step "updates that change one file"
middle=$((files / 2))
changed=$(printf '%s/data/%03d/file%05d.bin' "$client" $((middle / 100)) "$middle")
head -c "$(stat -c %s "$changed")" /dev/urandom >"$changed"
publish client 1.0.1 "$client"
timed() { local t0; t0=$(date +%s.%N); "$@" >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; exit 1; }; python3 -c "import sys, time; print('%.3f' % (time.time() - float(sys.argv[1])))" "$t0"; }
linux_update=$(timed "$linux_program" --headless --root "$linux_root" --depot "$url")
wine_update=$(timed $wine_cmd --headless --root "$(win "$wine_root")" --depot "$url")
cmp -s "$changed" "$wine_root/game/${changed#"$client/"}" ||
  { echo "wine.sh: the Windows program did not update the file" >&2; exit 1; }

# --- Summary -------------------------------------------------------------------------------------
echo
echo "Load when measured: $(uptime)"
echo "Release: $files files, $total_mib MiB, http from nginx on 127.0.0.1; means of $runs runs"
printf '  %-34s %10s %10s %8s\n' "figure" "Linux s" "wine s" "ratio"
row() { printf '  %-34s %10s %10s %8s\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", b / a }')"; }
row "start-up (--version)" "$linux_start" "$wine_start"
row "fresh install" "$linux_install" "$wine_install"
row "no-op --check" "$linux_check" "$wine_check"
row "update of one file (one run)" "$linux_update" "$wine_update"
per_file() { awk -v t="$1" -v s="$2" -v n="$files" 'BEGIN { printf "%.2f ms", (t - s) * 1000 / n }'; }
printf '  %-34s %10s %10s\n' "install per file (minus start-up)" \
  "$(per_file "$linux_install" "$linux_start")" "$(per_file "$wine_install" "$wine_start")"

if [ "$calls" = 1 ]; then
  echo
  step "single calls under wine (bench/wine_calls.cpp)"
  x86_64-w64-mingw32-g++-posix -O2 -std=c++20 -municode -static bench/wine_calls.cpp -lwinhttp \
    -o "$work/wine_calls.exe"
  object=$(find "$depot/objects" -type f -size -200k | head -1)
  scripts/wine-run "$work/wine_calls.exe" "$(win "$work/calls")" "$url${object#"$depot/"}" 1000
fi
