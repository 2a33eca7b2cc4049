// tests/link/fuzz_replay_test.cpp - the receive fuzz target without the fuzzer:
// every seed of fuzz/link/corpus, then inputs from a seeded generator.
// The target traps on any broken promise, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size);

namespace {

TEST(LinkFuzzReplay, Seeds) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(LINK_CORPUS_DIR)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().string());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++n;
  }
  EXPECT_GE(n, 10);
}

// Generated lines: garbage runs, silences, stamped packets with random fields
// (often the expected number, often the connection codes, NACK and big lens).
TEST(LinkFuzzReplay, Generated) {
  std::mt19937 rng(20261222);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> in;
    const uint8_t side = static_cast<uint8_t>(pick(256));
    in.push_back(side);
    const int expect = (side >> 1) % 254 + 1;
    const int segments = pick(12);
    for (int s = 0; s < segments; ++s) {
      switch (pick(3)) {
        case 0: {
          const int n = 1 + pick(0x7E);
          in.push_back(static_cast<uint8_t>(n));
          for (int k = 0; k < n; ++k) in.push_back(static_cast<uint8_t>(pick(256)));
          break;
        }
        case 1:
          in.push_back(0x80);
          break;
        default: {
          const int lens[] = {0, 1, 3, 499, 500, 501, -1, pick(600)};
          const int cmds[] = {1, 2, 31, 33, 0x102, pick(256)};
          const int len = lens[pick(8)];
          const int cmd = cmds[pick(6)];
          const int seq = pick(2) ? expect : pick(256);
          in.push_back(0x7F);
          const int16_t fields[4] = {static_cast<int16_t>(len), static_cast<int16_t>(cmd),
                                     static_cast<int16_t>(pick(65536) - 32768), static_cast<int16_t>(seq)};
          for (int16_t v : fields) {
            in.push_back(static_cast<uint8_t>(v & 0xFF));
            in.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
          }
          for (int k = 0; k < (len > 0 ? len : 0); ++k) in.push_back(static_cast<uint8_t>(pick(256)));
          break;
        }
      }
    }
    SCOPED_TRACE(round);
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
}

}  // namespace
