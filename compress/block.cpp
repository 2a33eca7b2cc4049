// SPDX-License-Identifier: GPL-2.0-or-later
// compress/block.cpp - the block compression wrapper over the LZH codec.
#include "compress/block.h"

#include <cstring>

#include "compress/lzh.h"

// The wrapper's process-wide state, all of it.
uint8_t xcinbuf[XCBUFSIZE];
uint8_t xcoutbuf[XCBUFSIZE];
uint8_t cbuffer[CBUFSIZE];
uint32_t origsize = 0;
uint32_t compsize = 0;
uint32_t unpackable = 0;
uint32_t xcinsub = 0;
uint32_t xcoutsub = 0;

namespace {
const char* damage = "no damage";

// Keeps the pointer, not a copy, so the text must outlive the call. A successful dodecode leaves
// the previous text in place.
int damaged(const char* why) {
  damage = why;
  return 1;
}
}  // namespace

int doencode(int n) {
  if (n < 1 || n > static_cast<int>(CBUFSIZE)) return 1;
  const auto size = static_cast<uint32_t>(n);
  xcinsub = xcoutsub = 0;
  if (size < RAWBELOW) {
    // Too small for the tables to pay: raw.
    origsize = compsize = size;
    unpackable = 0;
    std::memcpy(xcoutbuf, xcinbuf, size);
    return 0;
  }
  compsize = unpackable = origsize = 0;
  // With size as the output limit, the codec stops as soon as the stream would outgrow the block.
  const EncodeOutcome r = encode(xcinbuf, size, xcoutbuf, size);
  origsize = size;
  compsize = r.compsize;
  unpackable = r.unpackable ? 1 : 0;
  xcinsub = size;
  xcoutsub = compsize;
  // A stream of exactly size bytes fits the limit and leaves unpackable clear, yet must go raw:
  // dodecode takes 200 data bytes for a 200-byte block as raw.
  if (unpackable || compsize >= size) {
    // Compression does not pay: the block travels raw.
    std::memcpy(xcoutbuf, xcinbuf, size);
    compsize = size;
  }
  return 0;
}

int dodecode(int u, int c) {
  xcinsub = xcoutsub = 0;
  // Negatives are refused first: -1 would pass both upper limits and become 4294967295 in the
  // casts below.
  if (u < 0 || c < 0) return damaged("damaged block: negative size");
  if (u > static_cast<int>(CBUFSIZE)) return damaged("damaged block: larger than 4096 bytes");
  if (c > static_cast<int>(XCBUFSIZE)) return damaged("damaged block: more data than the buffer holds");
  origsize = static_cast<uint32_t>(u);
  compsize = static_cast<uint32_t>(c);
  if (origsize < RAWBELOW || compsize >= origsize) {
    // Raw block: the data are the block itself.
    if (compsize != origsize) return damaged("damaged block: raw data length differs from block size");
    std::memcpy(cbuffer, xcinbuf, origsize);
    xcinsub = origsize;
    return 0;
  }
  decode_start(xcinbuf, compsize);
  int st = LZH_OK;
  // origsize counts the bytes still to expand, so it ends at 0 here, while the raw path leaves it
  // at u. With u at most 4096, one pass is enough.
  while (origsize > 0 && st == LZH_OK) {
    const uint32_t k = origsize < CBUFSIZE ? origsize : CBUFSIZE;
    st = decode(k, cbuffer);
    origsize -= k;
  }
  // Getting u bytes does not prove that the stream ended there; decode_end reports anything left
  // over.
  if (st == LZH_OK) st = decode_end();
  if (st != LZH_OK) return damaged(lzh_errtext(st));
  xcinsub = compsize;
  return 0;
}

const char* lastdamage() { return damage; }

void compress_reset() {
  std::memset(xcinbuf, 0, sizeof xcinbuf);
  std::memset(xcoutbuf, 0, sizeof xcoutbuf);
  std::memset(cbuffer, 0, sizeof cbuffer);
  origsize = compsize = unpackable = xcinsub = xcoutsub = 0;
  damage = "no damage";
  lzh_reset();
}
