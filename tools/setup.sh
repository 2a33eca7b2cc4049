# Sourced by ./run-tests and ./try: installs the Debian packages of
# tools/debian-packages that this machine lacks, and nothing when all are there.
tandemo_setup() {
  local top list missing=() p
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  list=$(grep -v -E '^\s*(#|$)' "$top/tools/debian-packages")
  for p in $list; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# Configure and build into build/ (or $TANDEMO_BUILD).
tandemo_build() {
  local top build
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${TANDEMO_BUILD:-$top/build}
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  cmake --build "$build" -j "$(nproc)" || return 1
}
