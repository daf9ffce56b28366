#!/usr/bin/env bash
# Every test of the suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/setup.sh" asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)" --label-exclude fuzz
