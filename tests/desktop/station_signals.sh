#!/usr/bin/env bash
# The station's window ended by each signal a session can send it while a
# fixture tests, under Xvfb with a window manager, on one headless simulated
# board: the run recorded as interrupted by that signal, its JUnit file
# written, ports B and C back to inputs, and the process's own exit status
# 128 + the signal (not death by the signal). SIGPIPE leaves it testing.
# Usage: station_signals.sh STATION_EXE PANEL_EXE
set -euo pipefail
station=$1
panel=$2
here=$(dirname "$0")
. "$here/x11_session.sh"
start_x 1024x768
start_window_manager

export QUORVEL_SIM_BOARDS=1 QUORVEL_SIM_QUIET=1
unset QUORVEL_SIM_PANEL
"$panel" --headless --instance 0 >"$session_dir/board0.log" 2>&1 &
session_pids+=($!)
wait_for grep -q listening "$session_dir/board0.log"

# B drives C through the loopback plug; the long wait is when the signal comes.
cat >"$session_dir/loopback.qvs" <<'PROGRAM'
mode pio
dir B 00
dir C FF
out B 3C
wait 60000
in C --expect 3C
dir B FF
PROGRAM
mkdir "$session_dir/junit"
cat >"$session_dir/quorvel.toml" <<CONFIG
script = "loopback.qvs"
station = "line-1"
results = "sqlite:$session_dir/results.db"
board = "sim-0"
serial_pattern = "SN[0-9]{4}"
junit_dir = "junit"
CONFIG

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
STATION=$station PANEL=$panel SESSION_DIR=$session_dir /usr/bin/python3 "$here/station_signals.py"
