# Sourced by the desktop tests: a private X server (Xvfb on a free display),
# optionally a window manager, and a private runtime folder, all ended when
# the test's shell exits.
#   start_x WIDTHxHEIGHT     sets DISPLAY; returns once the server answers
#   start_window_manager     openbox; returns once it manages the screen
#   wait_for CMD...          runs CMD every 0.1 s until it succeeds (bounded)
#   outer_edges WINDOW       "left right top bottom" of a managed window with
#                            its frame, on the screen (once the frame is on)
# Time limits only bound a failure: a loaded machine may take seconds.
session_dir=$(mktemp -d /tmp/quorvel-desktop-XXXXXX)
chmod 700 "$session_dir"
session_pids=()
end_session() {
  local status=$? pid
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # QUORVEL_KEEP_SESSION=1 keeps the session's folder (the programs' logs) to look into a failure.
  if [ -n "${QUORVEL_KEEP_SESSION:-}" ]; then echo "session kept in $session_dir" >&2; else rm -rf "$session_dir"; fi
  exit "$status"
}
trap end_session EXIT
export XDG_RUNTIME_DIR=$session_dir HOME=$session_dir XDG_CONFIG_HOME=$session_dir/config
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

wait_for() {
  local _
  for _ in $(seq "${WAIT_TENTHS:-600}"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}

start_x() {
  # -displayfd: the server picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$session_dir/display" >/dev/null 2>&1 &
  session_pids+=($!)
  wait_for test -s "$session_dir/display"
  export DISPLAY=":$(cat "$session_dir/display")"
  wait_for xdpyinfo
}

start_window_manager() {
  # On a loaded machine openbox now and then ends at start-up before it
  # manages the screen; a second start is what a person would do too.
  local attempt pid
  for attempt in 1 2 3; do
    openbox --sm-disable >"$session_dir/openbox.log" 2>&1 &
    pid=$!
    session_pids+=($pid)
    if WAIT_TENTHS=200 wait_for wmctrl -m; then return 0; fi
    kill "$pid" 2>/dev/null || true
  done
  cat "$session_dir/openbox.log" >&2
  return 1
}

outer_edges() {
  local window=$1 extents left right top bottom x y w h
  # The frame is there once the window manager has put its extents on the window.
  wait_for sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q ' = '" || return 1
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
  read -r left right top bottom <<<"$extents"
  eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}
    /^  Width/ {print "w=" $NF} /^  Height/ {print "h=" $NF}')"
  echo "$((x - left)) $((x + w + right)) $((y - top)) $((y + h + bottom))"
}
