#!/usr/bin/env bash
# Our USB libraries are loaded with dlopen, where thread_local data is
# dynamic TLS, which LeakSanitizer's tracer crashes on at a program's exit:
# they keep per-thread data under POSIX thread keys instead, and carry no TLS
# segment at all.
# Usage: no_thread_local_check.sh LIBRARY...
status=0
for library in "$@"; do
  if readelf -lW "$library" | grep -q '^ *TLS '; then
    echo "$library has thread_local data:"
    readelf -sW "$library" | awk '$4 == "TLS"'
    status=1
  fi
done
[ $status -eq 0 ] && echo "no thread_local data in $# libraries"
exit $status
