// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/fuzz_replay_test.cpp - the link's fuzz targets without the fuzzer:
// every seed of fuzz/link/corpus (serial), corpus-par (parallel) and
// corpus-caps (the capability record), then inputs from a seeded generator. A target traps on any broken
// promise, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/support/files.h"

extern "C" int linkfuzz_serial(const uint8_t* in, size_t size);
extern "C" int linkfuzz_parallel(const uint8_t* in, size_t size);
extern "C" int linkfuzz_caps(const uint8_t* in, size_t size);

namespace {

int replay(const char* dir, int (*target)(const uint8_t*, size_t)) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> bytes = testsupport::readbytes(e.path().string());
    SCOPED_TRACE(e.path().string());
    target(bytes.data(), bytes.size());
    ++n;
  }
  return n;
}

TEST(LinkFuzzReplay, SerialSeeds) { EXPECT_GE(replay(LINK_CORPUS_DIR, linkfuzz_serial), 10); }
TEST(LinkFuzzReplay, ParallelSeeds) { EXPECT_GE(replay(LINK_PAR_CORPUS_DIR, linkfuzz_parallel), 6); }
TEST(LinkFuzzReplay, CapsSeeds) { EXPECT_GE(replay(LINK_CAPS_CORPUS_DIR, linkfuzz_caps), 10); }

// Each seed record with one byte changed, cut at every length, and grown by
// a random entry: the damage a line or a hostile peer does to a record.
TEST(LinkFuzzReplay, CapsMutated) {
  std::mt19937 rng(498);
  for (const auto& e : std::filesystem::directory_iterator(LINK_CAPS_CORPUS_DIR)) {
    const std::vector<uint8_t> seed = testsupport::readbytes(e.path().string());
    SCOPED_TRACE(e.path().string());
    for (size_t n = 0; n <= seed.size(); ++n) linkfuzz_caps(seed.data(), n);
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> in = seed;
      if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng());
      if (round % 2 == 1) {
        in.push_back(static_cast<uint8_t>(rng() % 8));
        const uint8_t len = static_cast<uint8_t>(rng() % 20);
        in.push_back(len);
        for (int k = 0; k < len; ++k) in.push_back(static_cast<uint8_t>(rng()));
      }
      linkfuzz_caps(in.data(), in.size());
    }
  }
}

// A stamped packet segment (control 0x7F) with random fields: often the
// expected number, often the connection codes, NACK and the big lens.
void stamped(std::vector<uint8_t>& in, std::mt19937& rng, int expect, uint8_t control = 0x7F) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int lens[] = {0, 1, 3, 499, 500, 501, -1, pick(600)};
  const int cmds[] = {1, 2, 31, 33, 0x102, pick(256)};
  const int len = lens[pick(8)];
  const int16_t fields[4] = {static_cast<int16_t>(len), static_cast<int16_t>(cmds[pick(6)]),
                             static_cast<int16_t>(pick(65536) - 32768),
                             static_cast<int16_t>(pick(2) ? expect : pick(256))};
  in.push_back(control);
  for (int16_t v : fields) {
    in.push_back(static_cast<uint8_t>(v & 0xFF));
    in.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  if (control == 0x7E) in.push_back(static_cast<uint8_t>(pick(256)));
  for (int k = 0; k < (len > 0 ? len : 0); ++k) in.push_back(static_cast<uint8_t>(pick(256)));
}

// Serial lines: garbage runs, silences, stamped packets.
TEST(LinkFuzzReplay, SerialGenerated) {
  std::mt19937 rng(20261222);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> in;
    const uint8_t side = static_cast<uint8_t>(pick(256));
    in.push_back(side);
    const int segments = pick(12);
    for (int s = 0; s < segments; ++s) {
      switch (pick(3)) {
        case 0: {
          const int n = 1 + pick(0x7E);
          in.push_back(static_cast<uint8_t>(n));
          for (int k = 0; k < n; ++k) in.push_back(static_cast<uint8_t>(pick(256)));
          break;
        }
        case 1: in.push_back(0x80); break;
        default: stamped(in, rng, (side >> 1) % 254 + 1); break;
      }
    }
    SCOPED_TRACE(round);
    linkfuzz_serial(in.data(), in.size());
  }
}

// Parallel lines: random status values held for random reads, idle lines,
// properly sent packets.
TEST(LinkFuzzReplay, ParallelGenerated) {
  std::mt19937 rng(4711);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> in;
    const uint8_t side = static_cast<uint8_t>(pick(256));
    in.push_back(side);
    const int segments = pick(40);
    for (int s = 0; s < segments; ++s) {
      switch (pick(5)) {
        case 0:
        case 1:
          in.push_back(static_cast<uint8_t>(pick(0x7E)));
          in.push_back(static_cast<uint8_t>(pick(256)));
          break;
        case 2: in.push_back(static_cast<uint8_t>(0x80 + pick(4))); break;
        case 3:
          stamped(in, rng, (side >> 1) % 254 + 1, 0x7E);  // damaged checksum
          break;
        default: stamped(in, rng, (side >> 1) % 254 + 1); break;
      }
    }
    SCOPED_TRACE(round);
    linkfuzz_parallel(in.data(), in.size());
  }
}

}  // namespace
