#!/usr/bin/env bash
# Pictures of the results page (list and search states, Chinese and English)
# into docs/screenshots/results_*.png, drawn on a virtual X screen.
#   docs/screenshots/results_shots.sh [BUILD_DIR]   (a configured build tree; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shots=$root/docs/screenshots
cmake --build "$build" -j4 --target tst_results_page
cd "$build/tests/tavelin_gui"
QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 KR_DISKS= KR_VOLUMES= KR_REMOVABLE= KR_SHOTS_DIR="$shots" \
  xvfb-run -a -s "-screen 0 1280x1024x24" ./tst_results_page screenshots
ls "$shots"/results_*.png
