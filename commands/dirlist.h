// SPDX-License-Identifier: GPL-2.0-or-later
// commands/dirlist.h - the directory listing exchange.
//
// Principles of operation
//   Local asks with LO_DIRLIST; Remote answers with one DIR_ENTRY packet per
//   entry, each acknowledged by Local before the next: first its drives (C:
//   on, up to the first drive that cannot be queried), then the directories
//   of its current directory ("." and ".." included), then its files, in the
//   order the file system returns them; then END_DIRLIST, Local's ACK and
//   Remote's closing ACK (value 1). Local stores every entry in its remote
//   entry table (commands/cmdstate.h), which grows as far as the listing
//   goes, and then has the Remote container filled from it (showrelist).
//
// The listing in parts (linkext.listing, serial link only)
//   Local asks XS_LIST (value: the most bytes of entries it takes; data: a
//   number new for every listing, the first entry wanted and the pattern);
//   Remote makes the listing on a number's first request and answers
//   XS_LPART with as many entries from that one as the bytes hold (at least
//   one): the number, the entries of the whole listing, the first entry,
//   then each entry as a length (2 bytes) and the data a DIR_ENTRY packet
//   would carry. Local asks on from the next entry once an answer is in,
//   and again after a time-out with fewer bytes; answers of another number,
//   first entry or form are of no use and count as silences do (eight in a
//   row ask "Communication Error"). The entries and their order are those
//   of the exchange above.
//
// Interface summary (Remote)
//   redirlist(text)               LO_DIRLIST handler; the text is not used
//   rexslist(value, data, len)    one XS_LIST: the entries asked, or value -1
//   getsenddirlist(pattern)       the whole listing and its end; entries sent
//   sendRecord(f, text)           one DIR_ENTRY and its reply
//   sendendDirlist()              END_DIRLIST, its reply, the closing ACK
//   getalldrives(n) / filldrvbuf(f, n) / testforhpfs(n)   the drive entries
// Interface summary (Local)
//   resenddirlist(text)           runs the exchange, fills the table; 0
//   unpkfindrem(slot, body, n)    one received entry into FindRem[slot]
//   thrshowre()                   starts the listing thread (PopRemCnr)
//   PopRemCnr(param)              grabacom, resenddirlist, showrelist, releaseacom
//   setshowrelist(fn)             the container fill the window layer installs
//
// The drive entry's file-system byte is 2 when the drive takes long names
// and 1 when it keeps only 8.3 names (platform/fs.h takeslongnames), not
// whether a test file can be created in the drive's root.
#pragma once

#include <cstdint>
#include <string>

#include "commands/dirent.h"
#include "platform/fs.h"

int redirlist(const std::string& text);
int rexslist(int value, const uint8_t* data, int len);
int getsenddirlist(const std::string& pattern);
int sendRecord(const plat::FileFindBuf3& f, const AttrText& text);
int sendendDirlist();
int getalldrives(int drive);
void filldrvbuf(plat::FileFindBuf3& f, int drive);
int testforhpfs(int drive);

int resenddirlist(const std::string& text);
// Stores the entry; returns false when the body is too short to be one.
bool unpkfindrem(int slot, const uint8_t* body, int n);

using ShowrelistFn = void (*)();
void setshowrelist(ShowrelistFn fn);
void thrshowre();
void PopRemCnr(int param);
// Waits for every listing thread thrshowre started (tests, end of program).
void joinlistings();
