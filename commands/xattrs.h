// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xattrs.h - a file's extended attributes within its transfer, for
// two Tandemo instances that agreed on it (link/ext.h linkext.xattrs): no
// REXX run, no EAUTIL run, no hold file.
//
// Principles of operation
//   What travels (the attribute record, checked by the link like any data):
//     1 byte   version, 1
//     1 byte   the file's hidden (0x02) and system (0x04) bits
//     entries  each: a name length (1 byte, 1..250), the name without its
//              "user." (no NUL, no "/"), the value's length (4 bytes,
//              little-endian, at most 65536) and the value
//   at most ATTRMAX bytes in all. user.DOSATTRIB itself does not travel as an
//   entry: its hidden and system bits do, and the copy is a new file whose
//   archive bit is set, as the copy rules need (an archive-only copy clears
//   the source's bit, never the copy's). A file with no user attributes and
//   neither bit has no record, and nothing travels for it.
//
//   Local to Remote: before the file's end, LO_XATTRS packets carry the
//   record in pieces of up to 4096 bytes (value 1: more follow, 0: the
//   last), each answered ACK, or the refusal 6 when Remote cannot take it.
//   Remote to Local: the end of the file says whether the file has a record
//   (the end data, xfer.h); Local then asks LO_XGETATTRS until an answer with
//   value 0 (ACK, value 1 more / 0 last, data a piece).
//   The receiving side gives the copy exactly the attributes of the record:
//   the user attributes the target had before are removed when the file is
//   opened, the record's are set once the file is whole.
//
//   With modes agreed as well (linkext.modes), the record is of version 2:
//   behind the bits byte come the file's permission bits (2 bytes,
//   little-endian, 0777 at most), then the entries. A file of mode 0644
//   with no user attributes and neither bit still has no record: a copy
//   without one is of mode 0644. The copy gets the mode without the
//   receiver's umask, as a new file made by cp does. Without modes (the
//   exact protocol, or a peer that does not offer them) nothing of the mode
//   travels: a copy keeps the mode of the file it replaces, a new one gets
//   the receiver's default.
//
// Interface summary
//   attrrecord(path, out)        the record of a file (empty: nothing to carry); false if unreadable
//   applyattrrecord(path, p, n)  give a file the record's attributes; false when damaged or refused
//   clearuserattrs(path)         remove a file's user attributes but user.DOSATTRIB
//   losendattrs(localpath)       Local: the record to Remote's file being received (nothing
//                                without the extension); 0 or the failure
//   lorcvattrs(localpath)        Local: fetch Remote's record and apply it; 0 or the failure
//   lofinishrecv(localpath)      Local, a file received whole: its attributes become Remote's
//                                (with the extension), then its stamp (kept stamps); 0, or
//                                the failure of the attributes
//   rexattrs(value, d, n)        Remote: one LO_XATTRS packet
//   rexgetattrs()                Remote: one LO_XGETATTRS
//   rerecvattrs(path) / resentattrs(path)   Remote: a file opened to receive / its end sent
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/codes.h"  // LO_XATTRS, LO_XGETATTRS

inline constexpr size_t ATTRMAX = 1 << 20;

bool attrrecord(const std::string& ospath, std::vector<uint8_t>& out);
// mode: where the permission bits of a version 2 record go (-1 for version 1).
bool applyattrrecord(const std::string& ospath, const uint8_t* p, size_t n, int* mode = nullptr);
// The mode a copy received whole takes (plat::commitstage): with modes
// agreed the record's, 0644 for a file that came without one; -1 otherwise.
int recvmode();
bool clearuserattrs(const std::string& ospath);

int losendattrs(const std::string& localpath);
int lorcvattrs(const std::string& localpath);
int lofinishrecv(const std::string& localpath);

int rexattrs(int value, const uint8_t* data, int len);
int rexgetattrs();
// Remote: a file opened for receiving (its old user attributes go), the
// record received applied once the file is whole (false: it could not be).
void rerecvattrs(const std::string& ospath);
bool reapplyattrs(const std::string& ospath);
// Remote: the record of the file whose end is being sent; true when it has one.
bool resentattrs(const std::string& ospath);

// The end of a file Remote sends carries, with the extensions agreed, its
// end data: the stamp (kept stamps, commands/xrecord.h) and then one byte, 1
// when the file has an attribute record to fetch (attributes inline). A
// stamp that cannot be read travels as 12 bytes 0xFF and is not set. stamp:
// the one to carry (the file's as it went, commands/srcwatch.h); without it
// the path's.
size_t enddatalen();
bool enddata(const std::string& path, uint8_t* out, const uint8_t* stamp = nullptr);
// Local: takes the end data of the file received (the record's stamp, and
// whether it has attributes: recvhasattrs).
void takeenddata(const uint8_t* in);
