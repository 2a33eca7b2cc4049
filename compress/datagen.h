// SPDX-License-Identifier: GPL-2.0-or-later
// compress/datagen.h - a seeded generator of sample data for the codec's
// tests and benchmark.
//
// Five kinds of data, each reproducible from its seed on every machine:
//   text        words, punctuation and line ends of an English-like prose
//   binary      machine-code-like bytes: opcodes, small operands, zero runs,
//               little-endian addresses that grow
//   random      uniform bytes (incompressible)
//   repeated    runs of one byte and short repeated patterns of all lengths
//   structured  log and table lines: dates, times, names, numbers
// datagen_mixed() joins chunks of every kind, the corpus of the benchmark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class DataKind { text, binary, random, repeated, structured };

inline constexpr std::array<DataKind, 5> ALLKINDS = {DataKind::text, DataKind::binary, DataKind::random,
                                                     DataKind::repeated, DataKind::structured};

inline const char* datakind_name(DataKind k) {
  switch (k) {
    case DataKind::text: return "text";
    case DataKind::binary: return "binary";
    case DataKind::random: return "random";
    case DataKind::repeated: return "repeated";
    case DataKind::structured: return "structured";
  }
  return "?";
}

// splitmix64: small, fast and the same everywhere.
class DataRng {
 public:
  explicit DataRng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t s_;
};

namespace datagen_detail {

inline const char* const WORDS[] = {
    "the",   "of",     "and",       "to",       "a",       "in",      "file",  "is",    "that", "for",
    "it",    "as",     "with",      "cable",    "on",      "copy",    "by",    "this",  "be",   "are",
    "from",  "or",     "remote",    "local",    "at",      "which",   "block", "not",   "have", "one",
    "drive", "packet", "their",     "window",   "each",    "program", "data",  "bytes", "when", "system",
    "port",  "serial", "directory", "transfer", "machine", "every",   "user",  "error", "log",  "compressed"};

inline void append(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

inline void text(std::vector<uint8_t>& out, size_t size, DataRng& rng) {
  constexpr uint32_t NWORDS = sizeof WORDS / sizeof WORDS[0];
  bool capital = true;
  while (out.size() < size) {
    // Zipf-like: low word numbers are far more frequent.
    const uint32_t a = rng.below(NWORDS);
    std::string w = WORDS[rng.below(a + 1)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    append(out, w);
    const uint32_t p = rng.below(100);
    if (p < 8) {
      append(out, ". ");
      capital = true;
    } else if (p < 12) {
      append(out, ", ");
    } else if (p < 14) {
      append(out, ".\n");
      capital = true;
    } else {
      append(out, " ");
    }
  }
}

inline void binary(std::vector<uint8_t>& out, size_t size, DataRng& rng) {
  static const uint8_t OPS[] = {0x8B, 0x89, 0xE8, 0x83, 0xC3, 0x55, 0x5D,
                                0x50, 0x58, 0x74, 0x75, 0xFF, 0x0F, 0x48};
  uint32_t addr = 0x00401000u + rng.below(0x1000);
  while (out.size() < size) {
    const uint32_t p = rng.below(100);
    if (p < 50) {
      out.push_back(OPS[rng.below(sizeof OPS)]);
      out.push_back(static_cast<uint8_t>(0xC0 | rng.below(64)));
    } else if (p < 75) {
      addr += rng.below(64) * 4;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(addr >> (8 * k)));
    } else if (p < 85) {
      out.insert(out.end(), 1 + rng.below(24), uint8_t{0});
    } else {
      out.push_back(static_cast<uint8_t>(rng.below(16)));
    }
  }
}

inline void random(std::vector<uint8_t>& out, size_t size, DataRng& rng) {
  while (out.size() < size) out.push_back(rng.byte());
}

inline void repeated(std::vector<uint8_t>& out, size_t size, DataRng& rng) {
  while (out.size() < size) {
    if (rng.below(2) == 0) {
      out.insert(out.end(), 1 + rng.below(300), rng.byte());
    } else {
      const uint32_t plen = 1 + rng.below(12);
      uint8_t pat[12];
      for (uint32_t k = 0; k < plen; ++k) pat[k] = rng.byte();
      const uint32_t reps = 1 + rng.below(40);
      for (uint32_t r = 0; r < reps; ++r) out.insert(out.end(), pat, pat + plen);
    }
  }
}

inline void structured(std::vector<uint8_t>& out, size_t size, DataRng& rng) {
  static const char* const NAMES[] = {"C:\\OS2\\APPS\\", "D:\\WORK\\", "C:\\TANDEMO\\", "E:\\BACKUP\\DATA\\"};
  static const char* const FILES[] = {"README.TXT", "TANDEMO.CFG", "LETTER.DOC", "BUDGET.WK1", "PHOTO.BMP"};
  static const char* const WHAT[] = {"Copied", "Skipped, not newer", "Deleted", "Failed to open"};
  uint32_t t = rng.below(86400);
  while (out.size() < size) {
    t += rng.below(90);
    char line[160];
    const int n = std::snprintf(line, sizeof line, "19%02u-%02u-%02u %02u:%02u:%02u %s %s%s %u bytes\n",
                                93 + rng.below(3), 1 + rng.below(12), 1 + rng.below(28), (t / 3600) % 24,
                                (t / 60) % 60, t % 60, WHAT[rng.below(4)], NAMES[rng.below(4)],
                                FILES[rng.below(5)], rng.below(2000000));
    out.insert(out.end(), line, line + n);
  }
}

}  // namespace datagen_detail

// size bytes of the given kind.
inline std::vector<uint8_t> datagen(DataKind kind, size_t size, uint64_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size + 400);
  DataRng rng(seed * 0x100000001B3ull + static_cast<uint64_t>(kind));
  switch (kind) {
    case DataKind::text: datagen_detail::text(out, size, rng); break;
    case DataKind::binary: datagen_detail::binary(out, size, rng); break;
    case DataKind::random: datagen_detail::random(out, size, rng); break;
    case DataKind::repeated: datagen_detail::repeated(out, size, rng); break;
    case DataKind::structured: datagen_detail::structured(out, size, rng); break;
  }
  out.resize(size);
  return out;
}

// size bytes made of chunks (1 to 8 KB) of every kind in turn; random data
// takes one turn in five, so the corpus is mostly compressible, as files are.
inline std::vector<uint8_t> datagen_mixed(size_t size, uint64_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  DataRng rng(seed);
  size_t turn = 0;
  while (out.size() < size) {
    const size_t chunk = 1024 + rng.below(7 * 1024);
    const std::vector<uint8_t> part = datagen(ALLKINDS[turn % ALLKINDS.size()], chunk, rng.next());
    out.insert(out.end(), part.begin(), part.end());
    ++turn;
  }
  out.resize(size);
  return out;
}
