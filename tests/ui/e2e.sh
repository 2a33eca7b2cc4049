#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Two windowed instances on a real X display (Xvfb), joined by the virtual
# serial cable, driven with the mouse and the keyboard as a user would:
# Remote picks COM1 Hi-Speed, Local connects on COM1 Hi-Speed, copies a small
# tree each way, changes directory on Remote, copies from there, deletes a
# file on Remote, disconnects and exits; Remote exits from its File menu.
# Every copied file must be byte-identical, with its extended attributes, and
# both event logs must say what happened.
#   e2e.sh BUILD_DIR [serve]
# With "serve", Remote is `tandemo serve` instead of a window, and Local exits
# while still connected, which ends Remote too.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=${2:-windows}
prog=$build/tandemo
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

begin tde2e
startxvfb
startcable

mkdir -p "$work/loc/ltree/sub" "$work/rem/rtree/deep" "$work/rem/rsub"
head -c 3000 /dev/urandom >"$work/loc/ltree/sub/b.bin"
seq 1 400 >"$work/loc/ltree/a.txt"
head -c 5000 /dev/urandom >"$work/rem/rtree/deep/d.bin"
seq 1000 1300 >"$work/rem/rtree/c.txt"
echo "inner file" >"$work/rem/rsub/inner.txt"
echo "to be deleted" >"$work/rem/rsub/gone.txt"
# Both sides log every event: TANDEMO.CFG with eventlog 3 (append).
cfg "$work/loc"
cfg "$work/rem"
# Extended attributes that must travel with their files, each way.
eas=0
if command -v setfattr >/dev/null && setfattr -n user.comment -v "from Local" "$work/loc/ltree/a.txt" 2>/dev/null; then
  setfattr -n user.comment -v "from Remote" "$work/rem/rtree/c.txt"
  eas=1
fi

keys() { xdotool windowfocus --sync "$1"; sleep 0.2; shift; for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
clickat() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
waitnofile() { for _ in $(seq 300); do [ -e "$1" ] || return 0; sleep 0.1; done; return 1; }

if [ "$mode" = serve ]; then
  (cd "$work/rem" && TANDEMO_COM1="$work/comB" exec "$build/tandemo" serve >"$work/rem.out" 2>&1) &
  rpid=$!
  pids+=($rpid)
else
  # Remote: the role dialog, then Connect > COM1 > Hi-Speed.
  (cd "$work/rem" && TANDEMO_COM1="$work/comB" exec "$prog" >"$work/rem.out" 2>&1) &
  rpid=$!
  pids+=($rpid)
  role=$(window Tandemo) || fail "no role dialog for Remote"
  keys "$role" Tab space
  rwin=$(window "Tandemo Remote") || fail "no Remote window"
  com1hi "$rwin" 1
  window Tandemo >/dev/null || fail "no wait dialog on Remote"
fi

# Local: the role dialog, then Connect > COM1 > Hi-Speed.
(cd "$work/loc" && TANDEMO_COM1="$work/comA" exec "$prog" >"$work/loc.out" 2>&1) &
lpid=$!
pids+=($lpid)
sleep 0.5
role=$(xdotool search --onlyvisible --name '^Tandemo$' | tail -1)
keys "$role" space
lwin=$(window "Tandemo Local") || fail "no Local window"
xdotool windowsize --sync "$lwin" 800 500
com1hi "$lwin" 2
gone Tandemo || fail "the wait dialogs did not close"
sleep 1

# Local's container is the left half of the window, Remote's the right; a
# click low in a list focuses it, typing moves the cursor to the entry whose
# name begins so, Insert marks it. F5 is Copy, F8 Delete.
W=800
button() { case $1 in 0) keys "$lwin" F5 ;; 3) keys "$lwin" F8 ;; esac; }  # 0 Copy, 3 Delete
inlocal() { clickat "$lwin" $((W / 4)) 420; }
inremote() { clickat "$lwin" $((3 * W / 4)) 420; }
typein() { xdotool type --delay 60 "$1"; sleep 0.5; }
markin() { typein "$1"; xdotool key Insert; sleep 0.2; }

