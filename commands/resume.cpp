// SPDX-License-Identifier: GPL-2.0-or-later
// commands/resume.cpp - partial copies continued (see resume.h).
#include "commands/resume.h"

#include <algorithm>
#include <cstring>

#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/xrecord.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/xattr.h"

namespace {

// Agrees where an interrupted copy goes on, trusting neither side's word alone: the mark on the
// partial file must match the source's id, then a CRC-32C of the bytes there must match the
// source's first bytes. The receiving side names its bytes in an offer, the sending side checks
// them against its own file, and the offset agreed comes back through LO_XFROM. Any mismatch falls
// back to offset 0, so a doubtful partial copy costs time, not content. Remote's half works on the
// files already open in strm1 and sendfile, so it must run after the start request and before the
// first data block.
constexpr size_t OFFERSIZE = 12;  // bytes there (u64) and their CRC-32C (u32)

bool linuxpath(const std::string& ospath, std::string& out) { return plat::tolinux(ospath, out) == 0; }

int64_t sizeof_(std::FILE* f) {
  int64_t size = 0;
  return plat::streamsize(f, size) == plat::NO_ERROR ? size : -1;
}

// CRC-32C of the first n bytes of the file at ospath; false when they cannot be read.
bool filecrc(const std::string& ospath, int64_t n, uint32_t& crc) {
  std::FILE* f = plat::fsopen(ospath, "rb");
  const bool read = f && prefixcrc(f, n, crc);
  if (f) std::fclose(f);
  return read;
}

// One numbered LO_XFROM and its answer.
Answer sendfrom(int16_t value, const uint8_t* d, int n) {
  return exchange(LO_XFROM, value, d, static_cast<int16_t>(n));
}

}  // namespace

bool resumeon() { return linkext.on && linkext.resume; }

std::string marktext(const uint8_t id[RESUMEID]) {
  std::string text;
  for (const IdField& f : IDFIELDS) {
    const uint64_t v = f.width == 8 ? get64(id + f.at) : get32(id + f.at);
    if (!text.empty()) text += ' ';
    text += f.sign ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
  }
  return text;
}

bool sourceid(const std::string& ospath, uint8_t id[RESUMEID]) {
  // The size in full: a file's status record stops at 4 GiB - 1.
  plat::FileKind kind{};
  int64_t size = 0;
  int64_t sec = 0;
  uint32_t nsec = 0;
  if (plat::querykind(ospath, kind, size) != plat::NO_ERROR || kind != plat::FileKind::regular) return false;
  if (plat::querywritetime(ospath, sec, nsec) != plat::NO_ERROR) return false;
  put64(id, static_cast<uint64_t>(size));
  put64(id + 8, static_cast<uint64_t>(sec));
  put32(id + 16, nsec);
  return true;
}

// The length must fit exactly: the path "A.TXT" needs 5 + 1 + 20 = 26 bytes. Data without a NUL
// give nullptr, which rercvfile takes as a copy without resume. The id may itself hold zero bytes,
// since only the first NUL ends the path. The result points into data and is valid only as long as
// data is.
const uint8_t* idafterpath(const uint8_t* data, int len) {
  if (len < static_cast<int>(RESUMEID) + 2) return nullptr;
  const size_t path = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  if (path + 1 + RESUMEID != static_cast<size_t>(len)) return nullptr;
  return data + path + 1;
}

int64_t partialof(const std::string& ospath, const uint8_t id[RESUMEID]) {
  std::string path, mark;
  if (!linuxpath(ospath, path) || plat::getattr(path, PARTIALMARK, mark) != 0) return -1;
  // A mark an older version wrote for a file of 4 GiB or more holds
  // 4294967295 as its size, which no longer names that file: its copy
  // starts anew. Every other mark already written reads as it was written.
  if (mark != marktext(id)) return -1;
  plat::FileKind kind{};
  int64_t size = 0;
  if (plat::querykind(ospath, kind, size) != plat::NO_ERROR || kind != plat::FileKind::regular) return -1;
  return size;
}

int64_t stagedpartial(const std::string& target, const uint8_t id[RESUMEID]) {
  const std::string stage = plat::stagingpath(target);
  const int64_t n = partialof(stage, id);
  if (n >= 0) return n;
  // A partial copy an older version left in its target's place is moved
  // beside it, where a partial copy is now kept, and goes on from there.
  if (partialof(target, id) < 0 || plat::renamefile(target, stage) != plat::NO_ERROR) return -1;
  return partialof(stage, id);
}

bool ispartial(const std::string& ospath) {
  std::string path, mark;
  return linuxpath(ospath, path) && plat::getattr(path, PARTIALMARK, mark) == 0;
}

bool markpartial(const std::string& ospath, const uint8_t id[RESUMEID]) {
  std::string path;
  return linuxpath(ospath, path) && plat::setattr(path, PARTIALMARK, marktext(id)) == 0;
}

void unmarkpartial(const std::string& ospath) {
  std::string path;
  if (linuxpath(ospath, path)) plat::removeattr(path, PARTIALMARK);
}

bool cutfile(std::FILE* f, int64_t off) {
  if (plat::truncatestream(f, off) != plat::NO_ERROR) return false;
  return fseeko(f, static_cast<off_t>(off), SEEK_SET) == 0;
}

