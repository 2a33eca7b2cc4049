// SPDX-License-Identifier: GPL-2.0-or-later
// The records of the file coming in and of the file going out: what opening
// and resetting them leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "commands/cmdstate.h"
#include "commands/resume.h"
#include "commands/xrecord.h"
#include "engine/session.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/xattr.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

class CmdRecords : public ::testing::Test {
 protected:
  void SetUp() override { resetall(); }
  void TearDown() override { resetall(); }
  std::string os(const std::string& name) const {
    std::string p;
    EXPECT_EQ(plat::toos2(dir_.path(name), p), 0);
    return p;
  }
  std::string text(const std::string& name) const { return testsupport::readfile(dir_.path(name)); }
  testsupport::TempDir dir_{"tdrecord"};
};

TEST_F(CmdRecords, OpeningAFileClosesTheOneBeforeWithWhatItHeld) {
  // A copy not finished replaces nothing: its temporary file goes.
  ASSERT_TRUE(testsupport::writefile(dir_.path("c"), "old"));
  ASSERT_TRUE(infile.open(os("c"), RecvKind::file));
  ASSERT_GE(std::fputs("new", strm1), 0);
  ASSERT_TRUE(infile.open(os("a"), RecvKind::eas));
  EXPECT_EQ(text("c"), "old");
  EXPECT_FALSE(std::filesystem::exists(plat::stagingpath(dir_.path("c"))));

  ASSERT_GE(std::fputs("held", strm1), 0);  // still in the stream's buffer
  infile.failed = true;
  infile.held[480] = Held{1, {1}};
  ASSERT_TRUE(infile.open(os("b"), RecvKind::eas));
  EXPECT_EQ(text("a"), "held");
  EXPECT_EQ(infile.kind, RecvKind::eas);
  EXPECT_EQ(strm1kind, RecvKind::eas);
  EXPECT_FALSE(infile.failed);
  EXPECT_TRUE(infile.held.empty());
  EXPECT_EQ(infile.path, os("b"));

  // A directory is no file to send; a file is, and the record names it.
  dir_.mkdirs("d");
  EXPECT_FALSE(outfile.open(os("d"), false));
  EXPECT_EQ(sendfile, nullptr);
  EXPECT_TRUE(outfile.open(os("a"), true));
  EXPECT_TRUE(sendfileeas);
  EXPECT_EQ(sentpath(), os("a"));
}

TEST_F(CmdRecords, ResetLeavesNothingOfTheFilesBefore) {
  ASSERT_TRUE(infile.open(os("in"), RecvKind::eas));
  ASSERT_GE(std::fputs("in", strm1), 0);
  infile.failed = true;
  infile.restart(4096);
  infile.held[8192] = Held{1, {1}};
  infile.attrs = {1, 0};
  infile.attrstoolong = true;
  infile.recent.emplace_back(7, 0);
  infile.dirs.emplace_back(7, "C:\\X\\");
  const uint8_t stamp[STAMPSIZE] = {1};
  keeprecvstamp(stamp);
  infile.hasattrs = true;
  ASSERT_TRUE(testsupport::writefile(dir_.path("out"), "out"));
  ASSERT_TRUE(outfile.open(os("out"), false));
  outfile.restart(960);
  outfile.kept.push_back(Sent{0, 1, {1}});
  outfile.attrs = {1, 0};
  outfile.attrsat = 1;
  outfile.sentagain.push_back(7);
  curxfername = eatargetname = eaholdpath = "C:\\X\\Y";

  resetcmdstate();
  EXPECT_EQ(text("in"), "in");  // flushed and closed
  EXPECT_EQ(strm1, nullptr);
  EXPECT_EQ(strm1kind, RecvKind::none);
  EXPECT_FALSE(strm1failed);
  EXPECT_EQ(infile.written, 0u);
  EXPECT_TRUE(infile.held.empty());
  EXPECT_TRUE(infile.attrs.empty());
  EXPECT_FALSE(infile.attrstoolong);
  EXPECT_TRUE(infile.recent.empty());
  EXPECT_TRUE(infile.dirs.empty());
  EXPECT_FALSE(infile.havestamp);
  EXPECT_FALSE(recvhasattrs());
  EXPECT_EQ(sendfile, nullptr);
  EXPECT_FALSE(sendfileeas);
  EXPECT_EQ(outfile.next, 0u);
  EXPECT_TRUE(outfile.kept.empty());
  EXPECT_TRUE(outfile.attrs.empty());
  EXPECT_EQ(outfile.attrsat, 0u);
  EXPECT_TRUE(outfile.sentagain.empty());
  EXPECT_EQ(sentpath(), "");
  EXPECT_EQ(curxfername, "");
  EXPECT_EQ(eatargetname, "");
  EXPECT_EQ(eaholdpath, "");
}

// A file's id and the mark of its partial copy hold its size in full, also
// beyond 4 GiB; the mark is the text "SIZE SECONDS NANOSECONDS", as marks
// already on disk have it, and a mark of another size is of another source.
TEST_F(CmdRecords, TheResumeMarkHoldsSizesAboveFourGiB) {
  const std::string big = dir_.path("big");
  const int64_t size = (int64_t{5} << 30) + 3;
  testsupport::writefile(big, "");
  ASSERT_EQ(truncate(big.c_str(), size), 0);  // sparse: no disk is taken
  uint8_t id[RESUMEID];
  ASSERT_TRUE(sourceid(os("big"), id));
  EXPECT_EQ(static_cast<int64_t>(get64(id)), size);
  int64_t sec = 0;
  uint32_t nsec = 0;
  ASSERT_EQ(plat::querywritetime(os("big"), sec, nsec), 0);
  ASSERT_TRUE(markpartial(os("big"), id));
  std::string mark;
  ASSERT_EQ(plat::getattr(big, PARTIALMARK, mark), 0);
  EXPECT_EQ(mark, std::to_string(size) + " " + std::to_string(sec) + " " + std::to_string(nsec));
  EXPECT_EQ(partialof(os("big"), id), size);
  // A mark as an older version wrote it for this file: another source.
  ASSERT_EQ(plat::setattr(big, PARTIALMARK, "4294967295 " + std::to_string(sec) + " " + std::to_string(nsec)),
            0);
  EXPECT_EQ(partialof(os("big"), id), -1);
}

}  // namespace
