// platform/proc.h - starting separate programs.
//
// startsession starts a program detached from this one, as the session
// manager started the viewer: the program does not wait for it, and it
// outlives nothing it should not (it is reaped, never left a zombie).
#pragma once

#include <string>
#include <vector>

namespace plat {

// Directory of this program's own executable (a Linux path), "" if unknown.
std::string selfdir();

// True when the Linux path names a regular file this process may execute.
bool isexecutable(const std::string& linuxpath);

// Starts the Linux program with the arguments (argv[0] is the program path),
// detached, in its own session, inheriting the environment. Returns 0 when
// the program was started, 1 when it could not be.
int startsession(const std::string& linuxpath, const std::vector<std::string>& args);

}  // namespace plat
