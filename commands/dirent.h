// SPDX-License-Identifier: GPL-2.0-or-later
// commands/dirent.h - the directory-entry record: one drive, directory or
// file entry as it travels in a DIR_ENTRY packet.
//
// Principles of operation
//   Remote describes each entry of a listing with a fixed 24-byte part (the
//   6-byte attribute text, the six fields of the last-write stamp one per
//   16-bit word, the 32-bit size and the 16-bit attribute word) followed by
//   the name, its NUL and two zero filler bytes, all little-endian; the
//   layout is written down in doc/dir-entry.md. Remote builds a record from
//   a find record (loadfdata, packdirentry); Local takes it apart again into a
//   find record and the attribute text (unpkfindrem's body parser).
//
// Interface summary
//   fileattrtext(attr, out)     the text "-ARSH" of a file's attribute bits
//   dirattrtext / driveattrtext the fixed texts of a directory and a drive
//   packdirentry(f, text, out)  the whole record; returns its length
//   loadfdata(body, f)          the record from offset 6 on; returns its length
//   parsedirbody(body, n, f)    a received record body (offset 6 on) to a find
//                               record: false when it is too short to hold the
//                               fixed fields
//
// Contract: packdirentry writes at most DIRENT_MAX bytes and refuses a name
// that would not fit one packet. parsedirbody never reads outside body[0..n)
// and takes a name without its NUL up to the end of the body.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/fs.h"

using AttrText = std::array<char, 6>;

// Offsets within the packet data.
inline constexpr int DIRENT_FIXED = 24;     // bytes before the name
inline constexpr int DIRENT_BODYOFF = 6;    // the body starts behind the attribute text
inline constexpr int DIRENT_MAXNAME = 470;  // 24 + 470 + 1 + 2 = 497 < 499
inline constexpr int DIRENT_MAX = DIRENT_FIXED + DIRENT_MAXNAME + 3;

// "-----" with A, R, S, H at positions 1 to 4 as the bits say; NUL at 5.
AttrText fileattrtext(uint32_t attr);
// 'D','i','r',NUL,'-',NUL
AttrText dirattrtext();
// "Drive" and NUL
AttrText driveattrtext();

// The record for f with the given attribute text into out (room for
// DIRENT_MAX bytes). Returns the data length (name length + 27), or -1 when
// the name is longer than DIRENT_MAXNAME.
int packdirentry(const plat::FileFindBuf3& f, const AttrText& text, uint8_t* out);
// The record from offset 6 on (stamp fields, size, attribute word, name, NUL,
// filler) into body. Returns the number of bytes written, or -1 for a name
// longer than DIRENT_MAXNAME.
int loadfdata(uint8_t* body, const plat::FileFindBuf3& f);

// Parses a received record body (the packet data from offset 6 on, n bytes)
// into f: the last-write date and time put together from their fields (each
// cut to its bit width), the size, the attribute word (upper half zero) and
// the name up to its NUL or the end of the body. Other fields are zeroed.
// Returns false when n is smaller than the 18 bytes of the fixed fields.
bool parsedirbody(const uint8_t* body, int n, plat::FileFindBuf3& f);
