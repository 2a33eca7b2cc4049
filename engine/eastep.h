// SPDX-License-Identifier: GPL-2.0-or-later
// engine/eastep.h - the extended-attribute step: its REXX command file, the
// split and the join.
//
// Principles of operation
//   The step hands EAUTIL's command line to the REXX interpreter together
//   with a tiny command file, TRYEAS.CMD in the base directory, which runs
//   its one argument as a command in the default environment and returns
//   its RC. createrxcmd writes that file at start-up on both sides;
//   doneremoveem (remote/fsprim.h) deletes it at the end. The interpreter is
//   given the command file's text from memory, under the file's name, so a
//   TRYEAS.CMD that was replaced in the base directory (a peer may write any
//   file there) never runs. The default environment runs the command's
//   program directly, without a shell (platform/rexx.h): a file name is only
//   ever one argument of EAUTIL.
//
//   earexx(path) splits the file's attributes into basedir\TEMP.EAS:
//     EAUTIL "path" basedir\TEMP.EAS  /r /s /p
//   combeas(file, hold) joins a hold file onto a file:
//     EAUTIL "file" hold /j /o /p
//   A path is quoted so that a name with blanks stays one word; the hold
//   path is quoted only when the base directory has a blank. A path with a
//   double quote cannot be written in the line: nothing is run for it.
//
// Interface summary
//   createrxcmd()                 write basedir\TRYEAS.CMD
//   earexx(path)                  EAUTIL's exit code (0 split, also for a file
//                                 without attributes), -1 when not run
//   combeas(file, hold)           EAUTIL's exit code, or -1 when not run
//   splitline(path) / joinline(file, hold)   the command lines ("" when
//                                 not expressible)
//   runrxcmd(line)                the command file with line as its argument;
//                                 the command's RC, or -1
//   eaexpressible(path)           false for a path with a double quote
//   installeahooks()              Remote's split and join for the hold-file
//                                 exchanges (commands/xfer.h seteahooks);
//                                 a failed one writes "Split EAs failed for
//                                 file " or "Join EAs failed for file " + path
//                                 into Remote's pane
#pragma once

#include <string>
#include <string_view>

// The command file's exact bytes: five lines, each ended by CR LF.
inline constexpr std::string_view RXCMDTEXT =
    "/* comment */\r\n"
    "Parse Arg VAR1 \r\n"
    "VAR1\r\n"
    "Return (RC)\r\n"
    "\r\n";

// Writes basedir\TRYEAS.CMD; a failure is not reported.
void createrxcmd();

bool eaexpressible(const std::string& path);
std::string splitline(const std::string& path);
std::string joinline(const std::string& file, const std::string& hold);
int runrxcmd(const std::string& line);
int earexx(const std::string& path);
int combeas(const std::string& file, const std::string& hold);
void installeahooks();
