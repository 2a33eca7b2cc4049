// SPDX-License-Identifier: GPL-2.0-or-later
// EAUTIL as a program: the split and the join, their options, and hold
// files that are damaged or made to harm, which must change nothing.
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "tests/eas/xattrs.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"
#include "tools/eautil/hold.h"

using namespace eatest;

namespace {

class Eautil : public ::testing::Test {
 protected:
  std::string p(const std::string& name) const { return dir_ + "/" + name; }
  // Runs EAUTIL with the words; its exit code (-1 when it did not end by
  // itself), its messages in err_.
  int run(const std::vector<std::string>& words) {
    std::vector<std::string> args = {EAUTIL_EXE};
    args.insert(args.end(), words.begin(), words.end());
    testsupport::ChildOptions o;
    o.out = testsupport::Stream::inherit();
    testsupport::Child eautil(args, o);
    const int r = eautil.wait(60000);
    err_ = eautil.err();
    return r >= 0 ? r : -1;
  }
  testsupport::TempDir tmp_{"tdeautil"};
  std::string dir_ = tmp_.path();
  std::string err_;
};

std::vector<uint8_t> holdof(const std::vector<hold::Attr>& attrs) { return hold::makehold(attrs); }

using testsupport::writebytes;

// Sets the CRC again after a change, so that the structure is what is judged.
void reseal(std::vector<uint8_t>& b) {
  const uint32_t c = hold::crc32(b.data(), b.size() - 4);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

}  // namespace

TEST_F(Eautil, SplitAndJoinCarryEveryAttributeAsGetfattrSeesIt) {
  const auto attrs = sampleattrs(1);
  writefile(p("src"), "data");
  writefile(p("dst"), "data");
  setall(p("src"), attrs);
  ASSERT_EQ(getfattrs(p("src")), ashex(attrs));
  ASSERT_EQ(run({p("src"), p("hold"), "/s", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("src")), ashex(attrs));  // /p: left in place
  ASSERT_TRUE(exists(p("hold")));
  ASSERT_EQ(run({p("dst"), p("hold"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("dst")), ashex(attrs));
  EXPECT_TRUE(exists(p("hold")));  // /p: kept
  EXPECT_EQ(readfile(p("dst")), "data");
}

TEST_F(Eautil, WithoutKeepTheSplitMovesAndTheJoinConsumes) {
  const auto attrs = sampleattrs(2);
  writefile(p("src"), "x");
  writefile(p("dst"), "y");
  setall(p("src"), attrs);
  setx(p("src"), "user.DOSATTRIB", std::string("0x22\0", 5));
  ASSERT_EQ(run({p("src"), p("hold"), "/s"}), 0) << err_;
  // The attributes left the file, but its own bits stay.
  EXPECT_EQ(getfattrs(p("src")),
            (std::map<std::string, std::string>{{"user.DOSATTRIB", hexof(std::string("0x22\0", 5))}}));
  ASSERT_EQ(run({p("dst"), p("hold"), "/j"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("dst")), ashex(attrs));
  EXPECT_FALSE(exists(p("hold")));
}

TEST_F(Eautil, AFileWithoutAttributesGivesNoHoldFile) {
  writefile(p("plain"), "x");
  setx(p("plain"), "user.DOSATTRIB", std::string("0x20\0", 5));  // not an attribute that travels
  ASSERT_EQ(run({p("plain"), p("hold"), "/s", "/p"}), 0) << err_;
  EXPECT_FALSE(exists(p("hold")));
  // With /r an old hold file goes, so that none results.
  writefile(p("hold"), "old");
  ASSERT_EQ(run({p("plain"), p("hold"), "/r", "/s", "/p"}), 0) << err_;
  EXPECT_FALSE(exists(p("hold")));
}

TEST_F(Eautil, ReplaceIsNeededForAnExistingHoldFile) {
  writefile(p("f"), "x");
  setx(p("f"), "user.a", "new");
  writefile(p("hold"), "old");
  EXPECT_EQ(run({p("f"), p("hold"), "/s", "/p"}), 1);
  EXPECT_NE(err_.find("/r"), std::string::npos) << err_;
  EXPECT_EQ(readfile(p("hold")), "old");
  ASSERT_EQ(run({p("f"), p("hold"), "/s", "/r", "/p"}), 0) << err_;
  std::vector<hold::Attr> got;
  std::string why;
  const std::string h = readfile(p("hold"));
  ASSERT_TRUE(hold::readhold(reinterpret_cast<const uint8_t*>(h.data()), h.size(), got, why)) << why;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "user.a");
  EXPECT_EQ(got[0].value, "new");
}

TEST_F(Eautil, OverwriteDecidesAboutAttributesOfTheSameName) {
  writefile(p("f"), "x");
  setx(p("f"), "user.a", "target's");
  setx(p("f"), "user.other", "stays");
  writebytes(p("hold"), holdof({{"user.a", "held"}, {"user.b", "new"}}));
  // Without /o nothing at all is joined.
  EXPECT_EQ(run({p("f"), p("hold"), "/j", "/p"}), 1);
  EXPECT_NE(err_.find("user.a"), std::string::npos) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.a", "target's"}, {"user.other", "stays"}}));
  ASSERT_EQ(run({p("f"), p("hold"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.a", "held"}, {"user.b", "new"}, {"user.other", "stays"}}));
}

// The archive, hidden and system bits belong to each copy: a hold file that
// carries user.DOSATTRIB does not change the target's.
TEST_F(Eautil, TheTargetKeepsItsOwnDosAttributes) {
  writefile(p("f"), "x");
  writebytes(p("hold"), holdof({{"user.DOSATTRIB", std::string("0x6\0", 4)}, {"user.c", "v"}}));
  ASSERT_EQ(run({p("f"), p("hold"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.c", "v"}}));
}

// The mark of a partial copy is the holding side's own: a hold file that
// carries it joins the other attributes and never the mark, and a split
// leaves it out.
TEST_F(Eautil, TheMarkOfAPartialCopyNeitherSplitsNorJoins) {
  writefile(p("f"), "x");
  writebytes(p("hold"), holdof({{"user.tandemo.partial", "1 2 3"}, {"user.c", "v"}}));
  ASSERT_EQ(run({p("f"), p("hold"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.c", "v"}}));
  writefile(p("g"), "y");
  setx(p("g"), "user.tandemo.partial", "1 2 3");
  setx(p("g"), "user.d", "w");
  ASSERT_EQ(run({p("g"), p("hold2"), "/s", "/p"}), 0) << err_;
  writefile(p("h"), "z");
  ASSERT_EQ(run({p("h"), p("hold2"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("h")), ashex({{"user.d", "w"}}));
}

TEST_F(Eautil, AnEmptyHoldFileJoinsNothing) {
  writefile(p("f"), "x");
  setx(p("f"), "user.a", "1");
  writefile(p("hold"), "");
  EXPECT_EQ(run({p("f"), p("hold"), "/j", "/o", "/p"}), 0) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.a", "1"}}));
}

// ext4 keeps about 4 KB of attributes per file: a join beyond that is
// reported and undone, never half done.
TEST_F(Eautil, AJoinTheFileSystemRefusesIsReportedAndUndone) {
  writefile(p("f"), "x");
  setx(p("f"), "user.first", "before");
  writebytes(p("hold"), holdof({{"user.first", std::string(2000, 'a')},
                                {"user.second", std::string(2000, 'b')},
                                {"user.third", std::string(2000, 'c')}}));
  EXPECT_EQ(run({p("f"), p("hold"), "/j", "/o", "/p"}), 1);
  EXPECT_NE(err_.find("refused"), std::string::npos) << err_;
  EXPECT_EQ(getfattrs(p("f")), ashex({{"user.first", "before"}}));
}

TEST_F(Eautil, WrongCommandLinesAreUsageErrors) {
  writefile(p("f"), "x");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{},
                                             {p("f")},
                                             {p("f"), p("h")},
                                             {p("f"), p("h"), "/s", "/j"},
                                             {p("f"), p("h"), "/s", "/o"},
                                             {p("f"), p("h"), "/j", "/r"},
                                             {p("f"), p("h"), p("g"), "/s"}}) {
    EXPECT_EQ(run(words), 2) << words.size();
    EXPECT_NE(err_.find("usage"), std::string::npos);
  }
  EXPECT_EQ(run({p("missing"), p("h"), "/s"}), 1);
  EXPECT_EQ(run({p("f"), p("missing"), "/j"}), 1);
}

// Hold files from a damaged disk or a hostile peer: each is refused with a
// message and the target's attributes stay exactly as they were.
TEST_F(Eautil, DamagedAndHostileHoldFilesChangeNothing) {
  const std::vector<uint8_t> good = holdof({{"user.a", "alpha"}, {"user.b", std::string("\0\1\2", 3)}});
  struct Case {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  std::vector<Case> cases = {
      {"signature", [](auto& b) { b[0] = 'X'; }},
      {"version 2",
       [](auto& b) {
         b[4] = 2;
         reseal(b);
       }},
      {"reserved byte",
       [](auto& b) {
         b[6] = 1;
         reseal(b);
       }},
      {"checksum", [](auto& b) { b[20] ^= 1; }},
      {"huge count",
       [](auto& b) {
         b[8] = b[9] = b[10] = b[11] = 0xFF;
         reseal(b);
       }},
      {"count one too many",
       [](auto& b) {
         b[8] = 3;
         reseal(b);
       }},
      {"count one too few",
       [](auto& b) {
         b[8] = 1;
         reseal(b);
       }},
      {"value length past the end",
       [](auto& b) {
         b[13] = 0xF0;
         reseal(b);
       }},
      {"value length 4 GB",
       [](auto& b) {
         b[13] = b[14] = b[15] = b[16] = 0xFF;
         reseal(b);
       }},
      {"name length past the end",
       [](auto& b) {
         b[12] = 0xFF;
         reseal(b);
       }},
      {"empty name",
       [](auto& b) {
         b[12] = 0;
         reseal(b);
       }},
      {"trailing bytes",
       [](auto& b) {
         b.insert(b.end() - 4, 3, 0);
         reseal(b);
       }},
      {"trusted name",
       [](auto& b) {
         std::memcpy(&b[17], "trust", 5);
         reseal(b);
       }},
      {"duplicate name",
       [](auto& b) {
         b[38] = 'a';
         reseal(b);
       }},
  };
  for (size_t cut = 1; cut < good.size(); ++cut)
    cases.push_back({"cut to " + std::to_string(cut), [cut](auto& b) { b.resize(cut); }});
  cases.push_back({"name outside user.*", [](auto& b) {
                     b = hold::makehold({{"user.a", "x"}});
                     std::memcpy(&b[17], "secur", 5);
                     reseal(b);
                   }});
  cases.push_back({"security.selinux", [](auto& b) {
                     b = hold::makehold({{"user.xxxxxxxxxxx", "x"}});
                     std::memcpy(&b[17], "security.selinux", 16);
                     reseal(b);
                   }});
  cases.push_back({"the bare prefix", [](auto& b) {
                     b = hold::makehold({{"user.a", "x"}});
                     b[12] = 5;
                     b.erase(b.begin() + 22);
                     reseal(b);
                   }});

  writefile(p("f"), "x");
  setx(p("f"), "user.a", "mine");
  const auto before = getfattrs(p("f"));
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.spoil(b);
    writebytes(p("hold"), b);
    EXPECT_EQ(run({p("f"), p("hold"), "/j", "/o"}), 1) << c.what;
    EXPECT_NE(err_.find("nothing joined"), std::string::npos) << c.what << ": " << err_;
    EXPECT_EQ(getfattrs(p("f")), before) << c.what;
    EXPECT_TRUE(exists(p("hold"))) << c.what;  // a refused hold file is not consumed
  }
  // The untouched file joins (the cases above fail for their change alone).
  writebytes(p("hold"), good);
  EXPECT_EQ(run({p("f"), p("hold"), "/j", "/o"}), 0) << err_;
}

TEST(HoldFormat, RoundTripsAndTheLimits) {
  std::vector<hold::Attr> attrs = {{"user.a", ""},
                                   {"user." + std::string(250, 'n'), std::string(65536, 'v')}};
  const auto b = hold::makehold(attrs);
  std::vector<hold::Attr> got;
  std::string why;
  ASSERT_TRUE(hold::readhold(b.data(), b.size(), got, why)) << why;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, attrs[1].name);
  EXPECT_EQ(got[1].value, attrs[1].value);
  EXPECT_TRUE(hold::readhold(nullptr, 0, got, why));
  EXPECT_TRUE(got.empty());
  // A value one byte over the limit is refused even with a good checksum.
  auto over = hold::makehold({{"user.a", std::string(65537, 'v')}});
  EXPECT_FALSE(hold::readhold(over.data(), over.size(), got, why));
  EXPECT_TRUE(got.empty());
  // CRC-32 check value.
  EXPECT_EQ(hold::crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}
