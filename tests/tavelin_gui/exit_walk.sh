#!/usr/bin/env bash
# Runs the real program, walked through an NTFS undelete and closed (see
# program_exit_walk.cpp), under valgrind: the exit must not touch freed or
# invalid memory, must end with 0, and the image must stay unchanged.
#   exit_walk.sh PROGRAM NTFS_IMAGES_TOOL
set -euo pipefail
program=$(realpath "$1")
images=$(realpath "$2")
command -v valgrind >/dev/null || { echo "SKIP: valgrind is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$images" "$work/ntfs.img" "$work/recycled.img"
digest=$(sha256sum <"$work/ntfs.img")
mkdir -m 0700 "$work/runtime" "$work/run"
export KR_DISKS="$work/ntfs.img" KR_VOLUMES="" KR_REMOVABLE="" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
status=0
(cd "$work/run" && exec valgrind -q --error-exitcode=99 --leak-check=no --log-file="$work/valgrind.log" \
   "$program") >"$work/app.log" 2>&1 || status=$?
cat "$work/app.log"
if [ -s "$work/valgrind.log" ]; then head -n 60 "$work/valgrind.log"; fi
grep -q "closing the mode page" "$work/app.log" || { echo "the walk did not reach the mode page's close"; exit 1; }
[ "$status" -eq 0 ] || { echo "exit code $status (99: valgrind found errors)"; exit 1; }
[ "$(sha256sum <"$work/ntfs.img")" = "$digest" ] || { echo "the image changed"; exit 1; }
echo "clean exit under valgrind"
