// SPDX-License-Identifier: GPL-2.0-or-later
// compress/zstream.h - one compressed stream per file for the link
// extensions: the coder's history runs across the file's blocks, and each
// block is flushed, so the receiver expands every block as it arrives.
//
// Principles of operation
//   The sender begins a stream at the start of each file and feeds it the
//   file's blocks in order; each encode gives the bytes of one packet, which
//   expand to exactly that block once every block before it has been
//   expanded. zstd writes a block it cannot shrink as a raw block of its
//   own, so a packet is never more than a few bytes over the block. The
//   receiver begins a stream per file and decodes the packets in the order
//   of the file, each exactly once: a packet must expand to exactly the
//   block size it names, with all of its bytes used; anything else is a
//   damaged stream, and the file fails.
//
//   The level suits the link: STRONG on the serial line, where the
//   processor waits for the line anyway, FAST on the parallel cable. The
//   history is bounded (WINDOWLOG) on both sides, so that a hostile stream
//   cannot make the receiver take more memory than that. The coder's match
//   tables are bounded to the window too (ZHASHLOG, ZCHAINLOG): the strong
//   level's own tables are sized for a window eight times larger and took
//   about 82 MB, where these take 8.5 MB for packets 0.02% larger
//   (bench_zstream).
//
// Interface summary
//   ZEncoder::begin(level)          a new stream (a new file)
//   ZEncoder::memory()              what the coder holds, in bytes
//   ZEncoder::encode(p, n, out)     the packet bytes of the next block (1..ZMAXBLOCK bytes)
//   ZEncoder::prefix(p, n)          the new stream begins with the history of p[0..n)
//   ZDecoder::begin()               a new stream
//   ZDecoder::prefix(p, n)          the history it was begun with
//   ZDecoder::decode(p, c, u, out)  true with out[0..u) the block; false: damaged
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int ZSTRONG = 19;
inline constexpr int ZFAST = 3;
inline constexpr int WINDOWLOG = 20;
// The match tables of the coder: a hash table of 2^ZHASHLOG entries and a
// search tree of 2^ZCHAINLOG, as many as the window of 2^WINDOWLOG bytes.
// Levels whose own tables are smaller keep theirs.
inline constexpr int ZHASHLOG = 19;
inline constexpr int ZCHAINLOG = 20;
// The most bytes one block of a stream holds: 4096 as a rule, more where
// the link packs a packet full (link/ext.h FULLMAX).
inline constexpr int ZMAXBLOCK = 24576;

class ZEncoder {
 public:
  ZEncoder();
  ~ZEncoder();
  ZEncoder(const ZEncoder&) = delete;
  ZEncoder& operator=(const ZEncoder&) = delete;
  // hashlog, chainlog: the most the match tables take (0: the level's own).
  bool begin(int level, int hashlog = ZHASHLOG, int chainlog = ZCHAINLOG);
  // After begin: the stream starts with the history of these bytes (up to
  // the window), as if they had gone before it; they must stay in place
  // while the stream goes on (every block may refer to them), until the
  // next begin. The receiver must know them.
  bool prefix(const uint8_t* p, size_t n);
  // The bytes the coder holds now (its tables, window and buffers).
  size_t memory() const;
  bool encode(const uint8_t* p, size_t n, std::vector<uint8_t>& out);

 private:
  void* ctx_;
};

class ZDecoder {
 public:
  ZDecoder();
  ~ZDecoder();
  ZDecoder(const ZDecoder&) = delete;
  ZDecoder& operator=(const ZDecoder&) = delete;
  bool begin();
  // After begin: the history the stream was begun with (ZEncoder::prefix),
  // kept in place while the stream goes on, until the next begin.
  bool prefix(const uint8_t* p, size_t n);
  // out must hold u bytes; u is 1..ZMAXBLOCK. Never writes more than u bytes.
  bool decode(const uint8_t* p, size_t c, size_t u, uint8_t* out);

 private:
  void* ctx_;
  bool broken_ = false;
  std::vector<uint8_t> spare_;  // one byte more than the largest block
};
