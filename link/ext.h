// SPDX-License-Identifier: GPL-2.0-or-later
// link/ext.h - the link extensions two Tandemo instances switch on between
// themselves: what the user allows, what was agreed, and what happened.
//
// Principles of operation
//   Local's connection request carries, behind the byte '3', a capability
//   record (link/caps.h, doc/link-extensions.md) saying what it can do. A
//   peer that speaks only the exact protocol answers the plain '3' and
//   nothing changes, byte for byte. A Tandemo Remote answers '3' followed by
//   what both sides share, and switches it on once that answer is out; Local
//   switches it on once it has read it. Until then, and whenever the user
//   asks for the exact protocol (--strict, the options dialog), every packet
//   is the exact protocol's.
//
//   What may be on:
//     crc32c   the header's 32-bit checksum field carries a CRC-32C of the
//              packet instead of the sign-extended CRC-16 (the two connection
//              packets always keep CRC-16, so that a new Local can knock)
//     window   serial only: up to this many file blocks travel before the
//              first is acknowledged (1 = one at a time)
//     maxblock file bytes a data packet may carry, 480 up to 4096; the sender
//              grows its blocks towards it on a clean line and shrinks them
//              after a loss
//     rate     the bit rate both ports were switched to after the handshake
//              (0: no step-up; the Connect menu's rate stays)
//     full     with zstd, the block size counts the packed bytes on the
//              line: a stream packet carries up to FULLMAX file bytes
//
// Interface summary
//   EXTENSIONS         the table: one row per extension (type byte, name, flag, words)
//   linkprefs          what the user allows (set by the command line or the options dialog)
//   extbit(name)       the EXT_ bit of an extension's name, for --without
//   EXTNAMES           the names extbit takes, comma-separated
//   linkext            what is on for the connection in hand (reset on every connect)
//   linkstats          counts since the connection began, for the logs and tests
//   extmaxlen()        the largest packet data length receivers take now
//   extapply(e)        what was agreed goes on
//   extreset()         everything off (a new connection, a disconnect, tests)
//   extagreed(bits)    a record was agreed and the on/off extensions of bits are on
//   describeext()      "window 16, packets 4096, CRC-32C" or "off"
//   linkstatsline()    a line of the counts, for run's tally and the soak
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "link/frame.h"

// ---- the table of the link extensions -----------------------------------
// Every extension is one row of EXTENSIONS, in the order of its type byte.
// Most are simply on or off: a member of ExtFlags, which both a capability
// record (Caps, link/caps.h) and the connection in hand (LinkExt) hold. From
// the rows come the record's writer, reader, agreement and Local's check of
// the answer (link/caps.cpp), what this side offers (link/connect.cpp), the
// names --without takes (extbit, EXTNAMES), the words of describeext, and
// --help's list (app/cli.cpp). The three with a value (window, block, rates)
// have flag nullptr; their entries are written and read by hand in
// link/caps.cpp.
//
// A new on/off extension is a member here and a row below; what it does
// belongs to the modules that do it, asking linkext (or extagreed) whether
// it is on. Its entry has length 0 and is written among the other on/off
// ones in the table's order, before window's; an entry of a type not in the
// table is a later version's and is passed over.
struct ExtFlags {
  bool crc32c = false;  // the checksum field carries a CRC-32C of the packet (link/frame.h)
  bool zstd = false;    // file data as one zstd stream per file (compress/zstream.h)
  bool stamps = false;  // a file's last-write time travels with it and is set on the copy
  bool xattrs = false;  // a file's user.* attributes travel within its transfer (commands/xattrs.h)
  bool resume =
      false;  // a copy broken off leaves a marked partial file, continued next time (commands/resume.h)
  bool batch = false;    // small files each in one stream packet, several in flight (commands/xstream.h)
  bool modes = false;    // with attributes inline, a file's permission bits travel too (commands/xattrs.h)
  bool sizes = false;    // a file fetched comes with its size: asked for up to its end (commands/xstream.h)
  bool mkdirs = false;   // the directories of a group made in one exchange (commands/navcmds.h)
  bool listing = false;  // serial: a listing travels as parts of many entries each (commands/dirlist.h)
  bool full = false;     // with zstd, a stream packet carries up to FULLMAX file bytes (commands/xstream.h)
  bool history = false;  // with zstd and batches, small files packed with the history of earlier ones
  bool repeats = false;  // serial: Remote answers every repeated packet at once (link/packet.h)
  bool bases = false;    // a group's directories and Remote's base in one exchange (commands/navcmds.h)
  bool lists = false;    // a group's list goes with its expansion, the lists made come back in the answer
  bool stream = false;   // with history, the small files sent share one zstd stream (commands/xstream.h)
  bool operator==(const ExtFlags&) const = default;
};

struct ExtRow {
  uint8_t type;          // the entry's type byte in the capability record (1..31)
  const char* name;      // as --without takes it
  bool ExtFlags::*flag;  // the member an on/off extension sets; nullptr for one with a value
  const char* word;      // on/off: its word in describeext ("Link extensions: ...")
  const char* unasked;   // on/off: why Local refuses an answer that has it unoffered
  const char* without;   // --help: what the exact protocol does in its place (crc32c: what it is)
};

inline constexpr ExtRow EXTENSIONS[] = {
    {1, "crc32c", &ExtFlags::crc32c, "CRC-32C", "CRC-32C was not offered", "the stronger checksum"},
    {2, "window", nullptr, "", "", "one block on the way at a time"},
    {3, "block", nullptr, "", "", "blocks of 480 bytes"},
    {4, "rates", nullptr, "", "", "no step-up"},
    {5, "zstd", &ExtFlags::zstd, "zstd", "zstd was not offered", "each block compressed by itself"},
    {6, "stamps", &ExtFlags::stamps, "stamps", "kept stamps were not offered",
     "a copy gets the time of the copy"},
    {7, "attributes", &ExtFlags::xattrs, "attributes", "attributes inline were not offered",
     "extended attributes in a step of their own after each file"},
    {8, "resume", &ExtFlags::resume, "resume", "resume was not offered",
     "a broken-off copy starts again from zero"},
    {9, "batch", &ExtFlags::batch, "batch", "batches were not offered",
     "each small file with exchanges of its own"},
    {10, "modes", &ExtFlags::modes, "modes", "modes were not offered",
     "a copy keeps the mode of the file it replaces, a new one gets the default"},
    {11, "sizes", &ExtFlags::sizes, "sizes", "sizes were not offered",
     "a file fetched is asked for past its end until Remote shows it"},
    {12, "listing", &ExtFlags::listing, "listing", "listings in parts were not offered",
     "a listing with an exchange for each entry"},
    {13, "mkdirs", &ExtFlags::mkdirs, "mkdirs", "directories in one exchange were not offered",
     "an exchange for each directory a group makes on Remote"},
    {14, "full", &ExtFlags::full, "full packets", "full packets were not offered",
     "a packet carries at most one block of file bytes"},
    {15, "history", &ExtFlags::history, "history", "history was not offered",
     "each small file packed without the history of the others"},
    {16, "repeats", &ExtFlags::repeats, "repeats", "repeats answered at once were not offered",
     "a repeated packet answered again only every fourth time (serial)"},
    {17, "bases", &ExtFlags::bases, "bases", "a group's directories in one exchange were not offered",
     "three exchanges for the directories at a group's start"},
    {18, "lists", &ExtFlags::lists, "lists", "a group's lists with its expansion were not offered",
     "a group's list put, its expansion and the lists Remote made fetched, each an exchange"},
    {19, "stream", &ExtFlags::stream, "one stream", "one stream of small files was not offered",
     "each small file sent packed in a stream of its own"},
};

// The bit of a row in LinkPrefs::without and in extagreed: 1 << (type - 1).
constexpr unsigned extbitof(const ExtRow& r) { return 1u << (r.type - 1); }

// The row of a type byte; nullptr for a type not in the table.
constexpr const ExtRow* extrowoftype(unsigned type) {
  for (const ExtRow& r : EXTENSIONS)
    if (r.type == type) return &r;
  return nullptr;
}

