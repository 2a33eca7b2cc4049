// SPDX-License-Identifier: GPL-2.0-or-later
// Extended attributes between a real Local (this process) and a real Remote
// (the harness child) over the virtual cable: each copied file's attributes
// travel in a hold file and are joined onto the copy, as getfattr sees them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/eahandle.h"
#include "engine/eastep.h"
#include "engine/state.h"
#include "tests/commands/fixture.h"
#include "tests/eas/xattrs.h"
#include "tools/eautil/hold.h"

using namespace eatest;
namespace fs = std::filesystem;

namespace {

class EaExchange : public CmdOverLink {
 protected:
  void SetUp() override {
    CmdOverLink::SetUp();
    eatest::findeautil(EAUTIL_DIR);
    fs::create_directory(lx("lbase"));
    closelogs();
    curmode = LOCALMODE;
    basedir = os("lbase");
    myconfig = OptionRecord{};
    myconfig.eventlog = 2;
    myconfig.errorlog = 1;
    myconfig.retryfile = 1;
    openlogs();
    createrxcmd();
    // Both sides run in the test's directory, where a name that a shell
    // had read would leave its CANARY.
    olddir_ = fs::current_path();
    fs::current_path(tmp_);
    harness::RemoteOptions r;
    r.eas = true;
    connect(r);
  }
  void TearDown() override {
    closelogs();
    fs::current_path(olddir_);
    CmdOverLink::TearDown();
  }
  fs::path olddir_;
  // Copies a file to Remote and runs the step after it, as the transfer
  // thread does; the step's result.
  int send(const std::string& name) {
    std::string l = os("local/" + name), r = os("remote/" + name);
    doitcom.line = "Local " + l + " TO Remote " + r + "\n";
    EXPECT_EQ(harness::putfile(l, r), harness::COPIED) << name;
    return tstripsendeas(l, r);
  }
  int fetch(const std::string& name) {
    std::string l = os("local/" + name), r = os("remote/" + name);
    doitcom.line = "Local " + l + " FROM Remote " + r + "\n";
    EXPECT_EQ(harness::getfile(l, r), harness::COPIED) << name;
    return trcvemeas(l, r);
  }
  // The logs as written so far (closed to read, opened again to append).
  std::string logtext(const char* file) {
    closelogs();
    const std::string t = readfile(lx("lbase/") + file);
    myconfig.eventlog = 3;
    myconfig.errorlog = myconfig.retryfile = 2;
    openlogs();
    return t;
  }
  bool logholds(const char* file, const std::string& line) {
    return logtext(file).find(line) != std::string::npos;
  }
};

}  // namespace

TEST_P(EaExchange, AttributesTravelEachWay) {
  // Names a shell would act on; Remote holds no name with | > < " * ? at all.
  const std::vector<std::string> names = {"plain.txt", "with blank", "$(touch CANARY);`x`&y", "-dash 'q'"};
  uint32_t seed = 1;
  for (const auto& n : names) {
    const auto attrs = sampleattrs(seed++);
    writefile(lx("local/" + n), "contents of " + n);
    setall(lx("local/" + n), attrs);
    ASSERT_EQ(send(n), 0) << n;
    EXPECT_TRUE(waitattrs(lx("remote/" + n), ashex(attrs)) == ashex(attrs)) << n;
    EXPECT_EQ(getfattrs(lx("local/" + n)), ashex(attrs)) << n;  // the source keeps its own
    // And back: a fetch joins Remote's attributes onto Local's copy.
    const auto back = sampleattrs(seed++);
    writefile(lx("remote/" + n + ".r"), "remote " + n);
    setall(lx("remote/" + n + ".r"), back);
    ASSERT_EQ(fetch(n + ".r"), 0) << n;
    EXPECT_EQ(getfattrs(lx("local/" + n + ".r")), ashex(back)) << n;
  }
  const std::string log = logtext("EVENT.LOG");
  EXPECT_EQ(log.find("EAs"), std::string::npos) << log;
  for (const auto& e : fs::recursive_directory_iterator(tmp_))
    EXPECT_NE(e.path().filename().string(), "CANARY") << e.path();
}

