#!/usr/bin/env bash
# SHA-256 throughput of the program's hasher next to OpenSSL and sha256sum, on the same data in
# the same run: a 1 GiB buffer in memory (ours against `openssl speed -evp sha256` over 64 KiB
# blocks) and a 1 GiB file in the page cache (sha256_file_hex against `openssl dgst -sha256` and
# `sha256sum`). Prints MiB/s for each and our ratio to OpenSSL (the target is at least 90 %).
# Rates are per second of processor time, so that other work on a shared machine does not skew
# the comparison; wall times are printed beside them.
#
# Environment: EMW_BUILD_DIR (default build), MIB (default 1024), ROUNDS (best of, default 3),
# BENCH_DIR (scratch folder, default a new one under /tmp; removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}
for tool in openssl sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sha256.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
mib=${MIB:-1024}
rounds=${ROUNDS:-3}

cmake --build "$build" --target bench_sha256 >/dev/null
work=${BENCH_DIR:-$(mktemp -d /tmp/emw-bench-sha256-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
data="$work/data.bin"

echo "Making $mib MiB of random data in $data ..."
head -c $((mib * 1048576)) /dev/urandom >"$data"
cat "$data" >/dev/null  # into the page cache

# Runs a command $rounds times under GNU time; prints "<wall s> <cpu s>" of the run with the
# least processor time (user + system). Its output goes to $work/out.
best_time() {
  local best_cpu="" best_wall="" wall cpu
  for ((i = 0; i < rounds; i++)); do
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$work/out"
    read -r wall cpu < <(awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time")
    if [ -z "$best_cpu" ] || awk -v t="$cpu" -v b="$best_cpu" 'BEGIN { exit !(t < b) }'; then
      best_cpu=$cpu
      best_wall=$wall
    fi
  done
  echo "$best_wall $best_cpu"
}

ours=$("$build/bench/bench_sha256" --buffer-mib "$mib" --portable-mib 256 --file "$data" \
       --rounds "$rounds")
echo "$ours"
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' <<<"$ours"; }

# OpenSSL over 64 KiB blocks in memory (it counts processor time); its machine-readable line
# gives bytes per second.
openssl_buffer=$(openssl speed -mr -evp sha256 -bytes 65536 -seconds 3 2>/dev/null |
                 awk -F: '/^\+F:/ { printf "%.1f", $4 / 1048576 }')

read -r openssl_wall openssl_cpu < <(best_time openssl dgst -sha256 "$data")
openssl_digest=$(awk '{ print $NF }' "$work/out")
read -r sum_wall sum_cpu < <(best_time sha256sum "$data")
sum_digest=$(awk '{ print $1 }' "$work/out")

ours_digest=$(field file 10)
if [ "$ours_digest" != "$openssl_digest" ] || [ "$ours_digest" != "$sum_digest" ]; then
  echo "digests differ: ours $ours_digest, openssl $openssl_digest, sha256sum $sum_digest" >&2
  exit 1
fi

rate() { awk -v m="$1" -v t="$2" 'BEGIN { printf "%.1f", m / t }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f %%", 100 * a / b }'; }
ours_buffer=$(field buffer 8)
ours_portable=$(field buffer-portable 8)
ours_file=$(field file 8)
openssl_file=$(rate "$mib" "$openssl_cpu")
sum_file=$(rate "$mib" "$sum_cpu")
row() { printf '%-34s %12s %12s %10s\n' "$@"; }

printf '\nSHA-256, %s MiB, best of %s, %s, load average %s\n' "$mib" "$rounds" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(cut -d' ' -f1 /proc/loadavg)"
row "" "MiB/s (cpu)" "vs OpenSSL" "wall (s)"
row "buffer: ours" "$ours_buffer" "$(percent "$ours_buffer" "$openssl_buffer")" "$(field buffer 5)"
row "buffer: ours, portable code" "$ours_portable" "$(percent "$ours_portable" "$openssl_buffer")" \
  "$(field buffer-portable 5)"
row "buffer: openssl speed (64 KiB)" "$openssl_buffer" "100 %" "-"
row "file: ours (sha256_file_hex)" "$ours_file" "$(percent "$ours_file" "$openssl_file")" "$(field file 5)"
row "file: openssl dgst -sha256" "$openssl_file" "100 %" "$openssl_wall"
row "file: sha256sum" "$sum_file" "$(percent "$sum_file" "$openssl_file")" "$sum_wall"
echo "digest $ours_digest (all three agree)"
echo "MiB/s are per second of processor time (user + system); wall times depend on the machine's load."
