// commands/cmdstate.h - the state the command exchanges keep, in one place.
//
// Remote keeps one file being received (strm1, holding either a file's data
// or an extended-attribute hold file), one file being sent (sendfile), the
// name of the current transfer as the dispatcher kept it, and the two start
// directories of a copy group. Local keeps the file it receives into
// (rcvfile, opened by the copy driver), Remote's base directory and the
// remote entry table that a listing fills. Every global here is touched by
// one thread at a time: on Remote the command-loop thread, on Local the
// thread that owns the link. resetcmdstate() closes what is open and restores
// the start values (tests, a new connection).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "commands/dirent.h"
#include "platform/fs.h"

// ---- Remote ----
// What strm1 holds, so that a data packet is never written into the wrong file.
enum class RecvKind { none, file, eas };
extern std::FILE* strm1;
extern RecvKind strm1kind;
// Set when a write into strm1 failed: the rest of that file is refused.
extern bool strm1failed;
extern std::FILE* sendfile;
// Set when sendfile holds an extended-attribute hold file rather than a file.
extern bool sendfileeas;
// The current transfer's file name (after stripcr); the loop keeps it.
extern std::string curxfername;
// The kept target of LO_PUTEAS and the hold-file path built for it.
extern std::string eatargetname;
extern std::string eaholdpath;
// Start directories of the current copy group (LO_REMCURS, LO_LOCCURS).
extern std::string currebase;
extern std::string curlobase;

// ---- Local ----
extern std::FILE* rcvfile;      // the local file being received; the copy driver opens it
extern std::string rembasedir;  // Remote's base directory (LO_GETBASE)
// The remote entry table: one slot per entry received, in order. It grows
// as far as a listing goes, so no entry is dropped.
extern std::vector<plat::FileFindBuf3> FindRem;
extern std::vector<AttrText> reflags;
extern int rcnt;

// Closes strm1, sendfile and rcvfile if open and restores every start value.
void resetcmdstate();
// Closes strm1 (flushing what it holds) and forgets its kind; true when the
// close itself succeeded (or nothing was open).
bool closestrm1();
void closesendfile();
