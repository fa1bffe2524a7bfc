#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and makes fixtures with.
# Idempotent: quiet and quick when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qttools5-dev-tools qttools5-dev libssl-dev
  libqt5x11extras5-dev  # the X server's time, which the wizard judges late input by
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-locale-dev libboost-date-time-dev
  ntfs-3g-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  dosfstools mtools ntfs-3g exfatprogs fdisk gdisk
  sleuthkit  # fls, run by bench/ntfs_deleted_scan_bench only
  valgrind  # the GUI's exit walk runs the program under it
  # The GUI at run time: a CJK font, picture plugins, the file manager opener.
  fonts-wqy-microhei fonts-dejavu-core qt5-image-formats-plugins xdg-utils
  # The GUI's end-to-end walks and screenshots: a real X server and a driver.
  xvfb xauth xdotool x11-utils imagemagick python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
