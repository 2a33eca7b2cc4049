// SPDX-License-Identifier: GPL-2.0-or-later
// The REXX step: the command file run by the interpreter, the command
// environment that runs EAUTIL without a shell, and file names that a shell
// would have read as commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/shared.h"
#include "engine/eastep.h"
#include "platform/fs.h"
#include "platform/rexx.h"
#include "tests/eas/xattrs.h"
#include "tests/support/tempdir.h"

using namespace eatest;
namespace fs = std::filesystem;

namespace {

std::string os2(const std::string& linuxpath) {
  std::string out;
  EXPECT_EQ(plat::toos2(linuxpath, out), plat::NO_ERROR) << linuxpath;
  return out;
}

class RexxStep : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"base", "src", "dst", "cwd"}) fs::create_directory(dir_ + "/" + d);
    // EAUTIL is found beside the program; this test program lives elsewhere.
    eatest::findeautil(EAUTIL_DIR);
    olddir_ = fs::current_path();
    fs::current_path(dir_ + "/cwd");  // where a relative canary would appear
    basedir = os2(dir_ + "/base");
    createrxcmd();
  }
  void TearDown() override { fs::current_path(olddir_); }
  std::string lx(const std::string& rel) const { return dir_ + "/" + rel; }
  // Every file under the test's directory that the test did not make.
  std::vector<std::string> strays(const std::vector<std::string>& expected) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string rel = e.path().string().substr(dir_.size() + 1);
      if (e.is_directory()) continue;
      if (std::find(expected.begin(), expected.end(), rel) == expected.end()) out.push_back(rel);
    }
    return out;
  }
  testsupport::TempDir tmp_{"tdrexx"};
  std::string dir_ = tmp_.path();
  fs::path olddir_;
};

}  // namespace

TEST(SplitCommand, WordsAtBlanksQuotedStretchesWhole) {
  struct Case {
    const char* line;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"EAUTIL \"C:\\A B\\x y\" D:\\T\\TEMP.EAS  /r /s /p ",
       true,
       {"EAUTIL", "C:\\A B\\x y", "D:\\T\\TEMP.EAS", "/r", "/s", "/p"}},
      {"  a   b  ", true, {"a", "b"}},
      {"a\"b c\"d e", true, {"ab cd", "e"}},
      {"\"\" x", true, {"", "x"}},
      {"$(touch\tx);`y`|z&w>v 'q'", true, {"$(touch\tx);`y`|z&w>v", "'q'"}},
      {"a \"open", false, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> w;
    EXPECT_EQ(plat::splitcommand(c.line, w), c.ok) << c.line;
    EXPECT_EQ(w, c.words) << c.line;
  }
}

TEST_F(RexxStep, TheCommandsExitCodeIsRc) {
  EXPECT_EQ(runrxcmd("EAUTIL"), 2);  // its usage error
  EXPECT_EQ(runrxcmd("EAUTIL --help"), 0);
  EXPECT_EQ(runrxcmd("no-such-program-anywhere x"), 127);
  EXPECT_EQ(runrxcmd("sh -c \"exit 7\""), 7);  // quoted words reach the program whole
}

TEST_F(RexxStep, TheLinesAreTheOnesTheStepPromises) {
  basedir = "D:\\TOOL";
  EXPECT_EQ(splitline("C:\\WORK\\A.TXT"), "EAUTIL \"C:\\WORK\\A.TXT\" D:\\TOOL\\TEMP.EAS  /r /s /p ");
  EXPECT_EQ(joinline("C:\\WORK\\A B.TXT", "D:\\TOOL\\TEMP.EAS"),
            "EAUTIL \"C:\\WORK\\A B.TXT\" D:\\TOOL\\TEMP.EAS /j /o /p ");
  // A base directory with a blank keeps its hold file one word.
  basedir = "D:\\MY TOOL";
  EXPECT_EQ(splitline("C:\\A"), "EAUTIL \"C:\\A\" \"D:\\MY TOOL\\TEMP.EAS\"  /r /s /p ");
  // A double quote cannot be written inside a quoted word.
  EXPECT_EQ(splitline("C:\\A\"B"), "");
  EXPECT_EQ(joinline("C:\\A\"B", "D:\\T"), "");
}

