// SPDX-License-Identifier: GPL-2.0-or-later
// List lines, list files, line parsing and short names, without a cable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "commands/cmdstate.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/expand.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

std::string slurp(const std::string& path) { return testsupport::readfile(path); }

class ListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::toos2(tmp_, basedir);
    initconfig();
  }
  void TearDown() override { resetall(); }
  testsupport::TempDir dir_{"tdlist"};
  std::string tmp_ = dir_.path();
};

}  // namespace

TEST(ListLine, EveryKindAndBothWorkingDirectoryShapes) {
  struct Case {
    std::string loc, rec;
    int (*add)(const std::string&);
    std::string name, line;
  } cases[] = {
      {"C:\\", "D:\\", lofileto, "A.TXT", "Local C:\\A.TXT TO Remote D:\\A.TXT\n"},
      {"C:\\", "D:\\IN", lofileto, "A.TXT", "Local C:\\A.TXT TO Remote D:\\IN\\A.TXT\n"},
      {"C:\\WORK", "D:\\IN", redirto, "SRC", "Local Dir C:\\WORK\\SRC FROM Remote D:\\IN\\SRC\n"},
      {"C:\\WORK", "D:\\IN", lodirto, "My Dir", "Local Dir C:\\WORK\\My Dir TO Remote D:\\IN\\My Dir\n"},
      {"C:\\WORK", "D:\\IN", refileto, "B.TXT", "Local C:\\WORK\\B.TXT FROM Remote D:\\IN\\B.TXT\n"},
      {"C:\\WORK", "D:\\IN", lodriveto, "[E:]", "Local Drive E:\\ TO Remote D:\\IN\n"},
      {"C:\\WORK", "D:\\IN", redriveto, "[F:]", "Local Drive F:\\ FROM Remote D:\\IN\n"},
  };
  const testsupport::TempDir tmp("tdline");
  const std::string file = tmp.path("list");
  for (const auto& c : cases) {
    liststrm = std::fopen(file.c_str(), "wb");
    locwpath = c.loc;
    recwpath = c.rec;
    EXPECT_EQ(c.add(c.name), 0);
    std::fclose(liststrm);
    liststrm = nullptr;
    EXPECT_EQ(slurp(file), c.line);
  }
  // An unknown kind: no kind word, " FROM ".
  EXPECT_EQ(mklist("C:\\X", 7, "D:\\Y"), "Local C:\\X FROM Remote D:\\Y\n");
  resetall();
}

// Remote's path as it stands while it is not known (before Remote's answer
// to the first LO_CWD, after a failed one, after a disconnect): no builder
// writes a line from it.
TEST(ListLine, NoLineWhileRemotesPathIsUnknown) {
  const testsupport::TempDir tmp("tdline");
  const std::string file = tmp.path("list");
  const std::pair<const char*, int (*)(const std::string&)> builders[] = {
      {"C.BIN", lofileto}, {"SUB", lodirto}, {"[E:]", lodriveto},
      {"C.BIN", refileto}, {"SUB", redirto}, {"[E:]", redriveto},
  };
  locwpath = "C:\\WORK";
  for (const char* unknown : {"Not Connected", "Not Connected (init)", "Not Connected (no ack)",
                              "Not Connected (strlen == 0)", ""}) {
    for (const auto& [name, add] : builders) {
      SCOPED_TRACE(std::string(unknown) + " / " + name);
      liststrm = std::fopen(file.c_str(), "wb");
      recwpath = unknown;
      EXPECT_EQ(add(name), 1);
      std::fclose(liststrm);
      liststrm = nullptr;
      EXPECT_EQ(slurp(file), "");
    }
  }
  resetall();
}

