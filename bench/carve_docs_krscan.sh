#!/usr/bin/env bash
# krscan's deep scan (mode 3) on a quick-formatted FAT32 volume that held real
# documents, archives, audio and video (tests/fixtures/carve_docs_fat32.sh).
# Every file krscan writes is compared with the originals; per format it
# prints: files written to the volume, found (a recovered file starts with
# the original's first block), byte-exact, starting with the whole original
# (byte-exact ones included), and the kinds they came back as.
#   bench/carve_docs_krscan.sh
# Run from the source tree after a build (build/tools/krscan).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash tests/fixtures/carve_docs_fat32.sh "$work/fixture" >/dev/null
img=$work/fixture/docs.img
before=$(sha256sum <"$img")
/usr/bin/time -f "%e %M" -o "$work/time" build/tools/krscan 3 "$img" 1 --out "$work/out" >"$work/krscan.log" 2>/dev/null
read -r secs kib <"$work/time"
[ "$(sha256sum <"$img")" = "$before" ] || { echo "the image changed" >&2; exit 1; }
mapfile -t recovered < <(find "$work/out" -type f | sort)
echo "krscan 3: ${#recovered[@]} files written out, $secs s, peak $((kib / 1024)) MiB"

declare -A written found exact whole kinds
for f in "$work"/fixture/files/*; do
  format=${f##*.}
  size=$(stat -c %s "$f")
  head=$((size < 512 ? size : 512))
  best=0 kind=-
  for r in "${recovered[@]}"; do
    level=0
    if cmp -s "$f" "$r"; then
      level=3
    elif [ "$(stat -c %s "$r")" -ge "$size" ] && cmp -s -n "$size" "$f" "$r"; then
      level=2
    elif cmp -s -n "$head" "$f" "$r"; then
      level=1
    fi
    if [ "$level" -gt "$best" ]; then best=$level kind=${r##*.}; fi
  done
  written[$format]=$((${written[$format]:-0} + 1))
  found[$format]=$((${found[$format]:-0} + (best >= 1)))
  whole[$format]=$((${whole[$format]:-0} + (best >= 2)))
  exact[$format]=$((${exact[$format]:-0} + (best == 3)))
  case " ${kinds[$format]:-} " in *" $kind "*) ;; *) kinds[$format]="${kinds[$format]:-} $kind" ;; esac
done

printf '%-7s %8s %6s %11s %21s  %s\n' format written found byte-exact starts-with-original "came back as"
for format in $(printf '%s\n' "${!written[@]}" | sort); do
  printf '%-7s %8d %6d %11d %21d  %s\n' "$format" "${written[$format]}" "${found[$format]}" "${exact[$format]}" \
    "${whole[$format]}" "${kinds[$format]# }"
done
