// SPDX-License-Identifier: GPL-2.0-or-later
// commands/cmdstate.h - the state the command exchanges keep beside the
// records of the files in transfer.
//
// The file coming in and the file going out, with everything known of
// them, are the records of commands/xrecord.h (strm1, sendfile, rcvfile,
// curxfername and the other names are theirs). Kept here: on Remote the two
// start directories of a copy group; on Local Remote's base directory and
// the remote entry table that a listing fills. Every global here is touched
// by one thread at a time: on Remote the command-loop thread, on Local the
// thread that owns the link. resetcmdstate() closes what is open and
// restores the start values of all of it, the records included (tests, a
// new connection).
#pragma once

#include <string>
#include <vector>

#include "commands/dirent.h"
#include "commands/xrecord.h"
#include "platform/fs.h"

// ---- Remote ----
// Start directories of the current copy group (LO_REMCURS, LO_LOCCURS).
extern std::string currebase;
extern std::string curlobase;

// ---- Local ----
extern std::string rembasedir;  // Remote's base directory (LO_GETBASE)
// The remote entry table: one slot per entry received, in order. It grows
// as far as a listing goes, so no entry is dropped.
extern std::vector<plat::FileFindBuf3> FindRem;
extern std::vector<AttrText> reflags;
extern int rcnt;

// Closes the records' files and restores every start value.
void resetcmdstate();
