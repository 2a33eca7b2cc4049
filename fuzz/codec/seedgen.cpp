// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/codec/seedgen.cpp - writes the seed corpus of the codec fuzz target
// into the directory given as its argument: the hand-built cases of seeds.h,
// sound streams of every kind of sample data, and those streams cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "compress/datagen.h"
#include "compress/lzh.h"
#include "fuzz/codec/seeds.h"

namespace {
void writefile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int k = 0;
  for (const SeedCase& c : seed_cases()) writefile(dir + "/hand" + std::to_string(k++), seed_input(c));
  k = 0;
  for (DataKind kind : ALLKINDS) {
    for (uint32_t n : {100u, 480u, 1500u}) {
      const std::vector<uint8_t> data = datagen(kind, n, 7);
      std::vector<uint8_t> out(2 * n + 64);
      const EncodeOutcome r = encode(data.data(), n, out.data(), static_cast<uint32_t>(out.size()));
      std::vector<uint8_t> in = {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      in.insert(in.end(), out.begin(), out.begin() + r.compsize);
      writefile(dir + "/sound" + std::to_string(k), in);
      in.resize(in.size() - in.size() / 3);
      writefile(dir + "/short" + std::to_string(k), in);
      std::vector<uint8_t> rt = {1, 0, 0};
      rt.insert(rt.end(), data.begin(), data.end());
      writefile(dir + "/block" + std::to_string(k), rt);
      ++k;
    }
  }
  return 0;
}
