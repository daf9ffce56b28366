#!/usr/bin/env bash
# Set-up and a build of the default preset; prints the folder of the built programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
"$here/setup.sh" default >&2
cmake --build --preset default -j "$(nproc)" >&2
echo "$top/build/default/bin"
