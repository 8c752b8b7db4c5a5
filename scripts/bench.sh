#!/usr/bin/env bash
# Builds (release) and runs the benchmarks on the simulated board, headless.
# The figures go in the README; they are measurements, not tests.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target round_trip_bench startup_bench quorvel_bench quorvel_boards_bench quorvel_rack_bench panel_bench \
  core_read_bench panel_traffic_bench timeout_bench results_bench quorvel_wait_bench >/dev/null

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen QUORVEL_SIM_QUIET=1
export LD_LIBRARY_PATH="$PWD/build-bench/board_sim"
build-bench/bench/round_trip_bench "${ROUNDS:-1000}"
build-bench/bench/startup_bench build-bench/bench/QuorvelTestStartupProbe build-bench/bench/MinimalDialogStartupProbe "${RUNS:-41}"
build-bench/bench/quorvel_bench build-bench/cli/quorvel build-bench/bench/MinimalExchange "${RUNS:-41}"
build-bench/bench/results_bench build-bench/cli/quorvel "${RUNS:-41}"
build-bench/bench/quorvel_wait_bench build-bench/cli/quorvel "${RUNS:-41}"
build-bench/bench/panel_bench build-bench/board_panel/quorvel-board build-bench/board_sim/libmpusbapi.so "${ROUNDS:-1000}"
build-bench/bench/panel_traffic_bench build-bench/board_panel/quorvel-board build-bench/cli/quorvel \
  "$PWD/build-bench/board_sim" "${TRAFFIC_SECONDS:-20}"
build-bench/bench/timeout_bench build-bench/board_panel/quorvel-board build-bench/cli/quorvel "$PWD/build-bench/board_sim"
build-bench/bench/quorvel_rack_bench build-bench/cli/quorvel "${BOARD_RUNS:-7}"
LD_LIBRARY_PATH="$PWD/build-bench/mpusbapi" build-bench/bench/quorvel_boards_bench build-bench/cli/quorvel "${BOARD_RUNS:-7}"
PYTHONPATH="$PWD/build-bench/python" /usr/bin/python3 bench/python_read_bench.py build-bench/bench/core_read_bench "${ROUNDS:-1000}"
