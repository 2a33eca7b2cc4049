// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/link/parallel_fuzz.cpp - arbitrary status lines into the receiving side
// of the parallel driver and the packet acceptance, Local's and Remote's.
//
// The port is a table of operations of our own: every status read takes the
// next value of a script built from the input; what the driver writes is
// ignored. Input: byte 0 picks the side (bit 0: 0 Local, 1 Remote) and the
// number the receiver expects (bits 1-7). Then segments, a control byte c:
//   c < 0x7E:         the next byte is a status value, read c + 1 times;
//   c == 0x7F:        8 bytes len/cmd/value/seq and up to len data bytes,
//                     sent properly: the peer's synchronisation, then every
//                     nibble as a well-behaved sender shows it, then the end mark;
//   c == 0x7E:        the same, but with a damaged checksum (a 9th byte, made
//                     non-zero, is XORed into its low byte);
//   c >= 0x80:        the lines idle (handshake line set) for (c - 0x7F) * 100 reads.
// The input's part of the script is cut at 200000 reads, so that every run is short.
// After the input the lines idle long enough for every wait to run out, then
// the good packet with the expected number comes, three times with idle lines
// between. The harness checks what the serial harness checks: the receive
// returns MTRUE, with an intact packet that really was on the lines with the
// expected number, a NUL after it, nothing written past 500 bytes, and the
// side's counter advanced by one. Any violation traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/shared.h"
#include "fuzz/link/online.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "platform/lpt.h"
#include "platform/pm.h"
#include "platform/stop.h"

namespace {

struct Run {
  uint8_t status;
  long reads;
};

struct Script {
  std::vector<Run> runs;
  size_t pos = 0;
  long used = 0;
  plat::StopFlag stop;
  std::vector<std::vector<uint8_t>> sent;  // images of the packets sent properly
  std::vector<uint8_t> writes;             // every value the driver put on its data lines
};
Script* script = nullptr;

constexpr uint8_t IDLE = plat::lptcable(0x1F);  // the peer's lines all high between packets

uint8_t rstatus(void*) {
  Script& s = *script;
  while (s.pos < s.runs.size() && s.used >= s.runs[s.pos].reads) {
    ++s.pos;
    s.used = 0;
  }
  if (s.pos >= s.runs.size()) {
    // Nothing more will ever come: end the receive.
    s.stop->store(true);
    return IDLE;
  }
  ++s.used;
  return s.runs[s.pos].status;
}
void wdata(void*, uint8_t v) { script->writes.push_back(v); }
void wcontrol(void*, uint8_t) {}
const plat::LptOps scriptops{rstatus, wdata, wcontrol, nullptr, nullptr};

void lines(std::vector<Run>& r, uint8_t peerdata, long reads) {
  r.push_back({plat::lptcable(peerdata), reads});
}

// A packet as a well-behaved peer shows it: synchronisation, the nibbles, the end mark.
void pushpacket(Script& s, PacketHeader h, const uint8_t* data, uint8_t damage = 0) {
  h.crc = 0;
  compcrc(h, data);
  h.crc ^= damage;
  std::vector<uint8_t> image(HEADERSIZE);
  h.tobytes(image.data());
  for (int i = 0; i < h.len; ++i) image.push_back(data[i]);
  s.sent.push_back(image);
  lines(s.runs, 0x11, 3);
  for (uint8_t b : image) {
    lines(s.runs, static_cast<uint8_t>(b >> 4), 3);
    lines(s.runs, static_cast<uint8_t>((b & 0x0F) | 0x10), 3);
  }
  lines(s.runs, static_cast<uint8_t>(((image.back() & 0x0F) ^ 0x0F) | 0x10), 3);
}

bool wassent(const Script& s, int cmd, int16_t value, int16_t len, int expect, const uint8_t* data) {
  for (const auto& image : s.sent) {
    PacketHeader h = PacketHeader::frombytes(image.data());
    if (h.len != len || (h.cmd & 0xFF) != cmd || h.value != value || h.seq != expect) continue;
    if (std::memcmp(image.data() + HEADERSIZE, data, static_cast<size_t>(len)) != 0) continue;
    if (chkcrc(h, image.data() + HEADERSIZE) == MTRUE) return true;
  }
  return false;
}

// Garbage on the lines may also form an intact packet; accepting that is
// allowed. What the receiver assembled shows in its echoes (high nibble with
// the handshake line clear, then low nibble with it set), so the bytes it
// received are rebuilt from its writes and searched for an intact packet with
// the fields it handed over.
bool intact(const Script& s, int cmd, int16_t value, int16_t len, int expect, const uint8_t* data) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < s.writes.size(); ++i) {
    const uint8_t hi = s.writes[i], lo = s.writes[i + 1];
    if ((hi & 0x10) == 0 && (lo & 0x10) != 0) {
      bytes.push_back(static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F)));
      ++i;
    }
  }
  return linkfuzz::wasonline(bytes, cmd, value, len, expect, data);
}

