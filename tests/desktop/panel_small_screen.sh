#!/usr/bin/env bash
# The board panel on a 1024x768 screen under a window manager (openbox): the
# whole window, frame and title-bar buttons included, is on the screen; and
# SIGTERM, as a desktop session sends it, ends it with its socket removed.
# Usage: panel_small_screen.sh QUORVEL_BOARD_EXE
set -euo pipefail
panel=$1
here=$(dirname "$0")
. "$here/x11_session.sh"
start_x 1024x768
start_window_manager

QT_QPA_PLATFORM=xcb "$panel" 2>"$session_dir/panel.log" &
panel_pid=$!
session_pids+=($panel_pid)
wait_for xdotool search --name "Quorvel ボードパネル"
window=$(xdotool search --name "Quorvel ボードパネル" | head -1)
# The frame is there once the window manager has put its extents on the window.
wait_for sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q ' = '"
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
read -r left right top bottom <<<"$extents"
eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}
  /^  Width/ {print "w=" $NF} /^  Height/ {print "h=" $NF}')"
echo "panel: ${w}x${h} at $x,$y; frame left $left right $right top $top bottom $bottom"
status=0
if (( x - left < 0 || y - top < 0 || x + w + right > 1024 || y + h + bottom > 768 )); then
  echo "FAIL: the panel with its frame does not fit a 1024x768 screen" >&2
  status=1
fi

socket="$XDG_RUNTIME_DIR/quorvel-board.sock"
wait_for test -S "$socket"
kill -TERM "$panel_pid"
panel_status=0
wait "$panel_pid" || panel_status=$?
if [ "$panel_status" -ne 0 ]; then
  echo "FAIL: the panel ended with status $panel_status on SIGTERM" >&2
  status=1
fi
if [ -e "$socket" ]; then
  echo "FAIL: the panel left its socket behind" >&2
  status=1
fi
if ! grep -q '^geometry=' "$XDG_CONFIG_HOME/quorvel/quorvel-board.ini" 2>/dev/null; then
  echo "FAIL: the panel did not save its place" >&2
  status=1
fi
[ $status -eq 0 ] || cat "$session_dir/panel.log" >&2
exit $status
