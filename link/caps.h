// SPDX-License-Identifier: GPL-2.0-or-later
// link/caps.h - the capability record of the link extensions: what one
// Tandemo instance offers behind the byte '3' of its connection request, and
// what a Tandemo Remote answers behind the '3' of its acceptance. The layout
// is written down in doc/link-extensions.md.
//
// Principles of operation
//   A record is the marker "TX", a version byte, then entries of a type byte,
//   a length byte and that many value bytes, in this order (ENTRYORDER,
//   the same in a request and in an answer):
//     on/off     length 0: one entry for each on/off extension of
//                EXTENSIONS (link/ext.h) that is on, in the table's order
//     2  window  length 1: 1..32
//     3  block   length 2: u16 little-endian, 480..4096
//     4  rates   length 4k, 1 <= k <= 16: u32 little-endian bit rates,
//                ascending, each above 57600 (a request lists what its
//                port takes, an answer the one rate chosen)
//   Entries of other types are a later version's and are passed over; an
//   entry may appear once. Anything else (a wrong marker, version 0, an entry
//   that runs past the end, a value out of range, an entry twice) makes the
//   whole record unreadable: readcaps says why, and the connection then runs
//   the exact protocol, or is refused, never half of each.
//
// Interface summary
//   Caps                       what a record says
//   writecaps(c, out)          the record's bytes (at most CAPSMAX)
//   readcaps(p, n, c, why)     true and c filled, or false and why set
//   agreecaps(mine, theirs)    Remote: what both share (the answer)
//   checkanswer(offer, ans, why)  Local: true when the answer is within the offer
//   extof(c)                   the agreed state an answer stands for
//   ENTRYORDER                 the types in the order writecaps writes them
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/ext.h"

// The order of the entries in every record this side writes, a request or
// an answer alike: the on/off extensions in the order of their rows, then
// the ones with a value (window, block, rates) in the order of theirs.
// doc/link-extensions.md gives it, and a test reads it there.
inline constexpr auto ENTRYORDER = [] {
  std::array<uint8_t, std::size(EXTENSIONS)> a{};
  size_t i = 0;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr) a[i++] = r.type;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag == nullptr) a[i++] = r.type;
  return a;
}();

// The most a record may take: the request's data holds '3' and the record
// within the exact protocol's 499 bytes.
inline constexpr size_t CAPSMAX = 498;
inline constexpr uint8_t CAPSVERSION = 1;

// The on/off extensions (ExtFlags, one per flagged row of EXTENSIONS) and the values.
struct Caps : ExtFlags {
  int window = 1;           // 1..EXTMAXWINDOW
  int block = 480;          // 480..EXTMAXBLOCK
  std::vector<long> rates;  // ascending, each above 57600
  bool operator==(const Caps&) const = default;
};

std::vector<uint8_t> writecaps(const Caps& c);
bool readcaps(const uint8_t* p, size_t n, Caps& c, std::string& why);
Caps agreecaps(const Caps& mine, const Caps& theirs);
bool checkanswer(const Caps& offer, const Caps& answer, std::string& why);
LinkExt extof(const Caps& c);
