#!/usr/bin/env bash
# Takes docs/panel-and-console.png: the board panel beside the console, both on
# the simulated board, under Xvfb with a window manager, after the console has
# sent a few commands the panel shows. Usage: scripts/screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/panel-and-console.png}
"$PWD/scripts/install-deps.sh" --screenshot
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target QuorvelTest quorvel-board quorvel board_sim_mpusbapi >/dev/null

work=$(mktemp -d)
chmod 700 "$work"
display=:$((90 + RANDOM % 9))
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb "$display" -screen 0 1720x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display XDG_RUNTIME_DIR=$work HOME=$work QT_QPA_PLATFORM=xcb QUORVEL_SIM_QUIET=1
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

build/board_panel/quorvel-board 2>"$work/panel.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/panel.log" && break; sleep 0.1; done
# Something for the panel to show: a mode, a port value and LCD text.
LD_LIBRARY_PATH="$PWD/build/board_sim" build/cli/quorvel run - <<'SCRIPT' >/dev/null
mode stn
lcd "Quorvel ﾎﾞｰﾄﾞ ﾊﾟﾈﾙ"
lcd --at 20 "LD OK"
dir B 00
out B A5
in C
SCRIPT
LD_LIBRARY_PATH="$PWD/build/board_sim" build/console/QuorvelTest &
pids+=($!)
sleep 3
# Side by side: the panel on the left, the console to its right.
panel=$(xdotool search --name "Quorvel ボードパネル" | head -1)
console=$(xdotool search --name "Quorvel Test for Windows" | head -1)
xdotool windowmove "$panel" 0 24
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool windowmove "$console" $((WIDTH + 12)) 24
sleep 1
xwd -root -silent -display "$display" | xwdtopnm 2>/dev/null | pnmcrop -black 2>/dev/null | pnmtopng >"$out"
echo "screenshot: $out"
