// SPDX-License-Identifier: GPL-2.0-or-later
// engine/sellist.h - the selection list: list lines, the numbered list files,
// and the short names of FAT drives.
//
// Principles of operation
//   Every marked entry of a Copy becomes one list line,
//     "Local " [kind word] local path (" TO " | " FROM ") "Remote " remote path LF
//   written to the current list file basedir\TDLIST<n>.DAT (n = listnum,
//   0..99). startt1 closes it with inclist and queues it as a group; the
//   next number's file becomes current. The same line is the format of the
//   work files and of the retry file (doc/list-line.md).
//
//   A path on a drive that takes only short names is cut, component by
//   component, to the 8.3 form (doremtoshort, choppath) before it is used.
//
// Interface summary
//   mklist(local, kind, remote)   the line for an item kind (1, 2, 120..123)
//   addtolist(local, kind, remote) write it to liststrm; 1 when refused
//   lofileto / lodirto / lodriveto / refileto / redirto / redriveto (name)
//                                 the six add operations of a marked entry; none
//                                 while Remote's path is not known (remotepathknown)
//   readlistline(f, line)         one line of a list file, never cut in two
//   readlistlines(f, each) / readlistfile(path, each)   every line of one
//   listfilename(n)               basedir\TDLISTn.DAT
//   openlist() / inclist()        create the current list file / start the next
//   chkfathpfs(path, side)        shorten path in place when its drive is FAT
//   doremtoshort(path), choppath(component)   the short forms
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Item kinds.
inline constexpr int ITEMFILETO = 1;
inline constexpr int ITEMFILEFROM = 2;
inline constexpr int ITEMDIRTO = 120;
inline constexpr int ITEMDIRFROM = 121;
inline constexpr int ITEMDRIVETO = 122;
inline constexpr int ITEMDRIVEFROM = 123;

// The longest path an item names (a Linux path is at most 4096 bytes, and
// with the link extensions a packet carries one that long), and so the
// longest list line: two such paths and the words between them, line feed
// included. The exact protocol's packets hold far shorter paths; a longer
// one fails its item when it is copied, with that cause.
inline constexpr size_t MAXPATHBYTES = 4096;
inline constexpr size_t MAXLISTLINE = 2 * MAXPATHBYTES + 64;
// The readers take lines of any length up to this many bytes (paths of the
// file systems here can be longer than a list line allows); a longer line is
// read past whole and reported, never taken for two lines.
inline constexpr size_t MAXREADLINE = 16384;

extern std::FILE* liststrm;
// File-system kind of each drive C: .. Z: (index letter - 'C'): 1 FAT, 2 HPFS.
extern int lochpfs[26];
extern int remhpfs[26];

std::string mklist(const std::string& localpath, int kind, const std::string& remotepath);
int addtolist(const std::string& localpath, int kind, const std::string& remotepath);
// True when recwpath holds Remote's path (a drive path as Remote answered
// it), not one of the texts shown while it is not known.
bool remotepathknown();
int lofileto(const std::string& name);
int lodirto(const std::string& name);
int lodriveto(const std::string& name);
int refileto(const std::string& name);
int redirto(const std::string& name);
int redriveto(const std::string& name);

// One line from f into line, its line feed kept: 0 a line, 1 the end of the
// file, 2 a line longer than MAXREADLINE (line then holds its beginning).
int readlistline(std::FILE* f, std::string& line);
// Every line of an open list file, in order, to each(line, toolong): the way
// every list file is read (the selection lists, a batch file, the retry
// file, the work files), so that no line is ever cut in two, whatever its
// length. line keeps its line feed (a last line without one has none);
// toolong says it was longer than MAXREADLINE (line then holds its beginning).
using ListLineFn = std::function<void(const std::string& line, bool toolong)>;
void readlistlines(std::FILE* f, const ListLineFn& each);
// The same for the list file at path; false when it cannot be opened.
bool readlistfile(const std::string& path, const ListLineFn& each);

std::string listfilename(int n);
void openlist();
void inclist();

// side 1: Local's drive (lochpfs), 2: Remote's (remhpfs). 1 when the path's
// drive is outside C: .. \ (nothing done), else 0.
int chkfathpfs(std::string& path, int side);
std::string doremtoshort(const std::string& path);
std::string choppath(const std::string& component);

void resetsellist();

// The long-name tables from what is known: lochpfs from Local's own drives,
// remhpfs from the drive entries of Remote's last listing (the byte behind
// "[X:]" in each drive entry's name).
void learnlochpfs();
void learnremhpfs();
