#!/usr/bin/env bash
# krscan's deep scan (mode 3, whole disk) of a 64 MiB image holding one 4 MiB
# TIFF, timed for a hostile file and for a sane one of the same size:
#   hostile  1057 directories (sub-IFDs two deep), each naming strip and tile
#            arrays of 2^20 entries that all point at one 4 MiB array
#   sane     one directory, one 4 MiB strip
# The image must be unchanged afterwards.
#   bench/carve_tif_hostile_krscan.sh
# Run from the source tree after a build (build/tools/krscan); KRSCAN names
# another build's krscan, to compare before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/fixtures/fixture_lib.sh
krscan=${KRSCAN:-build/tools/krscan}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# entry TAG TYPE COUNT VALUE: one 12-byte directory entry, little-endian.
entry() { printf "$(le 2 "$1")$(le 2 "$2")$(le 4 "$3")$(le 4 "$4")"; }
# directory SUBIFDS: strip and tile offsets and lengths as arrays of 2^20
# LONGs at 0, and a sub-IFD table at SUBIFDS (none when 0).
directory() {
  printf "$(le 2 $(($1 ? 5 : 4)))"
  for tag in 273 279 324 325; do entry "$tag" 4 1048576 0; done
  [ "$1" = 0 ] || entry 330 4 32 "$1"
  printf "$(le 4 0)"
}
# The directory at 8 names 32 sub-IFDs (table at 74), each naming 32 more:
# level-1 directory i at 202 + 1922 i, its table 66 bytes on, its 32
# directories (54 bytes each) after that.
size=$((4 << 20))
{
  printf 'II*\x00'; printf "$(le 4 8)"
  directory 74
  for ((i = 0; i < 32; i++)); do printf "$(le 4 $((202 + 1922 * i)))"; done
  for ((i = 0; i < 32; i++)); do
    base=$((202 + 1922 * i))
    directory $((base + 66))
    for ((j = 0; j < 32; j++)); do printf "$(le 4 $((base + 194 + 54 * j)))"; done
    for ((j = 0; j < 32; j++)); do directory 0; done
  done
} >"$work/hostile.tif"
{
  printf 'II*\x00'; printf "$(le 4 8)"; printf "$(le 2 4)"
  entry 256 3 1 1024; entry 257 3 1 1365; entry 273 4 1 62; entry 279 4 1 $((size - 62))
  printf "$(le 4 0)"
} >"$work/sane.tif"
for kind in sane hostile; do
  truncate -s "$size" "$work/$kind.tif"
  img=$work/$kind.img
  truncate -s 64M "$img"
  dd if="$work/$kind.tif" of="$img" bs=1M seek=1 conv=notrunc status=none
  before=$(sha256sum <"$img")
  /usr/bin/time -f "%e" -o "$work/time" "$krscan" 3 "$img" --out "$work/out-$kind" >/dev/null 2>&1 || true
  [ "$(sha256sum <"$img")" = "$before" ] || { echo "the image changed" >&2; exit 1; }
  echo "$kind TIFF: $(cat "$work/time") s, $(find "$work/out-$kind" -type f 2>/dev/null | wc -l) files written out"
done
