#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The install as a user's system sees it: `cmake --install` into a fresh
# prefix, then the installed programs, desktop entry, icon and manual page
# checked with the system's own tools, and the installed tandemo copying a
# file with extended attributes each way against an installed tandemo serve,
# which works only when each finds the installed EAUTIL in libexec/tandemo.
# The install goes into a staging folder through DESTDIR, as a package's
# does; the installed tandemo links no Qt and runs serve and run with the Qt
# libraries hidden (each bound over by /dev/null in a mount namespace of its
# own, where unshare can make one).
#
# usage: install_test.sh CMAKE BUILD WORK VERSION VCABLE BINDIR DATADIR MANDIR VIEWER WINDOWS LIBEXECDIR
#   VIEWER is 1 when the build has the viewer program, WINDOWS 1 when tandemo
#   has its windows; 0 when not.
set -u
cmake=$1 build=$2 work=$3 version=$4 vcable=$5 bindir=$6 datadir=$7 mandir=$8 viewer=$9 windows=${10}
libexecdir=${11}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
# The install under the prefix /opt/tandemo, staged into $work/stage; the
# programs run from the staging folder.
stage=$work/stage
prefix=$stage/opt/tandemo

# --- the install itself --------------------------------------------------
if ! DESTDIR=$stage "$cmake" --install "$build" --prefix /opt/tandemo >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install failed"
  finish
fi

# Exactly these files, nothing else (no test programs, no benchmarks).
expected=(
  "$bindir/tandemo"
  "$libexecdir/tandemo/EAUTIL"
  "$mandir/man1/tandemo.1"
  "$mandir/man1/EAUTIL.1"
  "$datadir/bash-completion/completions/tandemo"
  "lib/systemd/system/tandemo-serve@.service"
)
for f in README.md CHANGELOG.md copyright $(cd "$(dirname "$0")/../../doc" && ls -- *.md); do
  expected+=("$datadir/doc/tandemo/$f")
done
[ "$viewer" = 1 ] && expected+=("$libexecdir/tandemo/tandemo-viewer" "$mandir/man1/tandemo-viewer.1")
[ "$windows" = 1 ] && expected+=(
  "$bindir/tandemo-gui"
  "$mandir/man1/tandemo-gui.1"
  "$datadir/applications/tandemo.desktop"
  "$datadir/icons/hicolor/scalable/apps/tandemo.svg"
  "$datadir/metainfo/io.github.tandemo.Tandemo.metainfo.xml"
)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
# Everything under the staging folder, the prefix included: nothing outside it.
have=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./opt/tandemo/||' | LC_ALL=C sort)
if [ "$want" != "$have" ]; then
  fail "installed files differ from the expected ones"
  diff <(echo "$want") <(echo "$have") | sed 's/^/  /'
fi

bin=$prefix/$bindir
libexec=$prefix/$libexecdir/tandemo
for p in "$bin/tandemo" "$libexec/EAUTIL" $([ "$viewer" = 1 ] && echo "$libexec/tandemo-viewer") \
  $([ "$windows" = 1 ] && echo "$bin/tandemo-gui"); do
  [ -f "$p" ] && [ -x "$p" ] || fail "$p is not an executable file"
done

# tandemo itself links no Qt; the windows are tandemo-gui's.
if ! lddout=$(ldd "$bin/tandemo" 2>&1); then
  fail "ldd cannot read the installed tandemo: $lddout"
elif grep -q 'libQt' <<<"$lddout"; then
  fail "the installed tandemo links Qt: $(grep libQt <<<"$lddout" | tr -s ' \t' ' ')"
fi
for p in "$libexec/EAUTIL"; do
  ! ldd "$p" 2>/dev/null | grep -q libQt || fail "$p links Qt"
done

