// SPDX-License-Identifier: GPL-2.0-or-later
// app/startgui.h - tandemo with no mode: the windows, a program of their own.
//
// startgui runs tandemo-gui in place of this program (the same process, so
// whoever started tandemo waits for the windows), with this program's
// arguments: first the tandemo-gui beside this program's executable, then
// the one in the directory the programs are installed to. When neither is
// there it says that the windows are not installed and returns
// EXIT_NOWINDOWS.
#pragma once

// The headless modes' statuses (app/modes.h) are below 64; this one is
// sysexits' "service unavailable".
inline constexpr int EXIT_NOWINDOWS = 69;

int startgui(int argc, char** argv);
