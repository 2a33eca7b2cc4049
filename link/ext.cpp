// SPDX-License-Identifier: GPL-2.0-or-later
// link/ext.cpp - the state of the link extensions (see ext.h).
#include "link/ext.h"

#include <string_view>

#include "link/frame.h"

// Holds the link's shared state: the user's choice, what was agreed for the connection in hand,
// and its counts. Compile-time checks tie the EXTENSIONS table to ExtFlags and the EXT_ constants,
// so the loops below can rely on its rows. extapply switches an agreement on and extreset clears
// it together with the counts; the other functions only read.
LinkPrefs linkprefs;
LinkExt linkext;
LinkStats linkstats;

namespace {

// The table's promises: types 1..31 in ascending order (a bit each), a row
// for every member of ExtFlags, and the named bits where their rows are.
constexpr bool wellformed() {
  // Starting last at 0 rejects type 0, and <= also rejects a duplicate. The limit of 31 keeps the
  // shift in extbitof inside a 32-bit unsigned.
  unsigned last = 0;
  for (const ExtRow& r : EXTENSIONS) {
    if (r.type <= last || r.type > 31) return false;
    last = r.type;
  }
  return true;
}
static_assert(wellformed(), "EXTENSIONS: types from 1 to 31, ascending");

// The size comparison below works because ExtFlags holds nothing but bools: 19 rows less the three
// with a value give 16, one for each member.
constexpr size_t flagrows() {
  size_t n = 0;
  for (const ExtRow& r : EXTENSIONS) n += r.flag != nullptr;
  return n;
}
static_assert(sizeof(ExtFlags) == flagrows() * sizeof(bool),
              "EXTENSIONS: a row for every member of ExtFlags");

// An unknown name gives 0, which no EXT_ constant equals, so a renamed row stops the build.
// "window" has type 2 and gives 1u << 1, that is 2.
constexpr unsigned namedbit(std::string_view name) {
  for (const ExtRow& r : EXTENSIONS)
    if (name == r.name) return extbitof(r);
  return 0;
}
static_assert(namedbit("crc32c") == EXT_CRC32C && namedbit("window") == EXT_WINDOW &&
              namedbit("block") == EXT_BLOCK && namedbit("rates") == EXT_RATES &&
              namedbit("zstd") == EXT_ZSTD && namedbit("stamps") == EXT_STAMPS &&
              namedbit("attributes") == EXT_XATTRS && namedbit("resume") == EXT_RESUME &&
              namedbit("batch") == EXT_BATCH && namedbit("modes") == EXT_MODES &&
              namedbit("sizes") == EXT_SIZES && namedbit("listing") == EXT_LISTING &&
              namedbit("mkdirs") == EXT_MKDIRS && namedbit("full") == EXT_FULL &&
              namedbit("history") == EXT_HISTORY && namedbit("repeats") == EXT_REPEATS &&
              namedbit("bases") == EXT_BASES && namedbit("lists") == EXT_LISTS &&
              namedbit("stream") == EXT_STREAM);

}  // namespace

unsigned extbit(const std::string& name) { return namedbit(name); }

// 4160 with the extensions on, otherwise 499; RCVBUFSIZE (4161) has room for either and the NUL.
int extmaxlen() { return linkext.on ? EXTMAXDATA : MAXDATA - 1; }

void extapply(const LinkExt& e) {
  linkext = e;
  // The checksum code reads this copy, not linkext, so the two must change together.
  framecrc32c = e.on && e.crc32c;
}

void extreset() {
  linkext = LinkExt{};
  framecrc32c = false;
  // Atomics can't be assigned as a whole struct, so a new count in LinkStats needs its own line
  // here. linkprefs is left alone and outlasts the connection.
  linkstats.sent = 0;
  linkstats.resent = 0;
  linkstats.shrinks = 0;
  linkstats.grows = 0;
  linkstats.regrown = 0;
  linkstats.smallest = 0;
  linkstats.largest = 0;
  linkstats.held = 0;
  linkstats.duplicates = 0;
  linkstats.reachedput = 0;
  linkstats.reachedget = 0;
}

bool extagreed(unsigned bits) {
  if (!linkext.on) return false;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr && (bits & extbitof(r)) != 0 && !(linkext.*r.flag)) return false;
  return true;
}

std::string describeext(const LinkExt& e) {
  if (!e.on) return "off";
  std::string s = "window " + std::to_string(e.window) + ", packets " + std::to_string(e.maxblock);
  // Words follow the table's order; an agreement with nothing switched on still reads "window 1,
  // packets 480".
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr && e.*r.flag) s += std::string(", ") + r.word;
  if (e.rate > 0) s += ", " + std::to_string(e.rate) + " bit/s";
  return s;
}

std::string linkstatsline() {
  // Each count is loaded separately, so a line made during a transfer may mix slightly different
  // moments.
  return "Link: " + describeext(linkext) + "; blocks " + std::to_string(linkstats.sent.load()) + " sent, " +
         std::to_string(linkstats.resent.load()) + " resent, " + std::to_string(linkstats.held.load()) +
         " held, " + std::to_string(linkstats.duplicates.load()) + " duplicates; block size " +
         std::to_string(linkstats.smallest.load()) + " to " + std::to_string(linkstats.largest.load()) +
         ", " + std::to_string(linkstats.shrinks.load()) + " smaller, " +
         std::to_string(linkstats.grows.load()) + " larger, " + std::to_string(linkstats.regrown.load()) +
         " grown back";
}
