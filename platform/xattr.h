// SPDX-License-Identifier: GPL-2.0-or-later
// platform/xattr.h - a file's extended attributes in the user namespace.
//
// Linux paths; each call follows symbolic links. Names are whole
// ("user.comment"). A file system without extended attributes reads as a
// file that has none.
//
// Interface summary
//   listuserattrs(path, names)      names in user.*; 0 or an errno value
//   getattr(path, name, value)      0, ENODATA when absent, or an errno value
//   setattr(path, name, value)      0 or an errno value (ENOSPC, E2BIG, ...)
//   removeattr(path, name)          0, ENODATA when absent, or an errno value
#pragma once

#include <string>
#include <vector>

namespace plat {

inline constexpr const char* USERPREFIX = "user.";
// The mark of a partial copy (commands/resume.h): the holding side's own,
// never a file's attribute to copy, so no split, join or record carries it.
inline constexpr const char* PARTIALMARK = "user.tandemo.partial";

int listuserattrs(const std::string& path, std::vector<std::string>& names);
int getattr(const std::string& path, const std::string& name, std::string& value);
int setattr(const std::string& path, const std::string& name, const std::string& value);
int removeattr(const std::string& path, const std::string& name);

}  // namespace plat
