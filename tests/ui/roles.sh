#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The windows started with their roles chosen (--role, as ./try starts them,
# or TANDEMO_ROLE), on Xvfb with a window manager: Remote's and Local's
# windows open at once, titled with their roles, Remote's to the right of
# Local's, and no role dialog is shown; without either the role dialog comes
# first. The two windows of the --role start are kept as a screenshot.
#   roles.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
prog=$build/tandemo
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }

. "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

begin tdroles
startxvfb
export XDG_CONFIG_HOME=$work/config
if command -v openbox >/dev/null; then startopenbox; fi

place() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }

# As ./try starts them (--role), then as the variable chooses.
for how in option variable; do
  mkdir -p "$work/$how/rem" "$work/$how/loc"
  if [ $how = option ]; then
    (cd "$work/$how/rem" && exec "$prog" --role remote >"$work/rem.log" 2>&1) &
    rpid=$!
    (cd "$work/$how/loc" && exec "$prog" --role local >"$work/loc.log" 2>&1) &
    lpid=$!
  else
    (cd "$work/$how/rem" && TANDEMO_ROLE=remote exec "$prog" >"$work/rem.log" 2>&1) &
    rpid=$!
    (cd "$work/$how/loc" && TANDEMO_ROLE=local exec "$prog" >"$work/loc.log" 2>&1) &
    lpid=$!
  fi
  pids+=($rpid $lpid)
  rw=$(window "Tandemo Remote") || fail "$how: no window titled Tandemo Remote: $(cat "$work/rem.log")"
  lw=$(window "Tandemo Local") || fail "$how: no window titled Tandemo Local: $(cat "$work/loc.log")"
  xdotool search --onlyvisible --name "^Tandemo\$" >/dev/null 2>&1 && fail "$how: a role dialog is shown"
  sleep 0.5
  rp=$(place "$rw")
  lp=$(place "$lw")
  [ "$rp" != "$lp" ] || fail "$how: both windows at $rp"
  [ "${rp%,*}" -gt "${lp%,*}" ] || fail "$how: Remote's window at $rp is not right of Local's at $lp"
  echo "$how: Tandemo Remote at $rp, Tandemo Local at $lp"
  if [ $how = option ] && [ -x "$build/tests/ui/ui_keys_tests" ]; then
    mkdir -p "$build/screenshots"
    QT_QPA_PLATFORM=xcb "$build/tests/ui/ui_keys_tests" --grab-screen "$build/screenshots/try-two-windows.png" ||
      fail "no screenshot"
  fi
  kill $rpid $lpid
  wait $rpid $lpid 2>/dev/null || true
  gone() { for _ in $(seq 100); do xdotool search --onlyvisible --name "^Tandemo $1\$" >/dev/null 2>&1 || return 0; sleep 0.1; done; return 1; }
  gone Remote && gone Local || fail "$how: the windows did not close"
done
mkdir -p "$work/plain"

(cd "$work/plain" && exec "$prog" >"$work/plain.log" 2>&1) &
pids+=($!)
window "Tandemo" >/dev/null || fail "without --role or TANDEMO_ROLE no role dialog"
echo "without --role or TANDEMO_ROLE: the role dialog"
