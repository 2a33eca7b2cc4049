// SPDX-License-Identifier: GPL-2.0-or-later
// bench/codec/bench_zstream.cpp - the per-file zstd streams of the link with
// the coder's match tables at the level's own size and bounded.
//
// Every file of the corpus is packed as the serial link packs it: a stream
// of its own, one flush per block of 4096 bytes (compress/zstream.h), at the
// strong level. Printed side by side from the same run, for each bound of
// the tables: the bytes of all packets, their ratio to the level's own
// tables (the reference), what the coder holds (ZSTD_sizeof_CCtx), and the
// seconds it took.
//
// Usage: bench_zstream [FILE...]   (default: /usr/include/*.h, the GPL-3 text
//                                   and /usr/bin/bash)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/zstream.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Bound {
  const char* name;
  int hashlog, chainlog;  // 0: the level's own
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/include", ec)) {
      const std::string n = e.path().string();
      if (e.is_regular_file() && n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0) paths.push_back(n);
    }
    std::sort(paths.begin(), paths.end());
    paths.push_back("/usr/share/common-licenses/GPL-3");
    paths.push_back("/usr/bin/bash");
  }
  std::vector<std::vector<uint8_t>> files;
  size_t total = 0;
  for (const auto& p : paths) {
    files.push_back(readall(p));
    total += files.back().size();
  }
  std::printf("%zu files, %zu bytes, each its own stream flushed every 4096 bytes, level %d, window 2^%d\n",
              files.size(), total, ZSTRONG, WINDOWLOG);
  const Bound bounds[] = {{"level's own (reference)", 0, 0},
                          {"hash 2^22, tree 2^22", 22, 22},
                          {"hash 2^21, tree 2^21", 21, 21},
                          {"hash 2^20, tree 2^21", 20, 21},
                          {"hash 2^19, tree 2^20 (used)", ZHASHLOG, ZCHAINLOG},
                          {"hash 2^18, tree 2^19", 18, 19}};
  std::printf("%-30s %12s %10s %12s %9s\n", "match tables", "bytes", "of ref", "coder KiB", "seconds");
  size_t ref = 0;
  for (const Bound& b : bounds) {
    ZEncoder enc;
    size_t sent = 0, held = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    for (const auto& f : files) {
      if (!enc.begin(ZSTRONG, b.hashlog, b.chainlog)) return 1;
      for (size_t off = 0; off < f.size(); off += 4096) {
        if (!enc.encode(f.data() + off, std::min<size_t>(4096, f.size() - off), out)) return 1;
        sent += out.size();
      }
      held = std::max(held, enc.memory());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ref == 0) ref = sent;
    std::printf("%-30s %12zu %10.4f %12zu %9.2f\n", b.name, sent,
                static_cast<double>(sent) / static_cast<double>(ref), held / 1024, secs);
    std::fflush(stdout);
  }
  return 0;
}
