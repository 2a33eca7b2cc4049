// SPDX-License-Identifier: GPL-2.0-or-later
// platform/proc.h - starting separate programs.
//
// startsession starts a program detached from this one, as the session
// manager started the viewer: the program does not wait for it, and it
// outlives nothing it should not (it is reaped, never left a zombie).
//
// runwait runs a program and waits for it: no shell is involved, the words
// are the program's arguments exactly. A bare program name is looked up on
// commandpath(): this program's own directory first, then its helper
// directory, then PATH, so that the tools built beside it or installed with
// it (EAUTIL) are found before any other.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Directory of this program's own executable (a Linux path), "" if unknown.
std::string selfdir();

// Where the installed helper programs (EAUTIL, tandemo-viewer) are, as seen
// from this program's executable: ../libexec/tandemo beside its bin/ (the
// install's own layout), "" if selfdir() is unknown. In the build tree the
// helpers are in selfdir() itself.
std::string libexecdir();

// True when the Linux path names a regular file this process may execute.
bool isexecutable(const std::string& linuxpath);

// Starts the Linux program with the arguments (argv[0] is the program path),
// detached, in its own session, inheriting the environment. Returns 0 when
// the program was started, 1 when it could not be.
int startsession(const std::string& linuxpath, const std::vector<std::string>& args);

// The search path of the programs this program runs: selfdir(), libexecdir()
// and then PATH.
std::string commandpath();

// Runs args[0] with the arguments args[1..] and waits for it to end. The
// program reads an empty standard input, writes both its standard output
// and its standard error to this program's standard error, inherits no
// other descriptor, gets commandpath() as its PATH and this
// program's drive map as TANDEMO_DRIVES.
// Returns its exit code, 128 + the signal that ended it, 127 when it could
// not be found or started, -1 for an empty args.
int runwait(const std::vector<std::string>& args);

}  // namespace plat
