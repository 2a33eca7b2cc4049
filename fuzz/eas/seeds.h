// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/eas/seeds.h - hold files, sound and damaged, for the reader's unit
// test and as the seed corpus of its fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/eautil/hold.h"

namespace holdseeds {

// Builds named hold files in memory, each with the verdict expected of the reader. Damaged ones
// start as copies of one good two-attribute file, and most are resealed after the edit so that the
// checksum still matches and the changed field itself must cause the refusal.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
  bool accepted;
};

// Stores the checksum of all earlier bytes in the last four, low byte first; b needs at least four
// bytes, or the subtraction wraps.
inline void reseal(std::vector<uint8_t>& b) {
  const uint32_t c = hold::crc32(b.data(), b.size() - 4);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

inline std::vector<Seed> seeds() {
  std::vector<Seed> s;
  const auto two = hold::makehold({{"user.a", "alpha"}, {"user.b", std::string("\0\1\2", 3)}});
  s.push_back({"empty", {}, true});
  s.push_back({"none", hold::makehold({}), true});
  s.push_back({"two", two, true});
  s.push_back({"large", hold::makehold({{"user.large", std::string(3000, 'L')}, {"user.e", ""}}), true});
  s.push_back({"longname", hold::makehold({{"user." + std::string(250, 'n'), "v"}}), true});
  auto b = two;
  b.resize(30);
  s.push_back({"cut", b, false});
  b = two;
  b[8] = 0xFF;
  b[9] = 0xFF;
  b[10] = 0xFF;
  b[11] = 0xFF;
  reseal(b);
  s.push_back({"hugecount", b, false});
  b = two;
  b[13] = 0xFF;
  b[14] = 0xFF;
  b[15] = 0xFF;
  b[16] = 0x7F;
  reseal(b);
  s.push_back({"hugevalue", b, false});
  b = two;
  b[17] = 't';
  reseal(b);
  s.push_back({"outsideuser", b, false});
  b = two;
  // The second name starts at 33, so this turns user.b into user.a.
  b[38] = 'a';
  reseal(b);
  s.push_back({"duplicate", b, false});
  b = two;
  b[4] = 9;
  reseal(b);
  s.push_back({"version9", b, false});
  b = two;
  // Left unsealed on purpose: 'p' in alpha becomes '0' under the old checksum.
  b[25] ^= 0x40;
  s.push_back({"badcrc", b, false});
  return s;
}

}  // namespace holdseeds
