#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remote's File > Exit while Local is connected, two windowed instances on a
# desktop (Xvfb with openbox, tests/ui/withwm.sh) joined by the virtual
# cable: with the link extensions on Local hears it and says "Remote exited"
# (its event log and a box) while its link is idle, without waiting for a
# "Communication Error".
#   remote-exit.sh BUILD_DIR     (run under withwm.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
prog=$build/tandemo
cable=$build/tools/vcable/tandemo-vcable
command -v xdotool >/dev/null || { echo "xdotool missing"; exit 77; }
work=$(mktemp -d /tmp/tdrexit-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${keep:-0}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; keep=1; exit 1; }
export XDG_CONFIG_HOME=$work/config

window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
keys() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.3; shift; for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
com1hi() { local w=$1 rights=() i; for ((i = 0; i < $2; i++)); do rights+=(Right); done; keys "$w" alt "${rights[@]}" Down Down Down Down Right Return; }
# Both sides append every event to EVENT.LOG (TANDEMO.CFG, eventlog 3).
cfg() { printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0' >"$1/TANDEMO.CFG"; }

"$cable" --link-a "$work/comA" --link-b "$work/comB" >"$work/cable.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/comB" ] && break; sleep 0.1; done
mkdir -p "$work/rem" "$work/loc"
cfg "$work/rem"
cfg "$work/loc"
echo "a file" >"$work/rem/r.txt"

(cd "$work/rem" && TANDEMO_ROLE=remote TANDEMO_COM1="$work/comB" exec "$prog" >"$work/rem.out" 2>&1) &
rpid=$!
pids+=($rpid)
rwin=$(window "Tandemo Remote") || fail "no Remote window"
com1hi "$rwin" 1
(cd "$work/loc" && TANDEMO_ROLE=local TANDEMO_COM1="$work/comA" exec "$prog" >"$work/loc.out" 2>&1) &
lpid=$!
pids+=($lpid)
lwin=$(window "Tandemo Local") || fail "no Local window"
com1hi "$lwin" 2
gone Tandemo || fail "the wait dialogs did not close"
for _ in $(seq 100); do grep -q "Link extensions" "$work/loc/EVENT.LOG" 2>/dev/null && break; sleep 0.1; done
grep -q "Link extensions: " "$work/loc/EVENT.LOG" || fail "no link extensions agreed: $(cat "$work/loc/EVENT.LOG")"
sleep 1

# Remote: File > Exit.
keys "$rwin" alt Down Return
for _ in $(seq 100); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$rpid" 2>/dev/null && fail "Remote did not exit"

# Local, idle, hears it: its log and a box say so; it keeps running.
for _ in $(seq 300); do grep -q "^.*Remote exited" "$work/loc/EVENT.LOG" && break; sleep 0.1; done
grep -q "Remote exited" "$work/loc/EVENT.LOG" || fail "Local did not say Remote exited: $(tail -5 "$work/loc/EVENT.LOG")"
window "Tandemo Message" >/dev/null || fail "no box on Local"
kill -0 "$lpid" 2>/dev/null || fail "Local ended"
echo "Local: $(grep "Remote exited" "$work/loc/EVENT.LOG")"
