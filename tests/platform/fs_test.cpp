// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of platform/fs: OS/2 paths over a temporary directory mapped as drive
// D: (and reached as C:\tmp\... too), current directories, searches with their
// attribute filters, stamps, the archive bit's life cycle, read-only, the
// changes, the streams and the file under an open stream. Attribute values are checked on the disk itself
// (getxattr, stat), not only through the layer that wrote them.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/fs_detail.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setdrivemap('D', tmp);
  }
  void TearDown() override { resetall(); }
  void mkfile(const std::string& rel, const std::string& content = "x") {
    testsupport::writefile(tmp + "/" + rel, content, testsupport::Dirs::make);
  }
  std::string readall(const std::string& rel) { return testsupport::readfile(tmp + "/" + rel); }
  // The C:\ form of the temporary directory, with backslashes.
  std::string cpath() {
    std::string s = "C:" + tmp;
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  }
  std::string linuxof(const std::string& os) {
    std::string out;
    EXPECT_EQ(tolinux(os, out), NO_ERROR) << os;
    return out;
  }
  std::vector<std::string> find(const std::string& pattern, uint32_t attr) {
    std::vector<std::string> names;
    FindHandle h;
    FileFindBuf3 e;
    int rc = findfirst(pattern, attr, h, e);
    while (rc == NO_ERROR) {
      names.push_back(e.achName);
      rc = findnext(h, e);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    findclose(h);
    return names;
  }
  uint32_t attrs(const std::string& os) {
    FileStatus3 s;
    EXPECT_EQ(querypathinfo(os, s), NO_ERROR) << os;
    return s.attrFile;
  }
  void setattrs(const std::string& os, uint32_t a) {
    FileStatus3 s;  // zero stamps: only the attributes change
    s.attrFile = a;
    ASSERT_EQ(setpathinfo(os, s), NO_ERROR) << os;
  }
  testsupport::TempDir dir_{"tandemo-fs"};  // write permission given back before it goes
  std::string tmp = dir_.path();
};

