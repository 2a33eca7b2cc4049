// SPDX-License-Identifier: GPL-2.0-or-later
// platform/codepage.cpp - the code page's tables, made with iconv.
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <map>

namespace plat {

namespace {

// The module's state: chosen at start-up before any thread starts, only
// read after that, so no lock guards it.
struct CodePage {
  int cp = 0;
  std::array<uint32_t, 256> tochar{};        // byte to Unicode character
  std::map<uint32_t, unsigned char> tobyte;  // and back
  std::array<unsigned char, 256> upper{};
};
// No code page: every byte its own character, ASCII letters folded.
CodePage plain() {
  CodePage p;
  for (int b = 0; b < 256; ++b) {
    p.tochar[static_cast<size_t>(b)] = static_cast<uint32_t>(b);
    p.upper[static_cast<size_t>(b)] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
  }
  return p;
}
CodePage current = plain();

void utf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of the UTF-8 sequence at s[i], i moved behind it; false for
// a byte that begins no valid sequence (i moved by one).
bool nextchar(const std::string& s, size_t& i, uint32_t& c) {
  const auto b = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  size_t n = 0;
  if (lead < 0x80) {
    c = lead;
    ++i;
    return true;
  }
  if ((lead & 0xE0) == 0xC0) n = 1, c = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) n = 2, c = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) n = 3, c = lead & 0x07;
  else {
    ++i;
    return false;
  }
  for (size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are no characters.
  static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += n + 1;
  return true;
}

// The upper case of the characters the two code pages hold: the Latin-1
// letters, ÿ, and the Greek letters of 437.
uint32_t unicodeupper(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  return c;
}

// One byte through iconv into its character; false when it has none.
bool bytechar(iconv_t cd, unsigned char byte, uint32_t& c) {
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  const std::string s(out, static_cast<size_t>(op - out));
  size_t i = 0;
  return !s.empty() && nextchar(s, i, c) && i == s.size();
}

}  // namespace

bool setcodepage(int cp) {
  CodePage next = plain();
  next.cp = cp;
  if (cp != 0) {
    const char* name = cp == 437 ? "IBM437" : cp == 850 ? "IBM850" : nullptr;
    if (name == nullptr) return false;
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
      uint32_t c = 0;
      ok = bytechar(cd, static_cast<unsigned char>(b), c);
      // The printable ASCII characters are themselves in both code pages,
      // which the separators and the protocol's texts rely on.
      if (b >= 0x20 && b < 0x7F) ok = ok && c == static_cast<uint32_t>(b);
      next.tochar[static_cast<size_t>(b)] = c;
      next.tobyte.emplace(c, static_cast<unsigned char>(b));
    }
    iconv_close(cd);
    if (!ok) return false;
    for (int b = 0; b < 256; ++b) {
      const auto up = next.tobyte.find(unicodeupper(next.tochar[static_cast<size_t>(b)]));
      next.upper[static_cast<size_t>(b)] =
          up != next.tobyte.end() ? up->second : static_cast<unsigned char>(b);
    }
  }
  current = std::move(next);
  return true;
}

int codepage() { return current.cp; }

bool fromcable(const std::string& in, std::string& out) {
  if (current.cp == 0) {
    out = in;
    return true;
  }
  std::string s;
  for (char ch : in) utf8(current.tochar[static_cast<unsigned char>(ch)], s);
  out = std::move(s);
  return true;
}

namespace {

// UTF-8 to the code page; each missing character SUBSTCHAR (lossy) or the end (false).
bool convertto(const std::string& in, std::string& out, bool lossy) {
  if (current.cp == 0) {
    out = in;
    return true;
  }
  std::string s;
  for (size_t i = 0; i < in.size();) {
    uint32_t c = 0;
    const bool valid = nextchar(in, i, c);
    const auto b = valid ? current.tobyte.find(c) : current.tobyte.end();
    if (b != current.tobyte.end()) {
      s += static_cast<char>(b->second);
    } else if (lossy) {
      s += SUBSTCHAR;
    } else {
      return false;
    }
  }
  out = std::move(s);
  return true;
}

}  // namespace

bool tocable(const std::string& in, std::string& out) { return convertto(in, out, false); }

std::string tocablelossy(const std::string& in) {
  std::string out;
  convertto(in, out, true);
  return out;
}

unsigned char upperbyte(unsigned char b) { return current.upper[b]; }

std::string notincodepage() { return "name not in code page " + std::to_string(codepage()); }

}  // namespace plat
