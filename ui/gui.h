// SPDX-License-Identifier: GPL-2.0-or-later
// ui/gui.h - the program with its windows.
//
// guimain starts the window system, takes the current directory as the base
// directory (or the one startoptions names), writes the extended-attribute command file, shows the role
// dialog (the user must choose: the cancel key keeps it open) and builds
// Local's main window or Remote's window; it returns the program's exit code
// when the windows end (File > Exit, LO_EXIT from Local, the Cancel of
// "Communication Error"), after every thread of the program has stopped.
#pragma once

#include <string>

int guimain(int argc, char** argv);

namespace ui {
// How the windows start, from tandemo-gui's command line: base, the base
// directory ("" the working directory); desktop, a start from the desktop
// entry (the base directory is $XDG_STATE_HOME/tandemo, by default
// ~/.local/state/tandemo, unless base names one, and the current directory
// is the home directory); role, LOCALMODE or REMOTEMODE to skip the role
// dialog (0: TANDEMO_ROLE, else the dialog asks).
struct StartOptions {
  std::string base;
  bool desktop = false;
  int role = 0;
};
StartOptions& startoptions();
// The base directory of a desktop start.
std::string desktopbase();

// The steps of guimain, for tests that build a window without the dialog:
// the start values and the base directory, held by this process, then one
// of the two windows. "" when the base directory is held, else why not.
std::string startvalues();
// Why the windows cannot start (a reason of startvalues or of the logs), on
// standard error and in a box the user must answer.
void cannotstart(const std::string& why);
class LocalWindow;
class RemoteWindow;
// Stops every thread of the program and closes the link and the logs.
void shutdown();
// Shows a log line that could not be written (the failure hook of the logs
// in the windows); lostloglines says how many there were.
void onlogfailure(int kind, const std::string& text, int err);
long lostloglines();
}  // namespace ui
