// SPDX-License-Identifier: GPL-2.0-or-later
// config/shared.h - process-wide values every subsystem shares.
//
// These are the few globals the whole program reads: which side this
// instance is, its base directory (home of every file it keeps), its own
// current drive and directory, and Remote's as Local last heard it. Each is
// set in one place (start-up, the file-system primitives, the directory
// exchanges) and read everywhere else. resetshared() restores the start
// values for tests.
//
// Also here: stripcr, the line-end trimming used wherever a list line or a
// name from the cable becomes a path.
#pragma once

#include <string>

// Side of this instance: 1 = Local, 2 = Remote (0 before the role is chosen).
inline constexpr int LOCALMODE = 1;
inline constexpr int REMOTEMODE = 2;
extern int curmode;

// The directory that was current when the program started, as an OS/2 path
// such as C:\HOME\ANNA or C:\ for a root; every file the program keeps lives here.
extern std::string basedir;
// This machine's current drive and directory as an OS/2 path ("C:\" for a root).
extern std::string locwpath;
// Remote's current drive and directory as last reported, or "Not Connected".
extern std::string recwpath;

// basedir joined with a file name: "C:\X" + "TANDEMO.CFG" gives "C:\X\TANDEMO.CFG",
// and "C:\" + "TANDEMO.CFG" gives "C:\TANDEMO.CFG".
std::string basefile(const std::string& name);

// Removes up to two trailing carriage-return or line-feed characters: the
// last position is looked at, then the second-last, each cleared when it is
// one of the two.
void stripcr(std::string& text);

void resetshared();
