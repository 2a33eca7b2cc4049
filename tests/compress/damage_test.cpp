// SPDX-License-Identifier: GPL-2.0-or-later
// Damaged streams: hand-built headers that must be rejected with the right
// status, every truncation of sound streams, random damage, and the replay of
// the fuzz target over its seed corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/block.h"
#include "compress/datagen.h"
#include "compress/lzh.h"
#include "fuzz/codec/seeds.h"
#include "tests/compress/testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(CompressDamage, HandBuiltCasesGiveTheirStatus) {
  for (const SeedCase& c : seed_cases()) {
    EXPECT_EQ(dec(c.stream, c.size), c.status) << c.name << ": " << lzh_errtext(dec(c.stream, c.size));
  }
}

// Through the wrapper, every damaged case large enough to be a compressed
// block is reported, whatever size it is handed over with.
TEST(CompressDamage, DodecodeReportsThemAll) {
  for (const SeedCase& c : seed_cases()) {
    if (c.status == LZH_OK) continue;
    for (int u : {100, 480, 4096}) {
      if (c.stream.size() >= static_cast<size_t>(u)) continue;
      std::memcpy(xcinbuf, c.stream.data(), c.stream.size());
      EXPECT_EQ(dodecode(u, static_cast<int>(c.stream.size())), 1) << c.name << " as " << u;
    }
  }
}

// A stream cut short by any number of bytes is noticed: its last byte always
// holds a bit of the stream, and bits past the end read as zero but count.
TEST(CompressDamage, EveryTruncationIsNoticed) {
  for (DataKind kind : ALLKINDS) {
    for (uint32_t n : {100u, 480u, 2000u}) {
      const std::vector<uint8_t> data = datagen(kind, n, 31);
      const std::vector<uint8_t> full = enc(data).stream;
      ASSERT_EQ(dec(full, n), LZH_OK);
      for (size_t cut = 1; cut < full.size(); ++cut) {
        const std::vector<uint8_t> part(full.begin(), full.end() - static_cast<std::ptrdiff_t>(cut));
        ASSERT_NE(dec(part, n), LZH_OK) << datakind_name(kind) << " " << n << " cut by " << cut;
      }
    }
  }
}

// Random damage: flipped bits, replaced bytes, garbage. Whatever the decoder
// says, it stays inside its buffers (dec checks the canary) and returns.
TEST(CompressDamage, RandomDamageStaysInsideTheBuffers) {
  DataRng rng(77);
  size_t rejected = 0;
  size_t total = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto kind = ALLKINDS[rng.below(5)];
    const uint32_t n = 100 + rng.below(900);
    std::vector<uint8_t> s = enc(datagen(kind, n, rng.next())).stream;
    const uint32_t flips = 1 + rng.below(4);
    for (uint32_t f = 0; f < flips; ++f) {
      const uint32_t at = rng.below(static_cast<uint32_t>(s.size()));
      if (rng.below(2)) {
        s[at] = static_cast<uint8_t>(s[at] ^ (1u << rng.below(8)));
      } else {
        s[at] = rng.byte();
      }
    }
    const uint32_t u = rng.below(4) == 0 ? rng.below(4097) : n;
    rejected += dec(s, u) != LZH_OK;
    ++total;
  }
  for (int round = 0; round < 1000; ++round) {
    std::vector<uint8_t> s = datagen(DataKind::random, 1 + rng.below(600), rng.next());
    rejected += dec(s, 1 + rng.below(4096)) != LZH_OK;
    ++total;
  }
  // Most damage is noticed (a flip in a literal's code cannot be).
  EXPECT_GT(rejected, total / 2);
}

// The fuzz target run over its seeds (the hand-built cases, sound streams,
// blocks for round trips) without the fuzzer; it aborts on a broken promise.
TEST(CompressDamage, FuzzTargetReplaysItsSeeds) {
  size_t runs = 0;
  for (const SeedCase& c : seed_cases()) {
    const std::vector<uint8_t> in = seed_input(c);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    ++runs;
  }
  for (DataKind kind : ALLKINDS) {
    for (uint32_t n : {1u, 99u, 100u, 480u, 4096u}) {
      const std::vector<uint8_t> data = datagen(kind, n, 3);
      std::vector<uint8_t> rt = {1, 0, 0};
      rt.insert(rt.end(), data.begin(), data.end());
      LLVMFuzzerTestOneInput(rt.data(), rt.size());
      const std::vector<uint8_t> s = enc(data).stream;
      std::vector<uint8_t> dm = {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      dm.insert(dm.end(), s.begin(), s.end());
      LLVMFuzzerTestOneInput(dm.data(), dm.size());
      runs += 2;
    }
  }
  EXPECT_GT(runs, 50u);
}

}  // namespace