TEST_P(EaExchange, AFileWithoutAttributesSendsNothingAndFetchesAnEmptyHoldFile) {
  writefile(lx("local/none"), "x");
  setx(lx("local/none"), "user.DOSATTRIB", std::string("0x20\0", 5));  // its own bits only
  writefile(lx("remote/rnone"), "y");
  const auto sent = link_ == harness::Link::Serial ? s_.cable().stats().aToB.taken : 0;
  std::string l = os("local/none"), r = os("remote/none");
  ASSERT_EQ(harness::putfile(l, r), harness::COPIED);
  const auto afterfile = link_ == harness::Link::Serial ? s_.cable().stats().aToB.taken : 0;
  EXPECT_EQ(tstripsendeas(l, r), 1);
  EXPECT_TRUE(logholds("EVENT.LOG", "No EAs for file " + l + "\n"));
  // No LO_PUTEAS: Remote made no hold file, and not a byte went out.
  EXPECT_FALSE(exists(lx("rbase/TEMP.EAS")));
  if (link_ == harness::Link::Serial) {
    EXPECT_GT(afterfile, sent);
    EXPECT_EQ(s_.cable().stats().aToB.taken, afterfile);
  }
  EXPECT_EQ(getfattrs(lx("remote/none")), (std::map<std::string, std::string>{}));
  // Fetched: an empty hold file arrives and joins as nothing; nothing is logged.
  ASSERT_EQ(fetch("rnone"), 0);
  EXPECT_TRUE(exists(lx("lbase/TEMP.EAS")));
  EXPECT_EQ(readfile(lx("lbase/TEMP.EAS")), "");
  EXPECT_EQ(getfattrs(lx("local/rnone")), (std::map<std::string, std::string>{}));
  EXPECT_EQ(logtext("EVENT.LOG").find("received"), std::string::npos);
}

// One block of exactly 480 bytes, then the end packet, both ways.
TEST_P(EaExchange, AHoldFileOfExactly480Bytes) {
  // 12 header + 5 entry head + 6 name + 453 value + 4 checksum = 480.
  const std::map<std::string, std::string> attrs = {{"user.x", std::string(453, 'q')}};
  ASSERT_EQ(hold::makehold({{"user.x", std::string(453, 'q')}}).size(), 480u);
  writefile(lx("local/f480"), "a");
  setall(lx("local/f480"), attrs);
  ASSERT_EQ(send("f480"), 0);
  EXPECT_EQ(fs::file_size(lx("lbase/TEMP.EAS")), 480u);
  EXPECT_EQ(fs::file_size(lx("rbase/TEMP.EAS")), 480u);
  EXPECT_TRUE(waitattrs(lx("remote/f480"), ashex(attrs)) == ashex(attrs));
  writefile(lx("remote/g480"), "b");
  setall(lx("remote/g480"), attrs);
  ASSERT_EQ(fetch("g480"), 0);
  EXPECT_EQ(fs::file_size(lx("lbase/TEMP.EAS")), 480u);
  EXPECT_EQ(getfattrs(lx("local/g480")), ashex(attrs));
}

TEST_P(EaExchange, TwoFilesInARowCarryOnlyTheirOwn) {
  writefile(lx("local/one"), "1");
  writefile(lx("local/two"), "2");
  setx(lx("local/one"), "user.first", std::string(2000, '1'));
  setx(lx("local/two"), "user.second", "2");
  ASSERT_EQ(send("one"), 0);
  ASSERT_EQ(send("two"), 0);
  const auto one = ashex({{"user.first", std::string(2000, '1')}});
  EXPECT_TRUE(waitattrs(lx("remote/one"), one) == one);
  const auto two = ashex({{"user.second", "2"}});
  EXPECT_TRUE(waitattrs(lx("remote/two"), two) == two);
}

// Remote cannot create its hold file: the send fails with its records.
TEST_P(EaExchange, ARefusedSendIsRecordedAndRetried) {
  fs::create_directory(lx("rbase/TEMP.EAS"));  // a directory stands where the hold file goes
  writefile(lx("local/f"), "x");
  setx(lx("local/f"), "user.a", "1");
  EXPECT_EQ(send("f"), 1);
  const std::string l = os("local/f");
  EXPECT_TRUE(logholds("EVENT.LOG", "Send EAs failed for file " + l + "\n"));
  EXPECT_TRUE(logholds("ERROR.LOG", "Send EAs failed for file " + l + "\n"));
  EXPECT_EQ(logtext("RETRY.TDB"), doitcom.line);
  EXPECT_EQ(readfile(lx("remote/f")), "x");  // the copied file stays
}

