#!/usr/bin/env bash
# Each folder includes only what its layer may: Qt and POSIX window/loader
# headers only in platform/ (and the build-time icon tool), libusb only in
# mpusbapi/, nothing of the window system in protocol/, board_link/ or the
# board model, nothing of ours in the byte toolkit.
set -u
cd "$(dirname "$0")/../.."
status=0
check() {  # folder, forbidden pattern, what
  local hits
  hits=$(grep -rnE "$2" "$1" --include='*.h' --include='*.cpp' 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "layering: $1 must not include $3:"
    echo "$hits"
    status=1
  fi
}
qt='#include <Q|#include <qt'
for folder in protocol mpusbapi_abi board_link console resources/dialogs.cpp board_sim usb_trace mpusbapi board_client test_run cli python station; do
  check "$folder" "$qt" "Qt"
done
# The command-line tool reaches the board only through the board link and
# the protocol core: never the console, the platform's window code or libusb.
check cli '#include "(console|resources)/|#include "platform/(cwinapp|cdialog|cwnd|window_impl|qt_text|icon)\.h"' \
  "the console or the platform's window code"
for folder in protocol mpusbapi_abi board_link console resources board_sim usb_trace board_client test_run cli python; do
  check "$folder" '#include <libusb' "libusb"
done
for folder in protocol board_link console resources board_sim usb_trace mpusbapi board_client test_run cli python; do
  check "$folder" '#include <dlfcn.h>' "the dynamic loader (platform/ wraps it)"
done
check protocol '#include "platform/(window_impl|qt_text|icon)\.h"' "the platform's Qt internals"
# The dialog's members live with the dialog: the protocol is under the console.
check protocol '#include "(console|resources|board_link)/' "the console, its resources or the board link"
check console '#include "platform/(window_impl|qt_text|icon)\.h"' "the platform's Qt internals"
# The run engine is under the tool and the station's window alike: nothing of
# either, the console, the panel or the window code.
check test_run '#include "(cli|station_window|console|resources|board_panel|python)/|#include "platform/(cwinapp|cdialog|cwnd|window_impl|qt_text|icon)\.h"' \
  "a front end, the console, the panel or the platform's window code"
# The Python package is the tool's sibling: the core, never the console.
check python '#include "(console|resources|board_panel)/|#include "platform/(cwinapp|cdialog|cwnd|window_impl|qt_text|icon)\.h"' \
  "the console, the panel or the platform's window code"
# The Python package stands beside the tool on the board client, never on the
# tool's own code.
check python '#include "cli/' "the tool's code (both stand on board_client/)"
# A station's settings are below both front ends: nothing of ours but the
# bounded reading of a whole file.
check station '#include "(bytes|board_facts|junit|locking|platform|resources|mpusbapi_abi|board_link|protocol|board_client|console|usb_trace|board_sim|mpusbapi|results|cli|board_panel|python)/' "anything of ours but whole_file/ (the tool and the Python package stand on it)"
# The board client is under both front ends and the window system alike.
check board_client '#include "(console|resources|board_panel|board_sim|cli|python|mpusbapi)/|#include "platform/(cwinapp|cdialog|cwnd|window_impl|qt_text|icon)\.h"' \
  "the console, the panel, the hosted board, a front end or the platform's window code"
# The board panel hosts the model; it never reaches a board through the link.
check board_panel '#include "board_link/|#include "(console|cli|resources)/' "the board link, the console or the tool"
# The leaves everyone may include: locking/ includes nothing of ours, the byte
# toolkit nothing but locking/, the board's facts nothing but the toolkit, the
# JUnit writer nothing but the toolkit and the replace-whole write.
for folder in bytes board_facts locking junit results whole_file test_record win_types; do
  check "$folder" "$qt" "Qt"
done
leaf_check() {  # folder, the folders of ours it may include
  local hits
  hits=$(grep -rnE '#include "' "$1" --include='*.h' --include='*.cpp' | grep -vE "#include \"($2)/")
  if [ -n "$hits" ]; then
    echo "layering: $1 may include only $2 of ours:"
    echo "$hits"
    status=1
  fi
}
leaf_check bytes 'bytes|locking'
leaf_check board_facts 'board_facts|bytes'
leaf_check locking 'locking'
# The JUnit writer is plain data to text: the byte toolkit only.
leaf_check junit "junit|bytes|whole_file"
# How steps and runs turn out: the JUnit writer's types, nothing else of ours.
leaf_check test_record 'test_record|junit'
# The signals that ask a program to end, heard on the Qt thread: Qt Core and
# POSIX, nothing of ours.
leaf_check quit_signals 'quit_signals'
# Replacing a file whole: POSIX calls, nothing of ours.
leaf_check whole_file 'whole_file'
# The results store stands on the databases' libraries, bytes/ and the step record alone.
leaf_check results 'results|bytes|test_record'
# A test program's pure parts: what a program's names may be, UTF-8 and the
# bounded read; nothing of the board, the tool or a database.
leaf_check program 'program|bytes|whole_file|results'
if hits=$(grep -rn '#include "results/' program --include='*.h' --include='*.cpp' | grep -v '#include "results/run_names\.h"'); then
  echo "layering: program may include only results/run_names.h of the results store:"
  echo "$hits"
  status=1
fi
# The USB library's binary interface is the seam under every library and the
# board link: it reaches none of them, only the Windows-shaped base types
# (win_types/) and locking/.
leaf_check mpusbapi_abi 'mpusbapi_abi|win_types|locking'
# The Windows-shaped base types: nothing of ours.
leaf_check win_types 'win_types'
[ $status -eq 0 ] && echo "layering: every folder keeps to its layer"
exit $status
