#!/usr/bin/env bash
# The shell completion of quorvel and quorvel-board, as bash runs it: each
# file sourced after bash-completion's helpers, its function called with the
# words of a command line being typed, what it offers compared.
#   completion_test.sh QUORVEL QUORVEL_BOARD COMPLETION_FOLDER
set -u
quorvel=$(realpath "$1") board_program=$(realpath "$2") completions=$(realpath "$3")
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "FAIL: $helpers is missing (scripts/install-deps.sh installs bash-completion)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
# The tools by their names, as an installed completion calls them; a rack of
# three simulated boards in a runtime folder of the test's own.
mkdir "$work/bin"
ln -s "$quorvel" "$work/bin/quorvel"
ln -s "$board_program" "$work/bin/quorvel-board"
export PATH="$work/bin:$PATH" XDG_RUNTIME_DIR="$work/run" QUORVEL_SIM_PANEL=0 QUORVEL_SIM_BOARDS=3
export XDG_CONFIG_HOME="$work/config"

# shellcheck disable=SC1090
source "$helpers"
source "$completions/quorvel"
source "$completions/quorvel-board"

failures=0
# What the completion offers for LINE (the cursor at its end), sorted, one line.
offered() {
  local line=$1 function=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # LINE FUNCTION EXPECTED (in any order)
  local got want
  got=$(offered "$1" "$2")
  want=$(printf '%s\n' $3 | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$1': offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}
# Every long option a program's --help lists is offered after "PROGRAM -".
offers_every_option() {  # PROGRAM FUNCTION
  local got option
  got=" $(offered "$1 -" "$2") "
  # The lines that define options start with one (after "-x," for a short form).
  for option in $("$1" --help 2>&1 | grep -oE '^ +(-[a-zA-Z], ?)?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+$' | sort -u); do
    if [[ $got != *" $option "* ]]; then
      echo "FAIL: '$1 -' does not offer $option (offered:$got)"
      failures=$((failures + 1))
    fi
  done
}

# quorvel: options, commands, formats, modes, ports, channels.
offers_every_option quorvel _quorvel
expect "quorvel " _quorvel "adc dir in lcd list mode out raw results run selftest"
expect "quorvel --fo" _quorvel "--format"
expect "quorvel --format " _quorvel "csv json text"
expect "quorvel --format=" _quorvel ""
expect "quorvel --board 1 --format csv --unit SN1 " _quorvel "adc dir in lcd list mode out raw results run selftest"
expect "quorvel mode " _quorvel "adc pio stn"
expect "quorvel --checksum out " _quorvel "A B C"
expect "quorvel in B --" _quorvel "--expect --mask --help --board --checksum --no-reply --format --no-header --trace
  --sim --quiet --timeout --wait --results --results-timeout --unit --station --tag --program --revision --limits --junit
  --keep-going --config --version"
expect "quorvel adc " _quorvel "0 1 2 3 4 5 6 7"
expect "quorvel results --summary --by " _quorvel "program revision"
expect "quorvel results --s" _quorvel "--since --sim --spool --station --summary"
expect "quorvel --results " _quorvel "none postgresql:// sqlite:"
# Boards: those `quorvel list` finds (here the simulated rack, whose boards
# are at sim-K), by number and by location, and lists of them.
expect "quorvel --sim --board " _quorvel "0 1 2 all sim-0 sim-1 sim-2"
expect "quorvel --board 1 --sim --board 0," _quorvel "0,1 0,2 0,sim-1 0,sim-2"
expect "quorvel --sim --board sim-0," _quorvel "sim-0,1 sim-0,2 sim-0,sim-1 sim-0,sim-2"
expect "quorvel --sim --board sim-0,2,s" _quorvel "sim-0,2,sim-1"
# --unit: LOCATION= for each board, the serial typed after it.
expect "quorvel --sim --board all --unit " _quorvel "sim-0= sim-1= sim-2="
expect "quorvel --sim --unit sim-1" _quorvel "sim-1="
expect "quorvel --sim --unit sim-1=" _quorvel ""
expect "quorvel --sim --unit sim-1=SN1 --tag lot=L7 " _quorvel "adc dir in lcd list mode out raw results run selftest"
expect "quorvel --sim --board a" _quorvel "all"
# A list with locations (as a library that reports them gives): they are offered too.
rm "$work/bin/quorvel"
cat >"$work/bin/quorvel" <<'LIST'
#!/bin/sh
printf 'board,location,command,value,status\n0,1-1.4,board 0,available,ok\n1,1-1.5,board 1,available,ok\n'
LIST
chmod +x "$work/bin/quorvel"
expect "quorvel --board 1-1." _quorvel "1-1.4 1-1.5"
rm "$work/bin/quorvel"
# A command of the board with no hand-made subcommand is listed by the help,
# as quorvel makes it from the board's table: it is offered, and so are the
# values its help says its arguments take.
cat >"$work/bin/quorvel" <<'ROWS'
#!/bin/sh
case "$1" in
  --help) printf 'quorvel\n\nSubcommands:\n  list                        List\n  mode                        Set (MD)\n'
          printf '  pwm                         Set a port'"'"'s PWM duty (PW)\n  lamp                        Light (LA)\n\nExit status:\n' ;;
  pwm) printf 'Set (PW)\nUsage: quorvel pwm [OPTIONS] PORT HEX\n\nPositionals:\n'
       printf '  PORT TEXT REQUIRED          A, B or C\n  HEX TEXT REQUIRED           00-FF\n\nOptions:\n' ;;
  lamp) printf 'Light (LA)\nUsage: quorvel lamp [OPTIONS] CHANNEL MODE\n\nPositionals:\n'
        printf '  CHANNEL TEXT REQUIRED       0-7\n  MODE TEXT REQUIRED          pio, adc or stn\n\nOptions:\n' ;;
esac
ROWS
chmod +x "$work/bin/quorvel"
expect "quorvel " _quorvel "lamp list mode pwm"
expect "quorvel pwm " _quorvel "A B C"
expect "quorvel --sim pwm b " _quorvel ""
expect "quorvel lamp " _quorvel "0 1 2 3 4 5 6 7"
expect "quorvel lamp 3 " _quorvel "adc pio stn"
expect "quorvel lamp 3 p" _quorvel "pio"
rm "$work/bin/quorvel"
ln -s "$quorvel" "$work/bin/quorvel"

# quorvel-board: options, actions, what set takes, fault lists.
offers_every_option quorvel-board _quorvel_board
expect "quorvel-board " _quorvel_board "set state"
expect "quorvel-board --instance 2 set " _quorvel_board "adc fault input loopback plug"
expect "quorvel-board set plug " _quorvel_board "off on"
expect "quorvel-board set input " _quorvel_board "A= B= C="
expect "quorvel-board set fault no-reply,un" _quorvel_board "no-reply,unplugged"
expect "quorvel-board --instance " _quorvel_board "0 1 2"
expect "quorvel-board state --format " _quorvel_board "json text"

[ $failures -eq 0 ] && echo "completion: every case offered what it should"
exit $((failures > 0))
