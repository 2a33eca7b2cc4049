// SPDX-License-Identifier: GPL-2.0-or-later
// The LZH codec on its own: round trips over the sample corpus at every
// block size, the stream forms of the edge cases, and golden streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compress/datagen.h"
#include "compress/lzh.h"
#include "fuzz/codec/seeds.h"
#include "tests/compress/testutil.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Every block size from 1 to 4096, every kind of data, a fresh seed per size.
TEST(CompressCodec, RoundTripsEverySizeOfEveryKind) {
  for (DataKind kind : ALLKINDS) {
    size_t failures = 0;
    for (uint32_t n = 1; n <= DICSIZ && failures < 5; ++n) {
      const std::vector<uint8_t> data = datagen(kind, n, n);
      const Encoded e = enc(data);
      ASSERT_FALSE(e.unpackable);
      std::vector<uint8_t> back;
      const int st = dec(e.stream, n, &back);
      if (st != LZH_OK || back != data) {
        ADD_FAILURE() << datakind_name(kind) << " size " << n << ": " << lzh_errtext(st);
        ++failures;
      }
    }
  }
}

// The encoder's output is ours to fix: a digest (FNV-1a) of the streams of
// 6830 blocks pins it, so that a change to the parse, the match finder's
// choice of source or the Huffman construction cannot pass unnoticed. A
// deliberate change of the output updates the digest.
TEST(CompressCodec, EncoderOutputIsPinned) {
  uint64_t h = 1469598103934665603ull;
  for (DataKind kind : ALLKINDS) {
    for (uint32_t n = 1; n <= DICSIZ; n += 3) {
      for (uint8_t b : enc(datagen(kind, n, n), 9000 - 64).stream) {
        h ^= b;
        h *= 1099511628211ull;
      }
    }
  }
  EXPECT_EQ(h, 0x4d6177dc9e5eeec3ull);
}

// Compression that is worth its name on the kinds that repeat.
TEST(CompressCodec, ShrinksCompressibleBlocks) {
  struct Case {
    DataKind kind;
    double most;  // largest acceptable compressed/original ratio at 480 bytes
  };
  for (const Case c : {Case{DataKind::text, 0.75}, Case{DataKind::repeated, 0.40},
                       Case{DataKind::structured, 0.75}, Case{DataKind::binary, 0.85}}) {
    size_t in = 0;
    size_t out = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      const std::vector<uint8_t> data = datagen(c.kind, 480, seed);
      in += data.size();
      out += enc(data).stream.size();
    }
    EXPECT_LT(static_cast<double>(out) / static_cast<double>(in), c.most) << datakind_name(c.kind);
  }
}

// The encoder's output depends on the block alone, not on earlier blocks.
TEST(CompressCodec, SameBlockSameStream) {
  const std::vector<uint8_t> a = datagen(DataKind::text, 480, 1);
  const std::vector<uint8_t> first = enc(a).stream;
  (void)enc(datagen(DataKind::binary, 4096, 2));
  (void)enc(datagen(DataKind::repeated, 3000, 3));
  EXPECT_EQ(enc(a).stream, first);
}

// One literal/length symbol: code-length table 0 and 0, literal/length table
// 0 and the symbol, position table 0 and class 0; the tokens take no bits.
TEST(CompressCodec, SingleSymbolBlockGoldenStream) {
  for (uint32_t n = 1; n <= 3; ++n) {
    SeedBits b;
    b.put(16, n).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, 'a').put(PBIT, 0).put(PBIT, 0);
    const std::vector<uint8_t> golden = b.finish();
    const std::vector<uint8_t> data(n, 'a');
    const Encoded e = enc(data);
    EXPECT_EQ(e.stream, golden) << n << " bytes";
    std::vector<uint8_t> back;
    EXPECT_EQ(dec(e.stream, n, &back), LZH_OK);
    EXPECT_EQ(back, data);
  }
}

