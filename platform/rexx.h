// SPDX-License-Identifier: GPL-2.0-or-later
// platform/rexx.h - the REXX interpreter and the command environment it
// hands commands to.
//
// Principles of operation
//   rexxcall runs a REXX program as a subroutine with one argument string,
//   through the interpreter's RexxStart. The program's source is given in
//   memory (the interpreter never reads it from disk), so a file of the same
//   name that someone replaced is never what runs; the name is the one the
//   program reports as its own. Every command the program issues to the
//   default environment (the empty environment name) comes to this module's
//   own handler, which splits the command line into words (splitcommand)
//   and runs the first word as a program with the others as its arguments
//   (plat::runwait): no shell sees the line, so no character of it has any
//   meaning but as part of a word. The command's exit code becomes RC.
//
// Interface summary
//   splitcommand(line, words)   the words of a command line; false when a
//                               double quote is left open
//   rexxcall(name, source, arg, rc)   0 when the program ran, rc its
//                               returned value (the 16-bit return code)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Words are separated by blanks; a double-quoted stretch belongs to its word
// whole, blanks included, and the quotes themselves are dropped
// ("a b"c gives the one word a bc). Empty words do not occur except as "".
bool splitcommand(const std::string& line, std::vector<std::string>& words);

// Runs source as a REXX subroutine named name with the one argument arg.
// Returns 0 when the interpreter ran it (rc = the value it returned, as a
// 16-bit number), otherwise the interpreter's failure code (rc = -1).
// Blocks until every command the program issues has ended.
int rexxcall(const std::string& name, std::string_view source, const std::string& arg, int& rc);

}  // namespace plat
