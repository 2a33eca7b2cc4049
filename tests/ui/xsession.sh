# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the scripts that run the windows on a real X display (e2e.sh,
# keys.sh, remote-exit.sh, roles.sh, withwm.sh): their work folder and its
# clean-up, the X server, the window manager and the virtual serial cable,
# and the waits for windows and files. $build is the build directory.
#   begin NAME      $work, a fresh /tmp/NAME-XXXXXX; at the end every process
#                   in pids is ended and $work removed (kept and named when
#                   keep=1, as fail sets it)
#   fail TEXT       "FAIL: TEXT", the folder kept, status 1
#   startxvfb       Xvfb on a display it picks itself (tests run side by side),
#                   1280 x 900; DISPLAY exported, $n its number
#   startopenbox    openbox on that display, up once the root window names it
#   startcable      tandemo-vcable between $work/comA and $work/comB
#   window TITLE    waits for a visible window of exactly that title; its id
#   gone TITLE      waits until no visible window has that title
#   waitfile A B    waits until A is there with the bytes of B
#   cfg DIR         a TANDEMO.CFG in DIR that appends every event to EVENT.LOG
#   com1hi WIN N    Connect > COM1 > Hi-Speed with the script's own keys();
#                   Connect is the menu bar's item N (0 = File)

begin() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap cleanup EXIT
}
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${keep:-0}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
fail() { echo "FAIL: $*"; keep=1; exit 1; }

startxvfb() {
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  n=$(tr -dc 0-9 <"$work/display")
  [ -n "$n" ] || fail "Xvfb did not start"
  export DISPLAY=:$n
}
startopenbox() {
  HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"
}
startcable() {
  "$build/tools/vcable/tandemo-vcable" --link-a "$work/comA" --link-b "$work/comB" >"$work/cable.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$work/comB" ] && break; sleep 0.1; done
}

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
waitfile() { for _ in $(seq 600); do [ -e "$1" ] && cmp -s "$1" "$2" && return 0; sleep 0.1; done; return 1; }
cfg() { printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0' >"$1/TANDEMO.CFG"; }
com1hi() { local w=$1 rights=() i; for ((i = 0; i < $2; i++)); do rights+=(Right); done; keys "$w" alt "${rights[@]}" Down Down Down Down Right Return; }
