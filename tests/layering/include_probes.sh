#!/usr/bin/env bash
# Builds each layering probe and checks that it compiles, or that it fails
# because the one header it includes is not there for that library.
# Usage: include_probes.sh BUILD_DIR TARGET:compiles|fails:HEADER...
set -u
build_dir=$1
shift
status=0
for probe in "$@"; do
  target=${probe%%:*}
  rest=${probe#*:}
  expect=${rest%%:*}
  header=${rest#*:}
  output=$(cmake --build "$build_dir" --target "$target" 2>&1)
  built=$?
  if [ "$expect" = compiles ]; then
    if [ $built -ne 0 ]; then
      echo "layering: $target should compile (it includes $header):"
      echo "$output"
      status=1
    fi
  elif [ $built -eq 0 ]; then
    echo "layering: $target compiled, but its library must not see $header"
    status=1
  elif ! grep -qF "$header: No such file or directory" <<<"$output"; then
    echo "layering: $target failed, but not for want of $header:"
    echo "$output"
    status=1
  fi
done
[ $status -eq 0 ] && echo "layering: $# include probes as expected"
exit $status