// The command gets none of this program's descriptors (its ports, its
// logs), and what it prints goes to standard error, clear of the pane lines
// that serve writes to standard output.
TEST_F(RexxStep, TheCommandInheritsNoDescriptorAndPrintsToStandardError) {
  std::FILE* held = std::fopen(lx("held").c_str(), "wb");
  ASSERT_NE(held, nullptr);
  const std::string out = lx("fds");
  EXPECT_EQ(runrxcmd("sh -c \"ls /proc/self/fd > " + out + "\""), 0);
  std::fclose(held);
  // 0, 1, 2 and the descriptor ls itself opens to read the directory.
  EXPECT_EQ(readfile(out), "0\n1\n2\n3\n");
  // Standard output and error of this process into two files for a moment.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved1 = dup(1), saved2 = dup(2);
  const int f1 = open(lx("out1").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int f2 = open(lx("out2").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(f1, 1);
  dup2(f2, 2);
  const int rc = runrxcmd("echo MARK");
  dup2(saved1, 1);
  dup2(saved2, 2);
  for (int fd : {saved1, saved2, f1, f2}) close(fd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readfile(lx("out1")), "");
  EXPECT_EQ(readfile(lx("out2")), "MARK\n");
}

// Names a shell would have run: each keeps its attributes through the split
// and the join, and nothing else runs or appears.
TEST_F(RexxStep, NamesWithShellCharactersAreOnlyNames) {
  const std::vector<std::string> names = {
      "with blank",        "it's",          "a;touch CANARY1", "$(touch CANARY2)", "`touch CANARY3`",
      "a & touch CANARY4", "a|tee CANARY5", "a > CANARY6",     "-leading",         "x  two  blanks ",
  };
  std::vector<std::string> expected = {"base/TRYEAS.CMD", "base/TEMP.EAS"};
  uint32_t seed = 10;
  for (const std::string& n : names) {
    const auto attrs = sampleattrs(seed++);
    writefile(lx("src/" + n), "data");
    writefile(lx("dst/" + n), "data");
    expected.push_back("src/" + n);
    expected.push_back("dst/" + n);
    setall(lx("src/" + n), attrs);
    EXPECT_EQ(earexx(os2(lx("src/" + n))), 0) << n;
    ASSERT_TRUE(exists(lx("base/TEMP.EAS"))) << n;
    EXPECT_EQ(combeas(os2(lx("dst/" + n)), basefile("TEMP.EAS")), 0) << n;
    EXPECT_EQ(getfattrs(lx("dst/" + n)), ashex(attrs)) << n;
    EXPECT_EQ(getfattrs(lx("src/" + n)), ashex(attrs)) << n;  // /p: the source keeps them
  }
  EXPECT_EQ(strays(expected), std::vector<std::string>{});
  EXPECT_FALSE(exists(lx("cwd/CANARY1")));
}

TEST_F(RexxStep, ANameWithADoubleQuoteRunsNothing) {
  writefile(lx("src/a\"b"), "x");
  setx(lx("src/a\"b"), "user.a", "1");
  writefile(lx("base/TEMP.EAS"), "old");
  EXPECT_EQ(earexx(os2(lx("src/a\"b"))), -1);
  EXPECT_FALSE(exists(lx("base/TEMP.EAS")));  // the old hold file went, no new one came
  EXPECT_EQ(combeas(os2(lx("src/a\"b")), basefile("TEMP.EAS")), -1);
}

// A peer may write any file into the base directory, TRYEAS.CMD too: the
// interpreter never runs what is there.
TEST_F(RexxStep, AReplacedCommandFileNeverRuns) {
  const std::string canary = lx("cwd/REPLACED");
  writefile(lx("base/TRYEAS.CMD"), "/* replaced */\r\n'touch " + canary + "'\r\nReturn 0\r\n");
  writefile(lx("src/f"), "x");
  setx(lx("src/f"), "user.a", "1");
  EXPECT_EQ(earexx(os2(lx("src/f"))), 0);
  EXPECT_TRUE(exists(lx("base/TEMP.EAS")));
  EXPECT_FALSE(exists(canary));
  EXPECT_EQ(runrxcmd("touch " + canary), 0);  // the environment would have run it
  EXPECT_TRUE(exists(canary));
}

// A split that could not run is told apart from a file without attributes.
TEST_F(RexxStep, AMissingEautilIsAFailedSplit) {
  writefile(lx("src/f"), "x");
  setx(lx("src/f"), "user.a", "1");
  setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(earexx(os2(lx("src/f"))), 127);
  EXPECT_FALSE(exists(lx("base/TEMP.EAS")));
  EXPECT_EQ(combeas(os2(lx("src/f")), basefile("TEMP.EAS")), 127);
}

TEST_F(RexxStep, TwoSplitsInARowLeaveOnlyTheSecondsAttributes) {
  writefile(lx("src/one"), "1");
  writefile(lx("src/two"), "2");
  writefile(lx("dst/two"), "2");
  setx(lx("src/one"), "user.first", "1");
  setx(lx("src/two"), "user.second", "2");
  earexx(os2(lx("src/one")));
  earexx(os2(lx("src/two")));
  combeas(os2(lx("dst/two")), basefile("TEMP.EAS"));
  EXPECT_EQ(getfattrs(lx("dst/two")), ashex({{"user.second", "2"}}));
  // A file without attributes after one with: no hold file is left over.
  writefile(lx("src/none"), "0");
  earexx(os2(lx("src/none")));
  EXPECT_FALSE(exists(lx("base/TEMP.EAS")));
}