# Copy a tree each way.
inlocal; markin ltree
inremote; markin rtree
button 0
waitfile "$work/rem/ltree/sub/b.bin" "$work/loc/ltree/sub/b.bin" || fail "ltree did not reach Remote"
waitfile "$work/rem/ltree/a.txt" "$work/loc/ltree/a.txt" || fail "a.txt did not reach Remote"
waitfile "$work/loc/rtree/deep/d.bin" "$work/rem/rtree/deep/d.bin" || fail "rtree did not reach Local"
waitfile "$work/loc/rtree/c.txt" "$work/rem/rtree/c.txt" || fail "c.txt did not reach Local"

if [ $eas = 1 ]; then
  for _ in $(seq 100); do getfattr --only-values -n user.comment "$work/loc/rtree/c.txt" >/dev/null 2>&1 && break; sleep 0.1; done
  [ "$(getfattr --only-values -n user.comment "$work/rem/ltree/a.txt" 2>/dev/null)" = "from Local" ] \
    || fail "a.txt's extended attribute did not reach Remote"
  [ "$(getfattr --only-values -n user.comment "$work/loc/rtree/c.txt" 2>/dev/null)" = "from Remote" ] \
    || fail "c.txt's extended attribute did not reach Local"
fi

# Into rsub on Remote (Enter is the enter action), then copy a file from there.
inremote; typein rsub; keys "$lwin" Return
sleep 1.5
inremote; markin inner
button 0
waitfile "$work/loc/inner.txt" "$work/rem/rsub/inner.txt" || fail "inner.txt did not come from rsub"

# Delete on Remote.
inremote; markin gone
button 3
waitnofile "$work/rem/rsub/gone.txt" || fail "gone.txt was not deleted on Remote"

# Disconnect (the last entry of the Connect menu), then File > Exit and OK;
# against tandemo serve, exit while connected.
if [ "$mode" != serve ]; then
  keys "$lwin" alt Right Right Down Up Return
  sleep 0.5
fi
keys "$lwin" alt Down Down Down Return
exitdlg=$(window "Exit Tandemo\\?\\?") || fail "no exit dialog"
keys "$exitdlg" space
for _ in $(seq 100); do kill -0 $lpid 2>/dev/null || break; sleep 0.1; done
kill -0 $lpid 2>/dev/null && fail "Local did not end"
wait $lpid || fail "Local ended with $?"

# Remote: File > Exit; tandemo serve has been told by Local's exit.
[ "$mode" = serve ] || keys "$rwin" alt Down Return
for _ in $(seq 100); do kill -0 $rpid 2>/dev/null || break; sleep 0.1; done
kill -0 $rpid 2>/dev/null && fail "Remote did not end"
wait $rpid || fail "Remote ended with $?"

# The event logs.
L=$work/loc/EVENT.LOG
R=$work/rem/EVENT.LOG
ldir=$(grep -a -o 'Sending C:[^ ]*ltree' "$L" | head -1 | sed 's/^Sending //; s/\\ltree$//')
[ -n "$ldir" ] || fail "no Sending line in Local's event log: $(cat "$L")"
for line in "Connecting serial port 1 Hi Speed" "Sending $ldir\\ltree\\a.txt" "Sending $ldir\\ltree\\sub\\b.bin" \
            "Receiving $ldir\\rtree\\deep\\d.bin" "Receiving $ldir\\rtree\\c.txt" "Receiving $ldir\\inner.txt" \
            "Done sending/receiving a group of files" "file deleted"; do
  grep -aqF -- "$line" "$L" || fail "Local's event log lacks: $line"$'\n'"$(cat "$L")"
done
grep -aqE '^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}  Starting a new session$' "$R" \
  || fail "Remote's event log has no session header"
grep -aqF "gone.txt file deleted" "$R" || fail "Remote's event log lacks the deletion"$'\n'"$(cat "$R")"
[ "$mode" = serve ] || grep -aqF "Disconnecting current connection" "$L" || fail "Local's event log lacks the disconnection"
[ "$mode" != serve ] || grep -aqF "Connected" "$work/rem.out" || fail "tandemo serve printed no Connected line"
[ ! -s "$work/loc/RETRY.TDB" ] || fail "retry file not empty: $(cat "$work/loc/RETRY.TDB")"
echo "end-to-end session ($mode) on display :$n passed (extended attributes checked: $eas)"