// Local's hold file cannot take more than its first block: the fetch fails
// halfway, its hold file goes, the retry file gets the item's line, and the
// copied file stays.
TEST_P(EaExchange, AFetchFailingHalfwayDeletesTheHoldFile) {
  writefile(lx("remote/f"), "data");
  setall(lx("remote/f"), sampleattrs(3));  // about 3.3 KB: seven blocks
  std::string l = os("local/f"), r = os("remote/f");
  doitcom.line = "Local " + l + " FROM Remote " + r + "\n";
  ASSERT_EQ(harness::getfile(l, r), harness::COPIED);
  // Files of this process cannot grow past 600 bytes while the step runs.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldsig = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small{600, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const int rc = trcvemeas(l, r);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldsig);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(logholds("EVENT.LOG", "Receive EAs " + l + " failed\n"));
  EXPECT_TRUE(logholds("ERROR.LOG", "Receive EAs " + l + " failed\n"));
  EXPECT_EQ(logtext("RETRY.TDB"), doitcom.line);
  EXPECT_FALSE(exists(lx("lbase/TEMP.EAS")));
  EXPECT_EQ(readfile(lx("local/f")), "data");
  EXPECT_EQ(getfattrs(lx("local/f")), (std::map<std::string, std::string>{}));
  // The link is in step: Remote's hold file is closed by the next split,
  // and the next file's attributes arrive.
  writefile(lx("remote/g"), "g");
  setx(lx("remote/g"), "user.g", "1");
  ASSERT_EQ(fetch("g"), 0);
  EXPECT_EQ(getfattrs(lx("local/g")), ashex({{"user.g", "1"}}));
}

// ext4 keeps about 4 KB of attributes per file. A source on tmpfs, which
// keeps far more, has attributes a copy on ext4 cannot take: the join is
// refused and said so, on Remote in its pane, on Local in the logs. (A copy
// is a new file: the attributes of the file it replaces go with that file.)
TEST_P(EaExchange, AJoinTheFileSystemRefusesIsReported) {
  const std::string big(6000, 'b');
  char shmdir[] = "/dev/shm/tdeashm-XXXXXX";
  ASSERT_NE(mkdtemp(shmdir), nullptr);
  struct Gone {
    std::string dir;
    ~Gone() { fs::remove_all(dir); }
  } gone{shmdir};
  for (const char* side : {"local/f", "remote/g"}) {
    const std::string real = gone.dir + "/" + fs::path(side).filename().string();
    writefile(real, "new");
    setx(real, "user.big", big);
    fs::create_symlink(real, lx(side));
  }
  writefile(lx("remote/f"), "old");
  writefile(lx("local/g"), "old");
  EXPECT_EQ(send("f"), 0);  // sent whole; Remote joins after its answer
  EXPECT_EQ(waitline("Join EAs failed for file " + os("remote/f") + "\n"), 1);
  EXPECT_EQ(getfattrs(lx("remote/f")), (std::map<std::string, std::string>{}));
  EXPECT_EQ(fetch("g"), 1);
  EXPECT_TRUE(logholds("ERROR.LOG", "Receive EAs " + os("local/g") + " failed\n"));
  EXPECT_EQ(getfattrs(lx("local/g")), (std::map<std::string, std::string>{}));
}

// A peer may send any bytes as a hold file: Remote's join refuses a
// damaged one and leaves the target's attributes as they were.
TEST_P(EaExchange, AHostileHoldFileFromThePeerChangesNothing) {
  writefile(lx("remote/t"), "x");
  setx(lx("remote/t"), "user.mine", "kept");
  auto hold = hold::makehold({{"user.a", "1"}, {"user.b", std::string(600, 'b')}});
  hold[8] = 0xFF;  // a count far beyond the bytes, the checksum left to match the rest
  ASSERT_EQ(ask(LO_PUTEAS, 1, os("remote/t")).cmd, ACK);
  EXPECT_EQ(ask(EA_DATA, 0, std::string(hold.begin(), hold.begin() + 480)).cmd, ACK);
  EXPECT_EQ(ask(EA_DATA, 1, std::string(hold.begin() + 480, hold.end())).cmd, ACK);
  EXPECT_EQ(waitline("Join EAs failed for file " + os("remote/t") + "\n"), 1);
  EXPECT_EQ(getfattrs(lx("remote/t")), ashex({{"user.mine", "kept"}}));
}