using linkfuzz::check;

}  // namespace

extern "C" int linkfuzz_parallel(const uint8_t* in, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static pm::Headless quiet;
  quiet.clear();
  quiet.defaultanswer(MBID_RETRY);
  pm::setfacade(&quiet);

  const bool remote = (in[0] & 1) != 0;
  const int expect = (in[0] >> 1) % 254 + 1;
  resetpacket();
  curmode = remote ? REMOTEMODE : LOCALMODE;
  txmeth = TXLPT;
  linkpauses = LinkPauses{0, 0};
  (remote ? remseq : locseq) = expect;

  Script s;
  s.stop = plat::makestopflag();
  script = &s;
  static bool opened = false;
  if (!opened) {
    // Initialising a port pauses 10 ms; do it once for the whole run.
    openparport(LPT1BASE, plat::LptPort{&scriptops, nullptr});
    opened = true;
  }
  // Only the read counts bound the waits here, so the run takes no time.
  parlongms = 0;
  parshortms = 0;
  parendms = 0;

  long budget = 200000;
  for (size_t i = 1, counted = 0; i < size && budget > 0;) {
    for (; counted < s.runs.size(); ++counted) budget -= s.runs[counted].reads;
    const uint8_t c = in[i++];
    if (c < 0x7E) {
      if (i >= size) break;
      s.runs.push_back({in[i++], static_cast<long>(c) + 1});
    } else if (c == 0x7E || c == 0x7F) {
      uint8_t hb[HEADERSIZE] = {};
      for (int k = 0; k < 8 && i < size; ++k) hb[k] = in[i++];
      uint8_t damage = 0;
      if (c == 0x7E) damage = static_cast<uint8_t>(i < size ? (in[i++] | 1) : 1);
      PacketHeader h = PacketHeader::frombytes(hb);
      const size_t avail = size - i;
      if (h.len < 0) h.len = 0;
      if (static_cast<size_t>(h.len) > avail) h.len = static_cast<int16_t>(avail);
      if (h.len > 600) h.len = 600;
      pushpacket(s, h, in + i, damage);
      i += static_cast<size_t>(h.len);
    } else {
      s.runs.push_back({IDLE, (c - 0x7F) * 100L});
    }
  }
  // Idle lines until every wait has run out, then the good packet, three times.
  const uint8_t good[3] = {'e', 'n', 'd'};
  PacketHeader gh;
  gh.len = 3;
  gh.cmd = ACK;
  gh.value = 0x1234;
  gh.seq = static_cast<int16_t>(expect);
  for (int copy = 0; copy < 3; ++copy) {
    s.runs.push_back({IDLE, 70000});
    pushpacket(s, gh, good);
  }
  s.runs.push_back({IDLE, 70000});

  linkfuzz::receiveandcheck(
      s.stop, remote, expect, [&](int cmd, int16_t value, int16_t len, const uint8_t* buf) {
        return wassent(s, cmd, value, len, expect, buf) || intact(s, cmd, value, len, expect, buf);
      });

  script = nullptr;
  resetpacket();
  pm::setfacade(nullptr);
  return 0;
}

#ifndef LINK_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) { return linkfuzz_parallel(in, size); }
#endif
