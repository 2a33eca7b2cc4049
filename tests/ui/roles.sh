#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The windows started with their roles chosen (TANDEMO_ROLE, as ./try starts
# them), on Xvfb: Remote's and Local's windows open at once, titled with
# their roles, at distinct places, and no role dialog is shown; without the
# variable the role dialog comes first.
#   roles.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
prog=$build/tandemo
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }

work=$(mktemp -d /tmp/tdroles-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
n=$(tr -dc 0-9 <"$work/display")
[ -n "$n" ] || fail "Xvfb did not start"
export DISPLAY=:$n XDG_CONFIG_HOME=$work/config

window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
place() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }

mkdir -p "$work/rem" "$work/loc" "$work/plain"
(cd "$work/rem" && TANDEMO_ROLE=remote exec "$prog" >"$work/rem.log" 2>&1) &
pids+=($!)
(cd "$work/loc" && TANDEMO_ROLE=local exec "$prog" >"$work/loc.log" 2>&1) &
pids+=($!)
rw=$(window "Tandemo Remote") || fail "no window titled Tandemo Remote"
lw=$(window "Tandemo Local") || fail "no window titled Tandemo Local"
xdotool search --onlyvisible --name "^Tandemo\$" >/dev/null 2>&1 && fail "a role dialog is shown"
rp=$(place "$rw")
lp=$(place "$lw")
[ "$rp" != "$lp" ] || fail "both windows at $rp"
echo "Tandemo Remote at $rp, Tandemo Local at $lp"

(cd "$work/plain" && exec "$prog" >"$work/plain.log" 2>&1) &
pids+=($!)
window "Tandemo" >/dev/null || fail "without TANDEMO_ROLE no role dialog"
echo "without TANDEMO_ROLE: the role dialog"