// Without EAUTIL on Local the split fails: the attributes did not travel,
// which is recorded as a failed send, not as a file without attributes.
TEST_P(EaExchange, AFailedSplitIsAFailedSend) {
  writefile(lx("local/f"), "x");
  setx(lx("local/f"), "user.a", "1");
  setenv("PATH", "/usr/bin:/bin", 1);  // Remote, already running, keeps its own
  EXPECT_EQ(send("f"), 1);
  const std::string l = os("local/f");
  EXPECT_TRUE(logholds("ERROR.LOG", "Send EAs failed for file " + l + "\n"));
  EXPECT_EQ(logtext("RETRY.TDB"), doitcom.line);
  EXPECT_FALSE(logholds("EVENT.LOG", "No EAs for file "));
}

// A split Remote cannot run sends an empty hold file, as the protocol
// allows no other answer; Remote's pane says it failed.
TEST_P(EaExchange, AFailedSplitOnRemoteIsInItsPane) {
  const std::string name = os("remote/a\"b");
  EXPECT_EQ(ask(LO_GETEAS, 1, name).cmd, ACK);
  EXPECT_EQ(waitline("Split EAs failed for file " + name + "\n"), 1);
  const Reply end = ask(LO_GETEADATA, 1, "");
  EXPECT_EQ(end.cmd, ACK);
  EXPECT_EQ(end.value, 1);
  EXPECT_EQ(end.data, "");
}

// A name that cannot be written into EAUTIL's command line fails the step
// before anything travels.
TEST_P(EaExchange, ANameWithADoubleQuoteFailsSafely) {
  // Remote makes no file of such a name, so the step is run on its own.
  writefile(lx("local/a\"b"), "x");
  setx(lx("local/a\"b"), "user.a", "1");
  std::string l = os("local/a\"b"), r = os("remote/a\"b");
  doitcom.line = "Local " + l + " TO Remote " + r + "\n";
  EXPECT_EQ(tstripsendeas(l, r), 1);
  EXPECT_TRUE(logholds("ERROR.LOG", "Send EAs failed for file " + os("local/a\"b") + "\n"));
  EXPECT_FALSE(exists(lx("rbase/TEMP.EAS")));
  writefile(lx("remote/c\"d"), "y");
  EXPECT_EQ(fetch("c\"d"), 1);
  EXPECT_TRUE(logholds("ERROR.LOG", "Receive EAs " + os("local/c\"d") + " failed\n"));
}

// Each failure of the step names its cause while its records are written
// (engine/copydrv.h failreason), for the headless job to print beside them.
TEST_P(EaExchange, EachFailureHasItsCause) {
  std::vector<std::string> causes;
  setloghook([&causes](int kind, const std::string&) {
    if (kind == ERRORLOG) causes.push_back(failreason());
  });
  fs::create_directory(lx("rbase/TEMP.EAS"));  // Remote cannot create its hold file
  writefile(lx("local/f"), "x");
  setx(lx("local/f"), "user.a", "1");
  EXPECT_EQ(send("f"), 1);
  writefile(lx("local/a\"b"), "x");
  std::string l = os("local/a\"b"), r = os("remote/a\"b");
  EXPECT_EQ(tstripsendeas(l, r), 1);
  setloghook(nullptr);
  EXPECT_EQ(causes, (std::vector<std::string>{"Remote refused the hold file",
                                              "the path holds a double quote, which EAUTIL cannot take"}));
  EXPECT_EQ(failreason(), "");  // none once the records are written
}

INSTANTIATE_TEST_SUITE_P(EaLinks, EaExchange,
                         ::testing::Values(harness::Link::Serial, harness::Link::Parallel),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });
