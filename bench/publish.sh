#!/usr/bin/env bash
# Publishing a 1 GiB build folder of 2000 files of mixed sizes and contents with emw-depot,
# next to `tar c FOLDER | gzip -6 > /dev/null` on the same data in the same run: wall time and
# peak memory (GNU time -v) of each, then a second publish of the unchanged folder.
#
# Environment: EMW_BUILD_DIR (default build), MIB (default 1024), FILES (default 2000),
# BENCH_DIR (scratch folder, default a new one under /tmp; removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
for tool in /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "publish.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
mib=${MIB:-1024}
files=${FILES:-2000}

if ! cmake --build "$build" --target emw-depot bench_publish >/dev/null; then
  echo "publish.sh: bench_publish needs Google Benchmark: run scripts/setup --bench, then" \
    "cmake $build" >&2
  exit 1
fi
tool="$build/tools/emw-depot/emw-depot"
work=${BENCH_DIR:-$(mktemp -d /tmp/emw-bench-publish-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

echo "Making $files files, $mib MiB in $work/folder ..."
"$build/bench/bench_publish" --make-data "$work/folder" --total-mib "$mib" --files "$files"
"$tool" keygen --out "$work/keys" >/dev/null
sync

# Runs a command under GNU time; prints "<wall seconds> <peak RSS KiB> <CPU seconds>".
measure() {
  local log="$work/time.log"
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; return 1; }
  local wall rss cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  cpu=$(awk -F': ' '/User time|System time/ {sum += $2} END {print sum}' "$log")
  echo "$wall $rss $cpu"
}

publish_args=(publish --depot "$work/depot" --key "$work/keys/depot_ed25519.key" --channel stable
              --package client --from "$work/folder" --version)

load=$(cut -d' ' -f1-3 /proc/loadavg)

# Read the folder once so that neither side pays for the first read from disk.
tar c -C "$work" folder >/dev/null

read -r gz_wall gz_rss gz_cpu < <(measure sh -c "tar c -C '$work' folder | gzip -6 > /dev/null")
read -r pub_wall pub_rss pub_cpu < <(measure "$tool" "${publish_args[@]}" 1.0)
read -r re_wall re_rss re_cpu < <(measure "$tool" "${publish_args[@]}" 1.1)
depot_mib=$(du -sm "$work/depot" | cut -f1)
"$tool" verify --depot "$work/depot" --channel stable --pubkey "$work/keys/depot_ed25519.pub" |
  tail -n 1

printf '\n%-40s %10s %10s %14s\n' "command ($files files, $mib MiB, $(nproc) cores)" "wall (s)" \
  "CPU (s)" "peak RSS (MiB)"
row() {
  awk -v n="$1" -v w="$2" -v r="$3" -v c="$4" \
    'BEGIN { printf "%-40s %10.2f %10.2f %14.1f\n", n, w, c, r / 1024 }'
}
row "tar c | gzip -6 > /dev/null" "$gz_wall" "$gz_rss" "$gz_cpu"
row "emw-depot publish (new depot)" "$pub_wall" "$pub_rss" "$pub_cpu"
row "emw-depot publish (unchanged folder)" "$re_wall" "$re_rss" "$re_cpu"
echo "depot size: $depot_mib MiB; load average before the run: $load"
