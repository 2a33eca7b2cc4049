// SPDX-License-Identifier: GPL-2.0-or-later
// compress/block.h - the block compression wrapper: one block of a file in,
// the data of one packet out, and back.
//
// Principles of operation
//   Every data packet of a file transfer carries one block of the file,
//   compressed by itself. The sizes travel in the packet: the uncompressed
//   size in its value field, the size of the data as its data length. A block
//   below 100 bytes always travels raw; a larger one travels compressed when
//   its stream is smaller than the block, and raw otherwise. The receiver
//   tells the two forms apart by the sizes alone: raw when the uncompressed
//   size is below 100 or the data are not smaller than it. There is no header
//   inside the data. Each call starts afresh, so every block expands by itself.
//
// Interface summary
//   doencode(n)      xcinbuf[0..n)  ->  xcoutbuf[0..compsize), origsize = n
//   dodecode(u, c)   xcinbuf[0..c)  ->  cbuffer[0..u)
//   compress_reset() zeroes the buffers, sizes and codec state (for tests)
//
// Decode contract: dodecode never reads outside xcinbuf[0..c) and never
// writes outside cbuffer[0..4096) (and the codec's own tables), whatever u, c
// and the data are. A block it cannot expand to exactly u bytes is reported
// by its result (1), never by ending the process; the caller fails that file.
// The bytes of cbuffer are then unspecified and must not be written anywhere.
//
// The buffers and sizes are single, process-wide objects, without a lock: one
// thread at a time per process compresses and expands (the copy thread on
// Local, the command-loop thread on Remote).
#pragma once

#include <cstdint>

inline constexpr uint32_t XCBUFSIZE = 10000;  // xcinbuf, xcoutbuf
inline constexpr uint32_t CBUFSIZE = 4096;    // cbuffer: the largest block
inline constexpr uint32_t RAWBELOW = 100;     // blocks below this size always travel raw

// Sender: the block read from the file. Receiver: the packet data as received.
extern uint8_t xcinbuf[XCBUFSIZE];
// Sender: the data to put into the packet.
extern uint8_t xcoutbuf[XCBUFSIZE];
// Receiver: the expanded block, ready to be written to the file.
extern uint8_t cbuffer[CBUFSIZE];

extern uint32_t origsize;    // uncompressed size of the block
extern uint32_t compsize;    // size of the packet data
extern uint32_t unpackable;  // set when the stream would not be smaller than the block
extern uint32_t xcinsub;     // bytes of xcinbuf the codec has read
extern uint32_t xcoutsub;    // bytes of xcoutbuf the codec has written

// Compresses the block xcinbuf[0..n), 1 <= n <= 4096. On return xcoutbuf
// holds compsize bytes to send (compsize < n when compressed, compsize == n
// when raw) and origsize is n. Returns 0; returns 1 and changes nothing when
// n is outside 1..4096.
int doencode(int n);

// Expands the packet data xcinbuf[0..c) whose uncompressed size is u (the
// packet's value and data length) into cbuffer[0..u). Returns 0 when the
// block is sound. Returns 1 when it is damaged or the sizes cannot belong to
// a block of this format: u or c negative, u above 4096, c above the size of
// xcinbuf, a raw block (u < 100 or c >= u) whose data length is not u, or a
// compressed stream that does not expand to exactly u bytes (see lzh.h).
// lastdamage() then says why.
int dodecode(int u, int c);

// A short text saying why the last dodecode returned 1, for the logs.
const char* lastdamage();

void compress_reset();
