// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the hold-file seeds (seeds.h) into a directory: hold_seedgen DIR
#include <cstdio>
#include <string>

#include "fuzz/eas/seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_seedgen DIR\n");
    return 2;
  }
  for (const auto& seed : holdseeds::seeds()) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
