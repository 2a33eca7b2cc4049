// link/ext.cpp - the state of the link extensions (see ext.h).
#include "link/ext.h"

#include "link/frame.h"

// Holds the agreed link settings and the running counts, and turns both into text. extapply and
// extreset set linkext and framecrc32c together, so the checksum code follows the agreement
// without reading linkext. extreset also zeroes the counts; extapply leaves them alone.
LinkPrefs linkprefs;
LinkExt linkext;
LinkStats linkstats;

unsigned extbit(const std::string& name) {
  static const struct {
    const char* name;
    unsigned bit;
  } names[] = {{"crc32c", EXT_CRC32C}, {"window", EXT_WINDOW}, {"block", EXT_BLOCK},
               {"rates", EXT_RATES},   {"zstd", EXT_ZSTD},     {"stamps", EXT_STAMPS},
               {"attributes", EXT_XATTRS}, {"resume", EXT_RESUME}, {"batch", EXT_BATCH}};
  // The match is exact, so "CRC32C" finds nothing.
  for (const auto& n : names)
    if (name == n.name) return n.bit;
  return 0;
}

// 4160 or 499: either leaves a byte for the NUL in RCVBUFSIZE or MAXDATA.
int extmaxlen() { return linkext.on ? EXTMAXDATA : MAXDATA - 1; }

void extapply(const LinkExt& e) {
  linkext = e;
  // With on false, CRC-16 stays in force whatever crc32c says.
  framecrc32c = e.on && e.crc32c;
}

void extreset() {
  linkext = LinkExt{};
  framecrc32c = false;
  // Atomics cannot be copied, so LinkStats cannot be assigned whole as linkext is; a new counter
  // needs its own line here.
  linkstats.sent = 0;
  linkstats.resent = 0;
  linkstats.shrinks = 0;
  linkstats.grows = 0;
  linkstats.regrown = 0;
  linkstats.smallest = 0;
  linkstats.largest = 0;
  linkstats.held = 0;
  linkstats.duplicates = 0;
}

std::string describeext(const LinkExt& e) {
  if (!e.on) return "off";
  std::string s = "window " + std::to_string(e.window) + ", packets " + std::to_string(e.maxblock);
  if (e.crc32c) s += ", CRC-32C";
  if (e.zstd) s += ", zstd";
  if (e.stamps) s += ", stamps";
  if (e.xattrs) s += ", attributes";
  if (e.resume) s += ", resume";
  if (e.batch) s += ", batch";
  if (e.rate > 0) s += ", " + std::to_string(e.rate) + " bit/s";
  return s;
}

// Each count is loaded separately, so a line made during a transfer may mix moments.
std::string linkstatsline() {
  return "Link: " + describeext(linkext) + "; blocks " + std::to_string(linkstats.sent.load()) + " sent, " +
         std::to_string(linkstats.resent.load()) + " resent, " + std::to_string(linkstats.held.load()) +
         " held, " + std::to_string(linkstats.duplicates.load()) + " duplicates; block size " +
         std::to_string(linkstats.smallest.load()) + " to " + std::to_string(linkstats.largest.load()) + ", " +
         std::to_string(linkstats.shrinks.load()) + " smaller, " + std::to_string(linkstats.grows.load()) +
         " larger, " + std::to_string(linkstats.regrown.load()) + " grown back";
}
