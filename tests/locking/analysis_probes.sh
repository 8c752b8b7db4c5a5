#!/usr/bin/env bash
# Compiles each probe of analysis_probes.cpp with clang's thread-safety
# analysis as errors, and checks that the analysis accepts the locked uses
# and refuses each unlocked one for its own reason.
# Usage: analysis_probes.sh CLANG INCLUDE_DIR SOURCE
set -u
compiler=$1 include=$2 source=$3
status=0
#      probe | expected | what the refusal must say
probes=(
  "1|accepted|"
  "2|refused|reading variable 'balance' requires holding mutex 'account.lock'"
  "3|refused|writing variable 'balance' requires holding mutex 'account.lock' exclusively"
  "4|accepted|"
  "5|refused|calling function 'AddLocked' requires holding mutex 'account.lock' exclusively"
  "6|accepted|"
)
for row in "${probes[@]}"; do
  IFS='|' read -r probe expected reason <<<"$row"
  output=$("$compiler" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I "$include" \
    -DPROBE="$probe" "$source" 2>&1)
  compiled=$?
  if [ "$expected" = accepted ] && [ $compiled -ne 0 ]; then
    echo "locking: probe $probe should compile:"; echo "$output"; status=1
  elif [ "$expected" = refused ] && [ $compiled -eq 0 ]; then
    echo "locking: probe $probe compiled, but the analysis must refuse it ($reason)"; status=1
  elif [ "$expected" = refused ] && ! grep -qF "$reason" <<<"$output"; then
    echo "locking: probe $probe was refused, but not because $reason:"; echo "$output"; status=1
  fi
done
[ $status -eq 0 ] && echo "locking: ${#probes[@]} probes as expected"
exit $status
