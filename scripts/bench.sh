#!/usr/bin/env bash
# The benchmark suite: builds in release mode, makes its own lab databases,
# starts gravixsrv, runs every benchmark with bounded loops and prints one
# table. The figures also go to build/bench-results/bench-<time>.json and
# build/bench-results/latest.json; the previous latest.json is shown beside
# the new figures.
#   GRAVIX_BENCH_BUILD    release build folder (default build-release)
#   GRAVIX_BENCH_RESULTS  folder for the JSON files (default build/bench-results)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${GRAVIX_BENCH_BUILD:-build-release}
results=${GRAVIX_BENCH_RESULTS:-build/bench-results}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DGRAVIX_BUILD_TESTS=OFF -DGRAVIX_BUILD_CONFIG=OFF -DGRAVIX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target gravixsrv gravix-labdb gravix-bench gravix-bench-cipher

mkdir -p "$results"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
json="$results/bench-$stamp.json"
previous=()
if [ -f "$results/latest.json" ]; then
  previous=(--previous "$results/latest.json")
fi
"$build/bin/gravix-bench" --bin "$build/bin" --json "$json" "${previous[@]}" "$@"
cp "$json" "$results/latest.json"
