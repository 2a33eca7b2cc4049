// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of remote/fsprim: the current drive and directory as locwpath shows
// them, the changes of drive and directory, and the exact log lines of the
// primitives that change the disk. The logs live in a base directory mapped
// as drive L:; the disk work happens on D:, on C:\tmp\... and, for the lines
// that must name C:\NEW, on a C: mapped to a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/session.h"
#include "platform/fs.h"
#include "remote/fsprim.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class FsPrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work = tmp + "/work";
    fs::create_directories(work);
    fs::create_directories(tmp + "/base");
    resetall();
    plat::setdrivemap('D', work);
    plat::setdrivemap('L', tmp + "/base");
    basedir = "L:\\";
    myconfig = OptionRecord{};
    myconfig.eventlog = 3;
    myconfig.errorlog = 2;
    myconfig.retryfile = 2;
    openlogs();
  }
  void TearDown() override { resetall(); }
  static std::string slurp(const std::string& path) { return testsupport::readfile(path); }
  // What the primitives wrote: the event log without its session header,
  // and the error log. Closes the logs (which writes them out).
  void logs(std::string& event, std::string& error) {
    closelogs();
    event = slurp(tmp + "/base/EVENT.LOG");
    size_t nl = event.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_NE(event.find("Starting a new session"), std::string::npos);
    event.erase(0, nl + 1);
    error = slurp(tmp + "/base/ERROR.LOG");
  }
  // The C:\ form of a Linux directory below the real root.
  static std::string cform(const std::string& linuxpath) {
    std::string s = "C:" + linuxpath;
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  }
  testsupport::TempDir dir_{"tandemo-fsprim"};  // write permission given back before it goes
  std::string tmp = dir_.path(), work;
};

TEST_F(FsPrimTest, CurrentDirectoryAsLocwpath) {
  fs::create_directories(work + "/Sub/Inner");
  ASSERT_EQ(plat::setdefaultdisk(3), plat::NO_ERROR);
  ASSERT_EQ(docd("C:\\"), 0);
  EXPECT_EQ(locwpath, "C:\\");  // a root keeps its backslash
  EXPECT_EQ(locwdrivenum, 3);
  EXPECT_EQ(locwdrivenam, "C:\\");
  ASSERT_EQ(docd("c:\\TMP"), 0);
  EXPECT_EQ(locwpath, "C:\\tmp");  // the directory's stored name
  ASSERT_EQ(docd(cform(work) + "\\SUB"), 0);
  EXPECT_EQ(locwpath, cform(work) + "\\Sub");
  ASSERT_EQ(docd("inner"), 0);
  EXPECT_EQ(locwpath, cform(work) + "\\Sub\\Inner");
  ASSERT_EQ(docd(".."), 0);
  EXPECT_EQ(locwpath, cform(work) + "\\Sub");

  // A failed change leaves everything as it was.
  const std::string before = locwpath;
  EXPECT_EQ(docd("NoSuchDir"), 1);
  EXPECT_EQ(docd("Q:\\"), 1);
  EXPECT_EQ(locwpath, before);

  // Another drive's directory changes without the drive; dodrive then finds it.
  ASSERT_EQ(docd("D:\\sub\\inner"), 0);
  EXPECT_EQ(locwpath, before);
  ASSERT_EQ(dodrive("d:"), 0);
  EXPECT_EQ(locwpath, "D:\\Sub\\Inner");
  EXPECT_EQ(locwdrivenum, 4);
  EXPECT_EQ(locwdrivenam, "D:\\");
  ASSERT_EQ(docd("\\"), 0);
  EXPECT_EQ(locwpath, "D:\\");
}