// Codes longer than the 12-bit lookup are found through the trees below it;
// codes of all lengths up to 16 decode to their symbols.
TEST(CompressCodec, DecodesCodesOfEveryLength) {
  std::vector<uint8_t> bytes;
  for (int c = 16; c >= 0; --c) bytes.push_back(static_cast<uint8_t>(c));
  for (int k = 0; k < 40; ++k) bytes.push_back(static_cast<uint8_t>((k * 7) % 17));
  std::vector<uint8_t> back;
  ASSERT_EQ(dec(long_code_stream(bytes), static_cast<uint32_t>(bytes.size()), &back), LZH_OK);
  EXPECT_EQ(back, bytes);
}

// Streams worked out by hand from the format for two small blocks.
// "ab": no match, so the position table is 0 and class 0; the code-length
// table stops after its fourth entry and its 2-bit field says no zeros follow
// the third; the 97 zeros before 'a' are one run of symbol 2.
// "abcabc": literals a, b, c and one match of 3 at distance field 2, the four
// symbols of length 2 (codes 00, 01, 10, 11 in symbol order); a single
// position class, 2, sent as 0 and 2, whose code takes no bits, then its one
// extra bit.
TEST(CompressCodec, SmallBlocksGoldenStreams) {
  SeedBits ab;
  ab.put(16, 2);
  ab.put(TBIT, 4).put(3, 0).put(3, 0).put(3, 1).put(2, 0).put(3, 1);  // t lengths 0 0 1 | 1
  ab.put(CBIT, 99).put(1, 0).put(CBIT, 97 - 20).put(1, 1).put(1, 1);  // 97 zeros, a: 1, b: 1
  ab.put(PBIT, 0).put(PBIT, 0);
  ab.put(1, 0).put(1, 1);  // a, b
  SeedBits abc;
  abc.put(16, 4);
  abc.put(TBIT, 5).put(3, 0).put(3, 0).put(3, 1).put(2, 1).put(3, 1);             // t lengths 0 0 1 | (0) 1
  abc.put(CBIT, 257).put(1, 0).put(CBIT, 97 - 20).put(1, 1).put(1, 1).put(1, 1);  // zeros, a b c: 2
  abc.put(1, 0).put(CBIT, 156 - 20).put(1, 1);                                    // zeros, 256: 2
  abc.put(PBIT, 0).put(PBIT, 2);
  abc.put(2, 0).put(2, 1).put(2, 2).put(2, 3).put(1, 0);  // a b c, match 3, distance bit
  struct Case {
    std::string text;
    std::vector<uint8_t> golden;
  };
  for (const Case& c : {Case{"ab", ab.finish()}, Case{"abcabc", abc.finish()}}) {
    EXPECT_EQ(enc(bytes(c.text)).stream, c.golden) << c.text;
    std::vector<uint8_t> back;
    EXPECT_EQ(dec(c.golden, static_cast<uint32_t>(c.text.size()), &back), LZH_OK) << c.text;
    EXPECT_EQ(back, bytes(c.text));
  }
}

// A block of 100 equal bytes is one literal and one match of 99 at distance
// field 0 (each byte copies the one before it): two tokens, a few bytes.
TEST(CompressCodec, HundredEqualBytesIsOneLiteralAndOneOverlappingMatch) {
  const std::vector<uint8_t> data(100, 'z');
  const Encoded e = enc(data);
  EXPECT_EQ(tokencount(e.stream), 2u);
  EXPECT_LE(e.stream.size(), 16u);
  std::vector<uint8_t> back;
  EXPECT_EQ(dec(e.stream, 100, &back), LZH_OK);
  EXPECT_EQ(back, data);
}

