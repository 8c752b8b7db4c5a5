#!/usr/bin/env bash
# Builds the Debian package as the README says and holds it to distribution
# standards: lintian with no error or warning (beyond the overrides it
# ships), valid AppStream metadata and desktop entry, and installs that put
# everything under DESTDIR and the prefix, with no run path that could load a
# library from the current directory.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"

build=build-package
log=$build.log
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEL_BUILD_TESTS=OFF >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build "$build" >>"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >>"$log" 2>&1 || { cat "$log"; exit 1; }
deb=$(ls "$build"/*.deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== lintian $deb"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

echo "== AppStream and desktop entry"
appstreamcli validate --no-net packaging/org.quorvel.QuorvelTest.metainfo.xml packaging/org.quorvel.QuorvelStation.metainfo.xml ||
  fail "appstreamcli validate"
desktop-file-validate packaging/quorveltest.desktop packaging/quorvel-board.desktop packaging/quorvel-station.desktop || fail "desktop-file-validate"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed programs' simulated board lives in a runtime folder of this
# check's own: the user's own simulated board, and whatever state it was left
# in, is neither read nor changed.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
echo "== the package's files"
dpkg-deb -x "$deb" "$work/deb"
expected=(
  usr/bin/QuorvelTest usr/bin/quorvel usr/bin/quorveltest-sim usr/bin/quorvel-board usr/share/man/man1/quorvel-board.1.gz
  usr/share/applications/quorvel-board.desktop usr/share/doc/quorveltest/board-panel-wire.md
  usr/bin/quorvel-station usr/share/man/man1/quorvel-station.1.gz usr/share/applications/quorvel-station.desktop
  usr/share/metainfo/org.quorvel.QuorvelStation.metainfo.xml
  usr/lib/x86_64-linux-gnu/libmpusbapi.so usr/lib/x86_64-linux-gnu/libmpusbapi.so.1
  usr/lib/x86_64-linux-gnu/quorveltest/sim/libmpusbapi.so usr/lib/x86_64-linux-gnu/quorveltest/quorvel-postgres.so
  lib/udev/rules.d/60-quorvel-board.rules lib/udev/rules.d/61-quorvel-board-plugdev.rules
  usr/share/man/man1/QuorvelTest.1.gz usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorveltest-sim.1.gz
  usr/share/metainfo/org.quorvel.QuorvelTest.metainfo.xml usr/share/applications/quorveltest.desktop
  usr/share/bash-completion/completions/quorvel usr/share/bash-completion/completions/quorvel-board
  usr/share/doc/quorveltest/copyright
  usr/bin/quorvel-line usr/share/man/man1/quorvel-line.1.gz lib/systemd/system/quorvel-line.service
  etc/quorvel/quorvel-line.conf
  usr/share/doc/quorveltest/changelog.Debian.gz usr/share/icons/hicolor/48x48/apps/quorveltest.png
  usr/lib/python3/dist-packages/quorvel/__init__.py usr/lib/python3/dist-packages/quorvel/pytest_plugin.py
  usr/lib/python3/dist-packages/quorvel/_sim_keeper.py
  usr/lib/python3/dist-packages/quorvel-1.0.0.dist-info/entry_points.txt
)
for file in "${expected[@]}"; do [ -e "$work/deb/$file" ] || fail "the package lacks /$file"; done
tests/security/elf_runpath_check.sh "$work/deb" || fail "run paths in the package"
# Only the PostgreSQL module loads libpq; the programs and the Python package start without it.
tests/results/postgres_linking_check.sh "$work/deb/usr/lib/x86_64-linux-gnu/quorveltest/quorvel-postgres.so" \
  "$work/deb/usr/bin/quorvel" "$work/deb/usr/bin/QuorvelTest" "$work/deb/usr/bin/quorvel-board" "$work/deb/usr/bin/quorvel-station" \
  "$work/deb/usr/bin/quorvel-line" \
  "$work"/deb/usr/lib/python3/dist-packages/quorvel/_core*.so || fail "libpq linked beyond the PostgreSQL module"

echo "== cmake --install into a prefix, under DESTDIR"
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/q >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
outside=$(cd "$work/stage" && find . -mindepth 1 \( -type f -o -type l \) -not -path './opt/q/*')
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
for file in opt/q/bin/quorvel opt/q/lib/udev/rules.d/60-quorvel-board.rules opt/q/share/man/man1/quorvel.1.gz; do
  [ -e "$work/stage/$file" ] || fail "the prefix install lacks /$file"
done
# The installed tool finds its simulated board from its own place, even moved.
answer=$(QUORVEL_SIM_QUIET=1 "$work/stage/opt/q/bin/quorvel" --sim in B 2>&1) || true
[ "$answer" = "in B: FF" ] || fail "the prefix-installed quorvel --sim: $answer"
# The Python package, as installed by the package and into a prefix: it finds
# its simulated board from its own place, and pytest finds its plugin.
python_check='
import importlib.metadata, quorvel
with quorvel.open(sim=True) as board:
    board.mode("pio")
    print(hex(board.read("B")), [e.value for e in importlib.metadata.entry_points(group="pytest11") if e.name == "quorvel"])'
for packages in "$work/deb/usr/lib/python3/dist-packages" "$work/stage/opt/q/lib/python3/dist-packages"; do
  answer=$(cd "$work" && PYTHONPATH="$packages" QUORVEL_SIM_PANEL=0 /usr/bin/python3 -c "$python_check" 2>&1) || true
  [ "$answer" = "0xff ['quorvel.pytest_plugin']" ] || fail "the Python package under $packages: $answer"
done
[ $failures -eq 0 ] && echo "package check: all good"
exit $((failures > 0))
