// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/codec/zstream_fuzz.cpp - arbitrary packets as the blocks of one
// file's zstd stream, as a hostile or damaged peer could send them.
//
// Input: a sequence of packets, each two little-endian u16 (the packet's data
// length c, at most 4200, and the block size u it claims) followed by c bytes;
// a last packet cut short takes what is left. The packets go, in order, to
// one ZDecoder. The harness checks that
//   - decode never writes outside the block of u bytes (a canary follows it);
//   - a decode that succeeds gave exactly u bytes, u in 1..4096;
//   - once a decode has failed, every later one fails too (the file has
//     failed; nothing more of the stream is taken).
// Any violation traps. LLVMFuzzerTestOneInput is also run by the unit tests
// over real streams and their damaged copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compress/zstream.h"

namespace {
void require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZDecoder dec;
  require(dec.begin());
  bool failed = false;
  size_t i = 0;
  constexpr uint8_t CANARY = 0xA5;
  std::vector<uint8_t> out(4096 + 64);
  while (i + 4 <= size) {
    size_t c = static_cast<size_t>(data[i] | (data[i + 1] << 8)) % 4201;
    const size_t u = static_cast<size_t>(data[i + 2] | (data[i + 3] << 8));
    i += 4;
    if (c > size - i) c = size - i;
    // The packet's bytes in a buffer of exactly their size.
    std::vector<uint8_t> packet(data + i, data + i + c);
    i += c;
    const size_t room = u <= 4096 ? u : 0;
    std::memset(out.data(), CANARY, out.size());
    const bool ok = dec.decode(packet.data(), packet.size(), u, out.data());
    for (size_t k = room; k < out.size(); ++k) require(out[k] == CANARY);
    if (ok) require(!failed && u >= 1 && u <= 4096);
    if (!ok) failed = true;
  }
  return 0;
}
