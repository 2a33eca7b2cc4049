// SPDX-License-Identifier: GPL-2.0-or-later
// tests/compress/testutil.h - helpers of the codec tests: encode into a
// vector, decode into a window with canary bytes behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compress/lzh.h"

struct Encoded {
  std::vector<uint8_t> stream;
  bool unpackable;
};

// Encodes with room for limit output bytes (default: enough for any stream).
inline Encoded enc(const std::vector<uint8_t>& in, uint32_t limit = 0) {
  const auto n = static_cast<uint32_t>(in.size());
  if (limit == 0) limit = 2 * n + 64;
  std::vector<uint8_t> out(limit + 16, 0xEE);
  const EncodeOutcome r = encode(in.data(), n, out.data(), limit);
  for (uint32_t k = limit; k < limit + 16; ++k) EXPECT_EQ(out[k], 0xEE) << "encoder wrote past its limit";
  out.resize(r.compsize);
  return {out, r.unpackable};
}

inline constexpr uint32_t CANARY = 64;
inline constexpr uint8_t CANARYBYTE = 0xA5;

// Decodes u bytes (at most 4096) of stream into out. The stream is copied
// into a vector of exactly its size, so a read past it is a real overrun for
// the sanitizers; the window has canary bytes behind it, and the bytes past u
// must stay untouched too. Returns the decoder's status.
inline int dec(const std::vector<uint8_t>& stream, uint32_t u, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> in(stream);
  std::vector<uint8_t> window(DICSIZ + CANARY, CANARYBYTE);
  decode_start(in.data(), static_cast<uint32_t>(in.size()));
  int st = decode(u, window.data());
  if (st == LZH_OK) st = decode_end();
  for (uint32_t k = u < DICSIZ ? u : DICSIZ; k < DICSIZ + CANARY; ++k) {
    if (window[k] != CANARYBYTE) {
      ADD_FAILURE() << "decoder wrote at " << k << " beyond " << u << " bytes";
      break;
    }
  }
  if (out) out->assign(window.begin(), window.begin() + (u < DICSIZ ? u : DICSIZ));
  return st;
}

// The first 16 bits of a stream: the token count of its first block.
inline uint32_t tokencount(const std::vector<uint8_t>& s) {
  return s.size() < 2 ? 0 : (static_cast<uint32_t>(s[0]) << 8) | s[1];
}