TEST_F(FsPrimTest, DriveChangesAndDriveNumbers) {
  ASSERT_EQ(dodrive("C:"), 0);
  EXPECT_EQ(locwdrivenum, 3);
  const std::string atc = locwpath;
  ASSERT_EQ(dodrive("d:"), 0);  // the letter in upper case
  EXPECT_EQ(locwdrivenum, 4);
  EXPECT_EQ(locwpath, "D:\\");
  struct Bad {
    const char* text;
  } bad[] = {{"1:"}, {""}, {"q:"}, {":"}, {"\\"}};
  for (const auto& b : bad) {
    EXPECT_EQ(dodrive(b.text), 1) << b.text;
    EXPECT_EQ(locwdrivenum, 4) << b.text;
    EXPECT_EQ(locwpath, "D:\\") << b.text;
    int drive = 0;
    ASSERT_EQ(plat::querycurrentdisk(drive), plat::NO_ERROR);
    EXPECT_EQ(drive, 4) << b.text;
  }
  ASSERT_EQ(dodrive("c"), 0);
  EXPECT_EQ(locwpath, atc);  // C: kept its directory meanwhile

  struct Num {
    const char* text;
    int n;
  } nums[] = {{"a", 1}, {"A:\\x", 1}, {"c:", 3}, {"d:", 4}, {"Z:", 26}, {"z", 26},       {"1:", -1},
              {"", -1}, {"@", -1},    {"[", -1}, {"`", -1}, {"{", -1},  {"\xc3\xa9", -1}};
  for (const auto& c : nums) EXPECT_EQ(getdrnum(c.text), c.n) << c.text;
}

TEST_F(FsPrimTest, TweakdirUpperCasesAndAppendsPeriodBlank) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"c:\\new", "C:\\NEW. "},
               {"C:\\OS2\\Apps", "C:\\OS2\\APPS. "},
               {"d:\\my dir", "D:\\MY DIR. "},
               {"c:\\stra\xc3\x9f"
                "e",
                "C:\\STRA\xc3\x9f"
                "E. "},  // only ASCII letters change
               {"", ". "}};
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(tweakdir(c.in, out), 0);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST_F(FsPrimTest, MakeAndRemoveDirectoryOnDriveC) {
  // C: mapped to a directory of its own so that the lines can name C:\NEW.
  const std::string croot = tmp + "/croot";
  fs::create_directories(croot + "/Full/inside");
  plat::setdrivemap('C', croot);
  ASSERT_EQ(domkdir("c:\\new"), 0);
  EXPECT_TRUE(fs::is_directory(croot + "/new"));  // the name as given, no trailing ". "
  EXPECT_EQ(domkdir("c:\\new"), 1);
  EXPECT_EQ(domkdir("c:\\New"), 1);
  EXPECT_EQ(domkdir("c:\\nodir\\x"), 1);
  EXPECT_EQ(dormdir("c:\\full"), 1);
  EXPECT_TRUE(fs::is_directory(croot + "/Full/inside"));
  EXPECT_EQ(dormdir("c:\\new"), 0);
  EXPECT_FALSE(fs::exists(croot + "/new"));
  EXPECT_EQ(dormdir("c:\\new"), 1);

  std::string event, error;
  logs(event, error);
  EXPECT_EQ(event,
            "Make local directory C:\\NEW. failed\n"
            "Make local directory C:\\NEW. failed\n"
            "Make local directory C:\\NODIR\\X. failed\n"
            "c:\\full directory delete failed\n"
            "c:\\new directory deleted\n"
            "c:\\new directory delete failed\n");
  EXPECT_EQ(error,
            "Make local directory C:\\NEW. failed\n"
            "Make local directory C:\\NEW. failed\n"
            "Make local directory C:\\NODIR\\X. failed\n"
            "c:\\full directory delete failed\n"
            "c:\\new directory delete failed\n");
}

