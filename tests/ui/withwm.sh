#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command on a real X display with a window manager, as a desktop
# gives it: Xvfb (1280 x 900), openbox, Qt's xcb platform. The window
# manager is up (the root window names it) before the command starts.
#   withwm.sh COMMAND [ARGS...]
set -euo pipefail
command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xprop >/dev/null \
  || { echo "Xvfb, openbox or xprop missing"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"
begin tdwm
startxvfb
export QT_QPA_PLATFORM=xcb
startopenbox
"$@"
