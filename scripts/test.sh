#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs every test.
#   build/       the normal build, which is also the packages' build: a
#                Release build with Debian's hardening flags
#                (scripts/package.sh) that builds the tests and benchmarks
#                too, so that the packages and the tests run the same
#                compiled code and nothing is compiled twice; every test but
#                those labelled systemd or package, then the check of the
#                packages' contents (package) and the systemd tests: the
#                packages installed and run under a real systemd booted in
#                private namespaces
#   build-asan/  AddressSanitizer + UBSan, unit and end-to-end tests
#   build-tsan/  ThreadSanitizer: the server's and the client's tests (ctest -L
#                e2e) and the platform's unit tests, among them the TCP
#                component's threading tests
#   build-clang/ clang, every library and program, nothing run: its thread-safety analysis
#                (-Werror=thread-safety) checks the lock annotations; a
#                sample of broken locking must be refused
#   build-fuzz/  clang + libFuzzer: every fuzz target for a short run
#                (GRAVIX_FUZZ_SECONDS each, default 20; 0 skips the runs)
# Every build here treats compiler warnings as errors
# (CMAKE_COMPILE_WARNING_AS_ERROR); a user's own build does not. Each stage's
# time is printed at the end. Before any build, every tracked C and C++ file
# must already have the layout .clang-format gives it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== layout of the C and C++ files =="
# Cheap, so it runs first: a file that .clang-format would change fails the run.
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Where ccache is installed every build goes through it, as the packages'
# build does: a second run on the same machine compiles only what changed.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
}

stage_times=()
stage_started=$SECONDS
# Ends the stage that is running: records its time under `name`.
end_stage() {
  stage_times+=("$(printf '%-34s %5d s' "$1" $((SECONDS - stage_started)))")
  stage_started=$SECONDS
}
trap 'printf "%s\n" "== stage times ==" "${stage_times[@]}"' EXIT

echo "== normal build and Debian packages =="
GRAVIX_DEB_DIR=build bash scripts/package.sh -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DGRAVIX_BUILD_TESTS=ON -DGRAVIX_BUILD_BENCH=ON
end_stage "normal build and packages"
ctest --test-dir build --output-on-failure -j "$jobs" -LE 'systemd|package'
end_stage "normal tests"

echo "== clang build: thread-safety analysis =="
# Unoptimised and without debug information: only the compiler's verdict
# counts here. The libraries and programs hold every lock annotation and
# every use of them; the tests and benchmarks hold none, so they are left out.
run_build build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DGRAVIX_BUILD_TESTS=OFF -DGRAVIX_BUILD_BENCH=OFF
# The sample breaks three rules; each must be an error, or the analysis is
# not looking at the annotations.
refused=$(clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I. \
  tests/platform/posix/unguarded_access.cpp 2>&1 | grep -c 'error: .*-Wthread-safety' || true)
if [ "$refused" -ne 3 ]; then
  echo "thread-safety analysis refused $refused of the 3 faults in tests/platform/posix/unguarded_access.cpp" >&2
  exit 1
fi
end_stage "clang build"

echo "== Debian packages, installed and run under systemd =="
GRAVIX_DEB_DIR=$PWD/build ctest --test-dir build --output-on-failure -L 'systemd|package'
end_stage "packages and systemd tests"

echo "== AddressSanitizer + UBSan build =="
run_build build-asan -DGRAVIX_SANITIZE=address,undefined -DGRAVIX_BUILD_BENCH=OFF -DGRAVIX_BUILD_CONFIG=OFF
end_stage "AddressSanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'systemd|package'
end_stage "AddressSanitizer tests"

echo "== ThreadSanitizer build: end-to-end and platform tests =="
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S . -B build-tsan -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" -DGRAVIX_SANITIZE=thread \
  -DGRAVIX_BUILD_BENCH=OFF -DGRAVIX_BUILD_CONFIG=OFF
tsan_targets=(server_tests platform_posix_tests platform_host_tests platform_net_tests platform_service_tests)
# The list is read whole first: under pipefail, grep -q leaving early could
# fail ninja's write and the test with it.
targets=$(ninja -C build-tsan -t targets all)
if grep -q '^client_tests:' <<<"$targets"; then tsan_targets+=(client_tests); fi
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
end_stage "ThreadSanitizer build"
# Of the unit-labelled tests only the platform's are built here; the cipher
# comparison runs gravix-labdb, which has no threads to check.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'e2e|unit' -E '^cipher_oracle$'
end_stage "ThreadSanitizer tests"

fuzz_seconds=${GRAVIX_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each =="
  bash scripts/fuzz.sh "$fuzz_seconds"
  end_stage "fuzz targets"
fi