// A name no peer's file system can hold is refused as the file system
// refuses a make, though Linux would take it.
TEST_F(FsPrimTest, NamesNoPeerCanHoldAreNotMade) {
  const std::string croot = tmp + "/croot";
  fs::create_directories(croot);
  plat::setdrivemap('C', croot);
  const struct {
    const char* path;
    bool bad;
  } cases[] = {
      {"c:\\wild*", true},
      {"c:\\q?mark", true},
      {"c:\\say\"hi\"", true},
      {"c:\\a<b", true},
      {"c:\\a>b", true},
      {"c:\\pi|pe", true},
      {"c:\\tab\tx", true},
      {"c:\\esc\x1b", true},
      {"c:\\wild*\\", true},
      {"c:wild?", true},
      {"wild*", true},
      {"c:\\ok dir", false},
      {"c:\\a.b.c", false},
      {"c:\\x+y=z[1];(2)", false},
      {"c:\\caf\xc3\xa9", false},
      {"c:\\dir*\\sub", false},  // only the name made counts; its parent must exist anyway
  };
  for (const auto& c : cases) EXPECT_EQ(badname(c.path), c.bad) << c.path;
  EXPECT_EQ(domkdir("c:\\wild*"), 1);
  EXPECT_EQ(domkdir("c:\\tab\tx"), 1);
  EXPECT_TRUE(fs::is_empty(croot));
  std::string event, error;
  logs(event, error);
  const std::string lines =
      "Make local directory C:\\WILD*. failed\nMake local directory C:\\TAB\tX. failed\n";
  EXPECT_EQ(event, lines);
  EXPECT_EQ(error, lines);
}

TEST_F(FsPrimTest, MakeDirectoryBelowExistingMixedCaseComponents) {
  fs::create_directories(work + "/Projects/anna");
  const std::string where = cform(work) + "\\projects\\Anna\\new dir";
  ASSERT_EQ(domkdir(where), 0);
  EXPECT_TRUE(fs::is_directory(work + "/Projects/anna/new dir"));
  ASSERT_EQ(domkdir("D:\\Projects\\x"), 0);
  EXPECT_TRUE(fs::is_directory(work + "/Projects/x"));
  EXPECT_EQ(dormdir("D:\\projects\\anna\\New Dir"), 0);
  EXPECT_FALSE(fs::exists(work + "/Projects/anna/new dir"));
  std::string event, error;
  logs(event, error);
  EXPECT_EQ(event, "D:\\projects\\anna\\New Dir directory deleted\n");
  EXPECT_EQ(error, "");
}

// Linux can hold two directories whose names differ only in case: the one
// removed is the one named, not its upper-case twin.
TEST_F(FsPrimTest, RemoveDirectoryTakesTheOneNamedAmongCaseTwins) {
  fs::create_directories(work + "/abc");
  fs::create_directories(work + "/ABC");
  fs::create_directories(work + "/Mixed");
  struct Case {
    const char* path;
    const char* gone;
    const char* kept;
  } cases[] = {{"D:\\abc", "abc", "ABC"}, {"D:\\MIXED", "Mixed", "ABC"}};
  for (const auto& c : cases) {
    EXPECT_EQ(dormdir(c.path), 0) << c.path;
    EXPECT_FALSE(fs::exists(work + "/" + c.gone)) << c.path;
    EXPECT_TRUE(fs::is_directory(work + "/" + c.kept)) << c.path;
  }
  std::string event, error;
  logs(event, error);
  EXPECT_EQ(event, "D:\\abc directory deleted\nD:\\MIXED directory deleted\n");
  EXPECT_EQ(error, "");
}

