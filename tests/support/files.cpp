// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/files.cpp - whole files read and written.
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>

namespace testsupport {

// Reads in blocks of 64 KiB. The last, short block makes read() fail, yet gcount() still tells its
// size, so it is appended too; a file that does not open gives 0 and an empty string.
std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) s.append(buf, static_cast<size_t>(in.gcount()));
  return s;
}

std::vector<uint8_t> readbytes(const std::string& path) {
  const std::string s = readfile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool writefile(const std::string& path, const std::string& text, Dirs dirs) {
  if (dirs == Dirs::make) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // The error code is dropped because a directory that is still missing makes the open below
    // fail.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write error that shows only then still reaches fail().
  out.close();
  return !out.fail();
}

bool writebytes(const std::string& path, const std::vector<uint8_t>& bytes, Dirs dirs) {
  return writefile(path, std::string(bytes.begin(), bytes.end()), dirs);
}

}  // namespace testsupport
