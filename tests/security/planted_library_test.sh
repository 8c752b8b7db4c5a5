#!/usr/bin/env bash
# The built console and the installed one (a DESTDIR install), started from a
# folder holding planted libraries, never load them, whatever LD_LIBRARY_PATH
# holds; the right library still loads when it is on the path.
# Usage: planted_library_test.sh BUILD_DIR SUBSTITUTE_DIR PLANTED_LIBRARY
set -u
build=$1 right=$2 planted=$3
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$work/install" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: DESTDIR install"; exit 1; }
consoles=("$build/console/QuorvelTest" "$work/install/usr/bin/QuorvelTest")

# The dynamic loader splits LD_LIBRARY_PATH on ':' and ';'; an empty or
# relative entry means the current directory.
cases=(UNSET "" /nonexistent "/nonexistent;." "/x;" "." "/x;sub" ":")

n=0
start_case() {  # console, LD_LIBRARY_PATH value or UNSET, append the right library?
  local console=$1 value=$2 with_right=$3
  n=$((n + 1))
  local dir="$work/case$n"
  mkdir -p "$dir/cwd/sub" "$dir/runtime"
  chmod 700 "$dir/runtime"
  local path_value=$value
  if [ "$with_right" = yes ]; then
    if [ "$value" = UNSET ]; then path_value=$right; else path_value="$value:$right"; fi
  fi
  # The program's own libraries come through the loader before the program
  # runs: a current-directory entry the user put in LD_LIBRARY_PATH is theirs
  # to answer for. The board library is the program's: never from there.
  local names=(libmpusbapi.so)
  if [ "$path_value" = UNSET ] || ! printf '%s\n' "$path_value" | tr ':;' '\n\n' | grep -qv '^/'; then
    names+=(libQt6Core.so.6 libQt6Widgets.so.6 libusb-1.0.so.0)
  fi
  for name in "${names[@]}"; do
    cp "$planted" "$dir/cwd/$name"
    cp "$planted" "$dir/cwd/sub/$name"
  done
  echo "$console|$value|$with_right" >"$dir/what"
  (
    cd "$dir/cwd" || exit 1
    if [ "$path_value" = UNSET ]; then unset LD_LIBRARY_PATH; else export LD_LIBRARY_PATH="$path_value"; fi
    export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir/runtime" QUORVEL_LOAD_MARKER="$dir/marker"
    exec "$console" >"$dir/output" 2>&1
  ) &
  echo $! >"$dir/pid"
}

for console in "${consoles[@]}"; do
  for value in "${cases[@]}"; do
    start_case "$console" "$value" no
    start_case "$console" "$value" yes
  done
done

# With the right library on the path its marker appears; without it nothing
# loads at all. Give every console time to reach the point where it binds the
# library (a few hundred milliseconds; the right ones show when it is done).
deadline=$((SECONDS + 30))
for dir in "$work"/case*; do
  IFS='|' read -r console value with_right <"$dir/what"
  if [ "$with_right" = yes ]; then
    while [ ! -s "$dir/marker" ] && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  fi
done
sleep 1
for dir in "$work"/case*; do kill "$(cat "$dir/pid")" 2>/dev/null; done
wait

for dir in "$work"/case*; do
  IFS='|' read -r console value with_right <"$dir/what"
  what="$console with LD_LIBRARY_PATH=${value}$([ "$with_right" = yes ] && echo " + the right library")"
  marker=$(cat "$dir/marker" 2>/dev/null)
  if grep -q '^planted' <<<"$marker"; then
    fail "$what loaded a planted library: $marker"
  fi
  if grep -q "error while loading shared libraries" "$dir/output"; then
    fail "$what did not start: $(head -2 "$dir/output")"
  fi
  if [ "$with_right" = yes ] && ! grep -qx "substitute $right/libmpusbapi.so" <<<"$marker"; then
    fail "$what did not load the right library (marker: '${marker}'; output: $(head -3 "$dir/output"))"
  fi
done

[ $failures -eq 0 ] && echo "planted libraries: none loaded in $n runs"
exit $((failures > 0))
