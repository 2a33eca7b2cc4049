// SPDX-License-Identifier: GPL-2.0-or-later
// app/guimain.cpp - tandemo-gui: the windows, the role dialog first.
//
//   tandemo-gui [--strict] [--max-speed BPS] [--without LIST]
//   tandemo-gui --help | --version
// tandemo with no mode runs this program with its own arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "link/ext.h"
#include "platform/codepage.h"
#include "ui/gui.h"

#ifndef TANDEMO_VERSION
#define TANDEMO_VERSION "unknown"
#endif

namespace {

const char* const HELP =
    "usage: tandemo-gui [--strict] [--max-speed BPS] [--without LIST]\n"
    "                   [--codepage CP]\n"
    "       tandemo-gui --help | --version\n"
    "\n"
    "The windows of Tandemo: pick the role, Local (both machines' files side by\n"
    "side; every operation starts here) or Remote (serves the other side), then the\n"
    "port from the Connect menu on both machines. It needs a display. The current\n"
    "directory is the base directory. The link options and --codepage are those of\n"
    "tandemo (tandemo --help, man tandemo).\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CliMode m;
  m.options = linkoptions(linkprefs);
  int codepage = 0;
  for (auto& o : nameoptions(codepage)) m.options.push_back(std::move(o));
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
