// SPDX-License-Identifier: GPL-2.0-or-later
// The option record and its file, the three logs, the viewer start, and the
// start-up files (the REXX command file, stripcr).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/eastep.h"
#include "engine/session.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

std::string slurp(const std::string& path) { return testsupport::readfile(path); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void spit(const std::string& path, const std::string& bytes) { testsupport::writefile(path, bytes); }

// Builds the expected config file: each value as four bytes, low byte first, whatever the host's
// byte order. 7 becomes 07 00 00 00, and eleven values make 44 bytes.
std::string image(std::initializer_list<int32_t> v) {
  std::string s;
  for (int32_t x : v)
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((static_cast<uint32_t>(x) >> (8 * b)) & 0xFF));
  return s;
}

// A fresh base directory under /tmp for every test.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    myconfig = OptionRecord{};
    ASSERT_EQ(plat::toos2(dir, basedir), 0);
  }
  void TearDown() override {
    closelogs();
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  testsupport::TempDir tmp_{"tandemo-config"};
  std::string dir = tmp_.path();
};

TEST_F(ConfigTest, FirstStartWritesDefaultsAndOpensLogsAsTheySay) {
  getconfig();
  // The first four fields default to 0 and the other seven to 1. Mode 1 means different things per
  // log: the event log stays unopened, while the error log and retry file are created empty.
  EXPECT_EQ(slurp(at("TANDEMO.CFG")), image({0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
  closelogs();
  EXPECT_FALSE(exists(at("EVENT.LOG")));
  EXPECT_TRUE(exists(at("ERROR.LOG")));
  EXPECT_TRUE(exists(at("RETRY.TDB")));
  EXPECT_EQ(slurp(at("ERROR.LOG")), "");
  EXPECT_EQ(slurp(at("RETRY.TDB")), "");
}

TEST_F(ConfigTest, ShortFileFillsOnlyLeadingFields) {
  // Five values reach as far as eventlog. The fields after it keep the zeros SetUp gave them, and
  // getconfig() then writes the whole record back, so the file grows from 20 to 44 bytes.
  spit(at("TANDEMO.CFG"), image({7, 8, 9, 10, 3}));  // 20 bytes
  getconfig();
  EXPECT_EQ(myconfig.listcnt1, 7);
  EXPECT_EQ(myconfig.listnum, 9);
  EXPECT_EQ(myconfig.eventlog, 3);
  EXPECT_EQ(myconfig.errorlog, 0);
  EXPECT_EQ(myconfig.retryfile, 0);
  EXPECT_EQ(myconfig.idletime, 0);
  EXPECT_EQ(slurp(at("TANDEMO.CFG")), image({7, 8, 9, 10, 3, 0, 0, 0, 0, 0, 0}));
  closelogs();
  // Mode 0 opens nothing; the event log in append mode gets its header.
  EXPECT_FALSE(exists(at("ERROR.LOG")));
  EXPECT_FALSE(exists(at("RETRY.TDB")));
  EXPECT_NE(slurp(at("EVENT.LOG")).find("Starting a new session"), std::string::npos);
}

TEST_F(ConfigTest, PartialFieldKeepsItsHighBytes) {
  myconfig.errorlog = 0x01020304;
  // Two bytes of the sixth field, errorlog, are present. They replace its low half, so 0x01020304
  // becomes 0x01020009. The explicit length 2 keeps the zero byte in the string.
  spit(at("TANDEMO.CFG"), image({1, 2, 3, 4, 1}) + std::string("\x09\x00", 2));  // 22 bytes
  getconfig();
  EXPECT_EQ(myconfig.errorlog, 0x01020009);
}

TEST_F(ConfigTest, UnreadableFileGivesDefaults) {
  ASSERT_EQ(mkdir(at("TANDEMO.CFG").c_str(), 0755), 0);  // opens, but cannot be read
  // A value that is not the default, so the 1 expected below shows that the defaults were really
  // stored.
  myconfig.copytype = 3;
  getconfig();
  EXPECT_EQ(myconfig.copytype, 1);
  EXPECT_EQ(myconfig.errorlog, 1);
  EXPECT_EQ(myconfig.eventlog, 1);
}

TEST_F(ConfigTest, SetconfigSavesTheRecord) {
  initconfig();
  myconfig.retryfile = 2;
  myconfig.listnum = 42;
  setconfig();
  EXPECT_EQ(slurp(at("TANDEMO.CFG")), image({0, 0, 42, 0, 1, 1, 2, 1, 1, 1, 1}));
  // Wiped so that the 2 and 42 below can only have come from the file.
  myconfig = OptionRecord{};
  getconfig();
  EXPECT_EQ(myconfig.retryfile, 2);
  EXPECT_EQ(myconfig.listnum, 42);
}

// Every mode of every log, over a file that already holds a line.
struct ModeCase {
  int kind;
  int32_t mode;
  // Whether a new line reaches the file. With keepsold it tells the modes apart: both true is
  // append, opened alone is truncate, keepsold alone leaves the file untouched.
  bool opened;
  bool keepsold;
};

TEST_F(ConfigTest, EveryLogMode) {
  const char* files[] = {"", "EVENT.LOG", "ERROR.LOG", "RETRY.TDB"};
  const ModeCase cases[] = {
      {1, 1, false, true}, {1, 2, true, false}, {1, 3, true, true},   {1, 0, false, true},
      {1, 4, false, true}, {2, 1, true, false}, {2, 2, true, true},   {2, 3, false, true},
      {3, 1, true, false}, {3, 2, true, true},  {3, -1, false, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " mode " + std::to_string(c.mode));
    closelogs();
    for (int k = 1; k <= 3; ++k) spit(at(files[k]), "old line\n");
    myconfig.eventlog = c.kind == 1 ? c.mode : 1;
    myconfig.errorlog = c.kind == 2 ? c.mode : 0;
    myconfig.retryfile = c.kind == 3 ? c.mode : 0;
    openlogs();
    logit(c.kind, "new line\n");
    closelogs();
    std::string got = slurp(at(files[c.kind]));
    EXPECT_EQ(got.rfind("old line\n", 0) == 0, c.keepsold) << got;
    EXPECT_EQ(got.find("new line\n") != std::string::npos, c.opened) << got;
  }
}

TEST_F(ConfigTest, SessionHeaderFormat) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(headerdate(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(headerdate(1797298202), "Tue Dec 15 01:30:02 2026");
  EXPECT_EQ(headerdate(1797298202 - 86400 * 7), "Tue Dec  8 01:30:02 2026");

  initconfig();
  myconfig.eventlog = 3;
  setconfig();
  getconfig();
  closelogs();
  getconfig();
  closelogs();
  std::string log = slurp(at("EVENT.LOG"));
  std::regex header(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}  "
      "Starting a new session\n");
  std::smatch m;
  ASSERT_EQ(log.size(), 2 * (24 + 2 + 23)) << log;
  EXPECT_TRUE(std::regex_match(log.substr(0, 49), header)) << log;
  EXPECT_TRUE(std::regex_match(log.substr(49), header)) << log;
}

TEST_F(ConfigTest, ClearLeavesAnEmptyOpenLog) {
  initconfig();
  myconfig.eventlog = 3;
  openlogs();
  logit(EVENTLOG, "Event log cleared\n");
  delalog(1);
  // Written after the event log was cleared and before the error log is, so it is the one line the
  // event log keeps. The session header went with the first clear.
  logit(EVENTLOG, "Error log cleared\n");
  delalog(2);
  logit(ERRORLOG, "after\n");
  closelogs();
  EXPECT_EQ(slurp(at("EVENT.LOG")), "Error log cleared\n");
  EXPECT_EQ(slurp(at("ERROR.LOG")), "after\n");

  // A log left unopened by its mode is open once cleared.
  myconfig.eventlog = 1;
  openlogs();
  logit(EVENTLOG, "dropped\n");
  delalog(1);
  logit(EVENTLOG, "kept\n");
  closelogs();
  EXPECT_EQ(slurp(at("EVENT.LOG")), "kept\n");
}

TEST_F(ConfigTest, ViewCopiesBufferedLinesAndNamesTheCopy) {
  initconfig();
  setconfig();
  openlogs();
  logit(ERRORLOG, "Local open failed for file C:\\A.TXT\n");
  logit(ERRORLOG, "Receive C:\\B.TXT failed\n");
  std::string arg;
  prepview(2, arg);
  // The argument is one string, the copy's name, a space and the log's number.
  EXPECT_EQ(arg, basefile("VERROR.LOG") + " 2");
  EXPECT_EQ(slurp(at("VERROR.LOG")), "Local open failed for file C:\\A.TXT\nReceive C:\\B.TXT failed\n");
  // The log goes on, now appending.
  logit(ERRORLOG, "third\n");
  closelogs();
  // The error log is in mode 1, which truncates on opening. Going back to it by that mode would
  // lose the first two lines.
  EXPECT_EQ(slurp(at("ERROR.LOG")), slurp(at("VERROR.LOG")) + "third\n");
}

TEST_F(ConfigTest, ViewerStartsDetachedWithItsArguments) {
  initconfig();
  setconfig();
  openlogs();
  // Nothing to start: reported as 1, the copies are made all the same.
  EXPECT_EQ(startViewer(3), 1);
  EXPECT_TRUE(exists(at("VRETRY.TDB")));
  EXPECT_EQ(slurp(at("TDVIEW.CFG")), slurp(at("TANDEMO.CFG")));

  std::string out = at("viewer-args");
  spit(at("VIEWER.EXE"),
       "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  ASSERT_EQ(chmod(at("VIEWER.EXE").c_str(), 0755), 0);
  EXPECT_EQ(startViewer(1), 0);
  for (int i = 0; i < 500 && !exists(out); ++i) usleep(10000);
  EXPECT_EQ(slurp(out), basefile("VEVENT.LOG") + "|1|");
}

// Writers on several threads while the window thread clears and views: every
// line lands whole in exactly one file.
TEST_F(ConfigTest, ConcurrentWritersDuringClearAndView) {
  initconfig();
  myconfig.eventlog = 2;
  openlogs();
  constexpr int kThreads = 4, kLines = 3000;
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &go] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i)
        logit(EVENTLOG, "writer " + std::to_string(t) + " line " + std::to_string(i) + " ................\n");
    });
  }
  go = true;
  std::vector<std::string> saved;
  for (int round = 0; round < 40; ++round) {
    std::string arg;
    prepview(1, arg);
    // A hard link keeps the old file's bytes, including those written up to
    // its close, when the clear deletes its name.
    std::string keep = at("kept" + std::to_string(round));
    ASSERT_EQ(link(at("EVENT.LOG").c_str(), keep.c_str()), 0);
    saved.push_back(keep);
    delalog(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The writers must finish before the logs close, since a line sent to an unopened log is
  // dropped.
  for (auto& w : writers) w.join();
  closelogs();
  saved.push_back(at("EVENT.LOG"));

  // A multiset keeps duplicates, so a count of 1 rules out lines written twice as well as lines
  // lost or torn. The viewer's copies are left out of saved because they repeat lines.
  std::multiset<std::string> lines;
  for (const std::string& f : saved) {
    std::istringstream in(slurp(f));
    std::string line;
    while (std::getline(in, line)) lines.insert(line);
  }
  int found = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) {
      std::string want = "writer " + std::to_string(t) + " line " + std::to_string(i) + " ................";
      EXPECT_EQ(lines.count(want), 1u) << want;
      found += static_cast<int>(lines.count(want));
    }
  // One header line, nothing else.
  EXPECT_EQ(static_cast<int>(lines.size()), found + 1);
}

