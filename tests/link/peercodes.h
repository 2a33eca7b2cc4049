// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/peercodes.h - what the test peer (linkpeer) does with each command.
//
// The peer runs Remote's side: it waits for the connection, then answers
// every accepted packet as its code says. The answer's value is the number of
// commands the peer has executed so far, so Local sees at once whether a
// command ran twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "link/parallel.h"

namespace linktest {
inline constexpr int PEER_ECHO = 200;    // ACK with the same data
inline constexpr int PEER_LOSE = 201;    // the ACK is kept as the copy but never sent (lost on the line)
inline constexpr int PEER_NACK = 202;    // answer NACK
inline constexpr int PEER_LATE = 203;    // a late RE_ACCEPT and LO_CONNECT first, then the ACK
inline constexpr int PEER_BIG499 = 204;  // ACK with 499 data bytes (i * 7 + 1)
inline constexpr int PEER_BIG500 = 205;  // a header with len 500 first; the copy is a plain ACK
inline constexpr int PEER_SILENT = 206;  // no answer at all
inline constexpr int PEER_EXIT = 207;    // end the peer (no answer)
// Bytes straight onto the line from Remote's side, then the answer as PEER_ECHO's:
inline constexpr int PEER_STRAY = 208;    // value stray bytes first
inline constexpr int PEER_GARBAGE = 209;  // value x 100 bytes of garbage first
inline constexpr int PEER_CUT = 210;      // the answer broken on the line, the copy whole: serial,
                                          // its header byte number value is lost; parallel, the
                                          // sender stops after value bytes
inline constexpr int PEER_TWICE = 211;    // the ACK, then the same ACK again behind it

// The bytes PEER_STRAY puts on the line.
inline unsigned char straybyte(int i) { return static_cast<unsigned char>(i * 37 + 11); }
// Waits up to half a second for the parallel cable's status lines to show want.
inline bool waitstatus(int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    if ((lpt_in(curlpt + 1) & 0xF8) == want) return true;
    std::this_thread::yield();
  }
  return false;
}

// A sender that stops in the middle of a packet on the parallel cable: after
// the synchronisation, the first n bytes of the image go out nibble by
// nibble as the driver sends them, each echo awaited, and then nothing.
inline bool halfsendpar(const uint8_t* image, int n) {
  if (syncem() != MTRUE) return false;
  for (int i = 0; i < n; ++i) {
    const int b = image[i];
    lpt_out(curlpt, b >> 4);
    if (!waitstatus(((b & 0xF0) >> 1) | 0x80)) return false;
    lpt_out(curlpt, b | 0x10);
    if (!waitstatus((b << 3) & 0x78)) return false;
  }
  return true;
}
}  // namespace linktest
