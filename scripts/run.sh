#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it: on the real
# board when one (USB 04D8:FF33) is attached, otherwise on the simulated
# board, with the board panel (quorvel-board) beside it so the board can be
# seen and driven; the panel ends with the console. The first line says
# which. QUORVEL_BOARD=sim forces the simulation. The exit status is the
# console's (0 for a normal end), however the panel ended.
# QUORVEL_BUILD_DIR (default build) is where it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVEL_BUILD_DIR:-build}
case $build in
  /*) build_path=$build ;;
  *) build_path=$PWD/$build ;;
esac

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
  echo "QuorvelTest: board 04D8:FF33 attached; using the real board ($build/mpusbapi/libmpusbapi.so)"
  library_dir="$build_path/mpusbapi"
else
  echo "QuorvelTest: no board attached; using the simulated board on the board panel ($build/board_panel/quorvel-board)"
  library_dir="$build_path/board_sim"
  with_panel=1
fi

# Set-up and build: one line per stage, the build's own counter while it
# runs; the details go to the log, shown whole when something fails.
mkdir -p "$build"
log=$build/run-setup.log
: >"$log"
failed() {
  cat "$log" >&2
  echo "QuorvelTest: $1 failed (log: $log)" >&2
  exit 1
}
# The build's "[done/total]" lines as a counter: redrawn in place on a
# terminal, otherwise a line at each tenth.
show_progress() {
  local line built total shown=-1 drawn=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    built=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [ -t 1 ]; then
      printf '\rQuorvelTest: building %d/%d' "$built" "$total"
      drawn=1
    elif (( built * 10 / total != shown )); then
      shown=$(( built * 10 / total ))
      echo "QuorvelTest: building $built/$total"
    fi
  done
  if (( drawn )); then printf '\n'; fi
}
echo "QuorvelTest: checking the Debian packages it needs"
"$PWD/scripts/install-deps.sh" >>"$log" 2>&1 || failed "installing packages"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "QuorvelTest: configuring $build (first run)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$log" 2>&1 || failed "configuring"
fi
echo "QuorvelTest: building (the first run takes a few minutes)"
cmake --build "$build" --target QuorvelTest board_sim_mpusbapi mpusbapi quorvel quorvel-board 2>&1 |
  show_progress || failed "building"
if [ ! -f "$library_dir/libmpusbapi.so" ]; then
  echo "QuorvelTest: $library_dir/libmpusbapi.so was not built" >&2
  exit 1
fi

export LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
if [ -z "${with_panel:-}" ]; then
  exec "$build/console/QuorvelTest"
fi

# The panel first: the simulated library finds it when the console opens the
# board. One already running (the user's own) is used as it is.
panel_pid="" placer_pid=""
end_panel() {
  if [ -n "$placer_pid" ]; then kill "$placer_pid" 2>/dev/null || true; fi
  # The panel may have been closed already: that is no failure.
  if [ -n "$panel_pid" ]; then
    kill "$panel_pid" 2>/dev/null || true
    wait "$panel_pid" 2>/dev/null || true
  fi
}
"$build/board_panel/quorvel-board" 2>"$build/quorvel-board.log" &
panel_pid=$!
trap end_panel EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq 100); do
  if ! kill -0 "$panel_pid" 2>/dev/null; then
    panel_pid=""  # it ended: another panel already serves this user (see the log)
    break
  fi
  grep -q "listening" "$build/quorvel-board.log" 2>/dev/null && break
  sleep 0.05
done

# Beside the panel, not on top of it. Where the screen holds both side by
# side, the panel moves left only as far as needed and the console stands to
# its right; on a narrower screen the console goes to the right edge and the
# panel takes the room left of it, scrolling to the parts that do not fit
# there (its ports and LCD, on the left, stay in view). X11 with xdotool only.
# A window's frame on the left and on the right, once the window manager has
# framed it; 8 and 8 where it does not say.
frame_sides() {
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ,) || true
  if [ -n "$extents" ]; then
    set -- $extents
    echo "$1 $2"
  else
    echo "8 8"
  fi
}
# Where a window's frame begins on the left.
frame_left() {
  local left abs_x
  read -r left _ < <(frame_sides "$1")
  abs_x=$(xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Absolute upper-left X: *//p') || true
  echo $((${abs_x:-$left} - left))
}
# Moves a window so that its frame's left edge is at X: window managers read
# a move as the frame's place or the window's, so the first move is checked.
move_frame_to() {
  local window=$1 x=$2 y=$3 now
  xdotool windowmove --sync "$window" "$x" "$y" >/dev/null 2>&1 || return 0
  now=$(frame_left "$window")
  if (( now != x )); then
    xdotool windowmove --sync "$window" $((2 * x - now)) "$y" >/dev/null 2>&1 || true
  fi
}
place_console() {
  command -v xdotool >/dev/null 2>&1 && [ -n "${DISPLAY:-}" ] || return 0
  local panel="" console="" screen_w _ WIDTH HEIGHT X Y SCREEN WINDOW
  for _ in $(seq 200); do
    console=$(xdotool search --onlyvisible --name '^Quorvel Test for Windows$' 2>/dev/null | head -1) || true
    panel=$(xdotool search --onlyvisible --name '^Quorvel ボードパネル$' 2>/dev/null | head -1) || true
    [ -n "$console" ] && [ -n "$panel" ] && break
    sleep 0.1
  done
  [ -n "$console" ] && [ -n "$panel" ] || return 0
  read -r screen_w _ < <(xdotool getdisplaygeometry) || return 0
  local panel_left panel_right console_left console_right
  read -r panel_left panel_right < <(frame_sides "$panel")
  read -r console_left console_right < <(frame_sides "$console")
  local panel_frame=$((panel_left + panel_right)) console_frame=$((console_left + console_right))
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  local panel_x panel_w=$((WIDTH + panel_frame)) panel_h=$HEIGHT top=$Y
  panel_x=$(frame_left "$panel")
  eval "$(xdotool getwindowgeometry --shell "$console")"
  local console_w=$((WIDTH + console_frame))
  if (( panel_w + console_w <= screen_w )); then
    if (( panel_x + panel_w + console_w > screen_w )); then
      panel_x=$((screen_w - panel_w - console_w))
      move_frame_to "$panel" "$panel_x" "$top"
    fi
    move_frame_to "$console" $((panel_x + panel_w)) "$top"
  else
    xdotool windowsize --sync "$panel" $((screen_w - console_w - panel_frame)) "$panel_h" >/dev/null 2>&1 || true
    move_frame_to "$panel" 0 "$top"
    move_frame_to "$console" $((screen_w - console_w)) "$top"
  fi
}
place_console &
placer_pid=$!

status=0
"$build/console/QuorvelTest" || status=$?
exit $status
