// SPDX-License-Identifier: GPL-2.0-or-later
// The directory-entry record: layout, attribute texts, parsing hostile bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/dirent.h"

namespace {

// The stamp holds the highest valid values, 2107-12-31 23:59:58 (years count from 1980, seconds in
// twos). The four size bytes all differ, so a wrong byte order shows.
plat::FileFindBuf3 entry(const std::string& name) {
  plat::FileFindBuf3 f;
  f.fdateLastWrite = {31, 12, 127};
  f.ftimeLastWrite = {29, 59, 23};
  f.cbFile = 0x01020304;
  f.attrFile = plat::FILE_ARCHIVED | plat::FILE_READONLY;
  f.achName = name;
  return f;
}

// Takes all six bytes by count, because a text such as "Dir" has a NUL in the middle where a C
// string would end.
std::string text(const AttrText& t) { return std::string(t.data(), 6); }

}  // namespace

TEST(CmdDirEntry, LayoutIsLittleEndianFieldByField) {
  uint8_t rec[DIRENT_MAX];
  const int n = packdirentry(entry("ab"), fileattrtext(plat::FILE_ARCHIVED | plat::FILE_READONLY), rec);
  // Besides the name, a record takes 27 bytes: 6 of attribute text, 12 of date and time, 4 of
  // size, 2 of attribute word, 1 NUL and 2 of filler.
  ASSERT_EQ(n, 2 + 27);
  const std::vector<uint8_t> want = {'-',  'A',  'R',  '-',  '-', 0,  // attribute text
                                     31,   0,    12,   0,    127, 0,  // day, month, year
                                     29,   0,    59,   0,    23,  0,  // two-seconds, minutes, hours
                                     0x04, 0x03, 0x02, 0x01,          // size
                                     0x21, 0x00,                      // attribute word
                                     'a',  'b',  0,                   // name and NUL
                                     0,    0};                        // filler
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + n), want);
}

TEST(CmdDirEntry, AttributeTexts) {
  struct Case {
    uint32_t attr;
    const char* want;
  } cases[] = {
      {0, "-----"},
      {plat::FILE_ARCHIVED, "-A---"},
      {plat::FILE_READONLY | plat::FILE_ARCHIVED, "-AR--"},
      {plat::FILE_ARCHIVED | plat::FILE_READONLY | plat::FILE_SYSTEM | plat::FILE_HIDDEN, "-ARSH"},
      {plat::FILE_HIDDEN, "----H"},
      {plat::FILE_SYSTEM, "---S-"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(fileattrtext(c.attr)), std::string(c.want, 5) + '\0') << c.attr;
  // The explicit length keeps the bytes after the first NUL; without it the expected text would
  // stop at "Dir".
  EXPECT_EQ(text(dirattrtext()), std::string("Dir\0-\0", 6));
  EXPECT_EQ(text(driveattrtext()), std::string("Drive\0", 6));
}

TEST(CmdDirEntry, LongNameFillsTheRecordAndRoundTrips) {
  const std::string name(255, 'n');
  uint8_t rec[DIRENT_MAX];
  const int n = packdirentry(entry(name), dirattrtext(), rec);
  // 255 name bytes + 27 = 282.
  EXPECT_EQ(n, 282);
  plat::FileFindBuf3 f;
  ASSERT_TRUE(parsedirbody(rec + DIRENT_BODYOFF, n - DIRENT_BODYOFF, f));
  EXPECT_EQ(f.achName, name);
  EXPECT_EQ(f.fdateLastWrite, (plat::FDATE{31, 12, 127}));
  EXPECT_EQ(f.ftimeLastWrite, (plat::FTIME{29, 59, 23}));
  EXPECT_EQ(f.cbFile, 0x01020304u);
  // The record was packed with the directory text, yet 0x21 comes back: the attributes are read
  // from the word, not from the text.
  EXPECT_EQ(f.attrFile, 0x21u);
}

TEST(CmdDirEntry, NameThatNoPacketHoldsIsRefused) {
  // The 16 spare bytes hold a known pattern, so a write past DIRENT_MAX would change the first of
  // them.
  uint8_t rec[DIRENT_MAX + 16];
  std::memset(rec, 0xEE, sizeof rec);
  EXPECT_EQ(packdirentry(entry(std::string(DIRENT_MAXNAME, 'x')), dirattrtext(), rec), DIRENT_MAX);
  EXPECT_EQ(rec[DIRENT_MAX], 0xEE);  // nothing written behind the record
  // One byte over the longest name gives -1, not a shortened name.
  EXPECT_EQ(packdirentry(entry(std::string(DIRENT_MAXNAME + 1, 'x')), dirattrtext(), rec), -1);
}

TEST(CmdDirEntry, ParsingCutsFieldsToTheirBitWidths) {
  // 18 fixed bytes, then a one-letter name and its NUL. Size and attribute word stay zero.
  uint8_t body[18 + 2] = {};
  // day 33 (0x21 -> 1), month 17 (-> 1), year 200 (-> 72); two-seconds 40
  // (-> 8), minutes 70 (-> 6), hours 40 (-> 8).
  const uint16_t words[6] = {33, 17, 200, 40, 70, 40};
  // Low byte first, as packdirentry writes them: 200 becomes C8 00.
  for (int i = 0; i < 6; ++i) {
    body[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    body[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  body[18] = 'z';
  plat::FileFindBuf3 f;
  ASSERT_TRUE(parsedirbody(body, sizeof body, f));
  // Day keeps 5 bits, month 4 and year 7, so 200 - 128 = 72. Below, two-seconds and hours keep 5
  // bits and minutes 6, so 70 - 64 = 6.
  EXPECT_EQ(f.fdateLastWrite, (plat::FDATE{1, 1, 72}));
  EXPECT_EQ(f.ftimeLastWrite, (plat::FTIME{8, 6, 8}));
  EXPECT_EQ(f.achName, "z");
}

TEST(CmdDirEntry, HostileBodiesStayInsideTheirBuffer) {
  plat::FileFindBuf3 f;
  uint8_t body[40];
  std::memset(body, 'q', sizeof body);
  // A body shorter than the 18 fixed bytes is refused at every length, including 0.
  for (int n = 0; n < 18; ++n) EXPECT_FALSE(parsedirbody(body, n, f)) << n;
  // No NUL: the name runs to the end of the body and not a byte further.
  ASSERT_TRUE(parsedirbody(body, 25, f));
  // 25 - 18 leaves 7 name bytes. The buffer goes on with more 'q's, so reading too far would give
  // a longer name.
  EXPECT_EQ(f.achName, std::string(7, 'q'));
  // Exactly the fixed part is accepted, with an empty name. f still holds the seven 'q's from the
  // call before, so this also shows that parsing replaces an old name.
  ASSERT_TRUE(parsedirbody(body, 18, f));
  EXPECT_EQ(f.achName, "");
}