# noqt CMD...: execs CMD (call it in a subshell) with every Qt library of
# this system bound over by /dev/null, in a mount namespace of its own
# (unshare and bash exec into CMD, so the subshell's pid is CMD's). Plain
# CMD where no namespace can be made.
qtlibs=$(for f in /usr/lib/*/libQt*.so.* /usr/lib/libQt*.so.* /lib/*/libQt*.so.*; do
  [ -e "$f" ] && readlink -f "$f"; done 2>/dev/null | sort -u)
unsharebin=$(command -v unshare)
mountbin=$(command -v mount)
bashbin=$(command -v bash)
hideqt=0
if [ -n "$qtlibs" ] && [ -n "$unsharebin" ] && [ -n "$mountbin" ] &&
  "$unsharebin" -m "$mountbin" --bind /dev/null "$(head -n1 <<<"$qtlibs")" 2>/dev/null; then
  hideqt=1
fi
noqt() {
  if [ "$hideqt" = 1 ]; then
    QTLIBS=$qtlibs MOUNTBIN=$mountbin exec "$unsharebin" -m "$bashbin" -c \
      'for f in $QTLIBS; do "$MOUNTBIN" --bind /dev/null "$f" || exit 125; done; exec "$@"' noqt "$@"
  else
    exec "$@"
  fi
}
if [ "$hideqt" = 1 ]; then
  # The hiding hides: the windows cannot start without Qt.
  if [ "$windows" = 1 ] && (noqt "$bin/tandemo-gui" --version >/dev/null 2>&1); then
    fail "tandemo-gui started with the Qt libraries hidden: the hiding does not work"
  fi
  out=$(noqt "$bin/tandemo" --version 2>&1) || fail "tandemo --version with the Qt libraries hidden: $out"
  out=$(noqt "$bin/tandemo" serve --help 2>&1) || fail "tandemo serve --help with the Qt libraries hidden: $out"
else
  echo "note: no mount namespace here (unshare -m); serve and run run with Qt in place, ldd alone checks"
fi

# From here on nothing of the build tree is on the search path: an empty
# directory is the whole PATH of every installed program that runs.
emptypath=$work/emptypath
mkdir -p "$emptypath"

# --- --version and --help -------------------------------------------------
out=$(PATH=$emptypath "$bin/tandemo" --version 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "tandemo --version exited with $rc"
[ "$out" = "tandemo $version" ] || fail "tandemo --version printed '$out', not 'tandemo $version'"

help=$(PATH=$emptypath "$bin/tandemo" --help 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "tandemo --help exited with $rc"
case $help in
  "usage: tandemo"*) ;;
  *) fail "tandemo --help does not begin with its usage: ${help:0:80}" ;;
esac

eahelp=$(PATH=$emptypath "$libexec/EAUTIL" --help 2>&1) || fail "EAUTIL --help failed"
case $eahelp in
  "usage: EAUTIL "*) ;;
  *) fail "EAUTIL --help does not begin with its usage" ;;
esac