// Drops the order, for searches where the order of the directory entries is not part of what is
// checked.
std::set<std::string> asset(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// --------------------------------------------------------------------------
// Pure helpers.

TEST(FsDetail, WildcardsFollowOs2Rules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "abc", true},
      {"*", ".profile", true},
      {"*.*", "abc", true},
      {"*.*", "a.b.c", true},
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "readme.txt.bak", false},
      {"*.txt", "README.TXT", true},
      {"A?C", "abc", true},
      {"A?C", "ac", false},
      {"A?C", "abcd", false},
      {"A.*", "a", true},
      {"A.*", "ab", false},
      {"*.", "makefile", true},
      {"*.", "a.b", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"REPORT", "Report", true},
      {"?", "", false},
      {"My *", "My Documents", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::wildmatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(FsDetail, DosAttribTextRoundTripsAndReadsSambaValues) {
  detail::DosAttrib a;
  a.bits = 0x22;
  EXPECT_EQ(detail::encodedosattrib(a), std::string("0x22\0", 5));
  a.bits = 0;
  a.hasstamp = true;
  a.sec = 1700000000;
  a.nsec = 5;
  a.size = 1234;
  const std::string v = detail::encodedosattrib(a);
  EXPECT_EQ(v, std::string("0x0:1700000000.000000005:1234\0", 30));
  detail::DosAttrib b;
  ASSERT_TRUE(detail::decodedosattrib(v, b));
  EXPECT_EQ(b.bits, 0u);
  EXPECT_TRUE(b.hasstamp);
  EXPECT_EQ(b.sec, 1700000000);
  EXPECT_EQ(b.nsec, 5);
  EXPECT_EQ(b.size, 1234u);

  struct Case {
    std::string value;
    bool ok;
    uint32_t bits;
    bool stamp;
  } cases[] = {
      {std::string("0x20\0", 5), true, 0x20, false},                // Samba's old text form
      {"0x2", true, 0x2, false},                                    // without the NUL
      {std::string("0x26\0\x05\0\x00\x00", 9), true, 0x26, false},  // Samba's newer form: text, then binary
      {"0x0:12", true, 0x0, false},                                 // not our stamp: no stamp
      {"0x0:12.000000001:7junk", true, 0x0, false},
      {"zz", false, 0, false},
      {"", false, 0, false},
      {"0x123456789", false, 0, false},
  };
  for (const auto& c : cases) {
    detail::DosAttrib d;
    EXPECT_EQ(detail::decodedosattrib(c.value, d), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(d.bits, c.bits) << c.value;
    EXPECT_EQ(d.hasstamp, c.stamp) << c.value;
  }
}

// The temporary file of a copy: a name no copy on request makes, its own for
// each of two names that differ only in case, in a form each file system
// can store, and recognised in every form (so that no listing shows it).
TEST(FsDetail, StagingNamesAreOwnForEachNameAndRecognised) {
  using detail::StageNames;
  const std::string a = detail::stagingname("xt_CONNMARK.h", StageNames::plain);
  const std::string b = detail::stagingname("xt_connmark.h", StageNames::plain);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 25u);
  EXPECT_EQ(a.rfind(".tandemo|", 0), 0u);
  EXPECT_EQ(a, detail::stagingname("xt_CONNMARK.h", StageNames::plain));
  const std::string f = detail::stagingname("xt_CONNMARK.h", StageNames::fat);
  EXPECT_EQ(f.rfind(".tandemo~", 0), 0u);
  EXPECT_EQ(f.find('|'), std::string::npos);
  const std::string s = detail::stagingname("xt_CONNMARK.h", StageNames::shortnames);
  EXPECT_EQ(s.size(), 12u);  // 8.3
  EXPECT_EQ(s.rfind("TD", 0), 0u);
  for (const std::string& n : {a, b, f, s}) EXPECT_TRUE(detail::isstagingname(n)) << n;
  for (const char* n : {".tandemo|", ".tandemo|0123456789ABCDEF", ".tandemo-0123456789abcdef", "TD12345G.$$$",
                        "TD123456.TMP", "xt_connmark.h"})
    EXPECT_FALSE(detail::isstagingname(n)) << n;
}

TEST(FsDetail, MountinfoTellsMsdosFromVfat) {
  // The lines carry none, one or two optional fields before the lone "-", so the type has to be
  // found after that separator and not at a fixed position. The lookup goes by the major and minor
  // device numbers; a device that is not listed, such as 8:3, gives an empty string.
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "30 28 8:1 / /media/usb rw,relatime shared:5 - vfat /dev/sda1 rw,fmask=0022\n"
      "31 28 8:2 / /media/old\\040disk rw master:1 shared:2 - msdos /dev/sda2 rw\n"
      "32 28 259:3 / / rw,relatime - ext4 /dev/nvme0n1p3 rw\n";
  EXPECT_EQ(detail::fstypefrommountinfo(text, 8, 1), "vfat");
  EXPECT_EQ(detail::fstypefrommountinfo(text, 8, 2), "msdos");
  EXPECT_EQ(detail::fstypefrommountinfo(text, 259, 3), "ext4");
  EXPECT_EQ(detail::fstypefrommountinfo(text, 8, 3), "");
  // Linux reports the same magic number for vfat and msdos, so the number alone cannot tell them
  // apart. That is what the mountinfo lookup is for.
  EXPECT_EQ(detail::fstypefrommagic(0x4d44), "msdos");
  EXPECT_EQ(detail::fstypefrommagic(0xEF53), "ext4");
}

// --------------------------------------------------------------------------
// Path mapping.

TEST_F(FsTest, DrivesMapToTheirDirectories) {
  EXPECT_EQ(drivedir('C'), "/");
  EXPECT_EQ(drivedir('d'), tmp);
  EXPECT_EQ(linuxof("C:\\"), "/");
  EXPECT_EQ(linuxof("D:\\"), tmp);
  EXPECT_EQ(linuxof("d:/"), tmp);
  std::string os;
  ASSERT_EQ(toos2("/", os), NO_ERROR);
  EXPECT_EQ(os, "C:\\");
  ASSERT_EQ(toos2(tmp, os), NO_ERROR);
  EXPECT_EQ(os, "D:\\");  // the longest prefix wins
  // None of these directories exist, so "." and ".." must be worked out from the text alone.
  ASSERT_EQ(toos2(tmp + "/a/./b/../c", os), NO_ERROR);
  EXPECT_EQ(os, "D:\\a\\c");
  ASSERT_EQ(toos2("/usr/bin", os), NO_ERROR);
  EXPECT_EQ(os, "C:\\usr\\bin");
  EXPECT_NE(toos2("relative/x", os), NO_ERROR);

  std::string out;
  // A letter without a mapping and a character that is no drive letter give the same error.
  EXPECT_EQ(tolinux("Q:\\x", out), ERROR_INVALID_DRIVE);
  EXPECT_EQ(tolinux("1:\\x", out), ERROR_INVALID_DRIVE);
  // The explicit length keeps the NUL inside the string. It must be refused, since a system call
  // would end the path there and reach D:\a instead.
  EXPECT_EQ(tolinux(std::string("D:\\a\0b", 6), out), ERROR_INVALID_NAME);
  // This takes the mapping away, after which D: fails like the never mapped Q: above.
  setdrivemap('D', "");
  EXPECT_EQ(drivedir('D'), "");
  EXPECT_EQ(tolinux("D:\\", out), ERROR_INVALID_DRIVE);
}

TEST_F(FsTest, ComponentsResolveExactlyFirstThenIgnoringCase) {
  mkfile("Sub/MixedCase.TXT");
  // Two names that differ only in case need a temporary directory on a case-sensitive file system.
  fs::create_directory(tmp + "/abc");
  fs::create_directory(tmp + "/ABC");
  EXPECT_EQ(linuxof("D:\\sub\\mixedcase.txt"), tmp + "/Sub/MixedCase.TXT");
  EXPECT_EQ(linuxof("D:\\SUB\\MIXEDCASE.TXT"), tmp + "/Sub/MixedCase.TXT");
  EXPECT_EQ(linuxof("D:\\abc"), tmp + "/abc");
  EXPECT_EQ(linuxof("D:\\ABC"), tmp + "/ABC");
  // In byte order "A" (65) comes before "a" (97), so ABC wins over abc whatever order the
  // directory lists them in.
  EXPECT_EQ(linuxof("D:\\Abc"), tmp + "/ABC");  // several match: the smallest name
  // What does not exist stays as written, below the first missing part too.
  EXPECT_EQ(linuxof("D:\\sub\\NoSuch\\File.Txt"), tmp + "/Sub/NoSuch/File.Txt");
  // ".." never climbs above the drive's root.
  EXPECT_EQ(linuxof("D:\\..\\..\\sub"), tmp + "/Sub");
  // The same files through C:, with /tmp matched as written.
  EXPECT_EQ(linuxof(cpath() + "\\SUB\\mixedcase.txt"), tmp + "/Sub/MixedCase.TXT");
  // This holds where the root has no entry spelled TMP, since an exact match would be taken first.
  EXPECT_EQ(linuxof("c:\\TMP"), "/tmp");
}

TEST_F(FsTest, CurrentDirectoryChangesAbsoluteAndRelative) {
  fs::create_directories(tmp + "/Sub/Inner");
  // Drives are numbered from 1 for A:, so 3 is C:, 4 is D: and 17 is Q:.
  ASSERT_EQ(setdefaultdisk(4), NO_ERROR);
  int drive = 0;
  ASSERT_EQ(querycurrentdisk(drive), NO_ERROR);
  EXPECT_EQ(drive, 4);
  std::string dir = "junk";
  // Drive 0 means the default drive, here D:. The result has neither a drive letter nor a leading
  // backslash, so a root reads as an empty string.
  ASSERT_EQ(querycurrentdir(0, dir), NO_ERROR);
  EXPECT_EQ(dir, "");  // the root

  // The steps build on each other: a relative path starts where the previous step ended, so their
  // order must be kept. From Sub\Inner, "..\..\.." reaches the root after two levels and the third
  // stays there. The two failing steps must leave the directory unchanged.
  struct Step {
    const char* path;
    int rc;
    const char* after;
  } steps[] = {
      {"D:\\SUB", NO_ERROR, "Sub"},  // stored case, not the case asked for
      {"inner", NO_ERROR, "Sub\\Inner"},
      {"..", NO_ERROR, "Sub"},
      {".\\INNER\\..\\inner", NO_ERROR, "Sub\\Inner"},
      {"\\", NO_ERROR, ""},
      {"Sub\\Inner", NO_ERROR, "Sub\\Inner"},
      {"..\\..\\..", NO_ERROR, ""},
      {"D:\\NoSuch", ERROR_PATH_NOT_FOUND, ""},
      {"Q:\\", ERROR_INVALID_DRIVE, ""},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(setcurrentdir(s.path), s.rc) << s.path;
    ASSERT_EQ(querycurrentdir(4, dir), NO_ERROR);
    EXPECT_EQ(dir, s.after) << s.path;
  }
  mkfile("Sub/f.txt");
  EXPECT_NE(setcurrentdir("D:\\Sub\\f.txt"), NO_ERROR);  // a file is no directory

  // Each drive keeps its own current directory; "D:x" is relative to D's.
  ASSERT_EQ(setcurrentdir("D:\\Sub"), NO_ERROR);
  ASSERT_EQ(setdefaultdisk(3), NO_ERROR);
  EXPECT_EQ(linuxof("D:inner"), tmp + "/Sub/Inner");
  ASSERT_EQ(setcurrentdir("D:inner"), NO_ERROR);
  ASSERT_EQ(querycurrentdisk(drive), NO_ERROR);
  EXPECT_EQ(drive, 3);  // setting a directory never changes the drive
  ASSERT_EQ(querycurrentdir(4, dir), NO_ERROR);
  EXPECT_EQ(dir, "Sub\\Inner");
  // 17 is a valid number whose drive has no mapping; 0 and 27 lie outside the range 1 to 26. In
  // this call 0 does not mean the default drive.
  EXPECT_EQ(setdefaultdisk(17), ERROR_INVALID_DRIVE);
  EXPECT_EQ(setdefaultdisk(0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(setdefaultdisk(27), ERROR_INVALID_DRIVE);
  EXPECT_EQ(querycurrentdir(17, dir), ERROR_INVALID_DRIVE);
}

TEST_F(FsTest, StartsFromTheWorkingDirectoryAndTheEnvironmentMap) {
  fs::create_directories(tmp + "/Work Dir/x");
  // The working directory belongs to the whole process, so it is kept here and put back at the
  // end.
  const std::string saved = fs::current_path().string();
  ASSERT_EQ(chdir((tmp + "/Work Dir").c_str()), 0);
  // Entries are separated by semicolons. The one without "=", the one with a relative directory
  // and the empty one are skipped without spoiling those after them. A lower-case letter is
  // accepted, and the slash at the end of F's directory is dropped.
  setenv("TANDEMO_DRIVES", ("e=" + tmp + ";bad;Z=relative/dir;;F=" + tmp + "/Work Dir/").c_str(), 1);
  // The environment and the working directory are read during the reset, so both must be in place
  // before it.
  resetfs();
  EXPECT_EQ(drivedir('E'), tmp);
  EXPECT_EQ(drivedir('F'), tmp + "/Work Dir");
  EXPECT_EQ(drivedir('Z'), "");
  EXPECT_EQ(drivedir('D'), "");  // the map set before resetfs is gone
  int drive = 0;
  std::string dir = "junk";
  EXPECT_EQ(querycurrentdisk(drive), NO_ERROR);
  // E: contains the working directory as "Work Dir" too, but F: is mapped to that very directory,
  // which is the longer match.
  EXPECT_EQ(drive, 6);  // F: holds the working directory most closely
  EXPECT_EQ(querycurrentdir(0, dir), NO_ERROR);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(querycurrentdir(5, dir), NO_ERROR);
  EXPECT_EQ(dir, "");  // other drives start at their root

  unsetenv("TANDEMO_DRIVES");
  resetfs();
  EXPECT_EQ(querycurrentdisk(drive), NO_ERROR);
  // Without the map only C: is left to contain the working directory, so the default drive is 3
  // and its current directory is the full path.
  EXPECT_EQ(drive, 3);
  std::string want;
  ASSERT_EQ(toos2(tmp + "/Work Dir", want), NO_ERROR);
  EXPECT_EQ(querycurrentdir(0, dir), NO_ERROR);
  EXPECT_EQ("C:\\" + dir, want);  // C:\tmp\...\Work Dir
  // TearDown deletes this directory. Staying in it would leave the following tests with a working
  // directory that no longer exists.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  setdrivemap('D', tmp);
}

TEST_F(FsTest, NamesWithBlanksAndLongPathsWork) {
  FILE* f = fsopen("D:\\a file with blanks.txt", "wb");
  ASSERT_NE(f, nullptr);
  fputs("blank", f);
  fclose(f);
  EXPECT_EQ(readall("a file with blanks.txt"), "blank");
  ASSERT_EQ(createdir("D:\\My Documents"), NO_ERROR);
  EXPECT_EQ(asset(find("D:\\My *", 0x1010)), std::set<std::string>{"My Documents"});

  // 8 levels of 49-character names: a path of more than 400 characters.
  std::string os = "D:";
  for (int i = 0; i < 8; ++i) {
    // Each level adds a backslash, 47 letters, "_" and a digit, 50 characters in all. With "D:"
    // the directory path comes to 2+8*50 = 402 characters, and the file name below adds 65 more.
    os += "\\" + std::string(47, static_cast<char>('a' + i)) + "_" + std::to_string(i);
    // The levels are made one at a time, because createdir fails when the parent is missing.
    ASSERT_EQ(createdir(os), NO_ERROR) << os.size();
  }
  const std::string file = os + "\\" + std::string(60, 'z') + ".dat";
  ASSERT_GT(file.size(), 400u);
  f = fsopen(file, "wb");
  ASSERT_NE(f, nullptr);
  fputs("deep", f);
  fclose(f);
  FileStatus3 st;
  ASSERT_EQ(querypathinfo(file, st), NO_ERROR);
  EXPECT_EQ(st.cbFile, 4u);
  ASSERT_EQ(setcurrentdir(os), NO_ERROR);
  std::string dir;
  ASSERT_EQ(querycurrentdir(4, dir), NO_ERROR);
  EXPECT_EQ("D:\\" + dir, os);
  EXPECT_EQ(find(os + "\\*.DAT", 0x27), std::vector<std::string>{std::string(60, 'z') + ".dat"});
  EXPECT_EQ(deletefile(file), NO_ERROR);
}

// --------------------------------------------------------------------------
// Searches.

TEST_F(FsTest, FindFiltersAsTheProgramUsesThem) {
  mkfile("a.txt");
  mkfile("B.TXT");
  mkfile("hidden.txt");
  mkfile("sys.bin");
  mkfile("ro.dat");
  fs::create_directories(tmp + "/Sub/Deeper");
  mkfile("Sub/inner.txt");
  fs::create_directory(tmp + "/hiddendir");
  ASSERT_EQ(mkfifo((tmp + "/pipe").c_str(), 0644), 0);
  setattrs("D:\\hidden.txt", FILE_HIDDEN | FILE_ARCHIVED);
  setattrs("D:\\sys.bin", FILE_SYSTEM);
  setattrs("D:\\hiddendir", FILE_HIDDEN | FILE_DIRECTORY);
  chmod((tmp + "/ro.dat").c_str(), 0444);

  using S = std::set<std::string>;
  struct Case {
    std::string pattern;
    uint32_t attr;
    S names;
  } cases[] = {
      {"D:\\*", 0x1010, S{"Sub"}},  // plain directories only; no "." or ".." at a root
      {"D:\\*.*", 0x27, S{"a.txt", "B.TXT", "hidden.txt", "sys.bin", "ro.dat"}},
      {"D:\\*", 0x37, S{"a.txt", "B.TXT", "hidden.txt", "sys.bin", "ro.dat", "Sub", "hiddendir"}},
      {"D:\\*.txt", 0x37, S{"a.txt", "B.TXT", "hidden.txt"}},
      {"D:\\*", 0x00, S{"a.txt", "B.TXT", "ro.dat"}},  // normal files always match
      {"D:\\*", 0x1200, S{}},                          // must be hidden, may not be: none
      {"D:\\*", 0x0202, S{"hidden.txt"}},
      {"D:\\?.TXT", 0x27, S{"a.txt", "B.TXT"}},
      {"D:\\SUB\\*", 0x27, S{"inner.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset(find(c.pattern, c.attr)), c.names) << c.pattern << " " << std::hex << c.attr;
  }
  // "." and ".." first below a root, with directory attributes.
  auto dirs = find("D:\\sub\\*.*", 0x1010);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], ".");
  EXPECT_EQ(dirs[1], "..");
  EXPECT_EQ(dirs[2], "Deeper");
  EXPECT_EQ(find(cpath() + "\\SUB\\*", 0x1010), dirs);
  // The root of C: has no "." or "..".
  auto croot = find("C:\\*", 0x1010);
  EXPECT_EQ(std::count(croot.begin(), croot.end(), "."), 0);
  EXPECT_EQ(std::count(croot.begin(), croot.end(), ".."), 0);
  EXPECT_EQ(std::count(croot.begin(), croot.end(), "tmp"), 1);

  // One entry by its exact name, any case (as the date and archive checks search).
  FindHandle h;
  FileFindBuf3 e;
  ASSERT_EQ(findfirst("D:\\RO.DAT", 0x27, h, e), NO_ERROR);
  EXPECT_EQ(e.achName, "ro.dat");
  EXPECT_EQ(e.attrFile, static_cast<uint32_t>(FILE_READONLY | FILE_ARCHIVED));
  EXPECT_EQ(e.cbFile, 1u);
  EXPECT_EQ(findnext(h, e), ERROR_NO_MORE_FILES);
  findclose(h);
  EXPECT_EQ(findnext(h, e), ERROR_INVALID_HANDLE);
  ASSERT_EQ(findfirst("D:\\Sub", 0x37, h, e), NO_ERROR);
  EXPECT_EQ(e.attrFile & FILE_DIRECTORY, static_cast<uint32_t>(FILE_DIRECTORY));
  EXPECT_EQ(e.attrFile & FILE_ARCHIVED, 0u);
  findclose(h);
  EXPECT_EQ(findfirst("D:\\Sub", 0x27, h, e), ERROR_NO_MORE_FILES);
  EXPECT_EQ(findfirst("D:\\nosuch.*", 0x37, h, e), ERROR_NO_MORE_FILES);
  EXPECT_EQ(findfirst("D:\\NoDir\\*", 0x37, h, e), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(findfirst("D:\\a.txt\\*", 0x37, h, e), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(findfirst("Q:\\*", 0x37, h, e), ERROR_INVALID_DRIVE);
  // Relative to the current directory, and "D:" alone.
  ASSERT_EQ(setcurrentdir("D:\\Sub"), NO_ERROR);
  EXPECT_EQ(asset(find("D:*.txt", 0x27)), S{"inner.txt"});
  ASSERT_EQ(setdefaultdisk(4), NO_ERROR);
  EXPECT_EQ(asset(find("*", 0x27)), S{"inner.txt"});
  EXPECT_EQ(asset(find("..\\*.TXT", 0x27)), (S{"a.txt", "B.TXT", "hidden.txt"}));
}

// --------------------------------------------------------------------------
// Stamps.

std::time_t localstamp(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(FsStamps, TwoSecondLocalTimeClampedToTheRange) {
  // FDATE is day, month, years since 1980; FTIME is two-second units, minutes, hours. Second 36
  // gives 18 units, and 37 is rounded down to 18 as well. 2024 becomes 44, and 2107 becomes 127,
  // the largest year seven bits can hold. Earlier and later times take the first or last stamp of
  // the range.
  struct Case {
    std::time_t t;
    FDATE d;
    FTIME tm;
  } cases[] = {
      {localstamp(2024, 5, 17, 14, 7, 36), {17, 5, 44}, {18, 7, 14}},
      {localstamp(2024, 5, 17, 14, 7, 37), {17, 5, 44}, {18, 7, 14}},
      {localstamp(1980, 1, 1, 0, 0, 0), {1, 1, 0}, {0, 0, 0}},
      {localstamp(1975, 6, 30, 12, 0, 0), {1, 1, 0}, {0, 0, 0}},
      {localstamp(1969, 12, 31, 23, 59, 59), {1, 1, 0}, {0, 0, 0}},
      {localstamp(2107, 12, 31, 23, 59, 59), {31, 12, 127}, {29, 59, 23}},
      {localstamp(2150, 1, 1, 0, 0, 0), {31, 12, 127}, {29, 59, 23}},
  };
  for (const auto& c : cases) {
    FDATE d;
    FTIME tm;
    tostamp(c.t, d, tm);
    EXPECT_EQ(d, c.d) << c.t;
    EXPECT_EQ(tm, c.tm) << c.t;
  }
  FDATE d;
  FTIME tm;
  tostamp(localstamp(2024, 5, 17, 14, 7, 36), d, tm);
  // The hour sits above bit 11 and the minute above bit 5: 28672+224+18 = 28914. The date likewise
  // has the year from bit 9 and the month from bit 5: 22528+160+17 = 22705.
  EXPECT_EQ(tm.pack(), (14 << 11) | (7 << 5) | 18);
  EXPECT_EQ(d.pack(), (44 << 9) | (5 << 5) | 17);
  // The way back is exact only because 36 is even; second 37 would return as 36.
  EXPECT_EQ(fromstamp(d, tm), localstamp(2024, 5, 17, 14, 7, 36));
  EXPECT_EQ(FDATE::unpack(d.pack()), d);
  EXPECT_EQ(FTIME::unpack(tm.pack()), tm);
}

TEST_F(FsTest, LastWriteStampIsSetAndRead) {
  mkfile("stamped.txt", "12345");
  FileStatus3 s;
  // An even second, so that the time on disk can be compared for equality.
  tostamp(localstamp(2001, 9, 8, 7, 6, 54), s.fdateLastWrite, s.ftimeLastWrite);
  // The call sets stamps and attributes together, so leaving this at zero would clear the archive
  // bit.
  s.attrFile = FILE_ARCHIVED;
  ASSERT_EQ(setpathinfo("D:\\STAMPED.TXT", s), NO_ERROR);
  struct stat sb;
  ASSERT_EQ(stat((tmp + "/stamped.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mtime, localstamp(2001, 9, 8, 7, 6, 54));
  FileStatus3 q;
  ASSERT_EQ(querypathinfo("D:\\stamped.txt", q), NO_ERROR);
  EXPECT_EQ(q.fdateLastWrite, s.fdateLastWrite);
  EXPECT_EQ(q.ftimeLastWrite, s.ftimeLastWrite);
  EXPECT_EQ(q.cbFile, 5u);
  EXPECT_EQ(q.attrFile, static_cast<uint32_t>(FILE_ARCHIVED));
  // Zero stamps leave the stamps alone.
  FileStatus3 z;
  z.attrFile = FILE_ARCHIVED;
  ASSERT_EQ(setpathinfo("D:\\stamped.txt", z), NO_ERROR);
  ASSERT_EQ(stat((tmp + "/stamped.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mtime, localstamp(2001, 9, 8, 7, 6, 54));
  // A file from before 1980 reads as 1980-01-01 00:00:00.
  struct timespec old[2] = {{0, UTIME_OMIT}, {localstamp(1975, 3, 4, 5, 6, 7), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp + "/stamped.txt").c_str(), old, 0), 0);
  ASSERT_EQ(querypathinfo("D:\\stamped.txt", q), NO_ERROR);
  EXPECT_EQ(q.fdateLastWrite, (FDATE{1, 1, 0}));
  EXPECT_EQ(q.ftimeLastWrite, (FTIME{0, 0, 0}));
  // A missing name in an existing directory and a missing directory give different errors.
  EXPECT_EQ(querypathinfo("D:\\nosuch.txt", q), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(querypathinfo("D:\\nodir\\nosuch.txt", q), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(setpathinfo("D:\\nosuch.txt", z), ERROR_FILE_NOT_FOUND);
}

// --------------------------------------------------------------------------
// Attributes.

std::string rawdosattrib(const std::string& path) {
  std::string v(256, '\0');
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", v.data(), v.size());
  if (n < 0) return "<none>";
  v.resize(static_cast<size_t>(n));
  return v;
}

TEST_F(FsTest, ArchiveBitLifeCycle) {
  const std::string path = tmp + "/work.txt";
  mkfile("work.txt", "first");
  // New: archived, with no attribute value at all.
  EXPECT_EQ(attrs("D:\\work.txt"), static_cast<uint32_t>(FILE_ARCHIVED));
  EXPECT_EQ(rawdosattrib(path), "<none>");

  // Cleared: the value holds the bits and the file's state at clearing.
  setattrs("D:\\WORK.TXT", FILE_NORMAL);
  EXPECT_EQ(attrs("D:\\work.txt"), 0u);
  const std::string v = rawdosattrib(path);
  // rfind with start position 0 can match only at the front, so this tests the prefix: no bits
  // set, and a recorded state after the colon.
  EXPECT_EQ(v.rfind("0x0:", 0), 0u) << v;
  EXPECT_EQ(v.back(), '\0');

  // Modified (grown): archived again.
  { std::ofstream(path, std::ios::app) << " more"; }
  EXPECT_EQ(attrs("D:\\work.txt"), static_cast<uint32_t>(FILE_ARCHIVED));

  // Cleared again, then rewritten in place at the same size with a new mtime.
  setattrs("D:\\work.txt", FILE_NORMAL);
  EXPECT_EQ(attrs("D:\\work.txt"), 0u);
  {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // One byte is overwritten and the size stays 10, so only the modification time can give the
    // change away.
    ASSERT_EQ(pwrite(fd, "F", 1, 0), 1);
    close(fd);
    // The time is set by hand, because a write so soon after clearing might not get a different
    // time from the clock.
    struct timespec t[2] = {{0, UTIME_OMIT}, {localstamp(2030, 1, 2, 3, 4, 5), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  }
  EXPECT_EQ(attrs("D:\\work.txt"), static_cast<uint32_t>(FILE_ARCHIVED));

  // Setting a stamp and clearing the bit in one call records the new stamp.
  FileStatus3 s;
  tostamp(localstamp(2010, 10, 10, 10, 10, 10), s.fdateLastWrite, s.ftimeLastWrite);
  s.attrFile = FILE_NORMAL;
  // The state must be recorded after the new time is in place. With the old time recorded, the
  // file would look modified and the next query would report it as archived.
  ASSERT_EQ(setpathinfo("D:\\work.txt", s), NO_ERROR);
  EXPECT_EQ(attrs("D:\\work.txt"), 0u);

  // Set again by request.
  setattrs("D:\\work.txt", FILE_ARCHIVED);
  EXPECT_EQ(attrs("D:\\work.txt"), static_cast<uint32_t>(FILE_ARCHIVED));
  // With the bit set there is nothing to compare later, so the value holds no stamp, only 0x20.
  EXPECT_EQ(rawdosattrib(path), std::string("0x20\0", 5));
}

TEST_F(FsTest, HiddenAndSystemBitsAndForeignValues) {
  mkfile("h.txt");
  fs::create_directory(tmp + "/dir");
  setattrs("D:\\h.txt", FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
  EXPECT_EQ(attrs("D:\\h.txt"), static_cast<uint32_t>(FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED));
  // 0x02 hidden, 0x04 system and 0x20 archived add up to 0x26.
  EXPECT_EQ(rawdosattrib(tmp + "/h.txt"), std::string("0x26\0", 5));
  // Directories: no archive bit unless set; the directory bit always.
  EXPECT_EQ(attrs("D:\\dir"), static_cast<uint32_t>(FILE_DIRECTORY));
  setattrs("D:\\dir", FILE_DIRECTORY | FILE_HIDDEN);
  EXPECT_EQ(attrs("D:\\dir"), static_cast<uint32_t>(FILE_DIRECTORY | FILE_HIDDEN));
  // A value written by Samba (text, then its binary part) reads by its text;
  // with no stamp of ours a clear archive bit stays clear.
  const std::string samba("0x2\0\x03\0\x01\0\0\0", 10);
  ASSERT_EQ(setxattr((tmp + "/h.txt").c_str(), "user.DOSATTRIB", samba.data(), samba.size(), 0), 0);
  EXPECT_EQ(attrs("D:\\h.txt"), static_cast<uint32_t>(FILE_HIDDEN));
  // A value we cannot read counts as none.
  ASSERT_EQ(setxattr((tmp + "/h.txt").c_str(), "user.DOSATTRIB", "garbage", 7, 0), 0);
  // The hidden bit is gone and the file reads like a new one, which counts as archived.
  EXPECT_EQ(attrs("D:\\h.txt"), static_cast<uint32_t>(FILE_ARCHIVED));
}

TEST_F(FsTest, ReadOnlyFollowsTheOwnersWritePermission) {
  const std::string path = tmp + "/ro.txt";
  mkfile("ro.txt", "keep");
  chmod(path.c_str(), 0444);
  EXPECT_EQ(attrs("D:\\ro.txt"), static_cast<uint32_t>(FILE_READONLY | FILE_ARCHIVED));
  chmod(path.c_str(), 0644);
  EXPECT_EQ(attrs("D:\\ro.txt"), static_cast<uint32_t>(FILE_ARCHIVED));

  setattrs("D:\\ro.txt", FILE_READONLY | FILE_ARCHIVED);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // Making a file read-only takes the write permission from group and others too, not just from
  // the owner.
  EXPECT_EQ(sb.st_mode & 0222, 0u);
  EXPECT_EQ(attrs("D:\\ro.txt"), static_cast<uint32_t>(FILE_READONLY | FILE_ARCHIVED));
  // Read-only, whoever asks: not deleted, not opened for writing.
  EXPECT_EQ(deletefile("D:\\ro.txt"), ERROR_ACCESS_DENIED);
  // Cleared first, so that an older error cannot pass for the expected one.
  errno = 0;
  EXPECT_EQ(fsopen("D:\\ro.txt", "wb"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(fsopen("D:\\ro.txt", "ab"), nullptr);
  FILE* f = fsopen("D:\\ro.txt", "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The refused "wb" must not have truncated the file.
  EXPECT_EQ(readall("ro.txt"), "keep");
  // Read-only and the archive bit cleared together, then both given back.
  setattrs("D:\\ro.txt", FILE_READONLY);
  EXPECT_EQ(attrs("D:\\ro.txt"), static_cast<uint32_t>(FILE_READONLY));
  setattrs("D:\\ro.txt", FILE_ARCHIVED);
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_NE(sb.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(deletefile("D:\\ro.txt"), NO_ERROR);
}

// Runs fn in a child process as the unprivileged user 65534 when this process
// is root, whose rights would hide what an owner without write permission
// meets; otherwise in a child as this user. Returns fn's result (0..255), or
// -1 when the child could not become that user.
int asowner(int (*fn)(const std::string&), const std::string& arg) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(255);
    _exit(fn(arg) & 0xFF);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FsTest, OwnerClearsTheArchiveBitOfAReadOnlyFile) {
  const std::string path = tmp + "/ro.txt";
  mkfile("ro.txt", "keep");
  // mkdtemp creates the directory with mode 0700, which would keep the unprivileged child out.
  ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  if (geteuid() == 0) {
    // The child must own the file, since changing the mode is reserved to the owner and root.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  // The attributes the owner sets, one after the other; the file stays read-only.
  static uint32_t want;
  const uint32_t steps[] = {FILE_READONLY, FILE_READONLY | FILE_HIDDEN, FILE_READONLY | FILE_ARCHIVED};
  for (uint32_t a : steps) {
    want = a;
    const int rc = asowner(
        [](const std::string& os) {
          FileStatus3 st;  // zero stamps: only the attributes change
          st.attrFile = want;
          return setpathinfo(os, st);
        },
        "D:\\RO.TXT");
    ASSERT_NE(rc, -1) << "cannot run as an unprivileged owner";
    EXPECT_EQ(rc, NO_ERROR) << std::hex << a;
    // Queried in the parent, so the result comes from what the child left on disk.
    EXPECT_EQ(attrs("D:\\ro.txt"), a) << std::hex << a;
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // Writing a user.* attribute takes write permission on the file, which 0444 denies even to its
    // owner. This check catches a permission that was lent for the write and not taken back.
    EXPECT_EQ(sb.st_mode & 07777, 0444u) << std::hex << a;
  }
}
// --------------------------------------------------------------------------
// Changes and streams.

TEST_F(FsTest, MakeAndRemoveDirectoriesAndDeleteFiles) {
  mkfile("Existing/file.txt");
  // The rows run in order on the same tree and depend on those before them. New is made, collides
  // with NEW, is removed as new, and is then missing. Existing cannot be removed while it holds
  // file.txt and Child. Removing a file as a directory gives ERROR_PATH_NOT_FOUND, deleting a
  // directory as a file ERROR_ACCESS_DENIED.
  struct Case {
    const char* what;
    int (*op)(const std::string&);
    const char* path;
    int rc;
  } cases[] = {
      {"mkdir", createdir, "D:\\New", NO_ERROR},
      {"mkdir", createdir, "D:\\NEW", ERROR_ALREADY_EXISTS},  // exists, other case
      {"mkdir", createdir, "D:\\existing\\Child", NO_ERROR},
      {"mkdir", createdir, "D:\\Missing\\Child", ERROR_PATH_NOT_FOUND},
      {"mkdir", createdir, "D:\\", ERROR_ALREADY_EXISTS},
      {"mkdir", createdir, "D:\\existing\\file.txt", ERROR_ALREADY_EXISTS},
      {"rmdir", deletedir, "D:\\EXISTING", ERROR_DIR_NOT_EMPTY},
      {"rmdir", deletedir, "D:\\new", NO_ERROR},
      {"rmdir", deletedir, "D:\\new", ERROR_PATH_NOT_FOUND},
      {"rmdir", deletedir, "D:\\existing\\file.txt", ERROR_PATH_NOT_FOUND},
      {"rmdir", deletedir, "D:\\", ERROR_ACCESS_DENIED},
      {"del", deletefile, "D:\\existing\\FILE.TXT", NO_ERROR},
      {"del", deletefile, "D:\\existing\\file.txt", ERROR_FILE_NOT_FOUND},
      {"del", deletefile, "D:\\nodir\\file.txt", ERROR_PATH_NOT_FOUND},
      {"del", deletefile, "D:\\existing\\child", ERROR_ACCESS_DENIED},
      {"del", deletefile, "Q:\\x", ERROR_INVALID_DRIVE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(c.path), c.rc) << c.what << " " << c.path;
  EXPECT_TRUE(fs::is_directory(tmp + "/Existing/Child"));
  EXPECT_FALSE(fs::exists(tmp + "/Existing/file.txt"));
  // The current directory of its drive is not removed.
  ASSERT_EQ(setcurrentdir("D:\\existing\\child"), NO_ERROR);
  EXPECT_EQ(deletedir("D:\\Existing\\Child"), ERROR_CURRENT_DIRECTORY);
  ASSERT_EQ(setcurrentdir("D:\\"), NO_ERROR);
  // With the current directory moved to the root, the same call succeeds.
  EXPECT_EQ(deletedir("D:\\Existing\\Child"), NO_ERROR);
}

TEST_F(FsTest, StreamsOpenInEveryModeWithoutTranslation) {
  const std::string bytes("a\r\nb\n\x1a\0z", 8);
  auto writeall = [](FILE* f, const std::string& s) { return fwrite(s.data(), 1, s.size(), f) == s.size(); };
  FILE* f = fsopen("D:\\data.bin", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(writeall(f, bytes));
  fclose(f);
  EXPECT_EQ(readall("data.bin"), bytes);

  // A file written is the one of exactly its name: a name that differs only
  // in case is another file.
  f = fsopen("D:\\DATA.BIN", "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(writeall(f, "++"));
  fclose(f);
  EXPECT_EQ(readall("data.bin"), bytes);
  EXPECT_EQ(readall("DATA.BIN"), "++");
  fs::remove(tmp + "/DATA.BIN");
  f = fsopen("D:\\data.bin", "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(writeall(f, "++"));
  fclose(f);
  EXPECT_EQ(readall("data.bin"), bytes + "++");

  f = fsopen("D:\\data.bin", "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(writeall(f, "X"));
  fclose(f);
  EXPECT_EQ(readall("data.bin")[0], 'X');

  f = fsopen("D:\\data.bin", "a+b");
  ASSERT_NE(f, nullptr);
  char c = 0;
  ASSERT_EQ(fread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'X');
  ASSERT_TRUE(writeall(f, "!"));
  fclose(f);
  EXPECT_EQ(readall("data.bin").back(), '!');

  f = fsopen("D:\\data.bin", "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(writeall(f, "new"));
  rewind(f);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
  fclose(f);
  EXPECT_EQ(readall("data.bin"), "new");

  // Read, a name is still found ignoring case.
  f = fsopen("D:\\Data.Bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
  fclose(f);

  // A new file in a directory found ignoring case keeps the name as written.
  fs::create_directory(tmp + "/Target");
  f = fsopen("D:\\TARGET\\New File.TXT", "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(fs::exists(tmp + "/Target/New File.TXT"));

  struct Bad {
    const char* path;
    const char* mode;
    int err;
  } bad[] = {
      {"D:\\missing.bin", "rb", ENOENT},  {"D:\\missing.bin", "r+b", ENOENT},
      {"D:\\nodir\\x.bin", "wb", ENOENT}, {"D:\\Target", "rb", EISDIR},
      {"D:\\Target", "wb", EISDIR},       {"D:\\", "rb", EISDIR},
      {"D:\\data.bin", "rt", EINVAL},     {"Q:\\x", "wb", ENOENT},
      {"D:\\fifo", "rb", EINVAL},
  };
  ASSERT_EQ(mkfifo((tmp + "/fifo").c_str(), 0644), 0);
  for (const auto& b : bad) {
    errno = 0;
    EXPECT_EQ(fsopen(b.path, b.mode), nullptr) << b.path << " " << b.mode;
    EXPECT_EQ(errno, b.err) << b.path << " " << b.mode;
  }
}

TEST_F(FsTest, FileSystemFactsPerDrive) {
  FsInfo fi;
  ASSERT_EQ(queryfsinfo(4, fi), NO_ERROR);
  EXPECT_FALSE(fi.fstype.empty());
  EXPECT_GT(fi.bytestotal, 0u);
  EXPECT_LE(fi.bytesfree, fi.bytestotal);
  EXPECT_TRUE(takeslongnames(4));
  EXPECT_EQ(queryfsinfo(17, fi), ERROR_INVALID_DRIVE);
  // The type comes from the mount table where it names the device.
  if (fs::is_directory("/dev/shm")) {
    setdrivemap('S', "/dev/shm");
    ASSERT_EQ(queryfsinfo(19, fi), NO_ERROR);
    EXPECT_EQ(fi.fstype, "tmpfs");
    EXPECT_TRUE(takeslongnames(19));
  }
  // A drive whose directory is gone is not ready.
  setdrivemap('G', tmp + "/gone");
  EXPECT_EQ(queryfsinfo(7, fi), ERROR_NOT_READY);
  ASSERT_EQ(setdefaultdisk(4), NO_ERROR);
  // Drive 0 is again the default drive, made D: in the line before.
  ASSERT_EQ(queryfsinfo(0, fi), NO_ERROR);
}

TEST_F(FsTest, KindAndFullSizeOfWhatAPathNames) {
  mkfile("small.bin", "abc");
  fs::create_directory(tmp + "/Target");
  ASSERT_EQ(mkfifo((tmp + "/fifo").c_str(), 0644), 0);
  fs::create_symlink(tmp + "/small.bin", tmp + "/link");
  // A sparse file past 4 GiB: FileStatus3 clamps its size, querykind does not.
  const int64_t big = (int64_t{5} << 30) + 7;
  { std::ofstream(tmp + "/big.bin", std::ios::binary); }
  fs::resize_file(tmp + "/big.bin", static_cast<uintmax_t>(big));
  FileStatus3 st;
  ASSERT_EQ(querypathinfo("D:\\big.bin", st), NO_ERROR);
  EXPECT_EQ(st.cbFile, 0xFFFFFFFFu);

  struct Case {
    const char* path;
    int rc;
    FileKind kind;
    int64_t size;
  } cases[] = {
      {"D:\\small.bin", NO_ERROR, FileKind::regular, 3},
      {"D:\\SMALL.BIN", NO_ERROR, FileKind::regular, 3},  // found ignoring case
      {"D:\\link", NO_ERROR, FileKind::regular, 3},       // the link followed
      {"D:\\big.bin", NO_ERROR, FileKind::regular, big},
      {"D:\\Target", NO_ERROR, FileKind::directory, -1},
      {"D:\\fifo", NO_ERROR, FileKind::other, -1},
      {"D:\\missing.bin", ERROR_FILE_NOT_FOUND, FileKind::other, -1},
      {"D:\\nodir\\x.bin", ERROR_PATH_NOT_FOUND, FileKind::other, -1},
      {"Q:\\x", ERROR_INVALID_DRIVE, FileKind::other, -1},
  };
  for (const auto& c : cases) {
    FileKind kind = c.kind == FileKind::regular ? FileKind::other : FileKind::regular;
    int64_t size = -2;
    EXPECT_EQ(querykind(c.path, kind, size), c.rc) << c.path;
    if (c.rc != NO_ERROR) continue;
    EXPECT_EQ(kind, c.kind) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size) << c.path;
    }
  }
}

// A drive confines every path to its directory: a link inside it that leads
// out is neither followed nor listed, whatever the operation; a link that
// stays inside works as the place it names.
TEST_F(FsTest, NoPathLeadsThroughALinkOutOfItsDrive) {
  const testsupport::TempDir outside("tandemo-out");
  testsupport::writefile(outside.path("secret.txt"), "secret");
  mkfile("sub/a.txt", "inside");
  fs::create_directory_symlink(outside.path(), tmp + "/out");
  fs::create_symlink(outside.path("secret.txt"), tmp + "/outfile");
  fs::create_symlink(outside.path("new.txt"), tmp + "/dangling");
  fs::create_directory_symlink(tmp + "/sub", tmp + "/in");  // absolute, inside
  fs::create_directory_symlink("sub", tmp + "/rel");        // relative, inside

  for (const char* p :
       {"D:\\out\\secret.txt", "D:\\OUT\\secret.txt", "D:\\outfile", "D:\\rel\\..\\outfile"}) {
    std::FILE* f = fsopen(p, "rb");
    EXPECT_EQ(f, nullptr) << p;
    if (f) std::fclose(f);
    FileStatus3 st;
    EXPECT_NE(querypathinfo(p, st), NO_ERROR) << p;
    FileKind kind;
    int64_t size = 0;
    EXPECT_NE(querykind(p, kind, size), NO_ERROR) << p;
  }
  for (const char* p : {"D:\\out\\new.txt", "D:\\dangling"}) {
    for (const char* mode : {"wb", "ab", "w+b"}) {
      std::FILE* f = fsopen(p, mode);
      EXPECT_EQ(f, nullptr) << p << " " << mode;
      if (f) std::fclose(f);
    }
  }
  EXPECT_NE(createdir("D:\\out\\newdir"), NO_ERROR);
  EXPECT_NE(setcurrentdir("D:\\out"), NO_ERROR);
  FindHandle h;
  FileFindBuf3 e;
  EXPECT_NE(findfirst("D:\\out\\*", 0x37, h, e), NO_ERROR);
  EXPECT_FALSE(fs::exists(outside.path("new.txt")));
  EXPECT_FALSE(fs::exists(outside.path("newdir")));

  // What stays inside is found through its links; the links out are not listed.
  for (const char* p : {"D:\\in\\a.txt", "D:\\rel\\a.txt", "D:\\REL\\A.TXT"}) {
    std::FILE* f = fsopen(p, "rb");
    ASSERT_NE(f, nullptr) << p;
    std::fclose(f);
  }
  EXPECT_EQ(asset(find("D:\\*", 0x37)), (std::set<std::string>{"in", "rel", "sub"}));
  // A link out can itself be deleted; what it named stays.
  EXPECT_EQ(deletefile("D:\\outfile"), NO_ERROR);
  EXPECT_EQ(testsupport::readfile(outside.path("secret.txt")), "secret");
}

TEST_F(FsTest, SameFileThroughOtherNamesAndLinks) {
  mkfile("a.txt", "same");
  mkfile("copy.txt", "same");
  ASSERT_EQ(link((tmp + "/a.txt").c_str(), (tmp + "/hard.txt").c_str()), 0);
  fs::create_symlink(tmp + "/a.txt", tmp + "/soft.txt");
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {"D:\\a.txt", true},    {"D:\\A.TXT", true},     {cpath() + "\\a.txt", true}, {"D:\\hard.txt", true},
      {"D:\\soft.txt", true}, {"D:\\copy.txt", false}, {"D:\\missing.txt", false},  {"Q:\\a.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samefile("D:\\a.txt", c.other), c.same) << c.other;
    EXPECT_EQ(samefile(c.other, "D:\\a.txt"), c.same) << c.other;
  }
}

TEST_F(FsTest, OpenStreamSizeAndTruncation) {
  FILE* f = fsopen("D:\\cut.bin", "w+b");
  ASSERT_NE(f, nullptr);
  const std::string bytes(100, 'x');
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // The bytes still in the stream's buffer are not on the disk yet.
  int64_t size = -1;
  ASSERT_EQ(streamsize(f, size), NO_ERROR);
  EXPECT_EQ(size, 0);
  // The cut writes them out first, so none lands behind it later.
  ASSERT_EQ(truncatestream(f, 40), NO_ERROR);
  ASSERT_EQ(streamsize(f, size), NO_ERROR);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(ftello(f), 100);  // the position stays
  fclose(f);
  EXPECT_EQ(readall("cut.bin"), std::string(40, 'x'));

  // A stream that cannot write cannot cut: the failure is told, the file stays.
  f = fsopen("D:\\cut.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(truncatestream(f, 10), NO_ERROR);
  ASSERT_EQ(streamsize(f, size), NO_ERROR);
  EXPECT_EQ(size, 40);
  EXPECT_FALSE(isterminal(f));
  fclose(f);

  EXPECT_EQ(streamsize(nullptr, size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(truncatestream(nullptr, 0), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(isterminal(nullptr));

  // A terminal: the controlling side of a pseudo-terminal.
  const int pt = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pt, 0);
  FILE* t = fdopen(pt, "r+");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(isterminal(t));
  fclose(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names in a code page (platform/codepage.h): converted where they meet the
// disk, case folded over the code page's letters.

class CodePageFs : public FsTest {
 protected:
  void TearDown() override {
    setcodepage(0);
    FsTest::TearDown();
  }
};

// Each row: the code page, a name as the disk holds it (UTF-8), the same
// name as the program speaks it in that code page.
TEST(CodePage, NamesBothWaysByTheCodePagesTables) {
  const struct {
    int cp;
    std::string utf8, cable;
  } rows[] = {
      {850, "R\xC3\x89SUM\xC3\x89.TXT", "R\x90SUM\x90.TXT"},  // RÉSUMÉ.TXT
      {850, "\xC3\xA9t\xC3\xA9", "\x82t\x82"},                // été
      {850, "\xC3\x98", "\x9D"},                              // Ø, in 850 only
      {437, "R\xC3\x89SUM\xC3\x89.TXT", "R\x90SUM\x90.TXT"},  // É is 0x90 in 437 as well
      {437, "\xCE\xA3", "\xE4"},                              // Σ, in 437 only
      {437, "plain.txt", "plain.txt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cp);
    ASSERT_TRUE(setcodepage(r.cp));
    std::string out;
    EXPECT_TRUE(tocable(r.utf8, out));
    EXPECT_EQ(out, r.cable);
    EXPECT_TRUE(fromcable(r.cable, out));
    EXPECT_EQ(out, r.utf8);
  }
  // What a code page lacks: strict conversion refuses, the lossy one
  // substitutes each character; a byte that begins no UTF-8 is one character.
  ASSERT_TRUE(setcodepage(437));
  std::string out = "unchanged";
  EXPECT_FALSE(tocable("\xC3\x98", out));  // Ø is not in 437
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(tocablelossy("a\xE6\x97\xA5"
                         "b\xFF"
                         "c"),
            "a\x1A"
            "b\x1A"
            "c");
  // Case: é and É are one letter in 850, σ and Σ in 437; ß has no upper case.
  ASSERT_TRUE(setcodepage(850));
  EXPECT_EQ(upperbyte(0x82), 0x90);
  EXPECT_EQ(upperbyte(0xE1), 0xE1);  // ß
  ASSERT_TRUE(setcodepage(437));
  EXPECT_EQ(upperbyte(0xE5), 0xE4);
  EXPECT_FALSE(setcodepage(1252));
  EXPECT_EQ(codepage(), 437);
  ASSERT_TRUE(setcodepage(0));
  EXPECT_EQ(upperbyte(0x82), 0x82);
  EXPECT_TRUE(fromcable("R\x90", out));
  EXPECT_EQ(out, "R\x90");  // without a code page the bytes pass as they are
}

TEST_F(CodePageFs, UpperCaseOfTheCodePageFindsTheLowerCaseFile) {
  mkfile("Old/\xC3\xA9.txt", "e acute");                  // é.txt
  const std::string upper = cpath() + "\\OLD\\\x90.TXT";  // É.TXT in 850
  std::string out;
  // Without a code page only ASCII letters fold: É.TXT is another name.
  ASSERT_EQ(tolinux(upper, out), NO_ERROR);
  EXPECT_EQ(out, tmp + "/Old/\x90.TXT");
  ASSERT_TRUE(setcodepage(850));
  EXPECT_EQ(linuxof(upper), tmp + "/Old/\xC3\xA9.txt");
  EXPECT_EQ(find(cpath() + "\\Old\\*", 0x37), (std::vector<std::string>{".", "..", "\x82.txt"}));
  EXPECT_EQ(find(cpath() + "\\Old\\\x90*", 0x37), (std::vector<std::string>{"\x82.txt"}));
  // A file that does not exist yet is made by its UTF-8 name.
  std::FILE* f = fsopen(cpath() + "\\Old\\R\x90SUM\x90.TXT", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(tmp + "/Old/R\xC3\x89SUM\xC3\x89.TXT"));
}

TEST_F(CodePageFs, ANameTheCodePageCannotWriteFailsWithItsCause) {
  mkfile("J/\xE6\x97\xA5.txt", "nihon");  // 日.txt
  ASSERT_TRUE(setcodepage(850));
  const std::vector<std::string> names = find(cpath() + "\\J\\*.txt", 0x37);
  ASSERT_EQ(names, (std::vector<std::string>{"\x1A.txt"}));
  errno = 0;
  EXPECT_EQ(fsopen(cpath() + "\\J\\" + names[0], "rb"), nullptr);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(errnotext(EILSEQ), "name not in code page 850");
  FileStatus3 st;
  EXPECT_EQ(querypathinfo(cpath() + "\\J\\" + names[0], st), ERROR_NO_TRANSLATION);
  EXPECT_EQ(errortext(ERROR_NO_TRANSLATION), "name not in code page 850");
  // Nor does the substitute match any other name ignoring case.
  mkfile("J/\x1A.txt", "a real name with the substitute character");
  EXPECT_EQ(fsopen(cpath() + "\\J\\\x1A.TXT", "rb"), nullptr);
}
