#!/usr/bin/env bash
# Runs one libFuzzer binary for a bounded time on a scratch copy of its seed corpus.
# usage: run-fuzzer.sh BINARY WORKDIR SEEDDIR [libFuzzer options...]
set -euo pipefail
bin=$1 work=$2 seeds=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
cp -r "$seeds"/. "$work"/ 2>/dev/null || true
exec "$bin" "$@" "$work"
