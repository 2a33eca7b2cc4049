// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/tempdir.cpp - the temporary directory of a test.
#include "tests/support/tempdir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

bool keeptmp() {
  // Unset, empty and "0" are the only values that mean no, so "no" or "00" keeps the directories
  // too.
  const char* v = std::getenv("TANDEMO_KEEP_TMP");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen letters over the X's in place, so it gets a writable copy ending in
  // a NUL; tmpl keeps the pattern for the error message.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory " + tmpl + ": " + std::strerror(errno));
  path_ = buf.data();
}

TempDir::~TempDir() { remove(); }

std::string TempDir::mkdirs(const std::string& rel) const {
  std::error_code ec;
  fs::create_directories(path(rel), ec);
  return path(rel);
}

bool TempDir::remove() {
  if (removed_ || path_.empty()) return true;
  // Set before the work, so the destructor's call after an explicit remove() does nothing.
  removed_ = true;
  if (keeptmp()) {
    std::fprintf(stderr, "kept %s (TANDEMO_KEEP_TMP)\n", path_.c_str());
    return true;
  }
  // Write permission back where a test took it away, so that everything can go.
  std::error_code ec;
  ::chmod(path_.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The walk enters a directory only at the next increment, after this chmod has opened it.
    // Links are left out because chmod follows them and would change a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
  return !ec && !fs::exists(fs::symlink_status(path_));
}

}  // namespace testsupport
