// SPDX-License-Identifier: GPL-2.0-or-later
// tools/eautil/hold.h - the hold file: a file's extended attributes as one
// block of bytes (doc/hold-file.md).
//
// Principles of operation
//   makehold lays a list of attributes out as a hold file; readhold takes a
//   hold file from any source apart again. readhold is the boundary: it
//   never reads outside the bytes it is given, allocates no more than the
//   bytes given justify, and either accepts the whole file or refuses it
//   with a message saying what is wrong, giving no attributes at all.
//   An empty file is a valid hold file without attributes.
//
// Interface summary
//   makehold(attrs)             the hold file's bytes
//   readhold(data, n, attrs, why)   true and the attributes, or false and why
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hold {

struct Attr {
  std::string name;   // whole, "user." and at least one more character
  std::string value;  // any bytes
};

inline constexpr uint8_t VERSION = 1;
inline constexpr size_t MAXNAME = 255;        // bytes of a name, as Linux allows
inline constexpr size_t MAXVALUE = 65536;     // bytes of one value, as Linux allows
inline constexpr size_t MAXATTRS = 65536;     // attributes in one hold file
inline constexpr size_t MAXHOLD = 16u << 20;  // bytes of one hold file

// True when name is one a hold file may carry: "user." followed by 1 to 250
// bytes, none of them NUL.
bool validname(const std::string& name);

// The hold file of attrs (names valid, distinct; values at most MAXVALUE).
std::vector<uint8_t> makehold(const std::vector<Attr>& attrs);

bool readhold(const uint8_t* data, size_t n, std::vector<Attr>& attrs, std::string& why);

uint32_t crc32(const uint8_t* data, size_t n);

}  // namespace hold
