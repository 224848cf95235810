#!/usr/bin/env bash
# zq640ctl's bash completion as installed (the staged tree $1): bash with
# bash-completion and the installed file loaded completes subcommands, each
# one's options and file names, as a TAB would.
set -uo pipefail
stage=$1
program=$stage/bin/zq640ctl
completion=$stage/share/bash-completion/completions/zq640ctl
[ -f "$completion" ] || { echo "not installed: $completion"; exit 1; }
[ -f /usr/share/bash-completion/bash_completion ] && source /usr/share/bash-completion/bash_completion
source "$completion"
complete -p zq640ctl >/dev/null || { echo "no completion registered for zq640ctl"; exit 1; }

files=$(mktemp -d /tmp/completion_test.XXXXXX)
trap 'rm -rf "$files"' EXIT
touch "$files/capture.log" "$files/capsule.txt" "$files/other.pcap"

failures=0
# expect WANT WORD...: completing the last word gives exactly WANT (sorted).
expect() {
  local want=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zq640ctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: zq640ctl $* <TAB>: got [$got], want [$want]"
    failures=$((failures + 1))
  else
    echo "ok: zq640ctl $* <TAB> -> [$got]"
  fi
}

expect "record recv replay reset" re
expect "recv" recv
expect "list loop" l
expect "bench check ctrl descriptors help info list loop record recv replay reset send stress wait" ""
expect "recv" --simulate recv
expect "send stress" --pcap "$files/other.pcap" s
expect "recv" --usb-id 1209:0001 recv
expect "replay" help repl
expect "record recv replay reset" help re
expect "" help recv ""
expect "--in-flight" recv 0 1 --in
expect "--length" recv 0 1 --le
expect "--capture --count" recv 0 1 --c
expect "--pcap --pings --plot --port" bench 0 --p
expect "--help --help-all --hex" send 0 1 --h
expect "--help --help-all" recv --h
expect "--verify --version" loop 0 --ve
expect "--quick" stress 0 --q
expect "--version" list --ve
expect "--sim-devices --sim-source --simulate" list --si
expect "$files/capsule.txt $files/capture.log" recv 0 1 --capture "$files/cap"
expect "$files/capture.log" recv 0 1 --capture = "$files/capt"
expect "$files/other.pcap" --pcap "$files/o"
expect "$files/capsule.txt" send 0 1 --file "$files/caps"
expect "" recv 0 1 --length ""
expect "" recv 0 ""
[ "$failures" -eq 0 ] || { echo "$failures completion cases failed"; exit 1; }
