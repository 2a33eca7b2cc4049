// SPDX-License-Identifier: GPL-2.0-or-later
// app/guimain.cpp - tandemo-gui: the windows, the role dialog first.
//
//   tandemo-gui [--role local|remote] [--base DIR] [--desktop] [--strict]
//               [--max-speed BPS] [--without LIST] [--codepage CP]
//   tandemo-gui --help | --version
// tandemo with no mode runs this program with its own arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "config/shared.h"
#include "link/ext.h"
#include "platform/codepage.h"
#include "ui/gui.h"

#ifndef TANDEMO_VERSION
#define TANDEMO_VERSION "unknown"
#endif

namespace {

// --role, --base and --desktop.
std::vector<CliOption> windowoptions(ui::StartOptions& so) {
  std::vector<CliOption> rows = baseoptions(so.base);
  rows.push_back({"role", true,
                  [&so](const std::string& v) {
                    if (v != "local" && v != "remote") return "--role takes local or remote, not '" + v + "'";
                    so.role = v == "local" ? LOCALMODE : REMOTEMODE;
                    return std::string();
                  },
                  "--role needs local or remote"});
  rows.push_back({"desktop", false,
                  [&so](const std::string&) {
                    so.desktop = true;
                    return std::string();
                  },
                  ""});
  return rows;
}

const char* const HELP =
    "usage: tandemo-gui [--role local|remote] [--base DIR] [--desktop] [--strict]\n"
    "                   [--max-speed BPS] [--without LIST] [--codepage CP]\n"
    "       tandemo-gui --help | --version\n"
    "\n"
    "The windows of Tandemo: pick the role, Local (both machines' files side by\n"
    "side; every operation starts here) or Remote (serves the other side), then the\n"
    "port from the Connect menu on both machines. It needs a display. The current\n"
    "directory is the base directory, where TANDEMO.CFG, the logs, RETRY.TDB and\n"
    "the list files live. The link options and --codepage are those of tandemo\n"
    "(tandemo --help, man tandemo).\n"
    "  --role local|remote  that role, without the role dialog\n"
    "  --base DIR           the base directory instead (made when it is missing)\n"
    "  --desktop            as the desktop entry starts it: the base directory is\n"
    "                       $XDG_STATE_HOME/tandemo (~/.local/state/tandemo when\n"
    "                       the variable is not set; --base names another), and\n"
    "                       Local's pane opens on the home directory\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CliMode m;
  m.options = linkoptions(linkprefs);
  int codepage = 0;
  for (auto& o : nameoptions(codepage)) m.options.push_back(std::move(o));
  for (auto& o : windowoptions(ui::startoptions())) m.options.push_back(std::move(o));
  std::vector<std::string> words;
  std::string error;
  switch (parsecli(m, args, words, error)) {
    case CliResult::Help: std::fputs(HELP, stdout); return 0;
    case CliResult::Version: std::printf("tandemo-gui %s\n", TANDEMO_VERSION); return 0;
    case CliResult::Bad: return usageerror("", error);
    case CliResult::Go: break;
  }
  // The code page of names, before any thread starts.
  plat::setcodepage(codepage);
  // The window system sees none of them.
  return guimain(1, argv);
}
