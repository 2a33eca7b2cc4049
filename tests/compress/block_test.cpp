// SPDX-License-Identifier: GPL-2.0-or-later
// The block wrapper: which blocks travel raw, the sizes in the packet, and
// that every block expands by itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/block.h"
#include "compress/datagen.h"
#include "compress/lzh.h"
#include "engine/session.h"
#include "tests/compress/testutil.h"

namespace {

struct Packet {
  int value;                  // uncompressed size
  std::vector<uint8_t> data;  // the packet data, compsize bytes
};

// The sending side: block into xcinbuf, doencode, packet from xcoutbuf.
Packet send(const std::vector<uint8_t>& block) {
  std::memcpy(xcinbuf, block.data(), block.size());
  EXPECT_EQ(doencode(static_cast<int>(block.size())), 0);
  EXPECT_EQ(origsize, block.size());
  return {static_cast<int>(origsize), std::vector<uint8_t>(xcoutbuf, xcoutbuf + compsize)};
}

// The receiving side: packet data into xcinbuf, dodecode, block from cbuffer.
std::vector<uint8_t> receive(const Packet& p, int* result = nullptr) {
  std::memset(xcinbuf, 0x5A, sizeof xcinbuf);
  std::memcpy(xcinbuf, p.data.data(), p.data.size());
  const int r = dodecode(p.value, static_cast<int>(p.data.size()));
  if (result) *result = r;
  return std::vector<uint8_t>(cbuffer, cbuffer + p.value);
}

class CompressBlock : public ::testing::Test {
 protected:
  void SetUp() override { resetall(); }
};

TEST_F(CompressBlock, RoundTripsEveryBlockSizeOfTheMixedCorpus) {
  const std::vector<uint8_t> corpus = datagen_mixed(64 * 1024, 21);
  size_t offset = 0;
  for (uint32_t n = 1; n <= CBUFSIZE; ++n) {
    if (offset + n > corpus.size()) offset = 0;
    const std::vector<uint8_t> block(corpus.begin() + offset, corpus.begin() + offset + n);
    offset += n;
    const Packet p = send(block);
    ASSERT_LE(p.data.size(), block.size());
    int r = -1;
    ASSERT_EQ(receive(p, &r), block) << n;
    ASSERT_EQ(r, 0) << n << ": " << lastdamage();
  }
}

// Blocks below 100 bytes travel raw, however well they would compress.
TEST_F(CompressBlock, SmallBlocksTravelRaw) {
  for (int n : {1, 2, 50, 99}) {
    const std::vector<uint8_t> block(n, 'a');
    const Packet p = send(block);
    EXPECT_EQ(p.value, n);
    EXPECT_EQ(p.data, block) << n;
    EXPECT_EQ(receive(p), block);
  }
}

TEST_F(CompressBlock, HundredEqualBytesShrinkToAFewBytes) {
  const std::vector<uint8_t> block(100, 0x00);
  const Packet p = send(block);
  EXPECT_EQ(p.value, 100);
  EXPECT_LT(p.data.size(), 16u);
  int r = -1;
  EXPECT_EQ(receive(p, &r), block);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(origsize, 0u) << "dodecode counts origsize down as it expands";
}

TEST_F(CompressBlock, IncompressibleBlockTravelsRaw) {
  const std::vector<uint8_t> block = datagen(DataKind::random, 480, 8);
  const Packet p = send(block);
  EXPECT_EQ(unpackable, 1u);
  EXPECT_EQ(p.value, 480);
  EXPECT_EQ(p.data, block);
  int r = -1;
  EXPECT_EQ(receive(p, &r), block);
  EXPECT_EQ(r, 0);
}

// A block whose complete stream is exactly as long as the block: the stream
// fits the limit (unpackable stays clear), yet the block travels raw.
TEST_F(CompressBlock, StreamAsLongAsTheBlockTravelsRaw) {
  bool found = false;
  for (uint32_t n = 100; n <= 480 && !found; n += 20) {
    // A repeated head and a random tail: the longer the head, the shorter the
    // stream; somewhere it crosses the block size.
    const std::vector<uint8_t> tail = datagen(DataKind::random, n, n);
    for (uint32_t head = 0; head < n && !found; ++head) {
      std::vector<uint8_t> block(head, 'h');
      block.insert(block.end(), tail.begin(), tail.begin() + (n - head));
      if (enc(block).stream.size() != n) continue;
      found = true;
      const Packet p = send(block);
      EXPECT_EQ(unpackable, 0u);
      EXPECT_EQ(p.data, block);
      EXPECT_EQ(receive(p), block);
    }
  }
  EXPECT_TRUE(found) << "no block found whose stream is exactly its size";
}

// Every block expands by itself: in another order than sent, after other
// blocks, and after a damaged block.
TEST_F(CompressBlock, BlocksAreIndependent) {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<Packet> packets;
  for (uint64_t k = 0; k < 12; ++k) {
    blocks.push_back(datagen(ALLKINDS[k % ALLKINDS.size()], 480, k));
    packets.push_back(send(blocks.back()));
  }
  for (size_t k = packets.size(); k-- > 0;) {
    int r = -1;
    EXPECT_EQ(receive(packets[k], &r), blocks[k]) << k;
    EXPECT_EQ(r, 0);
    Packet broken = packets[k];
    if (broken.data.size() < 480) {
      broken.data.resize(broken.data.size() / 2);
      receive(broken);
    }
  }
  for (size_t k = 0; k < packets.size(); ++k) EXPECT_EQ(receive(packets[k]), blocks[k]) << k;
}

TEST_F(CompressBlock, LastBlocksOfAFile) {
  const std::vector<uint8_t> file = datagen(DataKind::structured, 480 * 3 + 321, 4);
  std::vector<uint8_t> back;
  for (size_t off = 0; off < file.size(); off += 480) {
    const size_t n = file.size() - off < 480 ? file.size() - off : 480;
    const Packet p = send(std::vector<uint8_t>(file.begin() + off, file.begin() + off + n));
    const std::vector<uint8_t> got = receive(p);
    back.insert(back.end(), got.begin(), got.end());
  }
  EXPECT_EQ(back, file);
}

TEST_F(CompressBlock, DoencodeRefusesBlocksOutsideOneTo4096) {
  for (int n : {0, -1, 4097, 10000}) {
    compsize = 77;
    EXPECT_EQ(doencode(n), 1) << n;
    EXPECT_EQ(compsize, 77u);
  }
}

// Sizes that cannot belong to a block of this format are damage, before any
// byte is copied.
TEST_F(CompressBlock, DodecodeRejectsImpossibleSizes) {
  struct Case {
    int u, c;
  };
  for (const Case k : {Case{-1, 0}, Case{10, -1}, Case{4097, 100}, Case{5000, 5000}, Case{200, 10001},
                       Case{50, 51}, Case{50, 49}, Case{0, 3}, Case{480, 481}, Case{200, 300}}) {
    std::memset(cbuffer, 0xC3, sizeof cbuffer);
    EXPECT_EQ(dodecode(k.u, k.c), 1) << k.u << "/" << k.c;
    EXPECT_EQ(cbuffer[0], 0xC3) << k.u << "/" << k.c;
  }
  EXPECT_EQ(dodecode(0, 0), 0);
}

// A sound stream handed over with the wrong value: too small leaves tokens
// over, too large runs out of stream.
TEST_F(CompressBlock, ValueThatDoesNotMatchTheStreamIsDamage) {
  const std::vector<uint8_t> block = datagen(DataKind::text, 480, 5);
  const Packet p = send(block);
  ASSERT_LT(p.data.size(), 480u);
  for (int u : {100, 479, 481, 600, 4096}) {
    if (static_cast<size_t>(u) <= p.data.size()) continue;
    int r = -1;
    receive(Packet{u, p.data}, &r);
    EXPECT_EQ(r, 1) << u;
  }
}

}  // namespace
