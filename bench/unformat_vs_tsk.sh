#!/usr/bin/env bash
# krscan's formatted-partition mode against The Sleuth Kit's tsk_recover -e on
# the three volumes of tests/fixtures/unformat_images.sh: a FAT32 volume
# formatted again as FAT32, an NTFS volume quick-formatted as NTFS and a FAT32
# volume quick-formatted as NTFS, each filled before with the same 13 files.
# Prints per image the files each tool gives back byte-exact (checked by
# SHA-256 against the originals) out of the files written, and krscan's time.
#   bench/unformat_vs_tsk.sh
# Run from the source tree after a build (build/tools/krscan and
# build/tests/krtest_ntfs_fill).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
NTFS_FILL=$PWD/build/tests/krtest_ntfs_fill bash tests/fixtures/unformat_images.sh "$work/fx" >/dev/null

# exact DIR MANIFEST: how many of the manifest's files DIR holds byte-exact.
exact() {
  cut -d'|' -f3 "$2" | sort -u >"$work/want"
  find "$1" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u | comm -12 - "$work/want" | wc -l
}

printf '%-14s %8s %12s %12s %9s\n' image written krscan tsk_recover krscan_s
for name in fat32 ntfs fat2ntfs; do
  img=$work/fx/$name.img
  written=$(wc -l <"$img.manifest")
  start=$(date +%s.%N)
  build/tools/krscan 1 "$img" 1 --out "$work/kr-$name" >/dev/null 2>&1 || true
  secs=$(echo "$(date +%s.%N) - $start" | bc)
  mkdir -p "$work/kr-$name" "$work/tsk-$name"
  tsk_recover -e "$img" "$work/tsk-$name" >/dev/null 2>&1 || true
  printf '%-14s %8d %12s %12s %9.2f\n' "$name" "$written" "$(exact "$work/kr-$name" "$img.manifest")/$written" \
    "$(exact "$work/tsk-$name" "$img.manifest")/$written" "$secs"
done
