// SPDX-License-Identifier: GPL-2.0-or-later
// bench_transfer - file bytes per second over the virtual cable paced at
// 57600 bit/s, as a fraction of the line rate (5760 bytes/s at 8N1), for a
// file of random bytes and a text file, each way.
//
//   bench_transfer [bytes]      (default 1048576)
//
// The protocol's ceiling for raw blocks is 480/504 of the line rate: each
// block of 480 file bytes costs its 12-byte header and the 12-byte answer.
// A text file compresses, so it can travel faster than the line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/benchproc.h"
#include "tools/harness/harness.h"

namespace {

std::vector<uint8_t> randombytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// English-like text lines with a seeded word list, as log files and sources are.
std::vector<uint8_t> textbytes(size_t n) {
  static const char* words[] = {"the",   "transfer", "of",   "each",  "block",   "is",
                                "a",     "packet",   "with", "its",   "header",  "and",
                                "check", "sum",      "from", "local", "to",      "remote",
                                "file",  "system",   "copy", "newer", "archive", "directory"};
  std::mt19937 rng(2);
  std::string s;
  int col = 0;
  while (s.size() < n) {
    const char* w = words[rng() % 24];
    s += w;
    col += static_cast<int>(std::char_traits<char>::length(w)) + 1;
    if (col > 70) {
      s += "\n";
      col = 0;
    } else {
      s += " ";
    }
  }
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void writebytes(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> readbytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 1048576;
  char tmpl[] = "/tmp/tdbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  for (const char* d : {"rbase", "remote", "local"}) std::filesystem::create_directory(tmp + "/" + d);

  harness::Session s;
  harness::Session::Options o;
  o.exe = HARNESS_EXE;
  o.workdir = tmp;
  o.pace = true;
  o.remote.base = harness::os2(tmp + "/rbase");
  o.remote.startdir = harness::os2(tmp + "/remote");
  if (!s.start(o)) {
    std::fprintf(stderr, "bench_transfer: %s\n", s.error().c_str());
    return 1;
  }
  const double nominal = 57600.0 / 10.0;  // bytes per second at 8N1
  const double measured = measureline(57600, 64 * 1024 / 5760.0);
  const double linerate = measured > 0 ? measured : nominal;
  const double ceiling = 480.0 / 504.0;
  std::printf(
      "line rate %.0f bytes/s nominal, %.1f bytes/s measured on the cable in this run;\n"
      "ratios below are against the measured rate; ceiling for raw blocks %.4f of it\n",
      nominal, measured, ceiling);
  std::printf("%-8s %-10s %10s %9s %11s %9s %s\n", "file", "direction", "bytes", "seconds", "bytes/s",
              "of line", "of ceiling");
  int bad = 0;
  struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
  } kinds[] = {{"random", randombytes(n)}, {"text", textbytes(n)}};
  for (const auto& k : kinds) {
    const std::string lsrc = tmp + "/local/" + k.name;
    writebytes(lsrc, k.bytes);
    for (bool toremote : {true, false}) {
      const std::string rpath = harness::os2(tmp + "/remote/" + k.name);
      const std::string lpath = harness::os2(toremote ? lsrc : lsrc + ".back");
      const auto t0 = std::chrono::steady_clock::now();
      const int r = toremote ? harness::putfile(lpath, rpath) : harness::getfile(lpath, rpath);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const auto got = readbytes(toremote ? tmp + "/remote/" + k.name : lsrc + ".back");
      const bool ok = r == harness::COPIED && got == k.bytes;
      bad += !ok;
      const double rate = static_cast<double>(n) / secs;
      std::printf("%-8s %-10s %10zu %9.2f %11.1f %9.4f %.4f%s\n", k.name, toremote ? "to Remote" : "to Local",
                  n, secs, rate, rate / linerate, rate / linerate / ceiling, ok ? "" : "  (copy FAILED)");
      std::fflush(stdout);
    }
  }
  s.stop();
  std::filesystem::remove_all(tmp);
  return bad ? 1 : 0;
}
