// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {
// Each caller maps this case its own way: listuserattrs reports success with no names, getattr and
// removeattr report ENODATA, and setattr returns the raw errno so a lost write shows.
bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }
}  // namespace

int listuserattrs(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::string buf;
  // The list may grow between the two calls: ask again until it fits.
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t need = listxattr(path.c_str(), nullptr, 0);
    if (need < 0) return unsupported(errno) ? 0 : errno;
    // The extra byte keeps the size above zero: with size 0 listxattr only reports the length, so
    // a list that grew from empty would not give ERANGE.
    buf.assign(static_cast<size_t>(need) + 1, '\0');
    const ssize_t n = listxattr(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == ERANGE) continue;
      return unsupported(errno) ? 0 : errno;
    }
    buf.resize(static_cast<size_t>(n));
    size_t i = 0;
    while (i < buf.size()) {
      const size_t end = buf.find('\0', i);
      // Names are NUL-terminated back to back: for "user.a\0user.b\0" the first pass takes 0 to 6
      // and the next starts at 7.
      const std::string name = buf.substr(i, (end == std::string::npos ? buf.size() : end) - i);
      // Drops other namespaces and a bare "user.".
      if (name.rfind(USERPREFIX, 0) == 0 && name.size() > std::strlen(USERPREFIX)) names.push_back(name);
      if (end == std::string::npos) break;
      i = end + 1;
    }
    return 0;
  }
  return ERANGE;
}

int getattr(const std::string& path, const std::string& name, std::string& value) {
  value.clear();
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t need = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (need < 0) return unsupported(errno) ? ENODATA : errno;
    value.assign(static_cast<size_t>(need), '\0');
    const ssize_t n = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return 0;
    }
    // ERANGE means the value outgrew the buffer since it was measured, so measure again, at most
    // eight times.
    if (errno != ERANGE) return unsupported(errno) ? ENODATA : errno;
  }
  return ERANGE;
}

int setattr(const std::string& path, const std::string& name, const std::string& value) {
  // Flags 0 creates the attribute or replaces an existing one.
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int removeattr(const std::string& path, const std::string& name) {
  if (removexattr(path.c_str(), name.c_str()) == 0) return 0;
  return unsupported(errno) ? ENODATA : errno;
}

}  // namespace plat
