#!/bin/sh
# Builds the artwork generator and draws every picture and text resource into
# tavelin_gui/resources/ (committed). Needs fonts-wqy-microhei for Chinese.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KR_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_BENCH=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
fi
cmake --build "$build" --target skingen -j4
out=$root/tavelin_gui/resources
# Old pictures go first, so a renamed file does not linger in the bundle.
rm -rf "$out/images"
QT_QPA_PLATFORM=offscreen "$build/tools/skingen/skingen" "$out"
