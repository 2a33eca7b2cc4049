#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The desktop entry: valid for desktop-file-validate; it starts the windows
# as a desktop start (--desktop, so that the program's files stay out of the
# user's folder) and offers both roles as actions (--role local, --role
# remote); every Exec line's words are ones tandemo-gui takes.
#   desktop.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
entry=$1/dist/tandemo.desktop
gui=$2/tandemo-gui
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate missing"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

# The Exec line of a group ("Desktop Entry", "Desktop Action local", ...).
execof() { sed -n "/^\[$1\]/,/^\[/{s/^Exec=//p}" "$entry" | head -n1; }
main=$(execof "Desktop Entry")
[ "$main" = "tandemo-gui --desktop" ] || fail "the entry starts '$main'"
actions=$(sed -n 's/^Actions=//p' "$entry")
[ "$actions" = "local;remote;" ] || fail "the entry's actions are '$actions'"
for role in local remote; do
  e=$(execof "Desktop Action $role")
  [ "$e" = "tandemo-gui --desktop --role $role" ] || fail "the action $role starts '$e'"
  name=$(sed -n "/^\[Desktop Action $role\]/,/^\[/{s/^Name=//p}" "$entry")
  [ -n "$name" ] || fail "the action $role has no name"
done
# Each line's words, checked by the program itself (--version ends after them).
for e in "$main" "$(execof "Desktop Action local")" "$(execof "Desktop Action remote")"; do
  read -r -a words <<<"$e"
  v=$("$gui" "${words[@]:1}" --version 2>&1) || fail "tandemo-gui does not take '$e': $v"
done
echo "desktop entry: valid, $main, actions $actions"
