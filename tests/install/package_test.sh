#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package as a distribution would take it: `cpack -G DEB` into a
# folder of its own, then its files against those `cmake --install` puts
# under /usr (the manual pages compressed and changelog.gz added, nothing
# else), its control fields, and a lintian run with no error and no warning
# (its remaining informational tags are printed).
#
# usage: package_test.sh CMAKE CPACK BUILD WORK VERSION
set -u
cmake=$1 cpack=$2 build=$3 work=$4 version=$5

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

rm -rf "$work"
mkdir -p "$work"
unset DESTDIR

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack -G DEB failed"
  finish
fi
debs=("$work"/out/tandemo_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { fail "cpack made no tandemo_${version}_*.deb: $(ls "$work/out")"; finish; }

# The package's files are the install's under /usr.
if ! DESTDIR=$work/stage "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install failed"
  finish
fi
want=$( (cd "$work/stage" && find . -type f -o -type l) | sed -E 's|^\.||; s|^(/usr/share/man/man[1-9]/.*\.[1-9])$|\1.gz|'
  echo /usr/share/doc/tandemo/changelog.gz)
want=$(LC_ALL=C sort <<<"$want")
have=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)
if [ "$want" != "$have" ]; then
  fail "the package's files differ from the install's"
  diff <(echo "$want") <(echo "$have") | sed 's/^/  /'
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tandemo ] || fail "Package is '$(field Package)', not tandemo"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Depends)" ] || fail "the package names no Depends (dpkg-shlibdeps did not run?)"

# The unit in the package starts the packaged program.
mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/tandemo serve --port COM1' "$work/root/usr/lib/systemd/system/tandemo-serve@.service" ||
  fail "the packaged unit does not start /usr/bin/tandemo"
out=$("$work/root/usr/bin/tandemo" --version 2>&1)
[ "$out" = "tandemo $version" ] || fail "the packaged tandemo --version printed '$out'"

if ! command -v lintian >/dev/null; then
  fail "lintian (Debian lintian) is missing"
  finish
fi
lintian --display-info --pedantic "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
tags=$(grep -E '^[EWIPX]: ' "$work/lintian.out")
echo "lintian:"
sed 's/^/  /' <<<"$tags"
bad=$(grep -E '^[EW]: ' <<<"$tags")
[ -z "$bad" ] || fail "lintian reports errors or warnings"
grep -q '^E: ' "$work/lintian.err" && fail "lintian failed: $(cat "$work/lintian.err")"

finish
