// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/random.h - seeded test data from compress's generator
// (compress/datagen.h): the same bytes for the same seed on every machine.
//
//   randombytes(n, seed)   uniform bytes, which do not compress
//   textbytes(n, seed)     English-like text with line ends, which does
//   randomtext(n, seed)    randombytes as a string
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/datagen.h"

namespace testsupport {

inline std::vector<uint8_t> randombytes(size_t n, uint64_t seed) {
  return datagen(DataKind::random, n, seed);
}

inline std::vector<uint8_t> textbytes(size_t n, uint64_t seed) { return datagen(DataKind::text, n, seed); }

inline std::string randomtext(size_t n, uint64_t seed) {
  const std::vector<uint8_t> b = randombytes(n, seed);
  return std::string(b.begin(), b.end());
}

}  // namespace testsupport
