// SPDX-License-Identifier: GPL-2.0-or-later
// The per-file zstd stream: a text shrinks far below what blocks packed one
// by one reach, incompressible blocks cost only a few bytes, blocks expand
// in order each once, and a damaged or hostile stream fails without writing
// outside the block (the fuzz target's checks over real and damaged streams).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "compress/block.h"
#include "compress/zstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(size_t n) {
  static const char* words[] = {"the ", "file ",   "copy ",  "cable ", "between ", "two ",    "machines ",
                                "and ", "serial ", "block ", "of ",    "data\n",   "Remote ", "Local "};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 14];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes noise(size_t n) {
  std::mt19937 rng(9);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct Packet {
  size_t u;
  Bytes data;
};

std::vector<Packet> encode(const Bytes& file, size_t block, int level) {
  ZEncoder enc;
  EXPECT_TRUE(enc.begin(level));
  std::vector<Packet> out;
  for (size_t off = 0; off < file.size(); off += block) {
    const size_t n = std::min(block, file.size() - off);
    Packet p{n, {}};
    EXPECT_TRUE(enc.encode(file.data() + off, n, p.data));
    out.push_back(std::move(p));
  }
  return out;
}

Bytes decode(const std::vector<Packet>& packets, bool& ok) {
  ZDecoder dec;
  EXPECT_TRUE(dec.begin());
  Bytes out;
  uint8_t block[4096];
  ok = true;
  for (const Packet& p : packets) {
    if (!dec.decode(p.data.data(), p.data.size(), p.u, block)) {
      ok = false;
      break;
    }
    out.insert(out.end(), block, block + p.u);
  }
  return out;
}

size_t wire(const std::vector<Packet>& packets) {
  size_t n = 0;
  for (const Packet& p : packets) n += p.data.size();
  return n;
}

// The packets as the fuzz target reads them: c, u, then the bytes.
Bytes asfuzzinput(const std::vector<Packet>& packets) {
  Bytes in;
  for (const Packet& p : packets) {
    in.push_back(static_cast<uint8_t>(p.data.size() & 0xFF));
    in.push_back(static_cast<uint8_t>(p.data.size() >> 8));
    in.push_back(static_cast<uint8_t>(p.u & 0xFF));
    in.push_back(static_cast<uint8_t>(p.u >> 8));
    in.insert(in.end(), p.data.begin(), p.data.end());
  }
  return in;
}

}  // namespace

// A real text where the system has one (Debian's licence texts), else a made-up one.
Bytes realtext() {
  std::FILE* f = std::fopen("/usr/share/common-licenses/GPL-3", "rb");
  if (!f) return text(35000);
  Bytes out(1 << 20);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

TEST(ZStream, TextShrinksFarBelowBlocksPackedOneByOne) {
  const Bytes file = realtext();
  for (int level : {ZSTRONG, ZFAST}) {
    SCOPED_TRACE(level);
    const auto packets = encode(file, 4096, level);
    bool ok = false;
    EXPECT_EQ(decode(packets, ok), file);
    EXPECT_TRUE(ok);
    // The block coder, each 480-byte block by itself, as the exact protocol sends.
    size_t blocks = 0;
    for (size_t off = 0; off < file.size(); off += 480) {
      const int n = static_cast<int>(std::min<size_t>(480, file.size() - off));
      std::memcpy(xcinbuf, file.data() + off, static_cast<size_t>(n));
      doencode(n);
      blocks += compsize;
    }
    std::printf("level %d: %zu bytes as one stream, %zu as blocks, of %zu\n", level, wire(packets), blocks,
                file.size());
    // The history across blocks: well below what the blocks take (measured
    // on the licence text: 0.60 of it at the strong level, 0.65 at the fast).
    EXPECT_LT(wire(packets) * 10, blocks * 7);
  }
}

TEST(ZStream, IncompressibleBlocksCostAFewBytes) {
  const Bytes file = noise(64 * 1024);
  for (size_t block : {120u, 480u, 4096u}) {
    const auto packets = encode(file, block, ZSTRONG);
    for (const Packet& p : packets) EXPECT_LE(p.data.size(), p.u + 16) << block;
    bool ok = false;
    EXPECT_EQ(decode(packets, ok), file);
  }
}

TEST(ZStream, BlocksOutOfOrderOrTwiceOrWithTheWrongSizeFail) {
  const Bytes file = text(20000);
  const auto packets = encode(file, 1024, ZSTRONG);
  ASSERT_GE(packets.size(), 4u);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
  };
  std::vector<Case> cases;
  {
    auto p = packets;
    std::swap(p[1], p[2]);
    cases.push_back({"two blocks swapped", p});
  }
  {
    auto p = packets;
    p.insert(p.begin() + 2, p[1]);
    cases.push_back({"a block twice", p});
  }
  {
    auto p = packets;
    p[1].u -= 1;
    cases.push_back({"a block size one short", p});
  }
  {
    auto p = packets;
    p[1].u += 1;
    cases.push_back({"a block size one over", p});
  }
  {
    auto p = packets;
    p[2].data.pop_back();
    cases.push_back({"a packet cut short", p});
  }
  {
    auto p = packets;
    p[2].data[p[2].data.size() / 2] ^= 0x10;
    cases.push_back({"a bit flipped", p});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    const Bytes got = decode(c.packets, ok);
    // Either the stream fails, or (a flipped literal can pass) what it gave
    // is not the file: nothing damaged may pass as whole.
    EXPECT_TRUE(!ok || got != file);
    LLVMFuzzerTestOneInput(asfuzzinput(c.packets).data(), asfuzzinput(c.packets).size());
  }
}

TEST(ZStream, DamagedStreamsNeverWriteOutsideTheBlock) {
  // The fuzz target's checks over real streams and many damaged copies.
  const Bytes file = text(30000);
  const Bytes in = asfuzzinput(encode(file, 2048, ZSTRONG));
  LLVMFuzzerTestOneInput(in.data(), in.size());
  std::mt19937 rng(3);
  for (int k = 0; k < 2000; ++k) {
    Bytes d = in;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) d[rng() % d.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) d.resize(rng() % d.size());
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
}
