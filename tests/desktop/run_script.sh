#!/usr/bin/env bash
# scripts/run.sh as a desktop user meets it, under Xvfb with a window manager:
# it says what it is doing while it builds, places the console beside the
# panel (both whole on the screen, neither over the other, also on a screen
# too narrow for both at their size), and ends with status 0 when the panel
# is closed first and the console then ends normally.
# Usage: run_script.sh SOURCE_DIR BUILD_DIR [WIDTHxHEIGHT]
set -euo pipefail
source_dir=$1
build_dir=$2
screen=${3:-1600x900}
screen_w=${screen%x*} screen_h=${screen#*x}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x11_session.sh"
start_x "$screen"
start_window_manager

cd "$source_dir"
QUORVEL_BOARD=sim QUORVEL_BUILD_DIR="$build_dir" QUORVEL_SIM_QUIET=1 scripts/run.sh >"$session_dir/run.out" 2>&1 &
run_pid=$!
session_pids+=($run_pid)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
wait_for window_of '^Quorvel Test for Windows$'
wait_for window_of '^Quorvel ボードパネル$'
console=$(window_of '^Quorvel Test for Windows$')
panel=$(window_of '^Quorvel ボードパネル$')
# Both whole on the screen with their frames, and apart.
apart() {
  local cl cr ct cb pl pr pt pb
  read -r cl cr ct cb < <(outer_edges "$console")
  read -r pl pr pt pb < <(outer_edges "$panel")
  (( cr <= pl || pr <= cl || cb <= pt || pb <= ct )) &&
    (( cl >= 0 && pl >= 0 && ct >= 0 && pt >= 0 && cr <= screen_w && pr <= screen_w && cb <= screen_h && pb <= screen_h ))
}
if ! wait_for apart; then
  fail "the console and the panel are not both whole on the ${screen} screen side by side:" \
    "console $(outer_edges "$console"), panel $(outer_edges "$panel")"
fi
echo "on ${screen}: console $(outer_edges "$console"), panel $(outer_edges "$panel") (left right top bottom)"

# The panel closed first, through the window manager; then the console ended
# as its operator ends it, with Enter.
wmctrl -i -c "$panel"
panel_gone() { [ -z "$(window_of '^Quorvel ボードパネル$')" ]; }
wait_for panel_gone || fail "the panel did not close"
wmctrl -i -a "$console"
console_active() { [ "$(xdotool getactivewindow)" = "$console" ]; }
wait_for console_active || fail "the console did not take the focus"
xdotool key Return
run_status=0
wait "$run_pid" || run_status=$?
[ "$run_status" -eq 0 ] || fail "run.sh ended with status $run_status"

grep -q '^QuorvelTest: no board attached; using the simulated board' "$session_dir/run.out" ||
  fail "run.sh does not say which board it uses"
grep -q '^QuorvelTest: building' "$session_dir/run.out" || fail "run.sh does not say that it builds"
[ $status -eq 0 ] || { echo "--- run.sh said:" >&2; cat "$session_dir/run.out" >&2; }
exit $status
