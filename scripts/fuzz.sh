#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang, ASan + UBSan, warnings
# as errors) and runs
# each of them for a given time, one after another.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET names such as params_fuzzer select a
# subset (default: every *_fuzzer). Seeds come from fuzz/corpus/<name>/ and are
# never written to; what a run learns is kept in build-fuzz/corpus/<name>/ for
# the next run. A finding is saved under build-fuzz/artifacts/<name>/ and makes
# the script exit 1 after every target has run. Prints the executions per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift || true

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGRAVIX_BUILD_FUZZ=ON -DGRAVIX_SANITIZE=address,undefined -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DGRAVIX_BUILD_TESTS=OFF -DGRAVIX_BUILD_BENCH=OFF -DGRAVIX_BUILD_CONFIG=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzzer.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
summary=()
for t in "${targets[@]}"; do
  exe=$build/bin/$t
  seeds=fuzz/corpus/${t%_fuzzer}
  work=$build/corpus/${t%_fuzzer}
  artifacts=$build/artifacts/${t%_fuzzer}
  log=$build/logs/$t.log
  if [ ! -x "$exe" ]; then
    echo "no such fuzz target: $t" >&2
    failed=1
    summary+=("$t: missing")
    continue
  fi
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "== $t for ${seconds}s =="
  status=0
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${corpora[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=${runs:-0}
  if [ $status -ne 0 ]; then
    failed=1
    summary+=("$t: FINDING after $runs executions (exit $status); see $log and $artifacts/")
    tail -n 40 "$log" >&2
  else
    summary+=("$t: $runs executions in ${seconds}s, no finding")
  fi
done

echo "== fuzz summary =="
printf '%s\n' "${summary[@]}"
exit $failed
