# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by ./run-tests and ./try.
#
# tandemo_setup installs the Debian packages this machine lacks, and nothing
# when all are there: those of tools/debian-packages always, of
# tools/debian-packages-gui unless TANDEMO_GUI=OFF, of
# tools/debian-packages-test unless TANDEMO_TESTS=OFF (the tests, benchmarks
# and developer tools). TANDEMO_NO_INSTALL=1 skips this step. Without apt-get
# it names what is missing and goes on; the build says whether it can do
# without.
tandemo_packages() {
  local top f
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  f=("$top/tools/debian-packages")
  [ "${TANDEMO_GUI:-ON}" = OFF ] || f+=("$top/tools/debian-packages-gui")
  [ "${TANDEMO_TESTS:-ON}" = OFF ] || f+=("$top/tools/debian-packages-test")
  grep -h -v -E '^\s*(#|$)' "${f[@]}"
}

tandemo_setup() {
  local list missing=() p
  if [ "${TANDEMO_NO_INSTALL:-0}" = 1 ]; then
    return 0
  fi
  list=$(tandemo_packages)
  if ! command -v dpkg-query >/dev/null; then
    echo "No dpkg here; the build needs these Debian packages or their like:" $list >&2
    return 0
  fi
  for p in $list; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null; then
    echo "No apt-get here; these packages are not installed: ${missing[*]}" >&2
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# Configure and build into build/ (or $TANDEMO_BUILD); TANDEMO_TESTS and
# TANDEMO_GUI (ON or OFF) become BUILD_TESTING and TANDEMO_GUI.
tandemo_build() {
  local top build
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${TANDEMO_BUILD:-$top/build}
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING="${TANDEMO_TESTS:-ON}" -DTANDEMO_GUI="${TANDEMO_GUI:-ON}" >/dev/null || return 1
  cmake --build "$build" -j "$(nproc)" || return 1
}
