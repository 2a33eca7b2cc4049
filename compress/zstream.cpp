// SPDX-License-Identifier: GPL-2.0-or-later
// compress/zstream.cpp - the per-file streams over libzstd (see zstream.h).
#include "compress/zstream.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams: the tables a level takes
#include <zstd.h>

namespace {
ZSTD_CCtx* cctx(void* p) { return static_cast<ZSTD_CCtx*>(p); }
ZSTD_DCtx* dctx(void* p) { return static_cast<ZSTD_DCtx*>(p); }
constexpr size_t MAXBLOCK = ZMAXBLOCK;
}  // namespace

ZEncoder::ZEncoder() : ctx_(ZSTD_createCCtx()) {}
ZEncoder::~ZEncoder() { ZSTD_freeCCtx(cctx(ctx_)); }

bool ZEncoder::begin(int level, int hashlog, int chainlog) {
  if (ctx_ == nullptr) return false;
  ZSTD_CCtx* c = cctx(ctx_);
  if (ZSTD_isError(ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters))) return false;
  // The level's own tables, where they are larger than asked, are cut down.
  const ZSTD_compressionParameters own = ZSTD_getCParams(level, ZSTD_CONTENTSIZE_UNKNOWN, 0);
  const int hash = hashlog > 0 && static_cast<int>(own.hashLog) > hashlog ? hashlog : 0;
  const int chain = chainlog > 0 && static_cast<int>(own.chainLog) > chainlog ? chainlog : 0;
  // No frame checksum: every packet is checked by the link already.
  return !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, WINDOWLOG)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_hashLog, hash)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_chainLog, chain)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0));
}

bool ZEncoder::prefix(const uint8_t* p, size_t n) {
  return ctx_ != nullptr && (n == 0 || !ZSTD_isError(ZSTD_CCtx_refPrefix(cctx(ctx_), p, n)));
}

size_t ZEncoder::memory() const { return ctx_ != nullptr ? ZSTD_sizeof_CCtx(cctx(ctx_)) : 0; }

bool ZEncoder::encode(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  if (ctx_ == nullptr || n == 0 || n > MAXBLOCK) return false;
  out.resize(ZSTD_compressBound(n) + 64);
  ZSTD_inBuffer in{p, n, 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Flush: everything of this block is in the packet.
  for (;;) {
    const size_t left = ZSTD_compressStream2(cctx(ctx_), &o, &in, ZSTD_e_flush);
    if (ZSTD_isError(left)) return false;
    if (left == 0) break;
    if (o.pos == o.size) out.resize(out.size() * 2), o.dst = out.data(), o.size = out.size();
  }
  out.resize(o.pos);
  return true;
}

ZDecoder::ZDecoder() : ctx_(ZSTD_createDCtx()) {}
ZDecoder::~ZDecoder() { ZSTD_freeDCtx(dctx(ctx_)); }

bool ZDecoder::begin() {
  broken_ = false;
  if (ctx_ == nullptr) return false;
  ZSTD_DCtx* d = dctx(ctx_);
  if (ZSTD_isError(ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters))) return false;
  return !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, WINDOWLOG));
}

bool ZDecoder::prefix(const uint8_t* p, size_t n) {
  return ctx_ != nullptr && !broken_ && (n == 0 || !ZSTD_isError(ZSTD_DCtx_refPrefix(dctx(ctx_), p, n)));
}

bool ZDecoder::decode(const uint8_t* p, size_t c, size_t u, uint8_t* out) {
  if (ctx_ == nullptr || broken_ || u == 0 || u > MAXBLOCK || c == 0) return false;
  // One byte of room beyond the block shows a stream that would give more.
  spare_.resize(MAXBLOCK + 1);
  uint8_t* spare = spare_.data();
  ZSTD_inBuffer in{p, c, 0};
  ZSTD_outBuffer o{spare, u + 1, 0};
  while (in.pos < in.size) {
    const size_t r = ZSTD_decompressStream(dctx(ctx_), &o, &in);
    if (ZSTD_isError(r) || o.pos > u) {
      broken_ = true;
      return false;
    }
    if (o.pos == o.size) break;
  }
  // The decoder may still hold output for the bytes it took: ask once more.
  if (in.pos == in.size && o.pos <= u) {
    const size_t r = ZSTD_decompressStream(dctx(ctx_), &o, &in);
    if (ZSTD_isError(r)) {
      broken_ = true;
      return false;
    }
  }
  if (in.pos != in.size || o.pos != u) {
    broken_ = true;
    return false;
  }
  for (size_t i = 0; i < u; ++i) out[i] = spare[i];
  return true;
}