TEST_F(ConfigTest, CommandFileBytes) {
  createrxcmd();
  EXPECT_EQ(slurp(at("TRYEAS.CMD")), "/* comment */\r\nParse Arg VAR1 \r\nVAR1\r\nReturn (RC)\r\n\r\n");
}

// Each line is in its file as soon as logit returns, for every log, with
// nothing closed or flushed: a crash or a power cut afterwards loses none.
TEST_F(ConfigTest, EachLineIsInItsFileWhenLogitReturns) {
  initconfig();
  myconfig.eventlog = 2;
  myconfig.retryfile = 2;
  openlogs();
  const char* files[] = {"", "EVENT.LOG", "ERROR.LOG", "RETRY.TDB"};
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(files[kind]);
    const std::string before = slurp(at(files[kind]));
    const std::string text = "line of kind " + std::to_string(kind) + "\n";
    logit(kind, text);
    EXPECT_EQ(slurp(at(files[kind])), before + text);
  }
  {
    // A batch of retry lines: each handed to the system as it is written.
    LogBatch batch(RETRYLOG);
    logit(RETRYLOG, "one of a batch\n");
    EXPECT_NE(slurp(at("RETRY.TDB")).find("one of a batch\n"), std::string::npos);
  }
  EXPECT_EQ(logfailures(EVENTLOG) + logfailures(ERRORLOG) + logfailures(RETRYLOG), 0);
}

