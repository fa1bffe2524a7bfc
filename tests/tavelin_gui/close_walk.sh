#!/usr/bin/env bash
# Runs the real program with the close walk's driver (program_close_walk.cpp)
# on a sparse disk with four photos near its start, on the X server that
# xvfb-run gives. The walk must finish all its rounds, the program must end
# with 0 only when the walk closes it, and the disk must stay unchanged.
#   close_walk.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
for tool in xdotool convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Large enough that a scan still runs long after its first photos are found,
# even with the holes read from memory; only the photos take room.
disk=$work/disk.img
truncate -s 16G "$disk"
for i in 1 2 3 4; do
  convert -seed "$i" -size 320x240 plasma:red-yellow -quality 90 "$work/photo$i.jpg"
  dd if="$work/photo$i.jpg" of="$disk" bs=1M seek="$i" conv=notrunc status=none
done
# What a write would change: the bytes written, the blocks taken, the time.
state() { head -c 8M "$disk" | sha256sum; stat -c '%s %b %Y' "$disk"; }
before=$(state)

mkdir -m 0700 "$work/runtime" "$work/run"
export KR_DISKS="$disk" KR_VOLUMES="" KR_REMOVABLE="" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
status=0
(cd "$work/run" && exec "$program") >"$work/app.log" 2>&1 || status=$?
grep "close walk" "$work/app.log" || true
grep -q "close walk: done" "$work/app.log" || { echo "the program ended before the walk did"; cat "$work/app.log"; exit 1; }
[ "$status" -eq 0 ] || { echo "exit code $status"; cat "$work/app.log"; exit 1; }
[ "$(state)" = "$before" ] || { echo "the disk changed"; exit 1; }
echo "every round kept the program and its results"
