// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/link/online.h - checks shared by the link's receive fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/frame.h"
#include "link/packet.h"
#include "platform/stop.h"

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

// The receiving side's promise, checked after the good packet that ends
// every input: rcvpk accepts a packet, stores its NUL inside the buffer and
// nothing past it, hands over only what online() finds intact on the line,
// and moves this side's number on by one.
template <class OnLine>
void receiveandcheck(const plat::StopFlag& stop, bool remote, int expect, OnLine online) {
  uint8_t buf[MAXDATA + 16];
  std::memset(buf, 0xC3, sizeof buf);
  int cmd = -1;
  int16_t value = -1;
  int16_t len = -1;
  int r;
  {
    plat::StopScope scope(stop);
    r = rcvpk(cmd, value, buf, len);
  }
  check(r == MTRUE);
  check(len >= 0 && len < MAXDATA);
  check(buf[len] == 0);
  for (int k = MAXDATA; k < MAXDATA + 16; ++k) check(buf[k] == 0xC3);
  check(online(cmd, value, len, buf));
  const int next = expect >= 254 ? 1 : expect + 1;
  check((remote ? remseq : locseq) == next);
}

}  // namespace linkfuzz
