#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A session from the keyboard alone, on a real X display (Xvfb) with a
# window manager (openbox): no mouse event at all. Remote: the role dialog
# (Tab, Return), Connect > COM1 > Hi-Speed by its letters. Local, started as
# the desktop entry starts it (--desktop, its home directory a folder of
# the test's): Return in the role dialog, Connect by its letters, a file
# marked in each pane (a typed name, Insert; Tab to the other pane), F5,
# then File > Exit and Return. Both copies are compared byte for byte; the
# folder Local was started from stays empty, and its home directory holds
# the user's files only, the program's own being in the state directory.
#   keys.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
prog=$build/tandemo
for t in Xvfb xdotool openbox xprop; do command -v $t >/dev/null || { echo "$t missing"; exit 77; }; done
. "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

begin tdkeys
startxvfb
export XDG_CONFIG_HOME=$work/config
startopenbox
startcable

mkdir -p "$work/rem" "$work/home" "$work/start"
head -c 7000 /dev/urandom >"$work/home/apple.bin"
head -c 9000 /dev/urandom >"$work/rem/remote.bin"

# The window made active as the window manager does it, then keys only.
keys() { xdotool windowactivate --sync "$1" 2>/dev/null || true; sleep 0.3; shift; for k in "$@"; do xdotool key "$k"; sleep 0.2; done; }
typed() { xdotool type --delay 80 "$1"; sleep 0.3; }
shot() { QT_QPA_PLATFORM=xcb "$build/tests/ui/ui_keys_tests" --grab-screen "$build/screenshots/$1.png" || true; }
mkdir -p "$build/screenshots"

# Remote: Tab to its button, Return; then Alt+C, 1, H: Connect > COM1 > Hi-Speed.
(cd "$work/rem" && TANDEMO_COM1="$work/comB" exec "$prog" >"$work/rem.out" 2>&1) &
rpid=$!
pids+=($rpid)
role=$(window Tandemo) || fail "no role dialog for Remote"
keys "$role" Tab Return
rwin=$(window "Tandemo Remote") || fail "Return in the role dialog did not choose Remote"
keys "$rwin" alt+c 1 h
window Tandemo >/dev/null || fail "no wait dialog on Remote: Connect > COM1 > Hi-Speed not reached by its letters"

# Local, as the desktop entry starts it, from another folder.
(cd "$work/start" && HOME=$work/home TANDEMO_COM1="$work/comA" exec "$prog" --desktop >"$work/loc.out" 2>&1) &
lpid=$!
pids+=($lpid)
sleep 0.5
role=$(xdotool search --onlyvisible --name '^Tandemo$' | tail -1)
[ -n "$role" ] || fail "no role dialog for Local: $(cat "$work/loc.out")"
keys "$role" Return
lwin=$(window "Tandemo Local") || fail "Return in the role dialog did not choose Local"
xdotool windowsize --sync "$lwin" 800 500
keys "$lwin" alt+c 1 h
gone Tandemo || fail "the wait dialogs did not close"
sleep 1
# Mark apple.bin in Local's pane, Tab, remote.bin in Remote's; F5.
keys "$lwin" Home
typed apple
keys "$lwin" Insert Tab Home
typed remote
keys "$lwin" Insert
shot keys-session-marked
keys "$lwin" F5
waitfile "$work/rem/apple.bin" "$work/home/apple.bin" || fail "apple.bin did not reach Remote"
waitfile "$work/home/remote.bin" "$work/rem/remote.bin" || fail "remote.bin did not reach Local's home directory"

keys "$lwin" alt+a
shot keys-commands-menu-xvfb
keys "$lwin" Escape Escape

# File > Exit, Return: Local ends, and tells Remote to end.
keys "$lwin" alt+f x
exitdlg=$(window "Exit Tandemo\\?\\?") || fail "Alt+F, X opened no exit dialog"
keys "$exitdlg" Return
for _ in $(seq 100); do kill -0 $lpid 2>/dev/null || break; sleep 0.1; done
kill -0 $lpid 2>/dev/null && fail "Local did not end"
wait $lpid || fail "Local ended with $?"
for _ in $(seq 100); do kill -0 $rpid 2>/dev/null || break; sleep 0.1; done
kill -0 $rpid 2>/dev/null && fail "Remote did not end"
wait $rpid || fail "Remote ended with $?"

# The user's folders: the one Local was started from stays empty, the home
# directory has the user's files and the state directory only.
[ -z "$(ls -A "$work/start")" ] || fail "Local's start folder holds: $(ls -A "$work/start")"
left=$(cd "$work/home" && ls -A | sort | tr '\n' ' ')
[ "$left" = ".local apple.bin remote.bin " ] || fail "Local's home directory holds: $left"
state=$work/home/.local/state/tandemo
for f in ERROR.LOG RETRY.TDB; do [ -e "$state/$f" ] || fail "no $f in the state directory: $(ls -A "$state")"; done
echo "keyboard-only session on display :$n passed; Local's files in $state: $(ls "$state" | tr '\n' ' ')"
