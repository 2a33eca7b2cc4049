// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/commands/seedgen.cpp - writes the hand-made sequences (seeds.h) into a
// directory as the dispatcher fuzzer's starting corpus:
//   commands_seedgen DIR
#include <cstdio>
#include <fstream>

#include "fuzz/commands/seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commands_seedgen DIR\n");
    return 2;
  }
  for (const auto& [name, bytes] : cmdseeds::all()) {
    std::ofstream f(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) return 1;
  }
  return 0;
}
