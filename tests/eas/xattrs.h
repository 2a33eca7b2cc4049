// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the extended-attribute tests: attributes set directly, read
// back through getfattr (a program we did not write), and EAUTIL run as the
// separate program it is.
#pragma once

#include <sys/xattr.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace eatest {

inline bool setx(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

using testsupport::readfile;
using testsupport::writefile;

inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The file's user.* attributes as getfattr reports them, name -> hex value.
inline std::map<std::string, std::string> getfattrs(const std::string& path) {
  testsupport::ChildOptions o;
  o.searchpath = true;
  o.err = testsupport::Stream::null();
  testsupport::Child getfattr({"getfattr", "--absolute-names", "-d", "-m", "^user\\.", "-e", "hex", path}, o);
  getfattr.wait(60000);
  const std::string out = getfattr.out();
  std::map<std::string, std::string> m;
  size_t i = 0;
  while (i < out.size()) {
    size_t e = out.find('\n', i);
    if (e == std::string::npos) e = out.size();
    const std::string line = out.substr(i, e - i);
    i = e + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) m[line] = "";
    else m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

inline std::string hexof(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s = "0x";
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Several attributes: text, binary with NUL bytes, an empty value and one
// of 3,000 bytes; about 3.3 KB, below what ext4 keeps for one file.
inline std::map<std::string, std::string> sampleattrs(uint32_t seed) {
  std::string bin;
  for (int i = 0; i < 64; ++i) bin += static_cast<char>((i * 37 + seed) & 0xFF);
  bin[3] = '\0';
  std::string big;
  uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>(x >> 24);
  }
  return {{"user.mime_type", "text/plain; seed " + std::to_string(seed)},
          {"user.binary", bin},
          {"user.empty", ""},
          {"user.large", big}};
}

inline void setall(const std::string& path, const std::map<std::string, std::string>& attrs) {
  for (const auto& [n, v] : attrs) setx(path, n, v);
}

// getfattr's view of attrs.
inline std::map<std::string, std::string> ashex(const std::map<std::string, std::string>& attrs) {
  std::map<std::string, std::string> m;
  for (const auto& [n, v] : attrs) m[n] = hexof(v);
  return m;
}

// PATH as the process began, with dir in front: where EAUTIL is found by
// a test program that does not live beside it.
inline void findeautil(const std::string& dir) {
  static const std::string original = [] {
    const char* p = std::getenv("PATH");
    return std::string(p ? p : "/usr/bin:/bin");
  }();
  setenv("PATH", (dir + ":" + original).c_str(), 1);
}

// Remote joins after its answer to the end of the hold file: its copy gets
// the attributes a moment after Local's step has returned. Waits up to 5 s
// for want and gives what the file has then.
inline std::map<std::string, std::string> waitattrs(const std::string& path,
                                                    const std::map<std::string, std::string>& want) {
  auto got = getfattrs(path);
  for (int i = 0; i < 100 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = getfattrs(path);
  }
  return got;
}

}  // namespace eatest
