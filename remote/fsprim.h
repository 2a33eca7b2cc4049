// SPDX-License-Identifier: GPL-2.0-or-later
// remote/fsprim.h - the file-system primitives both sides run on their own disks.
//
// Principles of operation
//   A handful of small operations on the machine they run on: find and track
//   the current drive and directory, change them, make and remove a
//   directory, delete a file, and the clean-up at the end of a run. Remote
//   runs them for Local's commands; Local runs the same ones from its window
//   and its transfer thread. Each returns 0 for success and 1 for failure.
//   The three that change the disk write their outcome to the event log and,
//   on failure, to the error log; the queries and the two changes of the
//   current drive or directory fail silently and leave locwpath as it was.
//
//   The current drive and directory are per process (platform/fs.h); the
//   globals below mirror them after each query. On Local the window thread
//   and the transfer thread take turns through the link's ownership; on
//   Remote only the command-loop thread uses them.
//
// Interface summary
//   getcwdrive()        locwdrivenum = the current drive
//   getcwdir()          locwdrivenum, locwdrivenam and locwpath from the current directory
//   docd(path)          change the current directory, then getcwdir()
//   getdrnum(text)      drive number of the text's first letter, 1..26, or -1
//   dodrive(text)       change the current drive ("D:"), then getcwdir()
//   tweakdir(path,out)  out = path in upper case + ". "
//   badname(path)       true when the last name in path is one no peer can hold
//   domkdir(path)       make a directory (logs a failure)
//   dormdir(path)       remove an empty directory (logs the outcome)
//   dodel(path)         delete a file (logs the outcome)
//   doneremoveem()      removeem(), then delete basedir's TRYEAS.CMD
//   removeem()          clean-up hook; does nothing
//   getmyenv()          locwpath from the current directory; basedir = locwpath
//   usebase(dir)        after getmyenv, for --base DIR: basedir = dir's path
#pragma once

#include <string>

// The current drive as a number: 1 for A, 3 for C (0 before the first query).
extern int locwdrivenum;
// The current drive as text: the letter, a colon and a backslash ("C:\").
extern std::string locwdrivenam;

int getcwdrive();
int getcwdir();
int docd(const std::string& path);
int getdrnum(const std::string& text);
int dodrive(const std::string& text);
int tweakdir(const std::string& path, std::string& out);
// The names the cable's peers can store: none holds * ? " < > | or a control
// character (below 0x20). A Linux disk takes them, so every primitive that
// creates a file or a directory for the other side asks this first. Looks at
// the last name of path (trailing separators ignored).
bool badname(const std::string& path);
// Makes a directory; a name no peer can hold (badname) fails like any other
// refusal of the file system.
int domkdir(const std::string& path);
int dormdir(const std::string& path);
int dodel(const std::string& path);
int doneremoveem();
int removeem();
void getmyenv();
// --base DIR, after getmyenv: basedir becomes the directory DIR names (a
// relative one below the working directory), made with its parents when it
// is missing; the current directory stays the working one. "" when done;
// else why not, for the user ("the base directory /x lies on no drive (see
// TANDEMO_DRIVES)"), and basedir is as it was.
std::string usebase(const std::string& dir);

// Back to the start values (tests).
void resetfsprim();
