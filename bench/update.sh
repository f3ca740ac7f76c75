#!/usr/bin/env bash
# An update that changes one file of a 5000-file, 1 GiB install, from a folder depot:
#   - the no-op `--check` of the up-to-date install (hyperfine, several runs, exit code 0);
#   - the update itself, once under GNU time -v: wall time, processor time and peak memory;
#   - what it downloaded: the plan line "download: X in N objects" must name exactly the one
#     changed object, with X equal to that object's compressed size ("csize" in the manifest);
#   - what it read of the install: files opened for reading under ROOT/game and the bytes read
#     from them, which is what the update hashed;
#   - how often it flushed data to the disk (fdatasync of files, fsync of folders).
#
# The files read are counted with strace (openat, read, sendfile) on a second update of the same
# shape (another medium file changed to new content of the same size), so that tracing does not
# slow the timed run. strace names the file behind every read, so the bytes hashed under game/
# are told apart from the depot object, the staging area and the libraries; /proc/PID/io
# read_bytes would count only reads that reach the disk (the install is in the page cache, so it
# would say 0 whatever was hashed), and its rchar lumps every file together.
#
# The changed file keeps its size: the check then compares more than sizes, which is the harder
# case for an updater that must not hash the whole install.
#
# Everything happens in a temporary folder under the build folder (about 3.2 GiB), removed at the
# end, with a temporary HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR. Exits 1 when a run fails or the
# download is not exactly the changed object.
#
# Environment: EMW_BUILD_DIR (default build), EMW_BUILD_JOBS (default 2).
# Options: --files N (default 5000), --total-mib N (default 1024), --runs N (hyperfine runs of the
# check, default 10), --keep (leave the temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${EMW_BUILD_DIR:-build}

files=5000
total_mib=1024
runs=10
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --total-mib) total_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "update.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$files" -lt 100 ] || [ "$total_mib" -lt 16 ]; then
  echo "update.sh: use at least 100 files and 16 MiB" >&2
  exit 2
fi

for tool in hyperfine strace perl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "update.sh: $tool is missing (scripts/setup --bench installs it)" >&2; exit 1; }
done
if ! log=$(cmake --build "$build" --target EMWUpdate emw-depot -j "${EMW_BUILD_JOBS:-2}" 2>&1); then
  echo "$log" >&2
  exit 1
fi
build=$(realpath "$build")
program="$build/EMWUpdate.exe"
depot_tool="$build/tools/emw-depot/emw-depot"

work=$(mktemp -d "$build/update-bench.XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

client="$work/client"
updater="$work/updater"
depot="$work/depot"
keys="$work/keys"
root="$work/root"
mkdir -p "$client" "$updater" "$work/home/.local/share" "$work/home/.config" \
  "$work/home/.cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_RUNTIME_DIR="$work/run" EMWUPDATE_SHORTCUT_DIR="$work/home/shortcuts"

started=$SECONDS
step() { printf '[%4ds] %s\n' $((SECONDS - started)) "$*"; }

# Runs a command with its output in $work/<name>.log; shows the log and fails when it fails.
run_logged() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    echo "update.sh: $name failed: $*" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
}

# --- 1. The build folder: a few large files, some medium ones, many small ones ----------------
# Sizes come from a fixed seed, contents from /dev/urandom (zlib cannot shrink them). 42% of the
# total goes to 4 large files, small files take 1 to 64 KiB each, and the medium files share the
# rest between half and one and a half times their mean.
total=$((total_mib * 1024 * 1024))
large_count=4
medium_count=60
small_count=$((files - large_count - medium_count))
RANDOM=20240601
list="$work/sizes.txt"
: >"$list"
sum=0
for i in 0 1 2 3; do
  percent=$((15 - 3 * i))
  size=$((total * percent / 100))
  echo "$size paks/pak$i.pak" >>"$list"
  sum=$((sum + size))
done
for ((i = 0; i < small_count; i++)); do
  size=$((1024 + ((RANDOM << 15 | RANDOM) % (63 * 1024))))
  printf '%d assets/%03d/asset%04d.dat\n' "$size" $((i / 100)) "$i" >>"$list"
  sum=$((sum + size))
done
medium_budget=$((total - sum))
if [ "$medium_budget" -lt $((medium_count * 1024 * 1024)) ]; then
  echo "update.sh: $total_mib MiB is too little for $files files" >&2
  exit 2
