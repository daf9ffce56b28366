#!/usr/bin/env bash
# The whole test suite: set-up, then the default build's tests, the sanitizer build's tests
# and a bounded run of every fuzz target. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/setup.sh" default asan fuzz
jobs=$(nproc)

status=0
for preset in default asan fuzz; do
  echo "=== build: $preset"
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in default asan; do
  echo "=== tests: $preset"
  ctest --preset "$preset" -j "$jobs" --label-exclude fuzz || status=1
done
echo "=== fuzz targets (bounded runs)"
ctest --preset fuzz -j "$jobs" -L fuzz || status=1
exit $status
