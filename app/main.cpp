// SPDX-License-Identifier: GPL-2.0-or-later
// app/main.cpp - tandemo: picks the mode from the first word.
//
//   tandemo serve ...      Remote without a window (app/serve.cpp)
//   tandemo run ...        Local without a window (app/run.cpp)
//   tandemo ls ...         Remote's listing (app/oneshot.cpp)
//   tandemo send|get ...   one-shot copies to and from Remote (app/oneshot.cpp)
//   tandemo ports          this machine's serial and parallel ports (app/ports.cpp)
//   tandemo --help, -h     what every mode does, its options and exit statuses (app/help.cpp)
//   tandemo --version      the program's version
//   tandemo [OPTIONS]      the windows: the role dialog, then Local's or Remote's window;
//                          the options are the link options (--strict, --max-speed BPS,
//                          --without LIST), --codepage, and the windows' own --role,
//                          --base and --desktop (checked here, taken by tandemo-gui)
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "app/startgui.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return startgui(argc, argv);
  const std::string& mode = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "serve") return servemain(rest);
  if (mode == "run") return runmain(rest);
  if (mode == "ls") return lsmain(rest);
  if (mode == "send") return sendmain(rest);
  if (mode == "get") return getmain(rest);
  if (mode == "ports") return portsmain(rest);
  if (mode.empty() || mode[0] != '-')
    return usageerror("", "unknown mode '" + mode + "': serve, run, ls, send, get or ports");
  // Options without a mode are the windows' own.
  ModeChoices c;
  const CliMode m = modecli("", c, linkprefs);
  std::vector<std::string> words;
  int status = 0;
  if (!commandline(m, args, words, status)) return status;
  // tandemo-gui takes them again.
  return startgui(argc, argv);
}