fi
medium_mean=$((medium_budget / medium_count))
for ((i = 0; i < medium_count; i++)); do
  if [ "$i" -eq $((medium_count - 1)) ]; then
    size=$medium_budget
  else
    size=$((medium_mean / 2 + medium_mean * i / (medium_count - 1)))
  fi
  printf '%d data/level%02d.bin\n' "$size" "$i" >>"$list"
  medium_budget=$((medium_budget - size))
done

# Writes "SIZE PATH" lines as files of random bytes under the folder given.
make_files() {
  perl -e '
    use strict; use warnings; use File::Path qw(make_path); use File::Basename qw(dirname);
    my $base = shift;
    open(my $random, "<:raw", "/dev/urandom") or die "/dev/urandom: $!";
    while (my $line = <STDIN>) {
      chomp $line;
      my ($size, $path) = split / /, $line, 2;
      make_path(dirname("$base/$path"));
      open(my $out, ">:raw", "$base/$path") or die "$base/$path: $!";
      while ($size > 0) {
        my $n = $size < 1048576 ? $size : 1048576;
        my $got = read($random, my $block, $n);
        die "short read from /dev/urandom" unless $got;
        print $out $block or die "$path: $!";
        $size -= $got;
      }
      close($out) or die "$path: $!";
    }' "$1"
}

step "making $files files, $total_mib MiB in $client"
make_files "$client" <"$list"
cp "$program" "$updater/EMWUpdate.exe"
made_files=$(find "$client" -type f | wc -l)
made_bytes=$(find "$client" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
# The file that changes: the middle medium file (a second one for the traced update).
changed="data/level$(printf '%02d' $((medium_count / 2))).bin"
changed2="data/level$(printf '%02d' $((medium_count / 2 + 1))).bin"
changed_size=$(stat -c %s "$client/$changed")

# --- 2. Keys and the first release -------------------------------------------------------------
version=$("$program" --version | cut -d' ' -f2)
step "publishing updater $version and client 1.0.0"
run_logged keygen "$depot_tool" keygen --out "$keys"
key="$keys/depot_ed25519.key"
pubkey=$(cat "$keys/depot_ed25519.pub")
publish() {
  run_logged "publish-$1-$2" "$depot_tool" publish --depot "$depot" --key "$key" \
    --channel stable --package "$1" --version "$2" --from "$3"
}
publish updater "$version" "$updater"
publish client 1.0.0 "$client"

# --- 3. Install ---------------------------------------------------------------------------------
step "installing into $root"
run_logged install "$program" --headless --no-shortcuts --root "$root" --depot "$depot" \
  --pubkey "$pubkey"
sync

# --- 4. The no-op check -------------------------------------------------------------------------
set +e
"$program" --check --root "$root" --depot "$depot" --pubkey "$pubkey" >"$work/check.log" 2>&1
check_rc=$?
set -e
if [ "$check_rc" -ne 0 ]; then
  echo "update.sh: --check of the fresh install exited $check_rc (expected 0)" >&2
  cat "$work/check.log" >&2
  exit 1
fi
step "timing the no-op check ($runs runs)"
check_command=$(printf '%q ' "$program" --check --root "$root" --depot "$depot" --pubkey "$pubkey")
hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json "$work/check.json" \
  --command-name "EMWUpdate --check (up to date)" "$check_command" --output=null
# hyperfine's JSON: the first "mean" and "stddev" belong to the one command.
json_number() { grep -o "\"$1\": *[0-9.e+-]*" "$work/check.json" | head -1 | sed 's/.*: *//'; }
check_mean=$(json_number mean)
check_stddev=$(json_number stddev)
check_min=$(json_number min)

# --- 5. Change one file, publish, update -------------------------------------------------------
# Prints format_bytes of the program for a byte count ("%llu B", else "%.1f KB/MB/GB/TB").
format_bytes() {
  awk -v n="$1" 'BEGIN {
    if (n < 1024) { printf "%d B", n; exit }
    split("KB MB GB TB", units, " "); u = 0
    while (n >= 1024 && u < 4) { n /= 1024; u++ }
    printf "%.1f %s", n, units[u] }'
}

