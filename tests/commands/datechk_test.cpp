// SPDX-License-Identifier: GPL-2.0-or-later
// Stamp comparison and the work-file filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands/datechk.h"
#include "commands/xfer.h"
#include "config/shared.h"
#include "engine/session.h"
#include "link/frame.h"
#include "tests/support/tempdir.h"

namespace {
plat::FileStatus3 at(plat::FDATE d, plat::FTIME t) {
  plat::FileStatus3 fs;
  fs.fdateLastWrite = d;
  fs.ftimeLastWrite = t;
  return fs;
}
}  // namespace

TEST(CmdStampCompare, DateFirstThenTimeStrictlyLater) {
  const plat::FDATE d{15, 6, 40};
  const plat::FTIME t{10, 30, 12};  // 12:30:20
  struct Case {
    const char* what;
    plat::FDATE fd;
    plat::FTIME ft;
    int want;  // 0: the file is later
  } cases[] = {
      {"identical", d, t, 1},
      {"two seconds later", d, {11, 30, 12}, 0},
      {"two seconds earlier", d, {9, 30, 12}, 1},
      {"a minute later", d, {10, 31, 12}, 0},
      {"an hour later, fewer minutes", d, {0, 0, 13}, 0},
      {"a day later, earlier time", {16, 6, 40}, {0, 0, 0}, 0},
      {"a day earlier, later time", {14, 6, 40}, {29, 59, 23}, 1},
      {"next month, day 1", {1, 7, 40}, {0, 0, 0}, 0},
      {"previous year, December 31", {31, 12, 39}, {29, 59, 23}, 1},
      {"next year, January 1", {1, 1, 41}, {0, 0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rechkfiledate(at(c.fd, c.ft), d, t), c.want) << c.what;
}

TEST(CmdStampCompare, RechknewerNeedsTheStamp) {
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_EQ(rechknewer(three, 3), 1);
  EXPECT_EQ(rechknewer(three, 0), 1);
}

TEST(CmdWorkFileFilter, ExactlyTheBaseDirectoryAndTheElevenNames) {
  resetall();
  basedir = "C:\\TD";
  const char* names[] = {"ALLDIRS.LST", "ALLFILES.LST", "ALLREM.LST",  "ALLRECUR.LST",
                         "CDIRS1.LST",  "CDIRS2.LST",   "LOCREM.LST",  "TEMPDIRS.LST",
                         "TEMPLOC.LST", "TEMPREM.LST",  "TREMDIRS.LST"};
  for (const char* n : names) EXPECT_EQ(chknodisp(std::string("C:\\TD\\") + n), 1) << n;
  struct Case {
    const char* path;
  } others[] = {{"C:\\TD\\allfiles.lst"}, {"C:\\TD\\ALLFILES.LS"},       {"C:\\TDX\\ALLFILES.LST"},
                {"C:\\ALLFILES.LST"},     {"C:\\TD\\SUB\\ALLFILES.LST"}, {"ALLFILES.LST"},
                {"C:\\TD\\TDLIST0.DAT"},  {"C:\\TD\\TEMP.EAS"},          {""}};
  for (const auto& c : others) EXPECT_EQ(chknodisp(c.path), 0) << c.path;
  basedir = "C:\\";
  EXPECT_EQ(chknodisp("C:\\LOCREM.LST"), 1);
  EXPECT_EQ(chknodisp("C:\\\\LOCREM.LST"), 1);
  resetall();
}

// Clearing the archive bit changes the attribute only: the file's last write
// (to the nanosecond, not just its two-second stamp) and last access stay.
TEST(CmdArchiveBit, ClearingItKeepsTheFilesTimesExactly) {
  const testsupport::TempDir tmp("tdarch");
  const std::string dir = tmp.path();
  const std::string file = dir + "/a.txt";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("archive me", f);
  std::fclose(f);
  // An odd second and a fraction: a time no two-second stamp can hold.
  const timespec times[2] = {{1700000001, 123456789}, {1700000003, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::string os2path;
  ASSERT_EQ(plat::toos2(file, os2path), plat::NO_ERROR);
  ASSERT_EQ(chkarch(os2path), MTRUE);  // a new file is archived
  EXPECT_EQ(updfilearch(os2path + "\r\n"), 0);
  EXPECT_EQ(chkarch(os2path), MFALSE);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000003);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1700000001);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
}

// A Linux name may hold * or ?: the date and archive checks look at the file
// of that very name, never at another file the name would match as a pattern.
TEST(CmdArchiveBit, NameWithWildcardCharactersIsTakenLiterally) {
  const testsupport::TempDir tmp("tdwild");
  const std::string dir = tmp.path();
  std::string os2dir;
  ASSERT_EQ(plat::toos2(dir, os2dir), plat::NO_ERROR);
  // Decoys that the pattern a?c matches, each with its archive bit cleared.
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string name = std::string("a") + c + "c";
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(updfilearch(os2dir + "\\" + name), 0);
  }
  std::FILE* f = std::fopen((dir + "/a?c").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(chkarch(os2dir + "\\a?c"), MTRUE);
  ASSERT_EQ(updfilearch(os2dir + "\\a?c"), 0);
  EXPECT_EQ(chkarch(os2dir + "\\a?c"), MFALSE);
  // A directory is never taken for the file.
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(chkarch(os2dir + "\\sub"), MFALSE);
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
