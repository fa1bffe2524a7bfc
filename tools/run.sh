#!/usr/bin/env bash
# Installs what is missing, builds, makes a small demo disk (FAT32, FAT16 and
# NTFS partitions with deleted files, made by the test fixture scripts) and
# runs krscan's undelete on its FAT32 and NTFS partitions. The recovered files
# land in build/demo/recovered.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
build/tests/krtest_ntfs_images "$demo/ntfs-deleted.img" "$demo/ntfs-recycled.img"
bash tests/fixtures/recovery_disk.sh "$demo/disk" "$demo/ntfs-deleted.img" "$demo/ntfs-recycled.img"
for part in 1 3; do
  echo "== krscan 0 $demo/disk/disk.img $part --out $demo/recovered/$part"
  build/tools/krscan 0 "$demo/disk/disk.img" "$part" --out "$demo/recovered/$part"
done
find "$demo/recovered" -type f
