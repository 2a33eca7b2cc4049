// engine/eastep.h - the extended-attribute step: its REXX command file.
//
// The step hands EAUTIL's command line to the REXX interpreter together with
// a tiny command file, TRYEAS.CMD in the base directory, which runs its one
// argument as a command in the default environment and returns its RC.
// createrxcmd writes that file at start-up on both sides; doneremoveem
// (remote/fsprim.h) deletes it at the end.
#pragma once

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
