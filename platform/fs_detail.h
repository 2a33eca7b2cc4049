// SPDX-License-Identifier: GPL-2.0-or-later
// platform/fs_detail.h - the pure parts of the file-system layer, open to tests.
//
// These helpers touch no disk: the wildcard match of a search pattern, the
// text form of the user.DOSATTRIB value (doc/dosattrib.md), the file-system
// type read from a /proc/self/mountinfo text, and the lexical split of paths.
// platform/fs.cpp builds on them; nothing outside platform/ and its tests
// needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::detail {

// True when name matches the OS/2 search pattern: '*' any run of characters,
// '?' exactly one, letters compared without regard to case (over the code
// page's letters, platform/codepage.h; ASCII without one). A pattern
// ending in ".*" also matches names without a period ("*.*" matches every
// name), and one ending in a lone "." matches names without a period.
bool wildmatch(const std::string& pattern, const std::string& name);

// ASCII upper case; other bytes (UTF-8 sequences) unchanged.
std::string upperascii(std::string s);
// Equal but for case, folded as wildmatch folds it.
bool sameignorecase(const std::string& a, const std::string& b);

// The user.DOSATTRIB value: "0x%x" of the attribute bits, and while the
// archive bit is clear ":" seconds "." nanoseconds ":" size of the file at
// the moment it was cleared; terminated by one NUL as Samba writes it.
struct DosAttrib {
  uint32_t bits = 0;
  bool hasstamp = false;
  int64_t sec = 0;
  int64_t nsec = 0;
  uint64_t size = 0;
};
std::string encodedosattrib(const DosAttrib& a);
// False when the value does not begin with a hexadecimal number ("0x..." or
// plain digits); anything after the number other than our stamp is ignored,
// so Samba's longer binary values read as their leading attribute text.
bool decodedosattrib(const std::string& value, DosAttrib& out);

// The type of the mounted file system with device major:minor in a
// /proc/self/mountinfo text; "" when no line names that device.
std::string fstypefrommountinfo(const std::string& mountinfo, unsigned major, unsigned minor);
// A name for a statfs f_type magic number; "" when unknown.
std::string fstypefrommagic(long magic);

// The name of the temporary file a copy to a file of this name is written
// into (plat::stagingpath), from the hash of the name byte for byte: on most
// file systems ".tandemo|" and 16 lower-case hexadecimal digits; where '|'
// cannot be stored (FAT with long names) ".tandemo~" and the same digits;
// where only 8.3 names can be (msdos) "TD", 6 upper-case digits and ".$$$".
enum class StageNames { plain, fat, shortnames };
std::string stagingname(const std::string& name, StageNames kind);
// True when name is one of those forms.
bool isstagingname(const std::string& name);

// Lexical split of a Linux path into its components ("." dropped, ".." taking
// one off, never above the root).
std::vector<std::string> splitlinux(const std::string& path);

}  // namespace plat::detail
