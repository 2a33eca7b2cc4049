// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/eautil/hold.h"

#include <array>
#include <cstring>
#include <set>

namespace hold {

namespace {

// Packs attributes into one checksummed block of bytes and unpacks such a block under strict
// checks. makehold and readhold share the layout: a 12-byte header, then for each attribute a
// 5-byte head, the name and the value, and last a CRC-32 over all bytes before it. Numbers are
// stored low byte first. A change to the layout has to be made on both sides.
constexpr uint8_t MAGIC[4] = {'T', 'D', 'E', 'A'};
constexpr size_t HEADER = 12;    // magic, version, three reserved bytes, count
constexpr size_t ENTRYHEAD = 5;  // name length, value length
constexpr size_t TRAILER = 4;    // CRC-32

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Works low bit first through a table built on the first call, where each entry holds eight shift
// steps for one byte value. With n of 0 the result is 0, as the start value and the final XOR
// cancel.
uint32_t crc32(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The bare prefix is refused, so the shortest name has six bytes, the figure readhold uses to
// bound its count. A zero byte would end the name early wherever it is passed as a C string.
bool validname(const std::string& name) {
  const size_t plen = 5;  // "user."
  return name.size() > plen && name.size() <= MAXNAME && name.compare(0, plen, "user.") == 0 &&
         name.find('\0') == std::string::npos;
}

// Checks nothing itself: the name length gets one byte, so callers pass names that validname
// accepts, as split() does. One attribute user.a with a 3-byte value makes 12 + 5 + 6 + 3 + 4 = 30
// bytes.
std::vector<uint8_t> makehold(const std::vector<Attr>& attrs) {
  std::vector<uint8_t> out(MAGIC, MAGIC + 4);
  out.push_back(VERSION);
  out.insert(out.end(), 3, 0);
  put32(out, static_cast<uint32_t>(attrs.size()));
  for (const Attr& a : attrs) {
    out.push_back(static_cast<uint8_t>(a.name.size()));
    put32(out, static_cast<uint32_t>(a.value.size()));
    out.insert(out.end(), a.name.begin(), a.name.end());
    out.insert(out.end(), a.value.begin(), a.value.end());
  }
  put32(out, crc32(out.data(), out.size()));
  return out;
}

bool readhold(const uint8_t* data, size_t n, std::vector<Attr>& attrs, std::string& why) {
  attrs.clear();
  auto refuse = [&](const std::string& text) {
    attrs.clear();
    why = text;
    return false;
  };
  if (n == 0) return true;  // no attributes
  if (n > MAXHOLD) return refuse("hold file too large (" + std::to_string(n) + " bytes)");
  // Without this, the subtraction of TRAILER and HEADER from n below could wrap around.
  if (n < HEADER + TRAILER) return refuse("not a hold file (too short)");
  if (std::memcmp(data, MAGIC, 4) != 0) return refuse("not a hold file (no signature)");
  if (data[4] != VERSION)
    return refuse("hold file of version " + std::to_string(data[4]) + " (this program reads version 1)");
  if (data[5] || data[6] || data[7]) return refuse("damaged hold file (reserved bytes set)");
  const uint32_t count = get32(data + 8);
  // For a 30-byte block body is 26, and (26 - 12) / 11 leaves room for 1 attribute, so a count of
  // 2 is refused.
  const size_t body = n - TRAILER;
  // Each attribute takes at least its head and a six-byte name: a count the
  // bytes cannot hold is refused before anything is set aside for it.
  if (count > MAXATTRS || count > (body - HEADER) / (ENTRYHEAD + 6))
    return refuse("damaged hold file (" + std::to_string(count) + " attributes cannot fit in " +
                  std::to_string(n) + " bytes)");
  attrs.reserve(count);
  std::set<std::string> seen;
  size_t at = HEADER;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string which = "attribute " + std::to_string(i + 1);
    if (body - at < ENTRYHEAD) return refuse("damaged hold file (" + which + " cut short)");
    const size_t nlen = data[at];
    const size_t vlen = get32(data + at + 1);
    at += ENTRYHEAD;
    if (nlen == 0) return refuse("damaged hold file (" + which + " has no name)");
    if (vlen > MAXVALUE)
      return refuse("damaged hold file (" + which + " has a value of " + std::to_string(vlen) + " bytes)");
    // at never exceeds body here, and nlen is tested before it is subtracted, so no length from
    // the file can make these sums wrap.
    if (body - at < nlen || body - at - nlen < vlen)
      return refuse("damaged hold file (" + which + " runs past the end)");
    Attr a;
    a.name.assign(reinterpret_cast<const char*>(data + at), nlen);
    a.value.assign(reinterpret_cast<const char*>(data + at + nlen), vlen);
    at += nlen + vlen;
    if (!validname(a.name)) return refuse("hold file names an attribute outside user.* (" + which + ")");
    if (!seen.insert(a.name).second)
      return refuse("damaged hold file (" + which + " repeats an earlier name)");
    attrs.push_back(std::move(a));
  }
  if (at != body) return refuse("damaged hold file (bytes after the last attribute)");
  // Comes last, so that damage to the structure gets its more exact message first. On a mismatch
  // refuse drops the attributes already collected.
  if (get32(data + body) != crc32(data, body)) return refuse("damaged hold file (checksum does not match)");
  return true;
}

}  // namespace hold