# Changes FILE of the client folder to new content of the same size and publishes VERSION;
# sets object_sha, object_csize and object_path for the file's new object.
change_and_publish() {
  local file=$1 version=$2 manifest entry
  make_files "$client" <<<"$(stat -c %s "$client/$file") $file"
  publish client "$version" "$client"
  manifest=$(ls "$depot"/manifests/client/*/"$version".json)
  # The manifest is compact JSON with one object per file and no braces inside one.
  entry=$(grep -o "{[^{}]*\"path\":\"$file\"[^{}]*}" "$manifest")
  object_sha=""
  object_csize=""
  [[ $entry =~ \"sha256\":\"([0-9a-f]{64})\" ]] && object_sha=${BASH_REMATCH[1]}
  [[ $entry =~ \"csize\":([0-9]+) ]] && object_csize=${BASH_REMATCH[1]}
  if [ -z "$object_sha" ] || [ -z "$object_csize" ]; then
    echo "update.sh: $manifest lists no sha256 or csize for $file" >&2
    exit 1
  fi
  object_path=$(find "$depot/objects" -name "$object_sha" -type f)
  if [ -z "$object_path" ] || [ "$(stat -c %s "$object_path")" != "$object_csize" ]; then
    echo "update.sh: the object of $file is missing or not $object_csize bytes" >&2
    exit 1
  fi
}

# Checks the plan line "download: X in N objects" of an update log against one object of CSIZE
# bytes; prints "X in N objects" and returns 1 when it does not match.
check_download_line() {
  local log=$1 csize=$2 line expected
  line=$(grep -m1 '^  download: ' "$log" | sed 's/^  download: //')
  expected="$(format_bytes "$csize") in 1 objects"
  echo "$line"
  [ "$line" = "$expected" ]
}

step "changing $changed ($(format_bytes "$changed_size")), publishing client 1.0.1"
change_and_publish "$changed" 1.0.1
csize1=$object_csize

step "updating under GNU time"
set +e
/usr/bin/time -v -o "$work/time.txt" "$program" --headless --root "$root" --depot "$depot" \
  --pubkey "$pubkey" >"$work/update.log" 2>&1
update_rc=$?
set -e
cat "$work/update.log"
if [ "$update_rc" -ne 0 ]; then
  echo "update.sh: the update exited $update_rc" >&2
  exit 1
fi
cmp -s "$client/$changed" "$root/game/$changed" || {
  echo "update.sh: $changed was not updated" >&2
  exit 1
}
time_field() { grep -F "$1" "$work/time.txt" | sed 's/.*: //'; }
wall_text=$(time_field "Elapsed (wall clock) time")
update_wall=$(awk -v t="$wall_text" 'BEGIN { n = split(t, p, ":"); s = 0
  for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f", s }')
update_user=$(time_field "User time (seconds)")
update_sys=$(time_field "System time (seconds)")
update_rss_kib=$(time_field "Maximum resident set size (kbytes)")
ok=1
download_seen=$(check_download_line "$work/update.log" "$csize1") || ok=0

# --- The same kind of update again, traced: what it read --------------------------------------
step "changing $changed2, publishing client 1.0.2, updating under strace"
change_and_publish "$changed2" 1.0.2
csize2=$object_csize
mkdir "$work/trace"
set +e
strace -ff -y -s 0 \
  -e trace=openat,read,pread64,readv,preadv,preadv2,sendfile,copy_file_range,fsync,fdatasync \
  -o "$work/trace/t" "$program" --headless --root "$root" --depot "$depot" --pubkey "$pubkey" \
  >"$work/update2.log" 2>&1
traced_rc=$?
set -e
if [ "$traced_rc" -ne 0 ]; then
  echo "update.sh: the traced update exited $traced_rc" >&2
  cat "$work/update2.log" >&2
  exit 1
fi
download_seen2=$(check_download_line "$work/update2.log" "$csize2") || ok=0

# One trace file per thread (-ff), so no call is split over two lines. Prints, for the files
# under PREFIX: the number opened for reading and the bytes read (read calls, or sent by
# sendfile/copy_file_range from them) and the number of opens, then the paths opened. Paths
# under EXCLUDE (optional) do not count.
read_under() {
  cat "$work"/trace/t.* | awk -v prefix="$1" -v exclude="${2:-}" '
    function fd_path(text) {
      if (!match(text, /^[0-9]+<[^>]*>/)) return ""
      text = substr(text, RSTART, RLENGTH); sub(/^[0-9]+</, "", text); sub(/>$/, "", text)
      return text
    }
    function result() {
      if (!match($0, /\) += -?[0-9]+/)) return -1
      r = substr($0, RSTART, RLENGTH); sub(/^\) += /, "", r); return r + 0
    }
    function under(path) {
      if (exclude != "" && substr(path, 1, length(exclude)) == exclude) return 0
      return substr(path, 1, length(prefix)) == prefix
    }
    /^openat\(/ {
      if (!match($0, /= [0-9]+<[^>]*>$/)) next
      path = substr($0, RSTART, RLENGTH); sub(/^= [0-9]+</, "", path); sub(/>$/, "", path)
      if ($0 ~ /O_WRONLY|O_RDWR|O_DIRECTORY|O_PATH/ || !under(path)) next
      opens++
      if (!(path in opened)) { opened[path] = 1; count++; names = names "\n    " path }
      next
    }
    /^(read|pread64|readv|preadv|preadv2|copy_file_range)\(/ {
      text = $0; sub(/^[a-z0-9_]+\(/, "", text); path = fd_path(text)
      if (under(path) && (n = result()) > 0) bytes += n
      next
    }
    /^sendfile\(/ {
      text = $0; sub(/^sendfile\([0-9]+<[^>]*>, /, "", text); path = fd_path(text)
      if (under(path) && (n = result()) > 0) bytes += n
    }
    END { printf "%d %d %d%s\n", count, bytes, opens, names }'
}
game_read=$(read_under "$root/game/")
read -r game_files game_bytes game_opens <<<"$(head -1 <<<"$game_read")"
install_read=$(read_under "$root/" "$root/.emwupdate/")
read -r install_files install_bytes install_opens <<<"$(head -1 <<<"$install_read")"
objects_read=$(read_under "$depot/objects/")
read -r object_files object_bytes _ <<<"$(head -1 <<<"$objects_read")"
[ "$object_files" = 1 ] && [ "$object_bytes" = "$csize2" ] || ok=0

# --- 6. Summary -----------------------------------------------------------------------------
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
echo
echo "Load when measured: $(uptime)"
echo
echo "Update of 1 file in an install of $made_files client files, $(mib "$made_bytes")" \
  "(folder depot, files in the page cache)"
echo "  changed file: game/$changed, $changed_size bytes, same size, new random content"
printf '  %-44s %s\n' "figure" "value"
printf '  %-44s %s\n' "no-op --check, mean of $runs (hyperfine)" \
  "$(awk -v m="$check_mean" -v s="$check_stddev" -v n="$check_min" \
    'BEGIN { printf "%.3f s +- %.3f (min %.3f)", m, s, n }')"
printf '  %-44s %s\n' "update 1.0.0 -> 1.0.1, wall time" \
  "$update_wall s  ($(awk -v u="$update_wall" -v c="$check_mean" \
    'BEGIN { printf "%.1f", u / c }')x the no-op check)"
printf '  %-44s %s\n' "update processor time (user + system)" \
  "$update_user s + $update_sys s"
printf '  %-44s %s\n' "update peak memory (max RSS)" "$(mib $((update_rss_kib * 1024)))"
printf '  %-44s %s\n' "downloaded (plan line)" "$download_seen"
printf '  %-44s %s\n' "  expected: the changed object's csize" \
  "$csize1 bytes = $(format_bytes "$csize1") in 1 objects"
echo "  traced update 1.0.1 -> 1.0.2 (game/$changed2, same size; strace -ff, not timed):"
printf '  %-44s %s\n' "  downloaded (plan line)" \
  "$download_seen2 (csize $csize2 bytes)"
printf '  %-44s %s\n' "  depot objects read" "$object_files file(s), $object_bytes bytes"
printf '  %-44s %s\n' "  install files read under game/ (hashed)" \
  "$game_files file(s) in $game_opens opens, $game_bytes bytes ($(mib "$game_bytes"))"
tail -n +2 <<<"$game_read" | head -20
printf '  %-44s %s\n' "  install files read, all but .emwupdate/" \
  "$install_files file(s) in $install_opens opens, $install_bytes bytes"
# The flushes the update made: file data (fdatasync) and folders (fsync of a directory).
file_flushes=$(cat "$work"/trace/t.* | grep -c '^fdatasync(' || true)
folder_flushes=$(cat "$work"/trace/t.* | grep -c '^fsync(' || true)
printf '  %-44s %s\n' "  flushes to the disk" \
  "$file_flushes of files, $folder_flushes of folders"
if [ "$ok" != 1 ]; then
  echo "update.sh: the update did not download exactly the changed object" >&2
  exit 1
fi
