// SPDX-License-Identifier: GPL-2.0-or-later
// platform/fs_detail.cpp - wildcard match, DOSATTRIB text, mountinfo lookup.
// See platform/fs_detail.h.
#include "platform/fs_detail.h"

#include <cstdio>

#include <sstream>

#include "platform/codepage.h"

namespace plat::detail {
namespace {

// Turns names, paths and attribute values into plain results without touching a disk. Name
// matching goes through one byte-wise case fold, so wildcard search and equality agree on what
// counts as the same letter. The attribute encoder and decoder mirror each other's text form, and
// the staging-name maker and its recogniser must likewise change together. No state is kept
// between calls; bad input shows up as false or an empty string.
char lowerascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A name's byte with its case folded over the code page's letters
// (platform/codepage.h; ASCII letters only without a code page).
unsigned char fold(char c) { return upperbyte(static_cast<unsigned char>(c)); }

// '*' and '?' over the whole of name; the classic single-backtrack match.
bool globmatch(const std::string& p, const std::string& n) {
  size_t pi = 0, ni = 0;
  size_t star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even where
    // the name holds a '*' too.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (pi < p.size() && (p[pi] == '?' || fold(p[pi]) == fold(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string::npos) {
      // Lets the last '*' swallow one more byte and retries from there. With "a*bc" on "abbc", 'c'
      // fails against the second 'b', so mark moves from 1 to 2 and "bc" then matches. Earlier
      // stars never need revisiting.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Parses a decimal number at s[pos...]; advances pos. False when no digit.
bool readdecimal(const std::string& s, size_t& pos, uint64_t& v) {
  size_t start = pos;
  v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
    ++pos;
  }
  // Judged by progress, since a v of 0 is also a valid number.
  return pos > start;
}

}  // namespace

std::string upperascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool sameignorecase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool wildmatch(const std::string& pattern, const std::string& name) {
  if (globmatch(pattern, name)) return true;
  // A name with a period gets no second try, so "*." rejects "a.b", while "foo.*" accepts "foo"
  // once its ".*" is dropped.
  const bool nodot = name.find('.') == std::string::npos;
  if (nodot && pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return globmatch(pattern.substr(0, pattern.size() - 2), name);
  }
  if (nodot && !pattern.empty() && pattern.back() == '.') {
    return globmatch(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

std::string encodedosattrib(const DosAttrib& a) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  uint32_t bits = a.bits;
  // Runs at least once, so zero bits still give "0x0".
  do {
    hex.insert(hex.begin(), digits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  std::string v = "0x" + hex;
  if (a.hasstamp) {
    v += ':' + std::to_string(a.sec) + '.';
    std::string ns = std::to_string(a.nsec);
    // Pads to nine digits: sec 5, nsec 42 and size 7 give ":5.000000042:7".
    v += std::string(ns.size() < 9 ? 9 - ns.size() : 0, '0') + ns;
    v += ':' + std::to_string(a.size);
  }
  // This NUL counts in the string's size, so a caller storing size() bytes stores it too.
  v += '\0';
  return v;
}

bool decodedosattrib(const std::string& value, DosAttrib& out) {
  out = DosAttrib{};
  // Only the text up to the first NUL is ours to read.
  const std::string text = value.substr(0, value.find('\0'));
  size_t pos = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) pos = 2;
  size_t start = pos;
  uint64_t bits = 0;
  while (pos < text.size()) {
    char c = lowerascii(text[pos]);
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    bits = (bits << 4) | d;
    // Checked after each digit, so the 64-bit sum can't wrap however many digits follow.
    if (bits > 0xFFFFFFFFull) return false;
    ++pos;
  }
  // Rejects an empty value and a bare "0x".
  if (pos == start) return false;
  out.bits = static_cast<uint32_t>(bits);
  // Our stamp: ":" seconds "." nine digits ":" size. Anything else: no stamp.
  if (pos < text.size() && text[pos] == ':') {
    size_t p = pos + 1;
    bool neg = p < text.size() && text[p] == '-';
    if (neg) ++p;
    uint64_t sec = 0, nsec = 0, size = 0;
    // Each ++p runs only once its separator has been seen. The parts stay in locals until the
    // whole stamp has passed, so a malformed one leaves hasstamp false and the bits still count.
    // The limit on sec keeps the cast and negation within int64_t.
    if (readdecimal(text, p, sec) && p < text.size() && text[p] == '.' && readdecimal(text, ++p, nsec) &&
        p < text.size() && text[p] == ':' && readdecimal(text, ++p, size) && p == text.size() &&
        nsec < 1000000000ull && sec < (1ull << 62)) {
      out.hasstamp = true;
      out.sec = neg ? -static_cast<int64_t>(sec) : static_cast<int64_t>(sec);
      out.nsec = static_cast<int64_t>(nsec);
      out.size = size;
    }
  }
  return true;
}

std::string fstypefrommountinfo(const std::string& mountinfo, unsigned major, unsigned minor) {
  const std::string dev = std::to_string(major) + ":" + std::to_string(minor);
  std::istringstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, mm;
    // Compares the whole field, so 8:1 doesn't match 8:10.
    if (!(fields >> id >> parent >> mm) || mm != dev) continue;
    std::string word;
    // The number of optional fields varies, so the type is found by the "-" before it, not by
    // position.
    while (fields >> word) {
      if (word == "-") {
        std::string type;
        if (fields >> type) return type;
        break;
      }
    }
  }
  return "";
}

std::string fstypefrommagic(long magic) {
  // Where long has 32 bits, a magic such as 0x9123683E arrives negative; the mask makes it match
  // its case on either width.
  switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
    case 0xEF53: return "ext4";
    case 0x4d44: return "msdos";  // vfat shares it; mountinfo tells them apart
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794c7630: return "overlay";
    case 0x6969: return "nfs";
    case 0x5346544e: return "ntfs";
    case 0x2011BAB0: return "exfat";
    case 0xFF534D42: return "cifs";
    case 0x9660: return "iso9660";
    case 0x65735546: return "fuse";
    case 0xF2F52010: return "f2fs";
    case 0x2FC12FC1: return "zfs";
    default: return "";
  }
}

std::vector<std::string> splitlinux(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (c == "..") {
      // At the root ".." is simply dropped: "/../a/./b/../c" gives "a", "c". Symbolic links aren't
      // consulted.
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.push_back(std::move(c));
    }
    i = j + 1;
  }
  return out;
}

std::string stagingname(const std::string& name, StageNames kind) {
  // FNV-1a over the name's bytes as they are: case twins hash apart.
  uint64_t h = 14695981039346656037ull;
  for (const char c : name) {
    // Without the unsigned cast, bytes from 0x80 up could sign-extend and disturb the hash's upper
    // bits.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char out[32];
  if (kind == StageNames::shortnames)
    std::snprintf(out, sizeof out, "TD%06llX.$$$", static_cast<unsigned long long>(h & 0xFFFFFF));
  else
    std::snprintf(out, sizeof out, "%s%016llx", kind == StageNames::fat ? ".tandemo~" : ".tandemo|",
                  static_cast<unsigned long long>(h));
  return out;
}

bool isstagingname(const std::string& name) {
  auto digits = [&](size_t from, size_t n, const char* set) {
    // When the rest of the name is all digits the search returns npos, the largest size_t, so the
    // test still holds.
    return name.size() >= from + n && name.find_first_not_of(set, from) >= from + n;
  };
  if (name.size() == 25 && (name.compare(0, 9, ".tandemo|") == 0 || name.compare(0, 9, ".tandemo~") == 0))
    return digits(9, 16, "0123456789abcdef");
  // Only the form is checked, not the hash. The length test comes first, keeping compare's offset
  // 8 within the name.
  return name.size() == 12 && name.compare(0, 2, "TD") == 0 && name.compare(8, 4, ".$$$") == 0 &&
         digits(2, 6, "0123456789ABCDEF");
}

}  // namespace plat::detail
