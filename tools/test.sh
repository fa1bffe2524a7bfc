#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# engine's tests once more under AddressSanitizer + UBSan, and each fuzz target
# for a few seconds. The normal build's CTest summary is printed last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${KR_FUZZ_SECONDS:-5}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON -DKR_GUI=OFF -DKR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs"

echo "== fuzz targets, ${fuzz_seconds}s each"
bash fuzz/run_all.sh build-fuzz "$fuzz_seconds"

echo "== engine tests under the sanitizers (unit and parser tests; the end-to-end mode scans run in the normal tree)"
ctest --test-dir build-asan -j"$jobs" --output-on-failure -E '^(RecoveryDiskTest|PartRecoveryScanTest|DeepRecoveryScanTest|UnformatImages|Images/UnformatFolderHeads|FormattedVolume)\.'


echo "== all tests"
ctest --test-dir build -j"$jobs" --output-on-failure
