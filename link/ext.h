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
//
// Interface summary
//   linkprefs          what the user allows (set by the command line or the options dialog)
//   extbit(name)       the EXT_ bit of an extension's name, for --without
//   linkext            what is on for the connection in hand (reset on every connect)
//   linkstats          counts since the connection began, for the logs and tests
//   extmaxlen()        the largest packet data length receivers take now
//   extapply(e)        what was agreed goes on
//   extreset()         everything off (a new connection, a disconnect, tests)
//   describeext()      "window 16, packets 4096, CRC-32C" or "off"
//   linkstatsline()    a line of the counts, for run's tally and the soak
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "link/frame.h"

// The extensions one may leave out of what this side offers (--without), one
// bit each: an entry of the capability record. Left out, window offers 1,
// block 480 and rates none (no step-up); the others are simply not offered.
inline constexpr unsigned EXT_CRC32C = 1u << 0;
inline constexpr unsigned EXT_WINDOW = 1u << 1;
inline constexpr unsigned EXT_BLOCK = 1u << 2;
inline constexpr unsigned EXT_RATES = 1u << 3;
inline constexpr unsigned EXT_ZSTD = 1u << 4;
inline constexpr unsigned EXT_STAMPS = 1u << 5;
inline constexpr unsigned EXT_XATTRS = 1u << 6;
inline constexpr unsigned EXT_RESUME = 1u << 7;
inline constexpr unsigned EXT_BATCH = 1u << 8;
// The bit of an extension's name as --without takes it ("crc32c", "window",
// "block", "rates", "zstd", "stamps", "attributes", "resume", "batch"); 0 for
// any other.
unsigned extbit(const std::string& name);
// The names extbit takes, in the record's order, comma-separated.
inline constexpr const char* EXTNAMES = "crc32c, window, block, rates, zstd, stamps, attributes, resume, batch";

// The user's choice.
struct LinkPrefs {
  bool strict = false;   // never offer or accept an extension
  long maxspeed = 0;     // the highest bit rate of a step-up (0: the port's highest)
  unsigned without = 0;  // EXT_ bits: left out of what this side offers or answers
};
extern LinkPrefs linkprefs;

// What was agreed for the connection in hand.
struct LinkExt {
  bool on = false;      // a capability record was agreed (even if it switches nothing on)
  bool crc32c = false;
  bool zstd = false;    // file data as one zstd stream per file (compress/zstream.h)
  bool stamps = false;  // a file's last-write time travels with it and is set on the copy
  bool xattrs = false;  // a file's user.* attributes travel within its transfer (commands/xattrs.h)
  bool resume = false;  // a copy broken off leaves a marked partial file, continued next time (commands/resume.h)
  bool batch = false;   // small files each in one stream packet, several in flight (commands/xstream.h)
  int window = 1;
  int maxblock = 480;
  long rate = 0;
};
extern LinkExt linkext;

// The most file bytes any data packet carries, and the most any peer offers.
inline constexpr int EXTMAXBLOCK = 4096;
inline constexpr int EXTMAXWINDOW = 32;
// The largest packet data length of the extended protocol is EXTMAXDATA
// (link/frame.h): a block of EXTMAXBLOCK bytes behind a stream header.

// Counts for the connection in hand (Local's side does the sizing).
struct LinkStats {
  std::atomic<long> sent{0};      // file blocks sent for the first time
  std::atomic<long> resent{0};    // file blocks or requests sent again
  std::atomic<long> shrinks{0};   // times the block size was made smaller
  std::atomic<long> grows{0};     // times it was made larger
  // Blocks of a file (or requests for them) that went out at a larger size
  // than the one before them, after one of the same file had gone out at a
  // smaller size than the one before it: the size came back up after a loss.
  std::atomic<long> regrown{0};
  std::atomic<int> smallest{0};   // the smallest and largest block size used (0: none yet)
  std::atomic<int> largest{0};
  std::atomic<long> held{0};      // blocks that arrived ahead of a gap and were held
  std::atomic<long> duplicates{0};  // blocks that arrived a second time and were not written
};
extern LinkStats linkstats;

int extmaxlen();
// Switches on what was agreed (linkext = e, and the checksum with it).
void extapply(const LinkExt& e);
void extreset();
std::string describeext(const LinkExt& e);
std::string linkstatsline();
