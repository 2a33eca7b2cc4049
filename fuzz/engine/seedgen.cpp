// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the seeds (seeds.h) of the two targets: engine_seedgen LISTDIR CONFIGDIR
#include <cstdio>
#include <string>

#include "fuzz/engine/seeds.h"

namespace {

// Writes the list seeds and the option-file seeds into two separate directories, one file per
// seed, named after it. Both directories must already exist, since fopen does not create them.
bool writeall(const std::string& dir, const std::vector<engineseeds::Seed>& seeds) {
  for (const auto& seed : seeds) {
    std::FILE* f = std::fopen((dir + "/" + seed.name).c_str(), "wb");
    if (!f) return false;
    std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
    std::fclose(f);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine_seedgen LISTDIR CONFIGDIR\n");
    return 2;
  }
  // A failed open among the list seeds skips the config seeds and exits with 1.
  return writeall(argv[1], engineseeds::listseeds()) && writeall(argv[2], engineseeds::configseeds()) ? 0 : 1;
}
