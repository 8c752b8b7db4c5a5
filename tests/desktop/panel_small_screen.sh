#!/usr/bin/env bash
# The board panel on a screen of the size people have, under a window manager
# (openbox): the whole window, frame and title-bar buttons included, is on the
# screen; and SIGTERM, as a desktop session sends it, ends it with its socket
# removed.
# Usage: panel_small_screen.sh QUORVEL_BOARD_EXE WIDTHxHEIGHT [SCALE] [installed|ipa-only]
#   SCALE      QT_SCALE_FACTOR (1.5: a 150 % desktop); default 1
#   installed  the fonts installed (scripts/install-deps.sh brings a desktop's
#              usual set, which the run checks is there); the default
#   ipa-only   the least the panel needs: only the Japanese font the project
#              installs for the console, through a private fontconfig file
set -euo pipefail
panel=$1
screen=$2
scale=${3:-1}
fonts=${4:-installed}
screen_w=${screen%x*} screen_h=${screen#*x}
here=$(dirname "$0")
. "$here/x11_session.sh"

case $fonts in
  installed)
    # What the layout is measured against: fonts of a desktop, whose metrics
    # differ from the Japanese font's (a taller line, a wider monospace).
    families=$(fc-list : family | tr ',' '\n')
    for family in "DejaVu Sans" "Noto Sans" "Noto Sans Mono" "Noto Sans CJK JP" "Droid Sans Fallback" \
      "IPAPGothic" "VL Gothic"; do
      if ! grep -qx "$family" <<<"$families"; then
        echo "FAIL: the font \"$family\" is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
      fi
    done
    ;;
  ipa-only)
    mkdir -p "$session_dir/fontconfig"
    cat >"$session_dir/fontconfig/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/opentype/ipafont-gothic</dir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <cachedir>$session_dir/fontconfig/cache</cachedir>
</fontconfig>
CONF
    export FONTCONFIG_FILE=$session_dir/fontconfig/fonts.conf
    ;;
  *)
    echo "unknown font set: $fonts" >&2
    exit 2
    ;;
esac

start_x "$screen"
start_window_manager

QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$panel" 2>"$session_dir/panel.log" &
panel_pid=$!
session_pids+=($panel_pid)
wait_for xdotool search --name "Quorvel ボードパネル"
window=$(xdotool search --name "Quorvel ボードパネル" | head -1)
read -r left right top bottom < <(outer_edges "$window")
echo "panel on ${screen} at scale $scale with the $fonts fonts, with its frame: left $left right $right top $top bottom $bottom"
status=0
if (( left < 0 || top < 0 || right > screen_w || bottom > screen_h )); then
  echo "FAIL: the panel with its frame does not fit a ${screen} screen" >&2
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
