#!/usr/bin/env bash
# The console's A/D channel list as a screen reader meets it: on the real
# accessibility bus (AT-SPI) of a private D-Bus session, under Xvfb.
# Usage: channel_list_atspi.sh QUORVELTEST_EXE SIMULATED_LIBRARY_DIR
set -euo pipefail
console=$1
library_dir=$2
here=$(dirname "$0")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${QUORVEL_IN_TEST_SESSION:-}" ]; then
  # A session bus of our own, so that no desktop's bus is touched.
  exec env QUORVEL_IN_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi
. "$here/x11_session.sh"
start_x 1024x768
start_window_manager
# The accessibility bus, which starts the registry on it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
session_pids+=($!)
wait_for dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress

# The simulated board in the console's own process: the list is enabled only
# in ADC mode, which the board must accept.
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LD_LIBRARY_PATH="$library_dir" QUORVEL_SIM_PANEL=0 \
  "$console" >"$session_dir/console.log" 2>&1 &
console_pid=$!
session_pids+=($console_pid)
status=0
/usr/bin/python3 "${ATSPI_SCRIPT:-$here/channel_list_atspi.py}" || status=$?
if [ $status -ne 0 ]; then
  echo "--- console output" >&2
  cat "$session_dir/console.log" >&2
fi
exit $status
