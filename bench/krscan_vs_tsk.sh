#!/usr/bin/env bash
# krscan's undelete against The Sleuth Kit's tsk_recover on one FAT32 image:
# files copied in with mtools, about a third deleted with mdel; both tools
# recover the deleted files and each recovered file is checked against the
# originals' SHA-256. Prints files found byte-exact, seconds and peak memory.
#   bench/krscan_vs_tsk.sh [SIZE_MIB] [FILES]      (defaults 800 and 3000)
# Run from the source tree after a build (build/tools/krscan).
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/fixtures/fixture_lib.sh
size=${1:-800} count=${2:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
img=$work/fat32.img
mkfs.fat -C -F 32 -s 8 "$img" $((size * 1024)) >/dev/null
mkdir -p "$work/src"
for ((i = 1; i <= count; i++)); do
  seq_content "$i" $((20000 + (i * 7919) % 200000)) >"$work/src/F$i.BIN"
done
mmd -i "$img" ::/D
mcopy -i "$img" "$work"/src/* ::/D/
: >"$work/deleted.sha"
for ((i = 1; i <= count; i += 3)); do
  mdel -i "$img" "::/D/F$i.BIN"
  sha256sum <"$work/src/F$i.BIN" | cut -d' ' -f1 >>"$work/deleted.sha"
done
sort -u "$work/deleted.sha" -o "$work/deleted.sha"
echo "image ${size} MiB, $count files, $(wc -l <"$work/deleted.sha") deleted"

# exact DIR: how many of the deleted files DIR holds byte-exact.
exact() { find "$1" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u | comm -12 - "$work/deleted.sha" | wc -l; }
# measure NAME COMMAND...: seconds and peak memory of one run.
measure() {
  local name=$1
  shift
  # A tool that could not give every file back still has its figures.
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  # After a non-zero exit, time puts "Command exited with non-zero status N"
  # first: the figures are its last line.
  read -r secs kib < <(tail -n 1 "$work/time")
  echo "$name: $secs s, peak $((kib / 1024)) MiB"
}
cat "$img" >/dev/null   # both runs start with the image in the page cache
measure krscan build/tools/krscan 0 "$img" 1 --out "$work/kr"
echo "krscan: $(exact "$work/kr") byte-exact"
measure tsk_recover tsk_recover "$img" "$work/tsk"
echo "tsk_recover: $(exact "$work/tsk") byte-exact"
