// SPDX-License-Identifier: GPL-2.0-or-later
// tools/eautil/eautil.h - EAUTIL: a file's extended attributes split off
// into a hold file, and a hold file joined onto a file.
//
// Principles of operation
//   EAUTIL FILE HOLD /s [/r] [/p]   split: FILE's user.* attributes into HOLD
//   EAUTIL FILE HOLD /j [/o] [/p]   join: HOLD's attributes onto FILE
//   /r  the split replaces a HOLD that exists (else it is refused)
//   /p  keep: the split leaves FILE's attributes in place (else it removes
//       them once HOLD is written), the join leaves HOLD (else it deletes it)
//   /o  the join overwrites attributes FILE already has of the same names
//       (else it is refused when there is one)
//   Paths are OS/2 paths (C:\DIR\FILE) read through the drive map, or Linux
//   paths. A file without attributes gives no hold file (with /r an old one
//   is removed). user.DOSATTRIB holds the file's own archive, hidden and
//   system bits: it is never split off, and never joined from a hold file.
//   Each run either does all it was asked or changes nothing on FILE: a
//   refused hold file or an attribute the file system will not take leaves
//   FILE's attributes as they were. Messages go to standard error; the
//   exit code is 0 done, 1 refused or failed, 2 a wrong command line.
//
// Interface summary
//   eautil(args, err)   runs one command line (args without the program
//                       name); messages appended to err; the exit code
#pragma once

#include <string>
#include <vector>

inline constexpr int EAU_DONE = 0;
inline constexpr int EAU_FAILED = 1;
inline constexpr int EAU_USAGE = 2;

// The attribute that belongs to a file itself and never travels.
inline constexpr const char* DOSATTRIBNAME = "user.DOSATTRIB";

int eautil(const std::vector<std::string>& args, std::string& err);
const char* eautilusage();
