// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/link/receive_fuzz.cpp - arbitrary bytes into the receiving side of the
// serial driver and the packet acceptance, Local's and Remote's.
//
// Input: byte 0 picks the side (bit 0: 0 Local, 1 Remote) and the number the
// receiver expects (bits 1-7). The rest is a list of segments as they arrive
// on the line: a control byte c, then
//   c & 0x80 == 0, c != 0x7F:  c bytes that arrive as they stand;
//   c == 0x80..0xFE:           a moment of silence (the line idles for a read time-out);
//   c == 0x7F:                 8 bytes len/cmd/value/seq and up to len data bytes,
//                              sent as a correctly stamped packet (so the fuzzer
//                              reaches the acceptance rules, not only the checksum).
// After the input the line is silent twice, then one good packet with the
// expected number arrives. The harness checks that
//   - the receive returns MTRUE (the link recovers once good packets come);
//   - what it accepted is an intact packet that really was on the line with
//     the expected number (nothing that fails its checksum is accepted);
//   - the data are followed by a NUL and nothing is written past 500 bytes;
//   - the side's sequence counter advanced by exactly one.
// Any violation traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/shared.h"
#include "fuzz/link/online.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "platform/stop.h"

namespace {

struct Feed {
  // Each element: a byte (0..255) or SILENCE.
  std::vector<int> q;
  size_t pos = 0;
  plat::StopFlag stop;
  std::vector<uint8_t> line;  // every byte delivered, in order
};
constexpr int SILENCE = -1;
Feed* feed = nullptr;

long feedread(int, uint8_t* buf, size_t n, int) {
  size_t got = 0;
  while (got < n) {
    if (feed->pos >= feed->q.size()) {
      // Nothing more will ever come: end the receive.
      feed->stop->store(true);
      break;
    }
    const int v = feed->q[feed->pos++];
    if (v == SILENCE) break;
    buf[got++] = static_cast<uint8_t>(v);
    feed->line.push_back(static_cast<uint8_t>(v));
  }
  return static_cast<long>(got);
}

long feedwrite(int, const uint8_t*, size_t n, int) { return static_cast<long>(n); }

const ComOps feedops{feedread, feedwrite};

void pushpacket(std::vector<int>& q, PacketHeader h, const uint8_t* data) {
  h.crc = 0;
  compcrc(h, data);
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  for (uint8_t b : raw) q.push_back(b);
  for (int i = 0; i < h.len; ++i) q.push_back(data[i]);
}

using linkfuzz::check;
using linkfuzz::wasonline;

}  // namespace

extern "C" int linkfuzz_serial(const uint8_t* in, size_t size) {
  if (size < 1 || size > 8192) return 0;
  static pm::Headless quiet;
  quiet.clear();
  quiet.defaultanswer(MBID_RETRY);  // Local never gives up here
  pm::setfacade(&quiet);

  const bool remote = (in[0] & 1) != 0;
  const int expect = (in[0] >> 1) % 254 + 1;
  resetpacket();
  linkpauses = LinkPauses{0, 0};
  curmode = remote ? REMOTEMODE : LOCALMODE;
  txmeth = TXCOM;
  (remote ? remseq : locseq) = expect;

  Feed f;
  f.stop = plat::makestopflag();
  for (size_t i = 1; i < size;) {
    const uint8_t c = in[i++];
    if (c == 0x7F) {
      uint8_t hb[8] = {};
      for (int k = 0; k < 8 && i < size; ++k) hb[k] = in[i++];
      uint8_t raw[HEADERSIZE] = {hb[0], hb[1], hb[2], hb[3], hb[4], hb[5], hb[6], hb[7], 0, 0, 0, 0};
      PacketHeader h = PacketHeader::frombytes(raw);
      const size_t avail = size - i;
      if (h.len < 0) h.len = 0;
      if (static_cast<size_t>(h.len) > avail) h.len = static_cast<int16_t>(avail);
      if (h.len > 600) h.len = 600;
      pushpacket(f.q, h, in + i);
      i += static_cast<size_t>(h.len);
    } else if (c & 0x80) {
      f.q.push_back(SILENCE);
    } else {
      for (int k = 0; k < c && i < size; ++k) f.q.push_back(in[i++]);
    }
  }
  // The line falls silent, then the good packet comes.
  f.q.push_back(SILENCE);
  f.q.push_back(SILENCE);
  const uint8_t good[3] = {'e', 'n', 'd'};
  PacketHeader gh;
  gh.len = 3;
  gh.cmd = ACK;
  gh.value = 0x1234;
  gh.seq = static_cast<int16_t>(expect);
  pushpacket(f.q, gh, good);

  feed = &f;
  setcomops(&feedops);
  xhand = 1000;  // any descriptor number: the feed does the reading

  linkfuzz::receiveandcheck(f.stop, remote, expect,
                            [&](int cmd, int16_t value, int16_t len, const uint8_t* buf) {
                              return wasonline(f.line, cmd, value, len, expect, buf);
                            });

  setcomops(nullptr);
  xhand = -1;
  feed = nullptr;
  resetpacket();
  pm::setfacade(nullptr);
  return 0;
}

#ifndef LINK_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) { return linkfuzz_serial(in, size); }
#endif