// Token counts tell how the greedy parse cut the block.
TEST(CompressCodec, ParseOfKnownBlocks) {
  const std::vector<uint8_t> r256 = datagen(DataKind::random, 256, 11);
  const std::vector<uint8_t> r300 = datagen(DataKind::random, 300, 12);
  std::vector<uint8_t> twice256 = r256;
  twice256.insert(twice256.end(), r256.begin(), r256.end());
  std::vector<uint8_t> twice300 = r300;
  twice300.insert(twice300.end(), r300.begin(), r300.end());
  std::vector<uint8_t> distinct;
  for (int i = 0; i < 256; ++i) distinct.push_back(static_cast<uint8_t>(i * 7));
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t tokens;
  };
  const Case cases[] = {
      {"256 bytes twice: one match of 256", twice256, 256 + 1},
      {"300 bytes twice: matches of 256 and 44", twice300, 300 + 2},
      {"no byte pair repeats: no match", distinct, 256},
      {"abc repeated: literals then one match", bytes("abcabcabcabcabcabcabcabcabcabc"), 3 + 1},
      {"aaaa: a literal and a match of 3", bytes("aaaa"), 2},
      {"aaa: only literals", bytes("aaa"), 3},
  };
  for (const Case& c : cases) {
    const Encoded e = enc(c.data);
    EXPECT_EQ(tokencount(e.stream), c.tokens) << c.name;
    std::vector<uint8_t> back;
    EXPECT_EQ(dec(e.stream, static_cast<uint32_t>(c.data.size()), &back), LZH_OK) << c.name;
    EXPECT_EQ(back, c.data) << c.name;
  }
}

// Matches of every length from 3 to 256 at distances across the window.
TEST(CompressCodec, MatchesOfEveryLengthAndDistance) {
  DataRng rng(5);
  for (uint32_t len = 3; len <= 256; ++len) {
    const uint32_t dist = 1 + rng.below(3000);
    std::vector<uint8_t> data = datagen(DataKind::random, dist, len);
    data.insert(data.end(), data.begin(), data.begin() + (len < dist ? len : dist));
    while (data.size() < dist + len) data.push_back(data[data.size() - dist]);
    const Encoded e = enc(data);
    std::vector<uint8_t> back;
    ASSERT_EQ(dec(e.stream, static_cast<uint32_t>(data.size()), &back), LZH_OK) << len << " at " << dist;
    ASSERT_EQ(back, data) << len << " at " << dist;
  }
}

// 480 bytes that do not repeat: the output reaches the input size, the
// encoder stops with unpackable set, and it has written exactly 480 bytes.
TEST(CompressCodec, IncompressibleBlockStopsAtItsSize) {
  const std::vector<uint8_t> data = datagen(DataKind::random, 480, 3);
  const Encoded e = enc(data, 480);
  EXPECT_TRUE(e.unpackable);
  EXPECT_EQ(e.stream.size(), 480u);
  // With room enough, the same block gives a complete stream that is larger.
  const Encoded full = enc(data);
  EXPECT_FALSE(full.unpackable);
  EXPECT_GT(full.stream.size(), 480u);
  std::vector<uint8_t> back;
  EXPECT_EQ(dec(full.stream, 480, &back), LZH_OK);
  EXPECT_EQ(back, data);
}

// The limit cuts the output at exactly that many bytes, whatever the limit.
TEST(CompressCodec, OutputLimitIsExact) {
  const std::vector<uint8_t> data = datagen(DataKind::text, 1000, 4);
  const size_t full = enc(data).stream.size();
  for (uint32_t limit = 1; limit < full; limit += 7) {
    const Encoded e = enc(data, limit);
    EXPECT_TRUE(e.unpackable) << limit;
    EXPECT_EQ(e.stream.size(), limit);
  }
  const Encoded exact = enc(data, static_cast<uint32_t>(full));
  EXPECT_FALSE(exact.unpackable);
  EXPECT_EQ(exact.stream.size(), full);
}

