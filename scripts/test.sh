#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize: the whole suite built with AddressSanitizer + UBSan
#   --tsan:     ThreadSanitizer; only the tests of code that runs on several
#               threads (ctest label "threads"), and only what they need is built
set -euo pipefail
cd "$(dirname "$0")/.."

"$PWD/scripts/install-deps.sh"

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
build_target=()
ctest_args=()
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON)
    # LeakSanitizer's tracer crashes (signal 11 in StopTheWorld) at the exit of
    # the simulated board's programs that keep a board's state, and turns their
    # exit status into 1; address and UB checks stay on.
    export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
    ;;
  --tsan)
    build_dir=build-tsan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON)
    build_target=(--target threaded_tests)
    ctest_args=(-L threads)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
    ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2
    exit 2
    ;;
esac

cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" "${build_target[@]}"
ctest --test-dir "$build_dir" --output-on-failure "${ctest_args[@]}"
