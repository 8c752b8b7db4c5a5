#!/usr/bin/env bash
# Builds (release) and runs the benchmarks on the simulated board, headless.
# The figures go in the README; they are measurements, not tests.
# Usage: scripts/bench.sh [--smoke]
#   --smoke: every benchmark built in the test build (build/) and run once on
#            its smallest setting, so that none stops building or running
#            unnoticed (CI); its figures mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --smoke)
    build=build
    build_type=RelWithDebInfo
    LIMITS_LINES=20 ROUNDS=10 RUNS=1 BOARD_RUNS=1 TRAFFIC_SECONDS=1 TIMEOUTS=100 SUMMARY_RUNS=100 STATION_UNITS=20 STATION_SECONDS=1 LINE_RUNS=200 LINE_SECONDS=1
    ;;
  "")
    build=build-bench
    build_type=Release
    ;;
  *)
    echo "usage: scripts/bench.sh [--smoke]" >&2
    exit 2
    ;;
esac
"$PWD/scripts/install-deps.sh"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build "$build" --target benchmarks >/dev/null

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen QUORVEL_SIM_QUIET=1
export LD_LIBRARY_PATH="$PWD/$build/board_sim"
b="$build/bench"
[ "$build" = build-bench ] || set -x  # a smoke run's failure shows which benchmark it was
"$b/round_trip_bench" "${ROUNDS:-1000}"
"$b/limits_bench" "${LIMITS_LINES:-500}" "${ROUNDS:-101}"
"$b/station_bench" "${STATION_UNITS:-1000}" "${STATION_SECONDS:-5}"
"$b/startup_bench" "$b/QuorvelTestStartupProbe" "$b/MinimalDialogStartupProbe" "${RUNS:-41}"
"$b/quorvel_bench" "$build/cli/quorvel" "$b/MinimalExchange" "${RUNS:-41}"
"$b/results_bench" "$build/cli/quorvel" "${RUNS:-41}" ${SUMMARY_RUNS:+"$SUMMARY_RUNS"}
"$b/line_bench" "$build/line_dashboard/quorvel-line" "${LINE_RUNS:-100000}" "${LINE_SECONDS:-60}"
"$b/quorvel_wait_bench" "$build/cli/quorvel" "${RUNS:-41}"
"$b/panel_bench" "$build/board_panel/quorvel-board" "$build/board_sim/libmpusbapi.so" "${ROUNDS:-1000}"
"$b/panel_traffic_bench" "$build/board_panel/quorvel-board" "$build/cli/quorvel" "$PWD/$build/board_sim" \
  "${TRAFFIC_SECONDS:-20}"
# shellcheck disable=SC2086 # the time-outs are a list
"$b/timeout_bench" "$build/board_panel/quorvel-board" "$build/cli/quorvel" "$PWD/$build/board_sim" ${TIMEOUTS:-}
"$b/quorvel_rack_bench" "$build/cli/quorvel" "${BOARD_RUNS:-7}"
LD_LIBRARY_PATH="$PWD/$build/mpusbapi" "$b/quorvel_boards_bench" "$build/cli/quorvel" "${BOARD_RUNS:-7}"
PYTHONPATH="$PWD/$build/python" /usr/bin/python3 bench/python_read_bench.py "$b/core_read_bench" "${ROUNDS:-1000}"