TEST(ListLine, RefusedItems) {
  const testsupport::TempDir tmp("tdline");
  const std::string file = tmp.path("list");
  liststrm = std::fopen(file.c_str(), "wb");
  EXPECT_EQ(addtolist("A:\\X", ITEMFILETO, "D:\\X"), 1);                          // drives A: and B: never
  EXPECT_EQ(addtolist("]:\\X", ITEMFILETO, "D:\\X"), 1);                          // nothing beyond "\"
  EXPECT_EQ(addtolist("C:\\" + std::string(8300, 'x'), ITEMFILETO, "D:\\X"), 1);  // too long to read back
  EXPECT_EQ(addtolist("C:\\" + std::string(4000, 'x'), ITEMFILETO, "D:\\" + std::string(4000, 'y')), 0);
  EXPECT_EQ(addtolist("C:\\OK", ITEMFILETO, "D:\\OK"), 0);
  std::fclose(liststrm);
  liststrm = nullptr;
  EXPECT_EQ(slurp(file), "Local C:\\" + std::string(4000, 'x') + " TO Remote D:\\" + std::string(4000, 'y') +
                             "\nLocal C:\\OK TO Remote D:\\OK\n");
  // No list file open: refused, not a crash.
  EXPECT_EQ(addtolist("C:\\OK", ITEMFILETO, "D:\\OK"), 1);
}

TEST(ListLine, ParsedBack) {
  DoItCom it;
  EXPECT_EQ(bklist("Local C:\\WORK\\A B.TXT TO Remote D:\\IN\\A B.TXT\n", it), 0);
  EXPECT_EQ(it.localpath, "C:\\WORK\\A B.TXT");
  EXPECT_EQ(it.remotepath, "D:\\IN\\A B.TXT");
  EXPECT_EQ(it.direction, LOCALSEND);
  EXPECT_EQ(bklist("Local C:\\X FROM Remote D:\\TO Remote\\Y\n", it), 0);
  EXPECT_EQ(it.localpath, "C:\\X");
  EXPECT_EQ(it.remotepath, "D:\\TO Remote\\Y");
  EXPECT_EQ(it.direction, REMOTESEND);
  // A last line without its line feed keeps its whole path, and its line
  // (for the retry file) gets one.
  EXPECT_EQ(bklist("Local C:\\X TO Remote D:\\LAST", it), 0);
  EXPECT_EQ(it.remotepath, "D:\\LAST");
  EXPECT_EQ(it.line, "Local C:\\X TO Remote D:\\LAST\n");
  EXPECT_EQ(bklist("Local C:\\X TO Remote D:\\DOS\r\n", it), 0);
  EXPECT_EQ(it.remotepath, "D:\\DOS");
  EXPECT_EQ(bklist("Local Dir C:\\X TO Remote D:\\X\n", it), 10);
  EXPECT_EQ(bklist("Local Drive C:\\ TO Remote D:\\X\n", it), 11);
  EXPECT_EQ(bklist("ab\n", it), 1);
  EXPECT_EQ(bklist("Local C:\\X nowhere\n", it), 1);
  EXPECT_EQ(bklist("Hello C:\\X TO Remote D:\\Y\n", it), 1);
}