TEST(CompressCodec, RejectsBlockSizesOutsideItsWindow) {
  std::vector<uint8_t> big(DICSIZ + 1, 'q');
  std::vector<uint8_t> out(16, 0xEE);
  const EncodeOutcome r0 = encode(big.data(), 0, out.data(), 16);
  const EncodeOutcome r1 = encode(big.data(), DICSIZ + 1, out.data(), 16);
  EXPECT_TRUE(r0.unpackable);
  EXPECT_TRUE(r1.unpackable);
  EXPECT_EQ(r0.compsize + r1.compsize, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

// The decoder expands a stream longer than its window in calls of 4096
// bytes into the same buffer, with a match pending between the calls: here
// three hand-made blocks, 'a', 'b', then 20 matches of 256 at distance field
// 1, giving 5122 bytes of "abab...".
TEST(CompressCodec, DecodesLongStreamsInCallsOfItsWindow) {
  SeedBits b;
  b.put(16, 1).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, 'a').put(PBIT, 0).put(PBIT, 0);
  b.put(16, 1).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, 'b').put(PBIT, 0).put(PBIT, 0);
  b.put(16, 20).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, NC - 1).put(PBIT, 0).put(PBIT, 1);
  const std::vector<uint8_t> stream = b.finish();
  std::vector<uint8_t> window(DICSIZ + CANARY, CANARYBYTE);
  decode_start(stream.data(), static_cast<uint32_t>(stream.size()));
  ASSERT_EQ(decode(DICSIZ, window.data()), LZH_OK);
  for (uint32_t k = 0; k < DICSIZ; ++k) ASSERT_EQ(window[k], k % 2 ? 'b' : 'a') << k;
  ASSERT_EQ(decode(5122 - DICSIZ, window.data()), LZH_OK);
  for (uint32_t k = 0; k < 5122 - DICSIZ; ++k) ASSERT_EQ(window[k], k % 2 ? 'b' : 'a') << k;
  EXPECT_EQ(decode_end(), LZH_OK);
  EXPECT_EQ(window[DICSIZ], CANARYBYTE);
}

// 'a', 'b', then 16 matches of 256 bytes at distance field 1: 4098 bytes. The
// last match has 2 bytes left after the first call of 4096; later calls
// shorter than what is pending must keep the rest pending.
TEST(CompressCodec, PendingMatchOutlivesACallShorterThanIt) {
  SeedBits b;
  b.put(16, 1).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, 'a').put(PBIT, 0).put(PBIT, 0);
  b.put(16, 1).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, 'b').put(PBIT, 0).put(PBIT, 0);
  b.put(16, 16).put(TBIT, 0).put(TBIT, 0).put(CBIT, 0).put(CBIT, NC - 1).put(PBIT, 0).put(PBIT, 1);
  const std::vector<uint8_t> stream = b.finish();
  struct Case {
    const char* name;
    std::vector<uint32_t> calls;  // after the first call of 4096
    int end;                      // decode_end's status
  } cases[] = {
      {"both pending bytes at once", {2}, LZH_OK},
      {"one byte, then the other", {1, 1}, LZH_OK},
      {"one byte only: one left over", {1}, LZH_LEFTOVER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> window(DICSIZ + CANARY, CANARYBYTE);
    decode_start(stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_EQ(decode(DICSIZ, window.data()), LZH_OK);
    uint32_t at = DICSIZ;
    for (uint32_t n : c.calls) {
      ASSERT_EQ(decode(n, window.data()), LZH_OK);
      for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(window[k], (at + k) % 2 ? 'b' : 'a') << at + k;
      at += n;
    }
    EXPECT_EQ(decode_end(), c.end);
  }
}

TEST(CompressCodec, RefusesToDecodeMoreThanItsWindowAtOnce) {
  const Encoded e = enc(bytes("hello"));
  std::vector<uint8_t> window(DICSIZ + CANARY, CANARYBYTE);
  decode_start(e.stream.data(), static_cast<uint32_t>(e.stream.size()));
  EXPECT_EQ(decode(DICSIZ + 1, window.data()), LZH_BADCALL);
  EXPECT_EQ(window[DICSIZ], CANARYBYTE);
}

}  // namespace
