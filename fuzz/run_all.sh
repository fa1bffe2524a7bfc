#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds each, seeded from
# fuzz/corpus/<target>/ when that folder exists. Exits non-zero on the first crash.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$work/$name"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  echo "fuzz $name"
  "$bin" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -print_final_stats=0 \
         -artifact_prefix="$work/" "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1 || {
    tail -50 "$work/$name.log"; echo "fuzz target $name failed"; exit 1; }
done
