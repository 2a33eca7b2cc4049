#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remote's File > Exit while Local is connected, two windowed instances on a
# desktop (Xvfb with openbox, tests/ui/withwm.sh) joined by the virtual
# cable: with the link extensions on Local hears it and says "Remote exited"
# (its event log and a box) while its link is idle, without waiting for a
# "Communication Error". With "copy", Remote exits while Local copies a big
# file to it: the copy fails at once and its line is in Local's RETRY.TDB.
#   remote-exit.sh BUILD_DIR [copy]     (run under withwm.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
mode=${2:-idle}
prog=$build/tandemo
command -v xdotool >/dev/null || { echo "xdotool missing"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"
begin tdrexit
export XDG_CONFIG_HOME=$work/config

keys() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.3; shift; for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }

startcable
mkdir -p "$work/rem" "$work/loc"
# Both sides append every event to EVENT.LOG (TANDEMO.CFG, eventlog 3).
cfg "$work/rem"
cfg "$work/loc"
echo "a file" >"$work/rem/r.txt"
head -c 30000000 /dev/urandom >"$work/loc/big.bin"

(cd "$work/rem" && TANDEMO_ROLE=remote TANDEMO_COM1="$work/comB" exec "$prog" >"$work/rem.out" 2>&1) &
rpid=$!
pids+=($rpid)
rwin=$(window "Tandemo Remote") || fail "no Remote window"
com1hi "$rwin" 1
(cd "$work/loc" && TANDEMO_ROLE=local TANDEMO_COM1="$work/comA" exec "$prog" >"$work/loc.out" 2>&1) &
lpid=$!
pids+=($lpid)
lwin=$(window "Tandemo Local") || fail "no Local window"
xdotool windowsize --sync "$lwin" 800 500
com1hi "$lwin" 2
gone Tandemo || fail "the wait dialogs did not close"
for _ in $(seq 100); do grep -q "Link extensions" "$work/loc/EVENT.LOG" 2>/dev/null && break; sleep 0.1; done
grep -q "Link extensions: " "$work/loc/EVENT.LOG" || fail "no link extensions agreed: $(cat "$work/loc/EVENT.LOG")"
sleep 1

if [ "$mode" = copy ]; then
  # Mark big.bin in Local's list (typing its name moves the cursor to it,
  # Insert marks it), press Copy, and wait until it is on its way.
  xdotool mousemove --window "$lwin" 200 420 click 1
  sleep 0.3
  xdotool type --delay 60 big
  sleep 0.5
  xdotool key Insert
  sleep 0.2
  xdotool mousemove --window "$lwin" 50 45 click 1
  for _ in $(seq 300); do
    grep -aq "Sending .*big.bin" "$work/loc/EVENT.LOG" && break
    sleep 0.1
  done
  grep -aq "Sending .*big.bin" "$work/loc/EVENT.LOG" || fail "the copy did not start: $(tail -3 "$work/loc/EVENT.LOG")"
  sleep 1
fi

# Remote: File > Exit.
keys "$rwin" alt Down Return
for _ in $(seq 100); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$rpid" 2>/dev/null && fail "Remote did not exit"

# Local, idle, hears it: its log and a box say so; it keeps running.
for _ in $(seq 300); do grep -q "^.*Remote exited" "$work/loc/EVENT.LOG" && break; sleep 0.1; done
grep -q "Remote exited" "$work/loc/EVENT.LOG" || fail "Local did not say Remote exited: $(tail -5 "$work/loc/EVENT.LOG")"
window "Tandemo Message" >/dev/null || fail "no box on Local"
kill -0 "$lpid" 2>/dev/null || fail "Local ended"
if [ "$mode" = copy ]; then
  for _ in $(seq 300); do grep -q big.bin "$work/loc/RETRY.TDB" 2>/dev/null && break; sleep 0.1; done
  grep -q "big.bin TO Remote" "$work/loc/RETRY.TDB" || fail "big.bin is not in RETRY.TDB: $(cat "$work/loc/RETRY.TDB")"
  [ "$(xdotool search --onlyvisible --name '^Tandemo Message$' | wc -l)" = 1 ] || fail "more than the one box"
fi
echo "Local ($mode): $(grep "Remote exited" "$work/loc/EVENT.LOG")"
