// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/files.h - a whole file read or written in one call.
//
//   readfile(path)    its bytes as a string ("" when it cannot be read)
//   readbytes(path)   the same as bytes
//   writefile(path, text[, Dirs::make])   writes the file anew (the
//                     directories above it made first when asked); false on failure
//   writebytes(path, bytes[, Dirs::make])
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Whether a write makes the directories above the file that are not there.
enum class Dirs { existing, make };

std::string readfile(const std::string& path);
std::vector<uint8_t> readbytes(const std::string& path);
bool writefile(const std::string& path, const std::string& text, Dirs dirs = Dirs::existing);
bool writebytes(const std::string& path, const std::vector<uint8_t>& bytes, Dirs dirs = Dirs::existing);

}  // namespace testsupport
