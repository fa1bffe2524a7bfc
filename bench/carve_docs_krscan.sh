#!/usr/bin/env bash
# krscan's deep scan (mode 3) on a quick-formatted FAT32 volume that held real
# documents, archives, audio and video. Every file krscan writes is compared
# with the originals; per format it prints: files written to the volume,
# found (a recovered file starts with the original's first block),
# byte-exact, starting with the whole original (byte-exact ones included),
# and the kinds they came back as (the best match of each original).
#   bench/carve_docs_krscan.sh [VARIANTS | text]
# Without VARIANTS the volume is the one of tests/fixtures/carve_docs_fat32.sh.
# With "text" it is the one of tests/fixtures/carve_text_fat32.sh: 4 KiB
# clusters holding texts (UTF-8 beyond Latin-1, Chinese), HTML pages, doc,
# xls, ppt, TIFF, Photoshop and PostScript files.
# With VARIANTS > 0 a 64 MiB volume gets those files and VARIANTS more of each
# format that has an end in its data, of growing sizes: ZIPs (deflated,
# stored, with comments), office documents with an extra part, PDFs (plain
# and linearized), MP3s (with and without tags, several bit rates) and
# QuickTime/MP4/3GP/M4A files (zip, ghostscript and ffmpeg needed).
# Run from the source tree after a build (build/tools/krscan).
set -euo pipefail
cd "$(dirname "$0")/.."
variants=${1:-0}
samples=$PWD/tests/fixtures/samples
# KRSCAN names another build's krscan, to compare before and after.
krscan=${KRSCAN:-build/tools/krscan}
work=$(mktemp -d)
# KEEP=1 leaves the volume, the originals and what krscan wrote for a look.
if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
if [ "$variants" = text ]; then
  variants=0
  bash tests/fixtures/carve_text_fat32.sh "$work/fixture" >/dev/null
  img=$work/fixture/text.img
else
  bash tests/fixtures/carve_docs_fat32.sh "$work/fixture" >/dev/null
  img=$work/fixture/docs.img
fi
files=$work/fixture/files

ff="ffmpeg -hide_banner -loglevel error -y"
make_variants() {
  local i k d=$work/gen
  for ((i = 1; i <= variants; i++)); do
    rm -rf "$d" && mkdir -p "$d/z" "$d/o"
    seq 1 $((i * 997)) >"$d/z/numbers.txt"
    head -c $((i * 1531)) /dev/urandom >"$d/z/noise.bin"
    (cd "$d/z" && zip -q -X $([ $((i % 3)) -eq 0 ] && echo -0) "$files/v$i.zip" numbers.txt noise.bin)
    if [ $((i % 4)) -eq 0 ]; then echo "archive comment $i" | zip -q -z "$files/v$i.zip"; fi
    for k in docx xlsx pptx; do
      rm -rf "$d/o" && mkdir -p "$d/o/customXml"
      # The sample's members in their order, the extra part last.
      (cd "$d/o" && unzip -q "$samples/sample.$k" && head -c $((i * 2311)) /dev/urandom | base64 >customXml/pad.xml &&
        unzip -Z1 "$samples/sample.$k" | grep -v '/$' | tr '\n' '\0' |
        xargs -0 zip -q -X -nw "$files/v$i.$k" && zip -q -X "$files/v$i.$k" customXml/pad.xml)
    done
    { echo '%!PS'; echo '/Helvetica findfont 12 scalefont setfont';
      for ((k = 1; k <= i; k++)); do echo "72 720 moveto (Page $k of variant $i) show showpage"; done; } >"$d/v.ps"
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite $([ $((i % 2)) -eq 0 ] && echo -dFastWebView=true) \
      -sOutputFile="$files/v$i.pdf" "$d/v.ps" >/dev/null 2>&1
    local tags="-id3v2_version 3 -write_id3v1 1"
    [ $((i % 3)) -eq 1 ] && tags="-id3v2_version 0 -write_xing 0"
    [ $((i % 3)) -eq 2 ] && tags="-id3v2_version 4"
    $ff -f lavfi -i "sine=frequency=$((300 + 37 * i)):duration=0.$((i % 9 + 1))$i" -c:a libmp3lame \
      -b:a $((32 * (i % 4 + 1)))k $tags "$files/v$i.mp3"
    local video="-f lavfi -i testsrc=size=64x48:rate=5:duration=$((i % 5 + 1)).$i"
    $ff $video -c:v mpeg4 -q:v $((i % 20 + 2)) -f mov "$files/v$i.mov"
    $ff $video -c:v mpeg4 -q:v $((i % 20 + 2)) -f mp4 "$files/v$i.mp4"
    $ff ${video/64x48/128x96} -c:v h263 -f 3gp "$files/v$i.3gp"
    $ff -f lavfi -i "sine=frequency=$((500 + 11 * i)):duration=$((i % 4 + 1)).$i" -c:a aac -b:a 16k -f ipod \
      "$files/v$i.m4a"
  done
  img=$work/filled.img
  export MTOOLS_SKIP_CHECK=1
  truncate -s 64M "$img"
  mkfs.fat -F 32 -s 1 -i 12345678 "$img" >/dev/null
  for f in "$files"/*; do mcopy -i "$img" "$f" "::$(basename "$f")"; done
  mkfs.fat -F 32 -s 1 -i 87654321 "$img" >/dev/null
}
[ "$variants" -gt 0 ] && make_variants
echo "volume: $(ls "$files" | wc -l) files, $(du -sb "$files" | cut -f1) bytes, quick-formatted"

before=$(sha256sum <"$img")
# Exit 3 (files not copied or short) still leaves its figures to compare.
/usr/bin/time -f "%e %M" -o "$work/time" "$krscan" 3 "$img" 1 --out "$work/out" >"$work/krscan.log" 2>/dev/null || true
# After a non-zero exit, time puts its status line first: the figures are last.
read -r secs kib < <(tail -n 1 "$work/time")
[ "$(sha256sum <"$img")" = "$before" ] || { echo "the image changed" >&2; exit 1; }
mapfile -t recovered < <(find "$work/out" -type f | sort)
echo "krscan 3: ${#recovered[@]} files written out, $secs s, peak $((kib / 1024)) MiB"

# Recovered files by the hash of their whole data and of their first block.
declare -A by_whole by_head
for r in "${recovered[@]}"; do
  by_whole[$(sha256sum <"$r" | cut -c1-64)]=$r
  h=$(head -c 512 "$r" | sha256sum | cut -c1-64)
  by_head[$h]="${by_head[$h]:-} $r"
done

declare -A written found exact whole kinds
for f in "$files"/*; do
  format=${f##*.}
  size=$(stat -c %s "$f")
  best=0 kind=-
  if [ -n "${by_whole[$(sha256sum <"$f" | cut -c1-64)]:-}" ]; then
    best=3 kind=${by_whole[$(sha256sum <"$f" | cut -c1-64)]##*.}
  else
    for r in ${by_head[$(head -c 512 "$f" | sha256sum | cut -c1-64)]:-}; do
      level=1
      if [ "$(stat -c %s "$r")" -ge "$size" ] && cmp -s -n "$size" "$f" "$r"; then level=2; fi
      if [ "$level" -gt "$best" ]; then best=$level kind=${r##*.}; fi
    done
  fi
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
