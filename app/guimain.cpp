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

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ModeChoices c;
  const CliMode m = modecli("", c, linkprefs);
  std::vector<std::string> words;
  std::string error;
  switch (parsecli(m, args, words, error)) {
    case CliResult::Help: std::fputs(guihelptext().c_str(), stdout); return 0;
    case CliResult::Version: std::printf("tandemo-gui %s\n", TANDEMO_VERSION); return 0;
    case CliResult::Bad: return usageerror("", error);
    case CliResult::Go: break;
  }
  ui::StartOptions& so = ui::startoptions();
  so.base = c.o.base;
  so.desktop = c.desktop;
  so.role = c.role;
  // The code page of names, before any thread starts.
  plat::setcodepage(c.o.codepage);
  // The window system sees none of them.
  return guimain(1, argv);
}
