// SPDX-License-Identifier: GPL-2.0-or-later
// engine/expand.h - turning a group into a flat work list of single files.
//
// Principles of operation
//   Each machine expands its own marked directories, because only it can
//   search its file system. The scan is breadth-first over two level files
//   (CDIRS1.LST, CDIRS2.LST) and writes every directory found to ALLDIRS.LST
//   and then one list line per file to a file list, so its memory stays the
//   same whatever the size of the tree. Every intermediate result is a work
//   file in the side's base directory.
//
//   Local, in this order (expandgroup runs them all):
//     splitrem      TEMPDIRS.LST -> TEMPREM.LST (from Remote), TEMPLOC.LST (to Remote)
//     recursdir     scan Local's marked directories: ALLDIRS.LST, ALLFILES.LST
//     comboloc      LOCREM.LST = TEMPLOC.LST + ALLFILES.LST
//     mkemdirs      LO_MKDIR on Remote for every line of ALLDIRS.LST
//     logetrembase  LO_GETBASE -> rembasedir
//     losendbase    LO_REMCURS, LO_LOCCURS with the group's two directories
//     sendremdlist  TEMPREM.LST to Remote, then LO_DIRCURSE (Remote: rerecursdir)
//     getremdlist   Remote's ALLDIRS.LST -> TREMDIRS.LST
//     getremfilelist Remote's ALLFILES.LST -> ALLREM.LST
//     mkemlocdirs   create every directory of TREMDIRS.LST on Local
//     combolocrem   append ALLREM.LST to LOCREM.LST
//   Remote, on LO_DIRCURSE: rerecursdir scans its marked directories of
//   TEMPREM.LST (ALLDIRS.LST, ALLRECUR.LST) and writes ALLFILES.LST =
//   TEMPREM.LST + ALLRECUR.LST.
//
//   What comes back from Remote is checked before it is used: a directory
//   line or a file line whose local path would leave the group's local
//   working directory (an absolute path, a "." or ".." component, a line
//   that is not a file coming from Remote) is refused with an error-log line.
//   A refused file line is a file of Remote's that does not come: it counts
//   as a failure (remotelinesrefused), though it goes to no retry file, as a
//   line that was not the user's never does.
//   When one of the work files cannot be moved, Remote's half of the group
//   is not run from stale lists: the group's lines that come from Remote go
//   to the retry file instead.
#pragma once

#include <atomic>
#include <string>
#include <utility>

// The two ways a drive-letter path is taken apart and put together, for
// every layer above the commands.
// Base joined with a name or a relative path: no backslash after a root
// ("C:\"); with rel empty, the prefix every path below base begins with.
std::string joinbase(const std::string& base, const std::string& rel);
// The directory a path lies in (a root keeps its backslash: "C:\") and its
// last component; a path without a backslash is both.
std::pair<std::string, std::string> splitbase(const std::string& path);

// The group in tsendparms -> basedir\LOCREM.LST (Local, on the link's owner).
void expandgroup();

// Remote's expansion on LO_DIRCURSE; returns the links its scan skipped, or
// -1 when the scan failed (or was stopped).
int rerecursdir();

// Symbolic links: the scans never enter a linked directory, and list a link
// to a file (copied as a file of its own) only when what it names lies
// inside the marked directory's tree. Every other link is skipped, with an
// event-log line, and counted here: the links this process's scans skipped
// and, with the link extensions, those Remote's scans for this process's
// groups skipped.
extern std::atomic<long> linksskipped;

// The single steps, for tests.
void splitrem();
int recursdir();
void comboloc();
void mkemdirs();
void mkemlocdirs();
// Remote's file list (ALLREM.LST) behind the work list, checked against the
// group's own lines from Remote (TEMPREM.LST); false when refused whole.
bool appendremotelist();
// How many file lines from Remote appendremotelist has refused since the
// process began (each a failed item).
long remotelinesrefused();
// How many marked directories the groups passed over since the process
// began because Copy Subdirectories was off (each said in the event log).
long dirsskipped();
