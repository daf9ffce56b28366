#!/usr/bin/env bash
# Builds the default preset and runs the benchmarks (all, or those whose names are given,
# e.g. ./scripts/bench.sh nv_registry_bench). Benchmarks that need a machine root make their
# own; run as root. Extra Google Benchmark flags go in BENCH_FLAGS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$("$here/build.sh")
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(cd "$bin" && ls -1 | grep -E '_bench$' | sort)
fi
for name in "${names[@]}"; do
  echo "=== $name"
  "$bin/$name" ${BENCH_FLAGS:-}
done