TEST(ShortNames, Components) {
  const std::pair<const char*, const char*> cases[] = {
      {"README", "README"},
      {"Annual Report.text", "Annual_R.tex"},
      {"archive.tar.gz", "archive_.gz"},
      {".profile", "_profile"},
      {".config.old", "_config.old"},
      {"file.", "file."},
      {"verylongname", "verylong"},
      {"a b.c d", "a_b.c_d"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(choppath(in), out) << in;
}

TEST(ShortNames, PathsByDriveKind) {
  lochpfs[1] = 1;  // D: keeps only short names
  remhpfs[1] = 2;
  std::string p = "D:\\Long Directory\\My File.text";
  EXPECT_EQ(chkfathpfs(p, 1), 0);
  EXPECT_EQ(p, "D:\\Long_Dir\\My_File.tex");
  p = "D:\\Long Directory\\My File.text";
  EXPECT_EQ(chkfathpfs(p, 2), 0);
  EXPECT_EQ(p, "D:\\Long Directory\\My File.text");
  p = "A:\\Long Directory";
  EXPECT_EQ(chkfathpfs(p, 1), 1);
  EXPECT_EQ(p, "A:\\Long Directory");
  EXPECT_EQ(doremtoshort("D:\\trailing dir\\"), "D:\\trailing\\");
  resetall();
}

TEST_F(ListFiles, NumbersWrapAndEachCopyGetsItsOwnFile) {
  myconfig.listnum = 98;
  initt1send();
  EXPECT_TRUE(std::filesystem::exists(tmp_ + "/TDLIST98.DAT"));
  locwpath = "C:\\W";
  recwpath = "D:\\R";
  for (int i = 0; i < 3; ++i) {
    lofileto("F" + std::to_string(i));
    inclist();
  }
  EXPECT_EQ(myconfig.listnum, 1);
  EXPECT_EQ(myconfig.listcnt1, 3);
  EXPECT_EQ(slurp(tmp_ + "/TDLIST98.DAT"), "Local C:\\W\\F0 TO Remote D:\\R\\F0\n");
  EXPECT_EQ(slurp(tmp_ + "/TDLIST99.DAT"), "Local C:\\W\\F1 TO Remote D:\\R\\F1\n");
  EXPECT_EQ(slurp(tmp_ + "/TDLIST0.DAT"), "Local C:\\W\\F2 TO Remote D:\\R\\F2\n");
  EXPECT_TRUE(std::filesystem::exists(tmp_ + "/TDLIST1.DAT"));
}

// What comes back from Remote joins the work list only in the form the
// group allows: its own lines first, then files below the directories marked
// on Remote, named by plain names.
TEST_F(ListFiles, RemoteFileListIsCheckedBeforeItJoinsTheWorkList) {
  curlobase = "C:\\W";
  const std::string own =
      "Local Dir C:\\W\\SRC FROM Remote D:\\R\\SRC\nLocal C:\\W\\f.txt FROM Remote D:\\R\\f.txt\n";
  const std::string good = "Local C:\\W\\SRC\\sub\\a.txt FROM Remote D:\\R\\SRC\\sub\\a.txt\n";
  const std::string hostile[] = {
      "Local C:\\W\\OTHER\\x FROM Remote D:\\R\\OTHER\\x\n",           // not below a marked directory
      "Local C:\\W\\SRC\\..\\..\\etc\\passwd FROM Remote D:\\R\\x\n",  // climbs out
      "Local C:\\etc\\passwd FROM Remote D:\\R\\x\n",                  // elsewhere
      "Local C:\\W\\SRC\\a/../../b FROM Remote D:\\R\\x\n",            // a Linux separator
      "Local C:\\W\\SRC\\x TO Remote D:\\R\\x\n",                      // the wrong way
      "Local C:\\W\\SRC FROM Remote D:\\R\\SRC\n",                     // the directory itself as a file
      "Local Dir C:\\W\\SRC\\in FROM Remote D:\\R\\SRC\\in\n",         // no line of the scan is a Dir line
  };
  std::string theirs = own + good;
  for (const auto& h : hostile) theirs += h;
  std::ofstream(tmp_ + "/TEMPREM.LST", std::ios::binary) << own;
  std::ofstream(tmp_ + "/ALLREM.LST", std::ios::binary) << theirs;
  std::ofstream(tmp_ + "/LOCREM.LST", std::ios::binary) << "Local C:\\W\\mine TO Remote D:\\R\\mine\n";
  EXPECT_TRUE(appendremotelist());
  EXPECT_EQ(slurp(tmp_ + "/LOCREM.LST"), "Local C:\\W\\mine TO Remote D:\\R\\mine\n" + own + good);

  // A list that does not begin with the group's own lines is refused whole.
  std::ofstream(tmp_ + "/ALLREM.LST", std::ios::binary) << good + own;
  std::ofstream(tmp_ + "/LOCREM.LST", std::ios::binary) << "";
  EXPECT_FALSE(appendremotelist());
  EXPECT_EQ(slurp(tmp_ + "/LOCREM.LST"), "");
  curlobase.clear();
}

// Every list file is read with one reader: a line of any length up to
// MAXREADLINE comes whole, its line feed kept; a longer one is flagged.
TEST_F(ListFiles, ListFileLinesComeWholeWhateverTheirLength) {
  const std::string longline = "Local C:\\W\\x TO Remote D:\\R\\" + std::string(700, 'n') + "\n";
  const std::string toolong(MAXREADLINE + 10, 'z');
  const std::string text = "Local C:\\W\\a TO Remote D:\\R\\a\n" + longline + "\n" + toolong + "\nlast";
  std::ofstream(tmp_ + "/L.LST", std::ios::binary) << text;
  std::vector<std::pair<std::string, bool>> got;
  EXPECT_TRUE(
      readlistfile(basefile("L.LST"), [&got](const std::string& l, bool t) { got.emplace_back(l, t); }));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Local C:\\W\\a TO Remote D:\\R\\a\n", false}, {longline, false}, {"\n", false},
      {toolong.substr(0, MAXREADLINE), true},         {"last", false},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(readlistfile(basefile("NONE.LST"), [](const std::string&, bool) {}));
}

TEST(DrivePaths, JoinedAndSplit) {
  const struct {
    const char* base;
    const char* rel;
    const char* joined;
  } joins[] = {{"C:\\", "a", "C:\\a"},
               {"C:\\W", "a\\b", "C:\\W\\a\\b"},
               {"C:\\W", "", "C:\\W\\"},
               {"D:\\", "", "D:\\"}};
  for (const auto& c : joins) EXPECT_EQ(joinbase(c.base, c.rel), c.joined) << c.base << " " << c.rel;
  const struct {
    const char* path;
    const char* dir;
    const char* name;
  } splits[] = {{"C:\\a", "C:\\", "a"},
                {"C:\\W\\a\\b", "C:\\W\\a", "b"},
                {"C:\\W\\", "C:\\W", ""},
                {"name", "name", "name"}};
  for (const auto& c : splits) {
    EXPECT_EQ(splitbase(c.path).first, c.dir) << c.path;
    EXPECT_EQ(splitbase(c.path).second, c.name) << c.path;
  }
}

// After a run of the retry file it keeps only what was appended behind the
// lines the run took; when the trimmed file cannot be written the file
// stays as it was, and the log goes on in whichever file is in place.
TEST_F(ListFiles, RetryFileKeepsWhatWasAppendedAndLosesNoLine) {
  std::ofstream(tmp_ + "/RETRY.TDB", std::ios::binary) << "taken 1\ntaken 2\n";
  myconfig.retryfile = 2;  // appended to
  openlogs();
  logit(RETRYLOG, "failed again\n");
  std::filesystem::create_directory(tmp_ + "/RETRY.NEW");  // no file can be made there
  EXPECT_FALSE(trimretry(16));
  flushlogs();
  EXPECT_EQ(slurp(tmp_ + "/RETRY.TDB"), "taken 1\ntaken 2\nfailed again\n");
  std::filesystem::remove(tmp_ + "/RETRY.NEW");
  EXPECT_TRUE(trimretry(16));
  logit(RETRYLOG, "later\n");
  closelogs();
  EXPECT_EQ(slurp(tmp_ + "/RETRY.TDB"), "failed again\nlater\n");
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/RETRY.NEW"));
}

// A run of the retry file takes some of its lines and leaves the others;
// at its end only the taken ones go, and what was appended stays. Cleared
// meanwhile (File > Clear), the file holds none of the taken lines: the
// end removes nothing of what came after the clear.
TEST_F(ListFiles, ARetryRunRemovesOnlyTheLinesItTook) {
  std::ofstream(tmp_ + "/RETRY.TDB", std::ios::binary) << "taken 1\nkept\ntaken 2\n";
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared meanwhile" : "not cleared");
    myconfig.retryfile = 1;
    openlogs();
    keeplog(RETRYLOG);
    std::vector<RetrySpan> taken;
    readretry(basefile("RETRY.TDB"), [&](const std::string& line, bool, RetrySpan span) {
      if (line.rfind("taken", 0) == 0) taken.push_back(span);
    });
    ASSERT_EQ(taken.size(), 2u);
    takeretrylines(taken);
    EXPECT_TRUE(retryrunning());
    if (clear) delalog(RETRYLOG);
    logit(RETRYLOG, "failed again, a line longer than the lines taken\n");
    EXPECT_TRUE(endretryrun());
    EXPECT_FALSE(retryrunning());
    closelogs();
    EXPECT_EQ(slurp(tmp_ + "/RETRY.TDB"),
              std::string(clear ? "" : "kept\n") + "failed again, a line longer than the lines taken\n");
    std::ofstream(tmp_ + "/RETRY.TDB", std::ios::binary) << "taken 1\nkept\ntaken 2\n";
  }
}
