#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs every test.
#   build/       the normal build (RelWithDebInfo), every test
#   build-asan/  AddressSanitizer + UBSan, unit and end-to-end tests
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

echo "== normal build =="
run_build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UBSan build =="
run_build build-asan -DGRAVIX_SANITIZE=address,undefined -DGRAVIX_BUILD_BENCH=OFF -DGRAVIX_BUILD_CONFIG=OFF
ctest --test-dir build-asan --output-on-failure -j "$jobs"
