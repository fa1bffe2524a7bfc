#!/usr/bin/env bash
# Runs the real program with the close walk's driver (program_close_walk.cpp)
# in one of its scenarios on a sparse disk with four photos near its start, on
# the X server that xvfb-run gives. The walk must finish all its rounds, the
# program must end with 0 only when the walk closes it, and the disk must stay
# unchanged. The program's lines show as it goes, so a walk ended by the
# test's timeout says where it was.
#   close_walk.sh PROGRAM [stop|burst]
#     stop:  a 16 GiB disk, photos of 320x240: scans long after the photos
#     burst: a 2 GiB disk, photos of 1 to 4 MiB: scans that end by themselves
set -euo pipefail
program=$(realpath "$1")
scenario=${2:-stop}
for tool in xdotool convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }

work=$(mktemp -d)
app=
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT
# Photo i goes to MiB 8*i; only the photos take room. Noise keeps a JPEG
# near its pixel count times 1.6 bytes.
case $scenario in
  stop)  # long enough that a scan still runs long after its first photos are found
    size=16G; sizes=(320x240 320x240 320x240 320x240) ;;
  burst) size=2G; sizes=(920x700 1280x1000 1600x1200 1850x1380) ;;
  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
disk=$work/disk.img
truncate -s "$size" "$disk"
for i in 1 2 3 4; do
  convert -seed "$i" -size "${sizes[$((i - 1))]}" xc: +noise Random -quality 90 "$work/photo$i.jpg"
  dd if="$work/photo$i.jpg" of="$disk" bs=1M seek=$((8 * i)) conv=notrunc status=none
done
# Written out before it is looked at: the file system may take blocks for
# the photos' extents only at writeback, which would read as a change.
sync "$disk"
# What a write would change: the bytes written, the blocks taken, the time.
state() { head -c 48M "$disk" | sha256sum; stat -c '%s %b %Y' "$disk"; }
before=$(state)

mkdir -m 0700 "$work/runtime" "$work/run"
export KR_DISKS="$disk" KR_VOLUMES="" KR_REMOVABLE="" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 KR_CLOSE_WALK=$scenario
status=0
(cd "$work/run" && exec "$program") >"$work/app.log" 2>&1 &
app=$!
tail -n +1 --pid="$app" -f "$work/app.log" | grep --line-buffered "close walk" || true
wait "$app" || status=$?
app=
grep -q "close walk: done" "$work/app.log" || { echo "the program ended before the walk did"; cat "$work/app.log"; exit 1; }
[ "$status" -eq 0 ] || { echo "exit code $status"; cat "$work/app.log"; exit 1; }
[ "$(state)" = "$before" ] || { echo "the disk changed"; exit 1; }
echo "every round kept the program and its results"
