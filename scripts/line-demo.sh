#!/usr/bin/env bash
# A line to try quorvel-line on, without hardware: a private PostgreSQL
# server, three simulated stations of four fixtures each testing units
# through quorvel (passes, failures, retests of the failed units, operators'
# aborts), and the dashboard over it all. Prints the URL; Ctrl-C stops
# everything and leaves nothing behind.
#   scripts/line-demo.sh [--listen HOST:PORT] [--for SECONDS]
# --for ends it by itself after that long (the screenshots' script uses it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVEL_BUILD_DIR:-build}
quorvel=$PWD/$build/cli/quorvel
line=$PWD/$build/line_dashboard/quorvel-line
listen=127.0.0.1:8080
seconds=0
while [ $# -gt 0 ]; do
  case "$1" in
    --listen) listen=$2; shift 2 ;;
    --for) seconds=$2; shift 2 ;;
    *) echo "usage: scripts/line-demo.sh [--listen HOST:PORT] [--for SECONDS]" >&2; exit 2 ;;
  esac
done
for program in "$quorvel" "$line"; do
  [ -x "$program" ] || { echo "line-demo: $program is not built (cmake --build $build)" >&2; exit 1; }
done
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

work=$(mktemp -d /tmp/quorvel-line-demo.XXXXXX)
chmod 755 "$work"
pids=()
owner=()
# PostgreSQL refuses to run as root: its files and server are nobody's then.
if [ "$(id -u)" -eq 0 ]; then owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
stop() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -f "$work/pg/data/postmaster.pid" ] && "${owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work/pg"
[ ${#owner[@]} -gt 0 ] && chown nobody:nogroup "$work/pg"
"${owner[@]}" "$bin/initdb" -D "$work/pg/data" -A trust -U quorvel -E UTF8 >"$work/initdb.log" 2>&1
"${owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -o "-k $work/pg -c listen_addresses=''" -w start >/dev/null
"${owner[@]}" "$bin/createdb" -h "$work/pg" -U quorvel line
store="postgresql:///line?host=$work/pg&user=quorvel"

# One fixture of one station: a unit after another, each failed unit tested
# again, now and then a run an operator aborts.
fixture() {
  local station=$1 board=$2 n=0
  export XDG_RUNTIME_DIR=$work/run-$station QUORVEL_SIM_BOARDS=4 QUORVEL_SIM_PANEL=0 QUORVEL_SIM_QUIET=1
  export XDG_DATA_HOME=$work/data-$station XDG_CONFIG_HOME=$work/config
  local script=$work/test-$station-$board.qvs abort=$work/abort-$station-$board.qvs
  printf 'mode adc\nadc 7 --count 0\n' >"$abort"
  while true; do
    n=$((n + 1))
    local serial
    serial=$(printf 'SN%d%d%04d' "$station" "$board" "$n")
    for attempt in 1 2; do
      local roll=$((RANDOM % 100)) expect=FF adc=$((495 + RANDOM % 30 - RANDOM % 30))
      # Station 3's fixture 2 reads low: its failures lead the line's Pareto.
      [ "$station" -eq 3 ] && [ "$board" -eq 2 ] && adc=$((adc - 25))
      [ "$roll" -lt 10 ] && expect=3F
      if [ "$roll" -ge 95 ]; then
        QUORVEL_SIM_ADC="7:$adc" "$quorvel" --sim --board "$board" --results "$store" --station "station-$station" \
          --unit "sim-$board=$serial" --tag "fixture=F$board" run "$abort" >/dev/null 2>&1 &
        local run=$!
        sleep 0.3
        kill -INT "$run" 2>/dev/null || true
        wait "$run" 2>/dev/null || true
        continue
      fi
      printf 'mode adc\nadc 0 --expect-range 470:530\nadc 1\nin B --expect %s\nmode pio\nout C 5A\n' "$expect" >"$script"
      if QUORVEL_SIM_ADC="0:$adc" "$quorvel" --sim --board "$board" --results "$store" --station "station-$station" \
        --unit "sim-$board=$serial" --tag "fixture=F$board" --tag "operator=op$station" run "$script" >/dev/null 2>&1; then
        break
      fi
      sleep 0.$((RANDOM % 9))
    done
    sleep "$((1 + RANDOM % 3)).$((RANDOM % 9))"
  done
}

for station in 1 2 3; do
  mkdir -m 700 -p "$work/run-$station"
  for board in 0 1 2 3; do
    fixture "$station" "$board" &
    pids+=($!)
  done
done

"$line" --results "$store" --listen "$listen" >"$work/line.out" 2>"$work/line.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/line.out" ] && break; sleep 0.1; done
[ -s "$work/line.out" ] || { cat "$work/line.err" >&2; exit 1; }
url=$(head -1 "$work/line.out" | cut -d' ' -f2)
echo "the line's dashboard: $url (three stations of four fixtures testing; Ctrl-C stops everything)"
if [ "$seconds" -gt 0 ]; then
  sleep "$seconds"
else
  while true; do sleep 3600; done
fi
