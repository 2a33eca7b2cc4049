// SPDX-License-Identifier: GPL-2.0-or-later
// app/startgui.cpp - tandemo with no mode runs tandemo-gui.
#include "app/startgui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/proc.h"

#ifndef TANDEMO_BINDIR
#define TANDEMO_BINDIR "/usr/local/bin"
#endif

// Returns only on failure, since a successful execv replaces this process and never comes back.
int startgui(int argc, char** argv) {
  std::vector<std::string> places;
  const std::string self = plat::selfdir();
  // With no directory known for this executable, only the installed place is tried.
  if (!self.empty()) places.push_back(self + "/tandemo-gui");
  places.push_back(std::string(TANDEMO_BINDIR) + "/tandemo-gui");

  // The copy leaves the caller's argv untouched and gains the null pointer that execv needs as its
  // end mark.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (const auto& prog : places) {
    if (!plat::isexecutable(prog)) continue;
    args[0] = const_cast<char*>(prog.c_str());
    execv(prog.c_str(), args.data());
    // Reached only when execv failed. The first executable found decides, so the second place is
    // not tried after it.
    std::fprintf(stderr, "tandemo: cannot start %s: %s\n", prog.c_str(), std::strerror(errno));
    return EXIT_NOWINDOWS;
  }
  std::fprintf(
      stderr,
      "tandemo: the windows are not installed (no tandemo-gui beside tandemo or in %s).\n"
      "Without windows: tandemo serve (Remote) or tandemo run LISTFILE (Local); see tandemo --help.\n",
      TANDEMO_BINDIR);
  return EXIT_NOWINDOWS;
}
