#!/usr/bin/env bash
# Pictures of every wizard page, of the results page's list and search states
# and of the update download, in Chinese and in English, into
# docs/screenshots/: runs the end-to-end walk (tests/tavelin_gui/walk_wizard),
# `tst_results_page screenshots` and `tst_update screenshots` on a virtual X
# screen of 1280x1024.
#   tools/screenshots_wizard.sh [BUILD_DIR]   (a configured build tree; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shots=$root/docs/screenshots
cmake --build "$build" -j4 --target walk_wizard tst_results_page tst_update
mkdir -p "$shots"
cd "$build/tests/tavelin_gui"
shoot() {
  QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 KR_DISKS= KR_VOLUMES= KR_REMOVABLE= KR_SHOTS_DIR="$shots" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}
shoot ./walk_wizard
shoot ./tst_results_page screenshots
shoot ./tst_update screenshots
ls "$shots"/wizard_*.png "$shots"/results_*.png "$shots"/update_*.png