// The bits of the extensions with a name of their own in the code.
inline constexpr unsigned EXT_CRC32C = 1u << 0;
inline constexpr unsigned EXT_WINDOW = 1u << 1;
inline constexpr unsigned EXT_BLOCK = 1u << 2;
inline constexpr unsigned EXT_RATES = 1u << 3;
inline constexpr unsigned EXT_ZSTD = 1u << 4;
inline constexpr unsigned EXT_STAMPS = 1u << 5;
inline constexpr unsigned EXT_XATTRS = 1u << 6;
inline constexpr unsigned EXT_RESUME = 1u << 7;
inline constexpr unsigned EXT_BATCH = 1u << 8;
inline constexpr unsigned EXT_MODES = 1u << 9;
inline constexpr unsigned EXT_SIZES = 1u << 10;
inline constexpr unsigned EXT_LISTING = 1u << 11;
inline constexpr unsigned EXT_MKDIRS = 1u << 12;
inline constexpr unsigned EXT_FULL = 1u << 13;
inline constexpr unsigned EXT_HISTORY = 1u << 14;
inline constexpr unsigned EXT_REPEATS = 1u << 15;
inline constexpr unsigned EXT_BASES = 1u << 16;
inline constexpr unsigned EXT_LISTS = 1u << 17;
inline constexpr unsigned EXT_STREAM = 1u << 18;

// The bit of an extension's name as --without takes it (a row's name); 0
// for any other.
unsigned extbit(const std::string& name);

namespace extdetail {
// The rows' names with ", " between them and a NUL behind, as one array.
constexpr size_t namesize() {
  size_t n = 0;
  for (const ExtRow& r : EXTENSIONS) n += std::char_traits<char>::length(r.name);
  return n + 2 * (std::size(EXTENSIONS) - 1) + 1;
}
inline constexpr auto NAMES = [] {
  std::array<char, namesize()> a{};
  size_t i = 0;
  for (const ExtRow& r : EXTENSIONS) {
    if (i > 0) a[i++] = ',', a[i++] = ' ';
    for (const char* c = r.name; *c != '\0'; ++c) a[i++] = *c;
  }
  return a;
}();
}  // namespace extdetail
// The names extbit takes, in the table's order, comma-separated.
inline constexpr const char* EXTNAMES = extdetail::NAMES.data();

// The user's choice.
struct LinkPrefs {
  bool strict = false;   // never offer or accept an extension
  long maxspeed = 0;     // the highest bit rate of a step-up (0: the port's highest)
  unsigned without = 0;  // EXT_ bits: left out of what this side offers or answers
};
extern LinkPrefs linkprefs;

// What was agreed for the connection in hand: the on/off extensions (ExtFlags) and the values.
struct LinkExt : ExtFlags {
  bool on = false;  // a capability record was agreed (even if it switches nothing on)
  int window = 1;
  int maxblock = 480;
  long rate = 0;
  // Remote: the rate a step-up of this connection switched to, held or not:
  // a Local left there finds it again when the link is at rest.
  long tried = 0;
};
extern LinkExt linkext;

// The most file bytes any data packet carries, and the most any peer offers.
inline constexpr int EXTMAXBLOCK = 4096;
inline constexpr int EXTMAXWINDOW = 32;
// With full packets (and zstd), the most file bytes one stream packet carries.
inline constexpr int FULLMAX = 24576;
// The largest packet data length of the extended protocol is EXTMAXDATA
// (link/frame.h): a block of EXTMAXBLOCK bytes behind a stream header.

// Counts for the connection in hand (Local's side does the sizing).
struct LinkStats {
  std::atomic<long> sent{0};     // file blocks sent for the first time
  std::atomic<long> resent{0};   // file blocks or requests sent again
  std::atomic<long> shrinks{0};  // times the block size was made smaller
  std::atomic<long> grows{0};    // times it was made larger
  // Blocks of a file (or requests for them) that went out at a larger size
  // than the one before them, after one of the same file had gone out at a
  // smaller size than the one before it: the size came back up after a loss.
  std::atomic<long> regrown{0};
  std::atomic<int> smallest{0};  // the smallest and largest block size used (0: none yet)
  std::atomic<int> largest{0};
  std::atomic<long> held{0};        // blocks that arrived ahead of a gap and were held
  std::atomic<long> duplicates{0};  // blocks that arrived a second time and were not written
  // The block size each direction has reached (0: no file yet), where its
  // next file starts: Local to Remote and Remote to Local.
  std::atomic<int> reachedput{0};
  std::atomic<int> reachedget{0};
};
extern LinkStats linkstats;

int extmaxlen();
// Switches on what was agreed (linkext = e, and the checksum with it).
void extapply(const LinkExt& e);
void extreset();
// True when a capability record was agreed for the connection in hand and
// every on/off extension whose bit is in bits is on (bits 0: the record
// alone). Bits of the extensions with a value are not looked at.
bool extagreed(unsigned bits);
std::string describeext(const LinkExt& e);
std::string linkstatsline();
