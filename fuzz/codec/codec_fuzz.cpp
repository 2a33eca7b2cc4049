// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/codec/codec_fuzz.cpp - fuzz target of the block codec.
//
// Input: byte 0 selects the mode, bytes 1-2 give a size (little-endian), the
// rest is the payload.
//   mode even: the payload is a packet's data and the size its value. The
//     payload goes through dodecode, and through the codec's decoder straight
//     from the fuzzer's own buffer into a window with canary bytes behind it,
//     so that any read past the payload or write past the window shows.
//   mode odd: the payload (at most 4096 bytes) is a block; doencode, then
//     dodecode of the result must give the block back exactly.
// Any broken promise aborts. Built with libFuzzer in the fuzz build, and
// linked into the unit tests, which replay the seed corpus through it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/block.h"
#include "compress/lzh.h"

namespace {

constexpr uint32_t CANARY = 64;
uint8_t window[DICSIZ + CANARY];

void decode_checked(const uint8_t* data, uint32_t c, uint32_t u) {
  std::memset(window, 0xA5, sizeof window);
  decode_start(data, c);
  int st = decode(u < DICSIZ ? u : DICSIZ, window);
  if (st == LZH_OK) st = decode_end();
  for (uint32_t k = DICSIZ; k < DICSIZ + CANARY; ++k) {
    if (window[k] != 0xA5) std::abort();
  }
  if (st < LZH_OK || st > LZH_BADCALL) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t value = data[1] | (static_cast<uint32_t>(data[2]) << 8);
  const uint8_t* payload = data + 3;
  const size_t len = size - 3;
  if ((data[0] & 1) == 0) {
    const uint32_t c = len < XCBUFSIZE ? static_cast<uint32_t>(len) : XCBUFSIZE;
    std::memcpy(xcinbuf, payload, c);
    const int r = dodecode(static_cast<int>(value & 0x1FFF), static_cast<int>(c));
    if (r != 0 && r != 1) std::abort();
    decode_checked(payload, c, value & 0x1FFF);
    return 0;
  }
  const uint32_t n = len < CBUFSIZE ? static_cast<uint32_t>(len) : CBUFSIZE;
  if (n == 0) return 0;
  std::memcpy(xcinbuf, payload, n);
  if (doencode(static_cast<int>(n)) != 0) std::abort();
  if (origsize != n || compsize > n) std::abort();
  if (n < RAWBELOW && compsize != n) std::abort();
  const uint32_t c = compsize;
  std::memmove(xcinbuf, xcoutbuf, c);
  if (dodecode(static_cast<int>(n), static_cast<int>(c)) != 0) std::abort();
  if (std::memcmp(cbuffer, payload, n) != 0) std::abort();
  return 0;
}