// A new directory goes below the parent named, not below an upper-case twin
// of it; its own name keeps the case it was given.
TEST_F(FsPrimTest, MakeDirectoryBelowTheParentNamedAmongCaseTwins) {
  fs::create_directories(work + "/abc");
  fs::create_directories(work + "/ABC");
  struct Case {
    const char* path;
    const char* made;
  } cases[] = {{"D:\\abc\\new", "abc/new"},
               {"D:\\ABC\\new", "ABC/new"},
               {"D:\\abc\\two\\", "abc/two"},
               {"D:abc\\Three", "abc/Three"},
               {"D:\\four", "four"}};
  for (const auto& c : cases) {
    EXPECT_EQ(domkdir(c.path), 0) << c.path;
    EXPECT_TRUE(fs::is_directory(work + "/" + c.made)) << c.path;
  }
  int inabc = 0, inABC = 0;
  for (auto& e : fs::directory_iterator(work + "/abc")) inabc += e.is_directory();
  for (auto& e : fs::directory_iterator(work + "/ABC")) inABC += e.is_directory();
  EXPECT_EQ(inabc, 3);
  EXPECT_EQ(inABC, 1);
  std::string event, error;
  logs(event, error);
  EXPECT_EQ(error, "");
}

TEST_F(FsPrimTest, DeleteFileOutcomes) {
  std::ofstream(work + "/Gone.txt") << "x";
  std::ofstream(work + "/keep.txt") << "x";
  chmod((work + "/keep.txt").c_str(), 0444);
  fs::create_directories(work + "/adir");
  EXPECT_EQ(dodel("D:\\gone.txt"), 0);
  EXPECT_FALSE(fs::exists(work + "/Gone.txt"));
  EXPECT_EQ(dodel("D:\\gone.txt"), 1);
  EXPECT_EQ(dodel("D:\\keep.txt"), 1);  // read-only
  EXPECT_TRUE(fs::exists(work + "/keep.txt"));
  EXPECT_EQ(dodel("D:\\adir"), 1);
  EXPECT_EQ(dodel("D:\\nodir\\x.txt"), 1);
  std::string event, error;
  logs(event, error);
  EXPECT_EQ(event,
            "D:\\gone.txt file deleted\n"
            "D:\\gone.txt file delete failed\n"
            "D:\\keep.txt file delete failed\n"
            "D:\\adir file delete failed\n"
            "D:\\nodir\\x.txt file delete failed\n");
  EXPECT_EQ(error,
            "D:\\gone.txt file delete failed\n"
            "D:\\keep.txt file delete failed\n"
            "D:\\adir file delete failed\n"
            "D:\\nodir\\x.txt file delete failed\n");
}

TEST_F(FsPrimTest, CleanUpDeletesTheCommandFile) {
  EXPECT_EQ(removeem(), 0);
  std::ofstream(tmp + "/base/TRYEAS.CMD") << "/* */\r\n";
  EXPECT_EQ(doneremoveem(), 0);
  EXPECT_FALSE(fs::exists(tmp + "/base/TRYEAS.CMD"));
  EXPECT_EQ(doneremoveem(), 1);
  // A base directory that is not a root.
  fs::create_directories(work + "/Home");
  std::ofstream(work + "/Home/TRYEAS.CMD") << "x";
  basedir = "D:\\Home";
  EXPECT_EQ(doneremoveem(), 0);
  EXPECT_FALSE(fs::exists(work + "/Home/TRYEAS.CMD"));
  std::string event, error;
  logs(event, error);
  EXPECT_EQ(event, "");  // the clean-up writes no line
}

TEST_F(FsPrimTest, GetmyenvTakesTheWorkingDirectoryAsBase) {
  fs::create_directories(work + "/Start Here");
  const std::string saved = fs::current_path().string();
  ASSERT_EQ(chdir((work + "/Start Here").c_str()), 0);
  plat::resetfs();  // the layer reads the working directory afresh
  getmyenv();
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(locwpath, cform(work) + "\\Start Here");
  EXPECT_EQ(basedir, locwpath);
  EXPECT_EQ(locwdrivenum, 3);
  EXPECT_EQ(locwdrivenam, "C:\\");
  // Changing directory afterwards leaves the base where it was.
  ASSERT_EQ(docd(".."), 0);
  EXPECT_EQ(locwpath, cform(work));
  EXPECT_EQ(basedir, cform(work) + "\\Start Here");
}

}  // namespace
