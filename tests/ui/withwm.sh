#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command on a real X display with a window manager, as a desktop
# gives it: Xvfb (1280 x 900), openbox, Qt's xcb platform. The window
# manager is up (the root window names it) before the command starts.
#   withwm.sh COMMAND [ARGS...]
set -euo pipefail
command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xprop >/dev/null \
  || { echo "Xvfb, openbox or xprop missing"; exit 77; }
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
export DISPLAY=:$n QT_QPA_PLATFORM=xcb
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }
"$@"