// Moves the file position and does not put it back, so callers seek before they read or write
// data. Zero bytes give a CRC of 0.
bool prefixcrc(std::FILE* f, int64_t n, uint32_t& crc) {
  if (n < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
  std::vector<uint8_t> buf(1 << 16);
  uint32_t c = 0;
  int64_t left = n;
  while (left > 0) {
    // For n = 150000 the reads are 65536, 65536 and 18928 bytes.
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    const size_t got = std::fread(buf.data(), 1, want, f);
    // A file shorter than n ends here as well as a read error, so a source smaller than the offer
    // can never match.
    if (got != want) return false;
    c = crc32c(c, buf.data(), got);
    left -= static_cast<int64_t>(got);
  }
  // The caller's crc changes only on success.
  crc = c;
  return true;
}

// ---- Local --------------------------------------------------------------------

int loputfrom(std::FILE* f, const std::vector<uint8_t>& answer, int64_t& from) {
  from = 0;
  // No offer: Remote made a new file, and the data go from the start.
  if (answer.size() != OFFERSIZE) return 0;
  const int64_t n = static_cast<int64_t>(get64(answer.data()));
  uint32_t crc = 0;
  if (n > 0 && prefixcrc(f, n, crc) && crc == get32(answer.data() + 8)) from = n;
  if (fseeko(f, static_cast<off_t>(from), SEEK_SET) != 0) return MFALSE;
  uint8_t d[8];
  put64(d, static_cast<uint64_t>(from));
  return sendfrom(0, d, sizeof d).code();
}

int logetfrom(const std::string& localpath, const std::vector<uint8_t>& answer, int64_t& from) {
  from = 0;
  if (answer.size() != RESUMEID) return 0;
  // The partial copy beside the file, or one an older version left marked
  // in its place, which moves beside it only once the copy goes on from it:
  // until then it stays as it was.
  const std::string stage = plat::stagingpath(localpath);
  int64_t n = partialof(stage, answer.data());
  const bool inplace = n < 0;
  if (inplace) n = partialof(localpath, answer.data());
  if (n <= 0) return 0;
  uint32_t crc = 0;
  if (!filecrc(inplace ? localpath : stage, n, crc)) return 0;
  uint8_t d[OFFERSIZE];
  put64(d, static_cast<uint64_t>(n));
  put32(d + 8, crc);
  const Answer a = sendfrom(1, d, sizeof d);
  if (!a.ack()) return a.code();
  // Remote goes on from what it found the same: an offset from 0 to the
  // bytes here, never one before the start or beyond what is here.
  if (a.len != 8 || get64(a.data) > static_cast<uint64_t>(n)) return MFALSE;
  const auto at = static_cast<int64_t>(get64(a.data));
  if (at > 0 && inplace && plat::renamefile(localpath, stage) != plat::NO_ERROR) return MFALSE;
  from = at;
  return 0;
}

// ---- Remote -------------------------------------------------------------------

std::vector<uint8_t> reputoffer(const std::string& ospath, const uint8_t id[RESUMEID]) {
  std::vector<uint8_t> offer;
  const int64_t n = stagedpartial(ospath, id);
  uint32_t crc = 0;
  if (n <= 0 || !filecrc(plat::stagingpath(ospath), n, crc)) return offer;
  offer.resize(OFFERSIZE);
  put64(offer.data(), static_cast<uint64_t>(n));
  put32(offer.data() + 8, crc);
  return offer;
}

int64_t rexfrom(int value, const uint8_t* data, int len) {
  if (value == 0) {
    // The file received: cut where Local goes on from.
    if (infile.kind != RecvKind::file || len != 8 || infile.failed) {
      sendpk(REFUSAL, 0, nullptr, 0);
      return -1;
    }
    const int64_t off = static_cast<int64_t>(get64(data));
    const int64_t size = sizeof_(infile.stream);
    if (off < 0 || size < 0 || off > size || !cutfile(infile.stream, off)) {
      infile.failed = true;
      sendpk(REFUSAL, 0, nullptr, 0);
      return -1;
    }
    infile.restart(static_cast<uint64_t>(off));
    beginfileunpack();
    sendpk(ACK, 0, nullptr, 0);
    return off;
  }
  // The file sent: go on from Local's bytes when Remote's first bytes match.
  if (!outfile.stream || outfile.eas || len != static_cast<int>(OFFERSIZE)) {
    sendpk(RE_NOFILE, 0, nullptr, 0);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(get64(data));
  uint32_t crc = 0;
  int64_t from = 0;
  if (n > 0 && n <= sizeof_(outfile.stream) && prefixcrc(outfile.stream, n, crc) && crc == get32(data + 8))
    from = n;
  if (fseeko(outfile.stream, static_cast<off_t>(from), SEEK_SET) != 0) {
    outfile.close();
    sendpk(RE_NOFILE, 0, nullptr, 0);
    return -1;
  }
  beginfilepack();
  outfile.restart(static_cast<uint64_t>(from));
  uint8_t d[8];
  put64(d, static_cast<uint64_t>(from));
  sendpk(ACK, 0, d, sizeof d);
  return from;
}
