// SPDX-License-Identifier: GPL-2.0-or-later
// commands/dirent.cpp - building and parsing directory-entry records.
#include "commands/dirent.h"

#include <cstring>

#include "platform/lebytes.h"

AttrText fileattrtext(uint32_t attr) {
  AttrText t{'-', '-', '-', '-', '-', '\0'};
  if (attr & plat::FILE_ARCHIVED) t[1] = 'A';
  if (attr & plat::FILE_READONLY) t[2] = 'R';
  if (attr & plat::FILE_SYSTEM) t[3] = 'S';
  if (attr & plat::FILE_HIDDEN) t[4] = 'H';
  return t;
}

AttrText dirattrtext() { return AttrText{'D', 'i', 'r', '\0', '-', '\0'}; }

AttrText driveattrtext() { return AttrText{'D', 'r', 'i', 'v', 'e', '\0'}; }

int loadfdata(uint8_t* body, const plat::FileFindBuf3& f) {
  const size_t n = f.achName.size();
  // Checked before the first write, so a refused name leaves body untouched.
  if (n > static_cast<size_t>(DIRENT_MAXNAME)) return -1;
  // Offsets below are relative to the body (record offset 6).
  put16(body + 0, f.fdateLastWrite.day);
  put16(body + 2, f.fdateLastWrite.month);
  put16(body + 4, f.fdateLastWrite.year);
  put16(body + 6, f.ftimeLastWrite.twosecs);
  put16(body + 8, f.ftimeLastWrite.minutes);
  put16(body + 10, f.ftimeLastWrite.hours);
  put32(body + 12, f.cbFile);
  put16(body + 16, f.attrFile & 0xFFFF);
  std::memcpy(body + 18, f.achName.data(), n);
  body[18 + n] = 0;  // the name's NUL
  body[19 + n] = 0;  // filler
  body[20 + n] = 0;
  // 18 bytes of fixed fields, the name, its NUL and two fillers: a 5-character name gives 26, and
  // 32 once packdirentry adds the attribute text.
  return static_cast<int>(21 + n);
}

int packdirentry(const plat::FileFindBuf3& f, const AttrText& text, uint8_t* out) {
  // Tested here as well as in loadfdata: out stays unwritten on refusal, and loadfdata's -1 can't
  // be added to the offset below and pass for a length of 5.
  if (f.achName.size() > static_cast<size_t>(DIRENT_MAXNAME)) return -1;
  std::memcpy(out, text.data(), text.size());
  const int body = loadfdata(out + DIRENT_BODYOFF, f);
  return DIRENT_BODYOFF + body;
}

bool parsedirbody(const uint8_t* body, int n, plat::FileFindBuf3& f) {
  f = plat::FileFindBuf3{};
  // Exactly 18 bytes pass and give an empty name; on false, f has already been reset.
  if (n < 18) return false;
  const uint16_t day = get16(body + 0), month = get16(body + 2), year = get16(body + 4);
  const uint16_t twosecs = get16(body + 6), minutes = get16(body + 8), hours = get16(body + 10);
  // Put the words together as the file system keeps them: each field cut to
  // its bit width (day 5, month 4, year 7; two-seconds 5, minutes 6, hours 5).
  const auto d = static_cast<uint16_t>((day & 0x1F) + (month & 0x0F) * 32 + (year & 0x7F) * 512);
  // The masks keep an oversized field from spilling into its neighbour: minutes 64 becomes 0 and
  // adds no hour. For 10 hours, 30 minutes, twosecs 15: 15 + 960 + 20480 = 21455.
  const auto t = static_cast<uint16_t>((twosecs & 0x1F) + (minutes & 0x3F) * 32 + (hours & 0x1F) * 2048);
  f.fdateLastWrite = plat::FDATE::unpack(d);
  f.ftimeLastWrite = plat::FTIME::unpack(t);
  f.cbFile = get32(body + 12);
  f.attrFile = get16(body + 16);
  const char* name = reinterpret_cast<const char*>(body + 18);
  const size_t room = static_cast<size_t>(n - 18);
  // The search is bounded by room, as a received name may lack its NUL; bytes after the first NUL,
  // the fillers included, are dropped.
  const void* nul = std::memchr(name, 0, room);
  const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : room;
  f.achName.assign(name, len);
  return true;
}
