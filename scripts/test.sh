#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize | --tsan | --thread-safety]
#   --sanitize:      the whole suite built with AddressSanitizer + UBSan
#   --tsan:          ThreadSanitizer; only the tests of code that runs on several
#                    threads (ctest label "threads"), and only what they need is built
#   --thread-safety: clang's thread-safety analysis, each finding an error, over
#                    the code that holds annotated locks; then the analysis's own
#                    probes (ctest label "locking")
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
deps_args=()
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
build_target=()
ctest_args=()
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON)
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt ${LSAN_OPTIONS:-}"
    # UBSan only reports and goes on by default: a finding must fail the test.
    export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
    ;;
  --tsan)
    build_dir=build-tsan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON)
    build_target=(--target threaded_tests)
    ctest_args=(-L threads)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
    ;;
  --thread-safety)
    build_dir=build-thread-safety
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DQUORVEL_THREAD_SAFETY=ON -DCMAKE_C_COMPILER=clang
      -DCMAKE_CXX_COMPILER=clang++)
    deps_args=(--clang)
    build_target=(--target locked_code)
    ctest_args=(-L locking)
    ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --tsan | --thread-safety]" >&2
    exit 2
    ;;
esac

"$PWD/scripts/install-deps.sh" "${deps_args[@]}"

cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" "${build_target[@]}"
ctest --test-dir "$build_dir" --output-on-failure "${ctest_args[@]}"
