#!/usr/bin/env bash
# The station's window as an operator and a screen reader meet it, under
# Xvfb with a window manager and the accessibility bus: serials typed as a
# scanner types them, verdicts on the tiles, runs in the store, B and C put
# back after an abort, an unplugged board on one tile only, and the window
# within a 1024 x 768 screen. Each board of the rack is a headless board, so
# that the test can drive and read it from outside (quorvel-board set/state).
# Then the tool runs the same program with the same limits for a unit of
# the same kind: its record must hold the same steps as the station's.
# Usage: station_atspi.sh STATION_EXE PANEL_EXE LANGUAGE(en|ja) TOOL_EXE
set -euo pipefail
station=$1
panel=$2
language=$3
tool=$4
here=$(dirname "$0")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${QUORVEL_IN_TEST_SESSION:-}" ]; then
  exec env QUORVEL_IN_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi
. "$here/x11_session.sh"
wait_for_output() {
  local _ out
  for _ in $(seq 600); do
    if out=$("$@" 2>/dev/null) && [ -n "$out" ]; then echo "$out" | tail -1; return 0; fi
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}
start_x 1024x768
start_window_manager
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
session_pids+=($!)
wait_for dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress

export QUORVEL_SIM_BOARDS=2 QUORVEL_SIM_QUIET=1
unset QUORVEL_SIM_PANEL
for instance in 0 1; do
  "$panel" --headless --instance $instance >"$session_dir/board$instance.log" 2>&1 &
  session_pids+=($!)
  wait_for grep -q listening "$session_dir/board$instance.log"
done

# B drives C through the loopback plug; a wait leaves time to act mid-run.
# Then a supply sampled in volts and a word on the LCD: every line `run`
# takes is a line of the station's programs.
cat >"$session_dir/loopback.qvs" <<'PROGRAM'
#: program = loopback-check
#: revision = 2026.12-b
mode pio
dir B 00
dir C FF
out B 3C
wait 2500
in C --expect 3C
dir B FF
mode adc
supply: adc 1 --count 3 --scale 0.01 --units V
mode stn
lcd 'UNIT OK' --at 0
PROGRAM
# Its limits apart: the port's the same as the script's own, so the tiles
# read the same; the supply's only here.
cat >"$session_dir/loopback-limits.toml" <<'LIMITS'
["line 8: in C"]
expect = "3C"
mask = "FF"

[supply]
low = 1.0
high = 2.0
LIMITS
mkdir "$session_dir/junit"
cat >"$session_dir/quorvel.toml" <<CONFIG
script = "loopback.qvs"
limits = "loopback-limits.toml"
station = "line-1"
tag = ["operator=ana"]
results = "sqlite:$session_dir/results.db"
board = "sim-0,sim-1"
serial_pattern = "SN[0-9]{4}"
junit_dir = "junit"
CONFIG

unset LC_ALL LC_MESSAGES
if [ "$language" = ja ]; then export LANG=ja_JP.UTF-8; else export LANG=C.UTF-8; fi
# A set-up it cannot use: one message on standard error and in the window,
# which the operator closes; then exit 2.
printf 'script = "loopback.qvs"\nserial_pattern = "SN[0-9"\n' >"$session_dir/bad.toml"
QT_QPA_PLATFORM=xcb "$station" --sim --config "$session_dir/bad.toml" >"$session_dir/bad.log" 2>&1 &
bad_pid=$!
session_pids+=($bad_pid)
wait_for grep -q "bad.toml:2: serial_pattern: 'SN\[0-9' is not a regular expression" "$session_dir/bad.log"
[ "$(grep -c . "$session_dir/bad.log")" = 1 ] || { echo "FAIL: more than one line on standard error:" >&2; cat "$session_dir/bad.log" >&2; exit 1; }
box=$(wait_for_output xdotool search --sync --onlyvisible --pid "$bad_pid")
xdotool windowactivate --sync "$box" key Return
bad_status=0
wait "$bad_pid" || bad_status=$?
[ "$bad_status" = 2 ] || { echo "FAIL: a bad set-up exits $bad_status, not 2" >&2; exit 1; }

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$station" --sim --config "$session_dir/quorvel.toml" \
  >"$session_dir/station.log" 2>&1 &
station_pid=$!
session_pids+=($station_pid)
status=0
STATION_PID=$station_pid SESSION_DIR=$session_dir PANEL=$panel STATION_LANGUAGE=$language \
  /usr/bin/python3 "$here/station_atspi.py" || status=$?
if [ $status -ne 0 ]; then
  echo "--- station output" >&2
  cat "$session_dir/station.log" >&2
  exit $status
fi

# The tool on the fixture that passed SN0001, for a unit the station would take.
(cd "$session_dir" && "$tool" --sim --board sim-0 --unit SN9001 --results "sqlite:$session_dir/tool.db" \
  --limits loopback-limits.toml run loopback.qvs) >"$session_dir/tool.log" 2>&1 ||
  { echo "FAIL: the tool's run of the station's program failed:" >&2; cat "$session_dir/tool.log" >&2; exit 1; }
/usr/bin/python3 - "$session_dir/results.db" SN0001 "$session_dir/tool.db" SN9001 <<'COMPARE'
import sqlite3
import sys


def recorded(path, unit):
    with sqlite3.connect(path) as db:
        run = db.execute("SELECT id, result, exit_status, program, revision, script_sha256, limits_sha256 FROM runs "
                         "WHERE unit = ?", (unit,)).fetchone()
        if run is None:
            sys.exit(f"FAIL: no run of {unit} in {path}")
        steps = db.execute("SELECT name, line, command, value, scaled, units, expected, mask, low, high, status "
                           "FROM steps WHERE run = ? ORDER BY seq", (run[0],)).fetchall()
        return run[1:], steps


station_run, station_steps = recorded(sys.argv[1], sys.argv[2])
tool_run, tool_steps = recorded(sys.argv[3], sys.argv[4])
if station_run != tool_run or station_steps != tool_steps:
    sys.exit(f"FAIL: the station's record differs from the tool's:\n station {station_run} {station_steps}\n"
             f" tool    {tool_run} {tool_steps}")
if station_run[2:4] != ("loopback-check", "2026.12-b") or not any(step[6] == "3C" for step in station_steps):
    sys.exit(f"FAIL: the record lacks the program's header or its limits: {station_run} {station_steps}")
samples = [step for step in station_steps if step[0] == "supply"]
if len(samples) != 3 or any(step[4:6] != (1.46, "V") or step[8:10] != (1.0, 2.0) for step in samples):
    sys.exit(f"FAIL: the supply's samples are not each in volts within the limits file's: {samples}")
if not any(step[2] == "lcd 0" and step[3] == "UNIT OK" for step in station_steps):
    sys.exit(f"FAIL: the LCD's line is not recorded with its text: {station_steps}")
COMPARE
