// SPDX-License-Identifier: GPL-2.0-or-later
// The attribute record a peer sends: a damaged or hostile one sets nothing
// on the file; a sound one sets exactly its attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/xattrs.h"
#include "engine/session.h"
#include "platform/fs.h"
#include "platform/xattr.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one attribute as a name length byte, the name, a four-byte value length with the low
// byte first, and the value: entry("comment", "hello") takes 1 + 7 + 4 + 5 = 17 bytes. The single
// length byte limits names to 255 bytes.
Bytes entry(const std::string& name, const std::string& value) {
  Bytes b = {static_cast<uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  const auto n = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Entries follow the two header bytes back to back with no count, so only the record's size tells
// where they end.
Bytes record(std::vector<Bytes> entries, uint8_t version = 1, uint8_t bits = 0) {
  Bytes r = {version, bits};
  for (const auto& e : entries) r.insert(r.end(), e.begin(), e.end());
  return r;
}

class AttrRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    testsupport::writefile(dir_ + "/f", "x");
    ASSERT_EQ(plat::toos2(dir_ + "/f", file_), 0);
  }
  void TearDown() override { resetall(); }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    plat::listuserattrs(dir_ + "/f", n);
    return n;
  }
  testsupport::TempDir tmp_{"tdattrs"};
  std::string dir_ = tmp_.path(), file_;
};

}  // namespace

TEST_F(AttrRecord, DamagedOrHostileRecordsSetNothing) {
  Bytes cut = record({entry("comment", "hello")});
  // The length field still says 5, but only 4 value bytes remain.
  cut.pop_back();
  Bytes longvalue = record({entry("comment", "hello")});
  // Skips the two header bytes, the name length and the 7 letters of "comment" to reach the low
  // byte of the value length, turning 5 into 255.
  longvalue[2 + 1 + 7] = 0xFF;  // the value's length runs past the record
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"version 0", record({entry("a", "b")}, 0)},
      {"version 2", record({entry("a", "b")}, 2)},
      {"a value cut short", cut},
      {"a length past the end", longvalue},
      {"a name of no bytes", record({entry("", "b")})},
      {"a name with a slash", record({entry("a/b", "c")})},
      {"a name with a NUL", record({entry(std::string("a\0b", 3), "c")})},
      {"the DOS attributes as an entry", record({entry("DOSATTRIB", "0x2")})},
      {"a sound entry, then a damaged one", record({entry("good", "v"), Bytes{9, 'x'}})},
  };
  for (const auto& [name, r] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(applyattrrecord(file_, r.data(), r.size()));
    // All cases share one file, so an attribute set by one would also fail those after it. In the
    // last case this shows that the sound first entry is not applied either.
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(AttrRecord, ASoundRecordSetsItsAttributesAndBits) {
  const Bytes r = record({entry("comment", "hello"), entry("empty", "")}, 1, plat::FILE_SYSTEM);
  ASSERT_TRUE(applyattrrecord(file_, r.data(), r.size()));
  std::string v;
  // The record carries bare names; on the file they have the "user." prefix.
  EXPECT_EQ(plat::getattr(dir_ + "/f", "user.comment", v), 0);
  EXPECT_EQ(v, "hello");
  EXPECT_EQ(plat::getattr(dir_ + "/f", "user.empty", v), 0);
  // v held "hello" before this call, so the empty value really was read.
  EXPECT_EQ(v, "");
  plat::FileStatus3 fs;
  ASSERT_EQ(plat::querypathinfo(file_, fs), plat::NO_ERROR);
  // The archived bit is set although the record's bits hold only FILE_SYSTEM, and the comparison
  // below shows that it is not sent back.
  EXPECT_EQ(fs.attrFile & (plat::FILE_HIDDEN | plat::FILE_SYSTEM | plat::FILE_ARCHIVED),
            plat::FILE_SYSTEM | plat::FILE_ARCHIVED);
  // And the record read back from the file is the one applied.
  Bytes back;
  ASSERT_TRUE(attrrecord(file_, back));
  // Equality covers the order of the entries too.
  EXPECT_EQ(back, r);
}

// The mark of a partial copy belongs to the side that holds the partial: a
// record that carries it (from a peer that should not send it, or a hostile
// one) sets the other attributes and never the mark, whichever side receives.
TEST_F(AttrRecord, TheMarkOfAPartialCopyInARecordIsDropped) {
  const Bytes r = record({entry("tandemo.partial", "300000 978307200 0"), entry("comment", "kept")});
  ASSERT_TRUE(applyattrrecord(file_, r.data(), r.size()));
  EXPECT_EQ(names(), (std::vector<std::string>{"user.comment"}));
}
