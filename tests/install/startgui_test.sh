#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tandemo with no mode where no tandemo-gui is: a copy of tandemo alone in a
# directory of its own says that the windows are not installed and ends with
# 69, at once, whatever the link options; a tandemo-gui put beside it is the
# program that runs, with tandemo's arguments and in tandemo's process.
#
# usage: startgui_test.sh TANDEMO WORK BINDIR
set -u
tandemo=$1 work=$2 bindir=$3
if [ -x "$bindir/tandemo-gui" ]; then
  echo "skipped: $bindir/tandemo-gui is installed on this machine, and tandemo runs that one"
  exit 77
fi
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work/alone" "$work/pair"
cp "$tandemo" "$work/alone/tandemo"
for args in "" "--strict" "--max-speed=115200"; do
  # shellcheck disable=SC2086
  err=$(cd "$work" && timeout 20 "$work/alone/tandemo" $args 2>&1 >/dev/null)
  rc=$?
  [ $rc -eq 69 ] || fail "tandemo $args without tandemo-gui exited with $rc, not 69: $err"
  grep -q "^tandemo: the windows are not installed" <<<"$err" ||
    fail "tandemo $args without tandemo-gui did not say that the windows are not installed: $err"
done

# A stand-in tandemo-gui beside it says what it was given and which process it is.
cp "$tandemo" "$work/pair/tandemo"
printf '#!/bin/sh\necho "$$ $0 $*"\n' >"$work/pair/tandemo-gui"
chmod +x "$work/pair/tandemo-gui"
out=$(cd "$work" && sh -c 'echo $$; exec "$1" --strict' sh "$work/pair/tandemo" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "tandemo --strict with a tandemo-gui beside it exited with $rc: $out"
pid=$(sed -n 1p <<<"$out")
[ "$(sed -n 2p <<<"$out")" = "$pid $work/pair/tandemo-gui --strict" ] ||
  fail "tandemo did not run the tandemo-gui beside it in its own process with its arguments: $out"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
