// fuzz/link/online.h - checks shared by the link's receive fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/frame.h"

namespace linkfuzz {

// True when an intact packet with these fields and number lies on the line.
inline bool wasonline(const std::vector<uint8_t>& line, int cmd, int16_t value, int16_t len, int expect,
                      const uint8_t* data) {
  if (line.size() < HEADERSIZE) return false;
  for (size_t off = 0; off + HEADERSIZE <= line.size(); ++off) {
    PacketHeader h = PacketHeader::frombytes(&line[off]);
    if (h.len != len || (h.cmd & 0xFF) != cmd || h.value != value || h.seq != expect) continue;
    if (off + HEADERSIZE + static_cast<size_t>(len) > line.size()) continue;
    const uint8_t* d = &line[off + HEADERSIZE];
    if (std::memcmp(d, data, static_cast<size_t>(len)) != 0) continue;
    if (chkcrc(h, d) == MTRUE) return true;
  }
  return false;
}

// A broken promise stops the fuzzer (and the replay test) on the spot.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace linkfuzz
