// SPDX-License-Identifier: GPL-2.0-or-later
// bench/codec/bench_codec.cpp - the block codec against zlib's raw deflate.
//
// A mixed corpus (text, machine code, random, repeated and structured data;
// compress/datagen.h) is cut into 480-byte blocks, the blocks of a file
// transfer. Every block is compressed by itself: through doencode/dodecode
// for this codec, and with a raw deflate stream reset before every block
// (deflateReset/inflateReset) for zlib at levels 1, 6 and 9. Both sides send
// a block raw when compression does not make it smaller, as the packets do.
// Printed side by side from the same run: the size sent against the corpus
// size, and encode and decode throughput, each the best of several passes,
// with this codec's speed as a ratio to zlib level 6.
//
// Usage: bench_codec [corpus megabytes, default 4] [passes, default 5]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/block.h"
#include "compress/datagen.h"

namespace {

constexpr size_t BLOCK = 480;

struct Packet {
  uint32_t value;  // uncompressed size
  uint32_t len;    // data length
  size_t at;       // offset of the data in the packet store
};

struct Result {
  const char* name;
  size_t sent = 0;
  double enc_s = 1e30;
  double dec_s = 1e30;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return a == b; }

Result run_tandemo(const std::vector<uint8_t>& corpus, int passes) {
  Result r{"tandemo lzh"};
  std::vector<uint8_t> store(corpus.size() + 4096);
  std::vector<Packet> packets;
  std::vector<uint8_t> back(corpus.size());
  for (int pass = 0; pass < passes; ++pass) {
    packets.clear();
    size_t at = 0;
    const double t0 = now();
    for (size_t off = 0; off < corpus.size(); off += BLOCK) {
      const size_t n = std::min(BLOCK, corpus.size() - off);
      std::memcpy(xcinbuf, corpus.data() + off, n);
      doencode(static_cast<int>(n));
      std::memcpy(store.data() + at, xcoutbuf, compsize);
      packets.push_back({origsize, compsize, at});
      at += compsize;
    }
    const double t1 = now();
    size_t out = 0;
    for (const Packet& p : packets) {
      std::memcpy(xcinbuf, store.data() + p.at, p.len);
      if (dodecode(static_cast<int>(p.value), static_cast<int>(p.len)) != 0) {
        std::fprintf(stderr, "tandemo: block at %zu damaged: %s\n", out, lastdamage());
        std::exit(1);
      }
      std::memcpy(back.data() + out, cbuffer, p.value);
      out += p.value;
    }
    const double t2 = now();
    r.enc_s = std::min(r.enc_s, t1 - t0);
    r.dec_s = std::min(r.dec_s, t2 - t1);
    r.sent = at;
  }
  if (!same(back, corpus)) {
    std::fprintf(stderr, "tandemo: round trip differs\n");
    std::exit(1);
  }
  return r;
}

Result run_zlib(const std::vector<uint8_t>& corpus, int level, const char* name, int passes) {
  Result r{name};
  z_stream d{};
  z_stream in{};
  if (deflateInit2(&d, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
      inflateInit2(&in, -15) != Z_OK) {
    std::fprintf(stderr, "zlib init failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> store(corpus.size() + 4096);
  std::vector<Packet> packets;
  std::vector<uint8_t> back(corpus.size());
  std::vector<uint8_t> tmp(deflateBound(&d, BLOCK));
  for (int pass = 0; pass < passes; ++pass) {
    packets.clear();
    size_t at = 0;
    const double t0 = now();
    for (size_t off = 0; off < corpus.size(); off += BLOCK) {
      const size_t n = std::min(BLOCK, corpus.size() - off);
      deflateReset(&d);
      d.next_in = const_cast<Bytef*>(corpus.data() + off);
      d.avail_in = static_cast<uInt>(n);
      d.next_out = tmp.data();
      d.avail_out = static_cast<uInt>(tmp.size());
      deflate(&d, Z_FINISH);
      const size_t len = tmp.size() - d.avail_out;
      if (len < n) {
        std::memcpy(store.data() + at, tmp.data(), len);
        packets.push_back({static_cast<uint32_t>(n), static_cast<uint32_t>(len), at});
        at += len;
      } else {
        std::memcpy(store.data() + at, corpus.data() + off, n);
        packets.push_back({static_cast<uint32_t>(n), static_cast<uint32_t>(n), at});
        at += n;
      }
    }
    const double t1 = now();
    size_t out = 0;
    for (const Packet& p : packets) {
      if (p.len < p.value) {
        inflateReset(&in);
        in.next_in = store.data() + p.at;
        in.avail_in = p.len;
        in.next_out = back.data() + out;
        in.avail_out = p.value;
        if (inflate(&in, Z_FINISH) != Z_STREAM_END) {
          std::fprintf(stderr, "%s: inflate failed\n", name);
          std::exit(1);
        }
      } else {
        std::memcpy(back.data() + out, store.data() + p.at, p.value);
      }
      out += p.value;
    }
    const double t2 = now();
    r.enc_s = std::min(r.enc_s, t1 - t0);
    r.dec_s = std::min(r.dec_s, t2 - t1);
    r.sent = at;
  }
  deflateEnd(&d);
  inflateEnd(&in);
  if (!same(back, corpus)) {
    std::fprintf(stderr, "%s: round trip differs\n", name);
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<uint8_t> corpus = datagen_mixed(mb * 1024 * 1024, 1);
  const double size = static_cast<double>(corpus.size());
  const size_t blocks = (corpus.size() + BLOCK - 1) / BLOCK;

  std::vector<Result> results;
  results.push_back(run_tandemo(corpus, passes));
  results.push_back(run_zlib(corpus, 1, "zlib -1 raw", passes));
  results.push_back(run_zlib(corpus, 6, "zlib -6 raw", passes));
  results.push_back(run_zlib(corpus, 9, "zlib -9 raw", passes));
  const Result& z6 = results[2];

  std::printf("corpus: %zu bytes mixed data in %zu blocks of %zu bytes, best of %d passes\n", corpus.size(),
              blocks, BLOCK, passes);
  std::printf("%-12s %8s %10s %10s %9s %9s %9s %9s\n", "codec", "sent", "enc MB/s", "dec MB/s", "enc us/b",
              "dec us/b", "enc/z6", "dec/z6");
  for (const Result& r : results) {
    const double enc = size / r.enc_s / 1e6;
    const double dec = size / r.dec_s / 1e6;
    std::printf("%-12s %7.1f%% %10.1f %10.1f %9.2f %9.2f %9.2f %9.2f\n", r.name,
                100.0 * static_cast<double>(r.sent) / size, enc, dec,
                1e6 * r.enc_s / static_cast<double>(blocks), 1e6 * r.dec_s / static_cast<double>(blocks),
                z6.enc_s / r.enc_s, z6.dec_s / r.dec_s);
  }
  return 0;
}