# No installed program looks for libraries in the build tree.
for p in "$bin"/* "$libexec"/*; do
  if readelf -d "$p" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$p looks for libraries in the build tree: $(readelf -d "$p" | grep -E 'R(UN)?PATH')"
  fi
done

# The installed viewer starts and shows a log given by its drive-letter path,
# as tandemo starts it.
if [ "$viewer" = 1 ]; then
  printf 'Sending C:\\A.TXT\n' >"$work/VEVENT.LOG"
  ospath="C:$(tr / '\\' <<<"$work")\\VEVENT.LOG"
  if ! (cd "$work" && PATH=$emptypath QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config \
    "$libexec/tandemo-viewer" "$ospath" 1 --snapshot "$work/viewer.png") >"$work/viewer.out" 2>&1 ||
    [ ! -s "$work/viewer.png" ]; then
    fail "the installed tandemo-viewer did not show a log: $(cat "$work/viewer.out")"
  fi
fi

# The installed tandemo with no mode, as the desktop entry starts it, opens
# its windows and waits in the role dialog for a choice (a program that
# cannot start its windows ends at once).
if [ "$windows" = 1 ]; then
  mkdir -p "$work/windows"
  (cd "$work/windows" && PATH=$emptypath QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config \
    exec "$bin/tandemo" >"$work/windows.out" 2>&1) &
  winpid=$!
  pids+=($winpid)
  sleep 2
  if kill -0 "$winpid" 2>/dev/null; then
    kill "$winpid"
  else
    wait "$winpid"
    fail "the installed tandemo with no mode ended at once with $?: $(cat "$work/windows.out")"
  fi
fi

# --- the desktop entry and its icon (with the windows) --------------------
if [ "$windows" = 1 ]; then
desktop=$prefix/$datadir/applications/tandemo.desktop
if ! dfv=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$dfv" ]; then
  fail "desktop-file-validate: $dfv"
fi
entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
[ "$(entry Type)" = Application ] || fail "desktop entry: Type is not Application"
[ "$(entry Name)" = Tandemo ] || fail "desktop entry: Name is not Tandemo"
[ "$(entry Terminal)" = false ] || fail "desktop entry: Terminal is not false"
[ -n "$(entry Comment)" ] || fail "desktop entry: no Comment"
[ -n "$(entry Categories)" ] || fail "desktop entry: no Categories"
exec0=$(entry Exec | awk '{print $1}')
[ -x "$bin/$exec0" ] || fail "desktop entry: Exec names '$exec0', which is not installed in $bindir"
icon=$(entry Icon)
svg=$prefix/$datadir/icons/hicolor/scalable/apps/$icon.svg
if [ -z "$icon" ] || [ ! -f "$svg" ]; then
  fail "desktop entry: Icon '$icon' is not in the installed icon theme ($svg)"
elif ! rsvg-convert -w 48 -h 48 "$svg" -o "$work/icon.png" 2>"$work/rsvg.err"; then
  fail "the icon does not render: $(cat "$work/rsvg.err")"
elif [ "$(head -c 8 "$work/icon.png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "the icon rendered to no PNG image"
fi
fi

# --- the manual page ------------------------------------------------------
page=$prefix/$mandir/man1/tandemo.1
warn=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warn" ] || fail "groff warns about the manual page: $warn"
warn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warn" ] || fail "man warns about the manual page: $warn"
whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME section: $whatis"

# The page as a reader sees it, in plain ASCII, nothing broken across lines.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
[ -n "$text" ] || fail "the manual page renders to nothing"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS PORTS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$text" || fail "the manual page has no $section section"
done
grep -q "Tandemo $version" <<<"$text" || fail "the manual page does not name version $version"

# Every option, mode, variable and file the help names is in the page, and
# every option the page names is in the help: the two cannot drift apart.
options() { grep -oE '(^|[][ |(,])--?[a-z][a-z-]*' | sed -E 's/^[][ |(,]//' | LC_ALL=C sort -u; }
helpopts=$(options <<<"$help")
pageopts=$(options <<<"$text")
[ -n "$helpopts" ] || fail "found no option in tandemo --help"
for o in $helpopts; do
  grep -qxF -- "$o" <<<"$pageopts" || fail "the manual page does not name the option $o"
done
for o in $pageopts; do
  grep -qxF -- "$o" <<<"$helpopts" || fail "the manual page names the option $o, which tandemo --help does not"
done
for m in serve run; do
  grep -q "^tandemo $m" <<<"$help" || grep -q "  tandemo $m" <<<"$help" || fail "tandemo --help does not name the mode $m"
  grep -q "tandemo $m" <<<"$text" || fail "the manual page does not name the mode $m"
done
for v in $(grep -oE 'TANDEMO_[A-Z]+' <<<"$help" | sort -u); do
  grep -q "$v" <<<"$text" || fail "the manual page does not name the variable $v"
done
for f in $(grep -oE '\b[A-Z][A-Z0-9]*\.[A-Z]{3}\b' <<<"$help" | sort -u); do
  grep -qw "$f" <<<"$text" || fail "the manual page does not name the file $f"
done

# --- the other manual pages, the metainfo, the completion, the unit -------
for p in "$prefix/$mandir"/man1/*.1; do
  [ "$p" = "$page" ] && continue
  warn=$(groff -man -ww -z "$p" 2>&1)
  [ -z "$warn" ] || fail "groff warns about $(basename "$p"): $warn"
  warn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null)
  [ -z "$warn" ] || fail "man warns about $(basename "$p"): $warn"
  lexgrog "$p" >/dev/null 2>&1 || fail "lexgrog cannot read the NAME section of $(basename "$p")"
  grep -q "Tandemo $version" "$p" || fail "$(basename "$p") does not name version $version"
done
# Every installed program has its page.
for p in "$bin"/* "$libexec"/*; do
  [ -f "$prefix/$mandir/man1/$(basename "$p").1" ] || fail "no manual page for $(basename "$p")"
done

if [ "$windows" = 1 ]; then
  meta=$prefix/$datadir/metainfo/io.github.tandemo.Tandemo.metainfo.xml
  if ! out=$(appstreamcli validate --no-net "$meta" 2>&1); then
    fail "appstreamcli does not validate the metainfo: $out"
  fi
  grep -q "<release version=\"$version\"" "$meta" || fail "the metainfo has no release $version"
fi

# The completion offers the modes of the installed tandemo and the options
# of a mode, read from its help.
comp=$prefix/$datadir/bash-completion/completions/tandemo
compout=$(PATH=$bin:$PATH "$bashbin" -c 'source "$1" || exit 1
  COMP_WORDS=(tandemo ""); COMP_CWORD=1; _tandemo; echo "${COMPREPLY[*]}"
  COMP_WORDS=(tandemo run --ru); COMP_CWORD=2; _tandemo; echo "${COMPREPLY[*]}"' comp "$comp" 2>&1)
[ "$(sed -n 1p <<<"$compout")" != "" ] && grep -qw serve <<<"$(sed -n 1p <<<"$compout")" &&
  grep -qw run <<<"$(sed -n 1p <<<"$compout")" || fail "the completion does not offer serve and run: $compout"
[ "$(sed -n 2p <<<"$compout")" = "--rule" ] || fail "the completion does not complete run --ru to --rule: $compout"

# The unit names the installed tandemo; systemd-analyze verifies it (with the
# staged program in the place of the installed one).
unit=$prefix/lib/systemd/system/tandemo-serve@.service
grep -qx "ExecStart=/opt/tandemo/$bindir/tandemo serve --port COM1" "$unit" ||
  fail "the unit does not start the installed tandemo serve: $(grep ExecStart "$unit")"
for line in DynamicUser=yes SupplementaryGroups=dialout "StateDirectory=tandemo/%i" "Environment=TANDEMO_COM1=/dev/%I" \
  Restart=always; do
  grep -qxF "$line" "$unit" || fail "the unit has no line $line"
done
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/opt/tandemo|ExecStart=$prefix|" "$unit" >"$work/unit/tandemo-serve@.service"
  if ! out=$(MANPATH=$prefix/$mandir systemd-analyze verify "$work/unit/tandemo-serve@ttyS0.service" 2>&1) ||
    [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
fi

# --- the installed programs find each other -------------------------------
# An installed tandemo serve and an installed tandemo run over the virtual
# cable, one file each way, each with user.* attributes. The split runs on
# the sending side and the join on the receiving one, each by the EAUTIL
# beside the program that runs it; with PATH empty there is no other.
if ! command -v setfattr >/dev/null || ! command -v getfattr >/dev/null; then
  fail "setfattr/getfattr (Debian attr) are missing"
  finish
fi
timeoutbin=$(command -v timeout)
drive=$work/drive
mkdir -p "$drive/local" "$drive/remote"
head -c 3000 /dev/urandom >"$drive/local/OUT.BIN"
printf 'a line of text going to Local\n' >"$drive/remote/BACK.TXT"
if ! setfattr -n user.tandemo.note -v "sent to Remote" "$drive/local/OUT.BIN" 2>"$work/setfattr.err"; then
  fail "this file system takes no user.* attributes: $(cat "$work/setfattr.err")"
  finish
fi
setfattr -n user.tandemo.note -v "fetched from Remote" "$drive/remote/BACK.TXT"
setfattr -n user.mime_type -v text/plain "$drive/remote/BACK.TXT"
printf 'Local D:\\local\\OUT.BIN TO Remote D:\\remote\\IN.BIN\nLocal D:\\local\\BACK.TXT FROM Remote D:\\remote\\BACK.TXT\n' \
  >"$drive/local/list.txt"

"$vcable" --no-pace --link-a "$work/com-remote" --link-b "$work/com-local" >"$work/vcable.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^ready' "$work/vcable.out" && break
  sleep 0.1
done
grep -q '^ready' "$work/vcable.out" || { fail "the virtual cable did not start: $(cat "$work/vcable.out")"; finish; }

(cd "$drive/remote" && PATH=$emptypath TANDEMO_DRIVES="D=$drive" TANDEMO_COM1=$work/com-remote \
  noqt "$bin/tandemo" serve >"$work/serve.out" 2>"$work/serve.err") &
servepid=$!
pids+=($servepid)
for _ in $(seq 100); do
  grep -q '^Connecting COM1' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done

(cd "$drive/local" && PATH=$emptypath TANDEMO_DRIVES="D=$drive" TANDEMO_COM1=$work/com-local \
  noqt "$timeoutbin" 120 "$bin/tandemo" run list.txt --wait 20 --exit-remote >"$work/run.out" 2>"$work/run.err")
rc=$?
[ $rc -eq 0 ] || fail "the installed tandemo run exited with $rc: $(cat "$work/run.err")"

# --exit-remote ends the installed tandemo serve with 0.
for _ in $(seq 100); do
  kill -0 "$servepid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$servepid" 2>/dev/null; then
  fail "the installed tandemo serve did not end after Exit"
else
  wait "$servepid"
  rc=$?
  [ $rc -eq 0 ] || fail "the installed tandemo serve exited with $rc: $(cat "$work/serve.err")"
fi

cmp -s "$drive/local/OUT.BIN" "$drive/remote/IN.BIN" || fail "OUT.BIN did not arrive on Remote as it was"
cmp -s "$drive/remote/BACK.TXT" "$drive/local/BACK.TXT" || fail "BACK.TXT did not arrive on Local as it was"
attr() { getfattr --only-values -n "$2" "$1" 2>/dev/null; }
[ "$(attr "$drive/remote/IN.BIN" user.tandemo.note)" = "sent to Remote" ] ||
  fail "the attribute did not follow the file to Remote (the EAUTIL beside the program not found?)"
[ "$(attr "$drive/local/BACK.TXT" user.tandemo.note)" = "fetched from Remote" ] ||
  fail "the attribute did not follow the file to Local (the EAUTIL beside the program not found?)"
[ "$(attr "$drive/local/BACK.TXT" user.mime_type)" = text/plain ] ||
  fail "the second attribute did not follow the file to Local"
if grep -q "EAs failed" "$work/serve.out"; then
  fail "Remote's log pane reports a failed extended-attribute step: $(grep 'EAs failed' "$work/serve.out")"
fi
if [ "$failures" -ne 0 ]; then
  echo "--- tandemo run (stderr)"; cat "$work/run.err"
  echo "--- tandemo serve (stdout)"; cat "$work/serve.out"
  echo "--- tandemo serve (stderr)"; cat "$work/serve.err"
  [ -f "$drive/local/ERROR.LOG" ] && { echo "--- Local's ERROR.LOG"; cat "$drive/local/ERROR.LOG"; }
fi

finish
