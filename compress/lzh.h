// SPDX-License-Identifier: GPL-2.0-or-later
// compress/lzh.h - the LZH block codec: LZ77 over a 4096-byte window, coded
// with static Huffman codes built for each block.
//
// Principles of operation
//   The encoder parses its input greedily with one position of lookahead:
//   a Patricia tree over the strings starting at every window position gives
//   the longest earlier match at each position (3 to 256 bytes), and a match
//   is taken only when the match at the next position is not longer. The
//   tokens (literal bytes and length/distance pairs) are collected in a token
//   buffer together with their frequencies; then the Huffman block is sent:
//   its token count, the code-length code, the literal/length code, the
//   position-class code, and the tokens. All codes are canonical, at most 16
//   bits long. The stream ends with 7 zero bits. The format is written down in
//   doc/block-format.md.
//
//   The decoder reads the same stream back with direct lookup tables (as wide
//   as the block's longest code, at most 12 bits for literal/length codes and
//   8 bits for code-length and position codes; each entry gives symbol and
//   code length at once) and small trees for the longer codes.
//
// Interface summary
//   encode(in, n, out, outlimit)   compresses n (1..4096) bytes into out; stops
//                                  as soon as the output would exceed outlimit
//   decode_start(in, compsize)     starts expanding a stream of compsize bytes
//   decode(count, buffer)          expands the next count bytes into buffer
//   decode_end()                   tells whether the stream ended where it should
//   lzh_reset()                    forgets all codec state (for tests)
//
// Contract on damaged input (decoder): decode and decode_end never read
// outside [in, in + compsize) and the decoder's own tables, and never write
// outside buffer[0..4096) and those tables, whatever the stream holds. A
// damaged stream is reported by a status code, never by ending the process;
// once a status is set, every later call returns it until the next
// decode_start. A stream is damaged when a table header is impossible (more
// entries than its table, a code length above 16, a single symbol outside its
// alphabet, code lengths that do not form a whole code, a token count of 0),
// when a match reaches back before the first expanded byte, when the tokens
// need more bits than the stream holds, or when the stream describes more
// bytes than were asked for, or when a whole byte is left over after it.
//
// Work areas are static: nothing is allocated, ever. The codec keeps one
// encoder and one decoder state per process and is not reentrant; as the
// block wrapper it serves, it is used by one thread at a time.
#pragma once

#include <cstdint>

// Constants of the stream format.
inline constexpr int DICBIT = 12;                          // window bits
inline constexpr uint32_t DICSIZ = 1u << DICBIT;           // window size, 4096 bytes
inline constexpr uint32_t MAXMATCH = 256;                  // longest match
inline constexpr uint32_t THRESHOLD = 3;                   // shortest match
inline constexpr int NC = 256 + MAXMATCH - THRESHOLD + 1;  // 510 literal/length symbols
inline constexpr int CBIT = 9;                             // size field of the literal/length table
inline constexpr int NP = DICBIT + 1;                      // 13 position classes
inline constexpr int PBIT = 4;                             // size field of the position table
inline constexpr int CODE_BIT = 16;                        // longest Huffman code
inline constexpr int NT = CODE_BIT + 3;                    // 19 code-length symbols
inline constexpr int TBIT = 5;                             // size field of the code-length table
inline constexpr int NPT = NT;                             // the larger of NT and NP

struct EncodeOutcome {
  uint32_t compsize;  // bytes written to out (never more than outlimit)
  bool unpackable;    // the stream needed more than outlimit bytes and was cut short
};

// Compresses in[0..n) into out. Requires 1 <= n <= DICSIZ and out to hold
// outlimit bytes. Output bytes are written while fewer than outlimit have been
// written; the first byte that would not fit sets unpackable and the encoder
// stops. With unpackable clear, out[0..compsize) is one complete stream.
// With n outside 1..DICSIZ nothing is done: {0, true}.
EncodeOutcome encode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t outlimit);

// Decoder status codes.
inline constexpr int LZH_OK = 0;
inline constexpr int LZH_BADCOUNT = 1;   // an entry count or a zero run larger than its table, or 0 tokens
inline constexpr int LZH_BADLENGTH = 2;  // a code length above 16
inline constexpr int LZH_BADSYMBOL = 3;  // a single-symbol table naming a symbol outside its alphabet
inline constexpr int LZH_BADTABLE = 4;   // code lengths that do not form a whole code
inline constexpr int LZH_BADDIST = 5;    // a match reaching back before the first expanded byte
inline constexpr int LZH_OVERRUN = 6;    // the tokens need more bits than the stream holds
inline constexpr int LZH_LEFTOVER = 7;   // the stream holds more than was expanded
inline constexpr int LZH_BADCALL = 8;    // decode asked for more than 4096 bytes at once

// A short text for a status code ("damaged block: ...") for the logs.
const char* lzh_errtext(int status);

// Resets the bit reader to the compsize bytes at in, with no block and no
// pending match. Bits beyond the stream read as zero (and are noticed).
void decode_start(const uint8_t* in, uint32_t compsize);

// Writes the next count (at most 4096) expanded bytes to buffer[0..count).
// buffer is also the window and must hold 4096 bytes; a stream longer than
// 4096 bytes is expanded by calls of 4096 bytes into the same buffer. A match
// that does not fit stays pending for the next call. Returns LZH_OK or a
// status code; on a status the bytes of buffer are unspecified.
int decode(uint32_t count, uint8_t* buffer);

// After the last decode: LZH_OK when the stream held exactly what was
// expanded (no token, no match byte left over, no bit read past its end, no
// whole byte after the one holding its last bit),
// otherwise the status code that says why not.
int decode_end();

// Forget every part of the encoder's, the decoder's or both states.
void lzh_reset_encoder();
void lzh_reset_decoder();
void lzh_reset();
