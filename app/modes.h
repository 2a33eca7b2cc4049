// SPDX-License-Identifier: GPL-2.0-or-later
// app/modes.h - the modes of the tandemo program.
//
//   servemain(args)   tandemo serve ...: Remote without a window
//   runmain(args)     tandemo run LISTFILE ...: Local without a window
//   lsmain(args)      tandemo ls [REMOTEDIR]: Remote's listing (app/oneshot.cpp)
//   sendmain(args)    tandemo send FILE|DIR... [REMOTEDIR]
//   getmain(args)     tandemo get REMOTEPATH... [LOCALDIR]
//   portsmain(args)   tandemo ports: this machine's serial and parallel ports (app/ports.cpp)
// args are the words after the mode's name. Each returns the exit status.
#pragma once

#include <string>
#include <vector>

// Exit statuses of the headless modes.
inline constexpr int EXIT_ALLCOPIED = 0;
inline constexpr int EXIT_SOMEFAILED = 1;
inline constexpr int EXIT_NOCONNECTION = 2;
inline constexpr int EXIT_CANCELLED = 3;
inline constexpr int EXIT_USAGE = 64;

int servemain(const std::vector<std::string>& args);
int runmain(const std::vector<std::string>& args);
int lsmain(const std::vector<std::string>& args);
int sendmain(const std::vector<std::string>& args);
int getmain(const std::vector<std::string>& args);
int portsmain(const std::vector<std::string>& args);
