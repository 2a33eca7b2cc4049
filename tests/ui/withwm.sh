#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command on a fresh Xvfb display with a window manager (openbox),
# as a user's desktop would place, frame and focus its windows:
#   withwm.sh COMMAND [ARGS...]
# The display is ready once the window manager has announced itself on the
# root window (_NET_SUPPORTING_WM_CHECK). Exit status: the command's; 77
# when Xvfb, openbox or xprop is missing.
set -euo pipefail
for p in Xvfb openbox xprop; do command -v $p >/dev/null || { echo "$p missing"; exit 77; }; done
work=$(mktemp -d /tmp/tdwm-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
n=$(tr -dc 0-9 <"$work/display")
[ -n "$n" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$n
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "no window manager"; cat "$work/openbox.log"; exit 1; }
"$@"
