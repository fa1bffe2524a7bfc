#!/usr/bin/env bash
# Screenshots of the first window, in Chinese and in English, made by running
# the program under Xvfb (tests/tavelin_gui/xvfb_start.sh) with a
# datarecovery.dat in its working folder:
#   docs/screenshots/first_window_zh.png and first_window_en.png
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target tavelin_gui -j4 >/dev/null
mkdir -p docs/screenshots
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
for lang in zh:0 en:1; do
  printf 'language=%s\n' "${lang#*:}" >"$settings/${lang%%:*}.dat"
  bash tests/tavelin_gui/xvfb_start.sh build/tavelin_gui/tavelin_gui \
    "docs/screenshots/first_window_${lang%%:*}.png" "$settings/${lang%%:*}.dat"
done
ls -l docs/screenshots
