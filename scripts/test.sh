#!/usr/bin/env bash
# The whole test suite: set-up, the default build with every unit and end-to-end test, then
# the libFuzzer build with a bounded run of every fuzz target. Exits non-zero on any failure.
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer: scripts/test-sanitizers.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/setup.sh" default fuzz
jobs=$(nproc)

status=0
echo "=== build: default"
cmake --build --preset default -j "$jobs"
echo "=== tests: default"
ctest --preset default -j "$jobs" --label-exclude fuzz || status=1
echo "=== build: fuzz"
cmake --build --preset fuzz -j "$jobs"
echo "=== fuzz targets (bounded runs)"
ctest --preset fuzz -j "$jobs" -L fuzz || status=1
exit $status
