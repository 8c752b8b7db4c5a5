#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it: on the real
# board when one (USB 04D8:FF33) is attached and the USB library is built,
# otherwise on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."

"$PWD/scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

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

if [ "${QUORVEL_BOARD:-}" != "sim" ] && board_attached && [ -f build/mpusbapi/libmpusbapi.so ]; then
  echo "QuorvelTest: using the real board (USB 04D8:FF33) through build/mpusbapi/libmpusbapi.so"
  library_dir="$PWD/build/mpusbapi"
else
  echo "QuorvelTest: no board attached; using the simulated board (build/board_sim/libmpusbapi.so)"
  library_dir="$PWD/build/board_sim"
fi

export LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec build/console/QuorvelTest