// Overwrite mode of the retry file: the file keeps the last session's lines
// until this session writes its first; that one replaces them. A session
// that takes them as its own (a run of the retry file) appends.
TEST_F(ConfigTest, OverwriteModeReplacesTheRetryFileAtTheSessionsFirstLine) {
  initconfig();
  spit(at("RETRY.TDB"), "last session\n");
  openlogs();
  EXPECT_EQ(slurp(at("RETRY.TDB")), "last session\n");
  std::string arg;
  prepview(RETRYLOG, arg);  // viewing changes nothing
  EXPECT_EQ(slurp(at("VRETRY.TDB")), "last session\n");
  logit(RETRYLOG, "first\n");
  logit(RETRYLOG, "second\n");
  EXPECT_EQ(slurp(at("RETRY.TDB")), "first\nsecond\n");
  closelogs();
  EXPECT_FALSE(exists(at("RETRY.NEW")));

  openlogs();
  keeplog(RETRYLOG);
  logit(RETRYLOG, "third\n");
  closelogs();
  EXPECT_EQ(slurp(at("RETRY.TDB")), "first\nsecond\nthird\n");
}

// A line that cannot be written (a full file system) is counted and shown
// to the failure hook with its errno; in overwrite mode the last session's
// retry lines stay.
TEST_F(ConfigTest, ALineThatCannotBeWrittenIsCountedAndShown) {
  const std::string small = at("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(plat::toos2(small, basedir), 0);
  spit(small + "/RETRY.TDB", "last session\n");
  initconfig();
  myconfig.eventlog = 2;
  openlogs();
  EXPECT_EQ(logopenerror(), "");
  std::vector<std::pair<int, int>> seen;
  setlogfailhook([&seen](int kind, const std::string&, int err) { seen.push_back({kind, err}); });
  // Fill what is left.
  std::FILE* f = std::fopen((small + "/filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(1024, 'z');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  logit(ERRORLOG, "an error\n");
  logit(RETRYLOG, "a retry line\n");
  setlogfailhook(nullptr);
  closelogs();
  EXPECT_EQ(logfailures(ERRORLOG), 1);
  EXPECT_EQ(logfailures(RETRYLOG), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{ERRORLOG, ENOSPC}, {RETRYLOG, ENOSPC}}));
  EXPECT_EQ(slurp(small + "/RETRY.TDB"), "last session\n");
  ASSERT_EQ(std::system(("umount -l '" + small + "'").c_str()), 0);
}

// A log the options open that cannot be opened is named with the reason.
TEST_F(ConfigTest, ALogThatCannotBeOpenedIsNamed) {
  ASSERT_EQ(mkdir(at("ERROR.LOG").c_str(), 0755), 0);
  initconfig();
  openlogs();
  EXPECT_EQ(logopenerror(), "cannot open ERROR.LOG: Is a directory");
}

TEST(Shared, StripcrRemovesUpToTwoLineEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\A\r\n", "C:\\A"}, {"C:\\A\n", "C:\\A"}, {"C:\\A\n\n\n", "C:\\A\n"},
      {"C:\\A", "C:\\A"},     {"\r", ""},           {"", ""},
      {"a\nb", "a\nb"},       {"x\n\r", "x"},
  };
  for (auto [in, want] : cases) {
    std::string s = in;
    stripcr(s);
    EXPECT_EQ(s, want) << in;
  }
}

TEST(Shared, BasefileJoinsWithOneBackslash) {
  basedir = "C:\\";
  EXPECT_EQ(basefile("TANDEMO.CFG"), "C:\\TANDEMO.CFG");
  basedir = "C:\\TMP\\X";
  EXPECT_EQ(basefile("TANDEMO.CFG"), "C:\\TMP\\X\\TANDEMO.CFG");
  resetall();
}

}  // namespace
