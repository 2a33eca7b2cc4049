// tests/link/peercodes.h - what the test peer (linkpeer) does with each command.
//
// The peer runs Remote's side: it waits for the connection, then answers
// every accepted packet as its code says. The answer's value is the number of
// commands the peer has executed so far, so Local sees at once whether a
// command ran twice.
#pragma once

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
inline constexpr int PEER_CUT = 210;      // no answer first: its header byte number value is lost
                                          // on the line (the copy is whole)

// The bytes PEER_STRAY puts on the line.
inline unsigned char straybyte(int i) { return static_cast<unsigned char>(i * 37 + 11); }
}  // namespace linktest
