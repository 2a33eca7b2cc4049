// SPDX-License-Identifier: GPL-2.0-or-later
// commands/srcwatch.cpp - the file a sender sends (see srcwatch.h).
#include "commands/srcwatch.h"

#include <algorithm>
#include <vector>

#include "link/frame.h"  // crc32c
#include "platform/lebytes.h"

void SourceWatch::begin(std::FILE* f, const std::string& ospath) {
  clear();
  f_ = f;
  path_ = ospath;
  known_ = f != nullptr && plat::streamid(f, id_) == plat::NO_ERROR;
}

bool SourceWatch::crcnow(int64_t n, uint32_t& crc) const {
  std::vector<uint8_t> buf(64 * 1024);
  crc = 0;
  for (int64_t at = 0; at < n;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n - at, static_cast<int64_t>(buf.size())));
    const long got = plat::readat(f_, at, buf.data(), want);
    if (got <= 0) return false;
    crc = crc32c(crc, buf.data(), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

void SourceWatch::resumed(int64_t from) {
  if (!on() || from <= 0) return;
  // What is already on the other side is the file's beginning as it is now.
  if (crcnow(from, crc_)) next_ = from;
  else gap_ = true;
}

void SourceWatch::sent(int64_t off, const uint8_t* p, size_t n) {
  if (!on() || n == 0) return;
  if (off < next_) {
    // Sent again: counted the first time. A stream that started again cuts
    // its blocks elsewhere, so a block may reach past what was counted:
    // only its bytes beyond count.
    const int64_t seen = next_ - off;
    if (seen >= static_cast<int64_t>(n)) return;
    p += seen;
    n -= static_cast<size_t>(seen);
    off = next_;
  }
  if (off > next_) {
    gap_ = true;
    return;
  }
  crc_ = crc32c(crc_, p, n);
  next_ += static_cast<int64_t>(n);
}

bool SourceWatch::whole() {
  if (verdict_ >= 0) return verdict_ == 1;
  verdict_ = 0;
  if (!on() || !known_) return false;
  plat::FileId now, named;
  if (plat::streamid(f_, now) != plat::NO_ERROR) return false;
  // The path must still name the file that went.
  if (plat::pathid(path_, named) != plat::NO_ERROR || !named.samefile(now)) return false;
  if (now == id_ && !gap_ && next_ == now.size) {
    verdict_ = 1;
    return true;
  }
  // It changed: the copy stands only when it is the file as it is now.
  uint32_t crc = 0;
  plat::FileId after;
  if (gap_ || next_ != now.size || !crcnow(now.size, crc) || crc != crc_) return false;
  if (plat::streamid(f_, after) != plat::NO_ERROR || !(after == now)) return false;
  id_ = now;
  verdict_ = 1;
  return true;
}

bool SourceWatch::stamp(uint8_t* out) const {
  if (!known_) return false;
  put64(out, static_cast<uint64_t>(id_.msec));
  put32(out + 8, id_.mnsec);
  return true;
}
