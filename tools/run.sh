#!/usr/bin/env bash
# Installs what is missing, builds, makes a small demo disk (FAT32, FAT16 and
# NTFS partitions with deleted files, made by the test fixture scripts) and
# opens the GUI on it: the disk map lists only the demo disk (KR_DISKS) and
# letters its four partitions C: to F: (KR_VOLUMES), so no disk of the machine
# is touched. The program runs in build/demo/gui, where its logs land.
# Without a display it says so and runs krscan's undelete on the FAT32 and
# NTFS partitions instead; the recovered files land in build/demo/recovered.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
build/tests/krtest_ntfs_images "$demo/ntfs-deleted.img" "$demo/ntfs-recycled.img"
bash tests/fixtures/recovery_disk.sh "$demo/disk" "$demo/ntfs-deleted.img" "$demo/ntfs-recycled.img"

if [ -n "${DISPLAY:-}" ]; then
  # Partitions of the demo disk (bytes): FAT32 at 1 MiB, FAT16 at 41 MiB,
  # NTFS at 57 MiB and at 89 MiB.
  mib=1048576
  export KR_DISKS="$root/$demo/disk/disk.img"
  export KR_VOLUMES="C=0@$((1 * mib))+$((40 * mib)):D=0@$((41 * mib))+$((16 * mib)):E=0@$((57 * mib))+$((32 * mib)):F=0@$((89 * mib))+$((32 * mib))"
  export KR_REMOVABLE=""
  mkdir -p "$demo/gui"
  cd "$demo/gui"
  echo "== tavelin_gui on $KR_DISKS (logs in $demo/gui)"
  exec "$root/build/tavelin_gui/tavelin_gui"
fi

echo "No display (DISPLAY is empty): running the krscan demo instead of the GUI."
for part in 1 3; do
  echo "== krscan 0 $demo/disk/disk.img $part --out $demo/recovered/$part"
  # 3: some files came back short or not at all; krscan has said which.
  build/tools/krscan 0 "$demo/disk/disk.img" "$part" --out "$demo/recovered/$part" || [ $? -eq 3 ]
done
find "$demo/recovered" -type f
