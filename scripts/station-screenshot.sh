#!/usr/bin/env bash
# Makes docs/station.png: the station's window on a 1024 x 768 screen under
# Xvfb with a window manager, on a simulated rack of four headless boards:
# two units passed, one failed (its board's loopback plug pulled), one testing (a slow board).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --screenshot
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quorvel-station quorvel-board board_sim_mpusbapi >/dev/null
. tests/desktop/x11_session.sh
start_x 1024x768
start_window_manager
export QUORVEL_SIM_BOARDS=4 QUORVEL_SIM_QUIET=1 LANG=${LANG:-C.UTF-8}
for instance in 0 1 2 3; do
  build/board_panel/quorvel-board --headless --instance $instance >"$session_dir/board$instance.log" 2>&1 &
  session_pids+=($!)
  wait_for grep -q listening "$session_dir/board$instance.log"
done
build/board_panel/quorvel-board --instance 2 set loopback off
build/board_panel/quorvel-board --instance 3 set fault delay:3000
cat >"$session_dir/check.qvs" <<'PROGRAM'
mode pio
dir B 00
dir C FF
out B 3C
wait 400
in C --expect 3C
dir B FF
PROGRAM
printf 'script = "check.qvs"\nstation = "line-1 st-3"\nresults = "sqlite:%s/results.db"\nserial_pattern = "SN[0-9]{4}"\n' \
  "$session_dir" >"$session_dir/quorvel.toml"
QT_QPA_PLATFORM=xcb build/station_window/quorvel-station --sim --config "$session_dir/quorvel.toml" \
  >"$session_dir/station.log" 2>&1 &
station=$!
session_pids+=($station)
window=$(xdotool search --sync --onlyvisible --pid "$station" | tail -1)
xdotool windowactivate --sync "$window"
# Three units through a short program; the fourth is still testing.
for serial in SN1041 SN1042 SN1043 SN1044; do
  xdotool type --delay 10 "$serial"
  xdotool key Return
  sleep 0.3
done
sleep 2
xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >docs/station.png
echo "docs/station.png"
