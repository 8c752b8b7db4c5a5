#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it: on the real
# board when one (USB 04D8:FF33) is attached, otherwise on the simulated
# board, with the board panel (quorvel-board) beside it so the board can be
# seen and driven; the panel ends with the console. The first line says
# which. QUORVEL_BOARD=sim forces the simulation.
set -euo pipefail
cd "$(dirname "$0")/.."

board_attached() {
  local dev
  for dev in /sys/bus/usb/devices/*; do
    [ -f "$dev/idVendor" ] || continue
    if [ "$(cat "$dev/idVendor")" = "04d8" ] && [ "$(cat "$dev/idProduct")" = "ff33" ]; then
      return 0
    fi
  done
  return 1
}

if [ "${QUORVEL_BOARD:-}" != "sim" ] && board_attached; then
  echo "QuorvelTest: board 04D8:FF33 attached; using the real board (build/mpusbapi/libmpusbapi.so)"
  library_dir="$PWD/build/mpusbapi"
else
  echo "QuorvelTest: no board attached; using the simulated board on the board panel (build/board_panel/quorvel-board)"
  library_dir="$PWD/build/board_sim"
  with_panel=1
fi

# Set-up and build are quiet unless they fail.
mkdir -p build
log=build/run-setup.log
if ! { "$PWD/scripts/install-deps.sh" &&
       cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build --target QuorvelTest board_sim_mpusbapi mpusbapi quorvel quorvel-board; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "QuorvelTest: set-up or build failed (log: $log)" >&2
  exit 1
fi
if [ ! -f "$library_dir/libmpusbapi.so" ]; then
  echo "QuorvelTest: $library_dir/libmpusbapi.so was not built" >&2
  exit 1
fi

export LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
if [ -z "${with_panel:-}" ]; then
  exec build/console/QuorvelTest
fi

# The panel first: the simulated library finds it when the console opens the
# board. One already running (the user's own) is used as it is.
panel_pid=""
build/board_panel/quorvel-board 2>"build/quorvel-board.log" &
panel_pid=$!
trap '[ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  if ! kill -0 "$panel_pid" 2>/dev/null; then
    panel_pid=""  # it ended: another panel already serves this user (see the log)
    break
  fi
  grep -q "listening" "build/quorvel-board.log" 2>/dev/null && break
  [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/quorvel-board.sock" ] && break
  sleep 0.05
done
status=0
build/console/QuorvelTest || status=$?
exit $status
