#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) and
# runs each for the given seconds (default 30) from its seed corpus.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
"$PWD/scripts/install-deps.sh" --fuzz

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DQUORVEL_BUILD_TESTS=OFF >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
# The targets are listed once, in fuzz/CMakeLists.txt.
cmake --build "$build" --target fuzz_targets >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
mapfile -t targets <"$build/fuzz_targets.txt"
# UBSan only reports and goes on by default: a finding must stop the target.
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"

for target in "${targets[@]}"; do
  name=${target%_fuzz}
  work=$(mktemp -d)
  cp fuzz/corpus/"$name"/* "$work"/
  echo "== $target: ${seconds} s"
  # The corpus grows in a scratch copy; the committed seeds stay as they are.
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>"$work.log" ||
    { tail -50 "$work.log"; echo "fuzz: $target found a failure" >&2; exit 1; }
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$work.log" | sed 's/^/   /'
  rm -rf "$work" "$work.log"
done
