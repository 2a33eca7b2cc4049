// SPDX-License-Identifier: GPL-2.0-or-later
// tandemo run in a process of its own, in its own base directory, against
// tandemo serve in another, over the virtual serial cable or the simulated
// parallel cable. Each test in a directory of its own:
//   TMP/lbase   Local's base directory, where tandemo run starts
//   TMP/rbase   Remote's base directory
//   TMP/local, TMP/remote   the two sides' files
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/codes.h"
#include "compress/datagen.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const std::string& path) { return testsupport::readfile(path); }

void put(const std::string& path, const std::string& text) {
  testsupport::writefile(path, text, testsupport::Dirs::make);
}

using testsupport::randomtext;

// How often what occurs in text.
size_t countof(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// tandemo as a child process (tests/support/child.h) with its own working
// directory, environment additions and standard error in a file.
struct Child {
  testsupport::Child proc;
  bool start(const std::vector<std::string>& args, const std::string& cwd, const testsupport::Env& env,
             const std::string& errfile, long fsizelimit = 0, const std::string& outfile = "") {
    testsupport::ChildOptions o;
    o.dir = cwd;
    o.env = env;
    o.fsizelimit = fsizelimit;
    o.err = testsupport::Stream::file(errfile);
    o.out = outfile.empty() ? testsupport::Stream::inherit() : testsupport::Stream::file(outfile);
    return proc.start(args, o);
  }
  void signal(int sig) { proc.signal(sig); }
  // Asks it to end (SIGTERM) and reaps it.
  void stop() {
    proc.signal(SIGTERM);
    wait(5000);
  }
  // The exit status (128 + n after signal n), or -1 when it had to be killed after ms.
  int wait(int ms) {
    if (!proc.running()) return -1;
    const int r = proc.wait(ms);
    if (r == testsupport::Child::STILLRUNNING) {
      proc.kill();
      return -1;
    }
    return r >= 0 ? r : 128 - r;
  }
};

enum class Wire { Serial, Parallel };
void PrintTo(Wire w, std::ostream* os) { *os << (w == Wire::Serial ? "Serial" : "Parallel"); }

// The directories, the cable and the two programs; wire_ is the link.
class RunBase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"lbase", "rbase", "local", "remote"}) fs::create_directory(lx(d));
    writeconfig(2, 1, 2);
  }
  // TANDEMO.CFG with the log modes given and the other fields at their defaults.
  void writeconfig(int eventlog, int errorlog, int retryfile, const std::string& dir = "lbase") {
    const int32_t rec[11] = {0, 0, 0, 0, eventlog, errorlog, retryfile, 1, 1, 1, 1};
    std::string img;
    for (int32_t v : rec)
      for (int i = 0; i < 4; ++i) img.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    put(lx(dir + "/TANDEMO.CFG"), img);
  }
  void TearDown() override {
    remote_.stop();
    cable_.stop();
  }
  std::string lx(const std::string& rel) const { return tmp_ + "/" + rel; }
  std::string os(const std::string& rel) const { return harness::os2(lx(rel)); }

  // The link of wire_: the simulated parallel cable, or the serial cable
  // (paced or not, recording the line when capture_ names a file); device
  // gets Remote's end, localdev_ Local's.
  void startline(bool pace, std::string& device) {
    if (wire_ == Wire::Parallel) {
      device = "sim:" + lx("lpt1.cable");
    } else {
      vcable::Options co;
      co.pace = pace;
      co.capturePath = capture_;
      ASSERT_TRUE(cable_.start(co)) << cable_.error();
      device = cable_.deviceB();
    }
    localdev_ = wire_ == Wire::Parallel ? device : cable_.deviceA();
  }
  // tandemo serve on its end of the cable, in rbase, waiting.
  // With capture_ set, the serial cable records the line there. serve's
  // standard output goes to TMP/remote.out.
  void startremote(long fsizelimit = 0, bool pace = false, const std::vector<std::string>& extra = {},
                   const testsupport::Env& env = {}) {
    std::string device;
    ASSERT_NO_FATAL_FAILURE(startline(pace, device));
    std::vector<std::string> args{TANDEMO_EXE, "serve"};
    if (wire_ == Wire::Parallel) args.insert(args.end(), {"--port", "LPT1"});
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::Env all{{"TANDEMO_COM1", device}, {"TANDEMO_LPT1", device}};
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(remote_.start(args, lx("rbase"), all, lx("remote.err"), fsizelimit, lx("remote.out")));
  }
  // In serve's place: the hostile peer (tests/run/hostilepeer.cpp) in rbase,
  // answering as MODE says.
  void starthostile(const std::string& mode) {
    std::string device;
    ASSERT_NO_FATAL_FAILURE(startline(true, device));
    std::vector<std::string> args{HOSTILE_EXE, mode};
    if (wire_ == Wire::Parallel) args.push_back("lpt");
    ASSERT_TRUE(remote_.start(args, lx("rbase"), {{"TANDEMO_COM1", device}, {"TANDEMO_LPT1", device}},
                              lx("remote.err"), 0, lx("remote.out")));
  }
  // tandemo serve in rbase over a serial cable that damages and loses one
  // byte in about every `per` each way, from seed; paced or not.
  void startfaulty(int per, unsigned seed, bool pace, int latencyMs = 0) {
    vcable::Options co;
    co.pace = pace;
    co.latencyMs = latencyMs;
    co.corrupt = 1.0 / per;
    co.drop = 1.0 / per;
    co.seed = seed;
    co.capturePath = capture_;
    ASSERT_TRUE(cable_.start(co)) << cable_.error();
    localdev_ = cable_.deviceA();
    ASSERT_TRUE(remote_.start({TANDEMO_EXE, "serve"}, lx("rbase"), {{"TANDEMO_COM1", cable_.deviceB()}},
                              lx("remote.err"), 0, lx("remote.out")));
  }
  // tandemo run with the arguments, in lbase; its exit status.
  int run(std::vector<std::string> args, int ms = 60000) {
    std::vector<std::string> a{TANDEMO_EXE, "run"};
    a.insert(a.end(), args.begin(), args.end());
    if (wire_ == Wire::Parallel) a.insert(a.end(), {"--port", "LPT1"});
    Child c;
    EXPECT_TRUE(
        c.start(a, lx("lbase"), {{"TANDEMO_COM1", localdev_}, {"TANDEMO_LPT1", localdev_}}, lx("run.err")));
    return c.wait(ms);
  }
  std::string err() const { return slurp(lx("run.err")); }
  // tandemo MODE (ls, send, get) with the arguments, in lbase; its exit
  // status, its standard output in TMP/MODE.out and error in TMP/MODE.err.
  int tandemo(const std::string& mode, std::vector<std::string> args, int ms = 60000) {
    std::vector<std::string> a{TANDEMO_EXE, mode};
    if (wire_ == Wire::Parallel) a.insert(a.end(), {"--port", "LPT1"});
    a.insert(a.end(), args.begin(), args.end());
    Child c;
    EXPECT_TRUE(c.start(a, lx("lbase"), {{"TANDEMO_COM1", localdev_}, {"TANDEMO_LPT1", localdev_}},
                        lx(mode + ".err"), 0, lx(mode + ".out")));
    return c.wait(ms);
  }
  std::string out(const std::string& mode) const { return slurp(lx(mode + ".out")); }
  std::string err(const std::string& mode) const { return slurp(lx(mode + ".err")); }
  std::string base(const std::string& name) const { return slurp(lx("lbase/" + name)); }
  std::string line(const std::string& l, const std::string& word, const std::string& r,
                   const char* kind = "") {
    return std::string("Local ") + kind + os(l) + " " + word + " Remote " + os(r) + "\n";
  }

  // After a stopped fetch of T/f0 .. T/f<count-1> (each randomtext(3000,
  // seed0 + i) on Remote): each file is whole here or named once in
  // RETRY.TDB, and RETRY.TDB names nothing else; how many it names.
  int savedoncewholeotherwise(int count, uint64_t seed0) {
    std::vector<std::string> saved;
    std::istringstream in(base("RETRY.TDB"));
    for (std::string l; std::getline(in, l);) saved.push_back(l + "\n");
    int missing = 0;
    for (int i = 0; i < count; ++i) {
      const std::string name = "T/f" + std::to_string(i);
      const auto n = std::count(saved.begin(), saved.end(), line("local/" + name, "FROM", "remote/" + name));
      if (n == 0) {
        EXPECT_TRUE(slurp(lx("local/" + name)) == randomtext(3000, seed0 + static_cast<uint64_t>(i)))
            << name << " neither copied nor saved";
      } else {
        EXPECT_EQ(n, 1) << name;
        ++missing;
      }
    }
    EXPECT_EQ(static_cast<int>(saved.size()), missing) << base("RETRY.TDB");
    return missing;
  }

  testsupport::TempDir dir_{"tdrun"};  // first made, last removed
  Wire wire_ = Wire::Serial;
  std::vector<off_t> cutat_;  // where the line cut a copy off, in order
  std::vector<std::string> smalltree(const std::string& side, const std::string& top, int count,
                                     unsigned seed);
  // The files of the full packets' tests, and their copies checked.
  void fullfiles(const struct FullFiles& f);
  void fullcopies();
  std::string tmp_ = dir_.path();
  std::string localdev_;
  std::string capture_;
  vcable::Cable cable_;
  Child remote_;
};

class RunMode : public RunBase, public ::testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    wire_ = GetParam();
    RunBase::SetUp();
  }
};

std::string linkname(const ::testing::TestParamInfo<Wire>& i) {
  return i.param == Wire::Serial ? "Serial" : "Parallel";
}

}  // namespace

TEST_P(RunMode, TreesBothWaysThenExitStatusZero) {
  put(lx("local/LT/a.txt"), "alpha\n");
  put(lx("local/LT/sub/b.bin"), randomtext(3000, 1));
  put(lx("remote/RT/c.txt"), "gamma\n");
  put(lx("remote/RT/deep/er/d.bin"), randomtext(2000, 2));
  put(lx("lbase/job.lst"),
      line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
  // Extended attributes travel with each file, both ways.
  ASSERT_EQ(setxattr(lx("local/LT/a.txt").c_str(), "user.comment", "from local", 10, 0), 0);
  ASSERT_EQ(setxattr(lx("remote/RT/c.txt").c_str(), "user.comment", "from remote", 11, 0), 0);
  startremote();
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  char value[64] = {};
  EXPECT_EQ(getxattr(lx("remote/LT/a.txt").c_str(), "user.comment", value, sizeof value), 10);
  EXPECT_STREQ(value, "from local");
  std::fill(std::begin(value), std::end(value), '\0');
  EXPECT_EQ(getxattr(lx("local/RT/c.txt").c_str(), "user.comment", value, sizeof value), 11);
  EXPECT_STREQ(value, "from remote");
  EXPECT_EQ(slurp(lx("remote/LT/a.txt")), "alpha\n");
  EXPECT_EQ(slurp(lx("remote/LT/sub/b.bin")), slurp(lx("local/LT/sub/b.bin")));
  EXPECT_EQ(slurp(lx("local/RT/c.txt")), "gamma\n");
  EXPECT_EQ(slurp(lx("local/RT/deep/er/d.bin")), slurp(lx("remote/RT/deep/er/d.bin")));
  EXPECT_NE(base("EVENT.LOG").find("Done sending/receiving a group of files\n"), std::string::npos);
  EXPECT_EQ(base("RETRY.TDB"), "");
  EXPECT_NE(err().find("4 copied, 0 failed, 5012 bytes"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(lx("lbase/TRYEAS.CMD")));
}

// Names that differ only in case are two files on Linux: a tree holding
// such twins arrives whole both ways, each twin with its own bytes, and a
// file already there whose name matches one only when case is ignored is
// neither written over nor taken for it.
TEST_P(RunMode, NamesThatDifferOnlyInCaseAreTwoFilesBothWays) {
  const std::vector<std::string> names = {"xt_CONNMARK.h", "xt_connmark.h", "sub/Read.me", "sub/READ.ME"};
  std::string job;
  for (const bool up : {true, false}) {
    const std::string side = up ? "local/" : "remote/", top = up ? "UP" : "DOWN";
    for (size_t i = 0; i < names.size(); ++i)
      put(lx(side + top + "/" + names[i]), names[i] + " " + randomtext(300 + i, 40 + i + up));
    // On the other side a file whose name differs from one of them only in case.
    put(lx((up ? "remote/" : "local/") + top + "/XT_connmark.H"), "a file of its own\n");
    job += line("local/" + top, up ? "TO" : "FROM", "remote/" + top, "Dir ");
  }
  put(lx("lbase/job.lst"), job);
  startremote();
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  EXPECT_NE(err().find("8 copied, 0 failed"), std::string::npos) << err();
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "to Remote" : "from Remote");
    const std::string from = (up ? "local/" : "remote/") + std::string(up ? "UP" : "DOWN");
    const std::string to = (up ? "remote/" : "local/") + std::string(up ? "UP" : "DOWN");
    for (const std::string& n : names) EXPECT_TRUE(slurp(lx(to + "/" + n)) == slurp(lx(from + "/" + n))) << n;
    EXPECT_TRUE(slurp(lx(to + "/XT_connmark.H")) == "a file of its own\n");
  }
  EXPECT_EQ(base("RETRY.TDB"), "");
}

// Permissions never widen. With the extensions a copy gets its source's
// permission bits without the receiver's umask (as cp gives a new file); in
// the exact protocol, where no mode travels, a copy that replaces a file
// keeps that file's mode and a new one gets the receiver's default. Both
// ways, small files and larger ones.
TEST_P(RunMode, ACopyGetsItsModeAndNeverAWiderOne) {
  const mode_t um = umask(022);
  umask(um);
  struct Case {
    const char* name;
    mode_t source;
    int replaced;  // the mode of the file there before, -1 none
    size_t size;
  };
  const Case cases[] = {
      {"secret", 0600, -1, 100}, {"script", 0755, -1, 100},  {"group", 0640, -1, 9000},
      {"plain", 0644, -1, 100},  {"over", 0755, 0600, 9000}, {"narrow", 0600, 0666, 100},
  };
  for (const bool strict : {true, false}) {
    std::string job;
    const std::string top = strict ? "S" : "X";
    for (const bool up : {true, false}) {
      const std::string from = (up ? "local/" : "remote/") + top + (up ? "U" : "D");
      const std::string to = (up ? "remote/" : "local/") + top + (up ? "U" : "D");
      for (const Case& c : cases) {
        put(lx(from + "/" + c.name), randomtext(c.size, static_cast<unsigned>(c.size + c.source)));
        ASSERT_EQ(chmod(lx(from + "/" + c.name).c_str(), c.source), 0);
        if (c.replaced >= 0) {
          put(lx(to + "/" + c.name), "there before\n");
          ASSERT_EQ(chmod(lx(to + "/" + c.name).c_str(), static_cast<mode_t>(c.replaced)), 0);
        }
      }
      job += line("local/" + top + (up ? "U" : "D"), up ? "TO" : "FROM", "remote/" + top + (up ? "U" : "D"),
                  "Dir ");
    }
    put(lx("lbase/job.lst"), job);
    if (strict) startremote();
    std::vector<std::string> args = {"job.lst"};
    if (strict) args.push_back("--strict");
    EXPECT_EQ(run(args), 0) << err();
    for (const bool up : {true, false}) {
      const std::string to = (up ? "remote/" : "local/") + top + (up ? "U" : "D");
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strict ? "exact protocol, " : "extensions, ") +
                     (up ? "to Remote, " : "from Remote, ") + c.name);
        struct stat st {};
        ASSERT_EQ(stat(lx(to + "/" + c.name).c_str(), &st), 0);
        const mode_t want = !strict           ? c.source & ~um
                            : c.replaced >= 0 ? static_cast<mode_t>(c.replaced)
                                              : 0666 & ~um;
        EXPECT_EQ(st.st_mode & 07777, want) << std::oct << (st.st_mode & 07777) << " not " << want;
      }
    }
  }
}

TEST_P(RunMode, FailuresGiveOneThenTheRetryFileRunsThemAndEmpties) {
  put(lx("local/here.txt"), "here\n");
  put(lx("lbase/job.lst"), line("local/here.txt", "TO", "remote/here.txt") +
                               line("local/later.txt", "TO", "remote/later.txt") + "this is no list line\n" +
                               line("local/got.txt", "FROM", "remote/got.txt") +
                               line("local/" + std::string(8300, 'x'), "TO", "remote/x"));
  startremote();
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_NE(err().find("job.lst:3: not a list line"), std::string::npos) << err();
  EXPECT_NE(err().find("job.lst:5: longer than 8256 bytes"), std::string::npos) << err();
  EXPECT_EQ(slurp(lx("remote/here.txt")), "here\n");
  EXPECT_EQ(base("RETRY.TDB"), line("local/later.txt", "TO", "remote/later.txt") +
                                   line("local/got.txt", "FROM", "remote/got.txt"));

  // The missing files appear; the retry file itself is run, in append mode,
  // against the same serve, which waits again after each disconnect.
  put(lx("local/later.txt"), "later\n");
  put(lx("remote/got.txt"), "got\n");
  EXPECT_EQ(run({"RETRY.TDB"}), 0) << err();
  EXPECT_EQ(slurp(lx("remote/later.txt")), "later\n");
  EXPECT_EQ(slurp(lx("local/got.txt")), "got\n");
  EXPECT_EQ(base("RETRY.TDB"), "");
}

TEST_P(RunMode, NoRemoteGivesTwo) {
  if (GetParam() == Wire::Serial) {
    ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
    localdev_ = cable_.deviceA();
  } else {
    localdev_ = "sim:" + lx("lpt1.cable");
  }
  put(lx("lbase/job.lst"), "");
  EXPECT_EQ(run({"job.lst", "--wait", "2"}), 2) << err();
  EXPECT_NE(err().find("no connection on"), std::string::npos) << err();
}

INSTANTIATE_TEST_SUITE_P(Links, RunMode, ::testing::Values(Wire::Serial, Wire::Parallel), linkname);

class RunSerial : public RunMode {};
INSTANTIATE_TEST_SUITE_P(Serial, RunSerial, ::testing::Values(Wire::Serial), linkname);

TEST_P(RunSerial, BadUsageGivesSixtyFour) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--rule", "sometimes", "x.lst"},
                                                                {"x.lst", "--port", "COM9"},
                                                                {"a.lst", "b.lst"},
                                                                {"--wait"},
                                                                {"x.lst", "--max-speed", "0"}}) {
    EXPECT_EQ(run(args), 64) << err();
  }
  EXPECT_EQ(run({"does-not-exist.lst"}), 64) << err();
}

// Two real instances step the serial link up at the handshake: serve's
// --max-speed caps the rate, the cable's record shows both ends switching to
// it, and the files cross both ways at it.
TEST_P(RunSerial, StepsUpToTheRateServeAllows) {
  put(lx("local/up.bin"), randomtext(20000, 5));
  put(lx("remote/down.bin"), randomtext(20000, 6));
  put(lx("lbase/job.lst"),
      line("local/up.bin", "TO", "remote/up.bin") + line("local/down.bin", "FROM", "remote/down.bin"));
  vcable::Options co;
  co.pace = true;
  co.capturePath = lx("cable.cap");
  ASSERT_TRUE(cable_.start(co)) << cable_.error();
  localdev_ = cable_.deviceA();
  ASSERT_TRUE(remote_.start({TANDEMO_EXE, "serve", "--max-speed", "230400"}, lx("rbase"),
                            {{"TANDEMO_COM1", cable_.deviceB()}}, lx("remote.err")));
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  EXPECT_EQ(slurp(lx("remote/up.bin")), slurp(lx("local/up.bin")));
  EXPECT_EQ(slurp(lx("local/down.bin")), slurp(lx("remote/down.bin")));
  EXPECT_NE(base("EVENT.LOG").find("Link speed: 230400 bit/s\n"), std::string::npos) << base("EVENT.LOG");
  remote_.stop();
  cable_.stop();
  std::ifstream cap(lx("cable.cap"));
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  // Each end's rates in order, and the bytes that crossed at 230400.
  std::vector<uint64_t> ratesA, ratesB;
  unsigned a = 0, b = 0;
  size_t fast = 0;
  using Channel = vcable::CaptureRecord::Channel;
  for (const auto& r : recs) {
    if (r.kind == "rate" && r.channel == Channel::EndA) ratesA.push_back(a = static_cast<unsigned>(r.number));
    if (r.kind == "rate" && r.channel == Channel::EndB) ratesB.push_back(b = static_cast<unsigned>(r.number));
    if (r.kind == "data" && a == 230400 && b == 230400) fast += r.bytes.size();
  }
  EXPECT_NE(std::find(ratesA.begin(), ratesA.end(), 230400u), ratesA.end());
  EXPECT_NE(std::find(ratesB.begin(), ratesB.end(), 230400u), ratesB.end());
  EXPECT_EQ(std::find_if(ratesA.begin(), ratesA.end(), [](uint64_t r) { return r > 230400; }), ratesA.end());
  EXPECT_GT(fast, 40000u) << "the files crossed at 230400 bit/s";
}

// Runs one after the other against one serve over the paced line, each
// stepping up and ending with LO_DISCONNECT: each next run's knocks at
// 57600 find serve back at 57600, so no byte of any run after the first
// crosses while the two ends run at different rates.
TEST_P(RunSerial, RunsOneAfterTheOtherFindServeAtTheRateTheyKnockAt) {
  put(lx("local/up.bin"), randomtext(3000, 7));
  put(lx("lbase/job.lst"), line("local/up.bin", "TO", "remote/up.bin"));
  startremote(0, true);
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  const vcable::Stats first = cable_.stats();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run({"job.lst"}), 0) << err();
    EXPECT_NE(base("EVENT.LOG").find("Link speed: 921600 bit/s\n"), std::string::npos) << base("EVENT.LOG");
  }
  const vcable::Stats st = cable_.stats();
  EXPECT_EQ(st.aToB.garbled + st.bToA.garbled, first.aToB.garbled + first.bToA.garbled);
  EXPECT_EQ(slurp(lx("remote/up.bin")), slurp(lx("local/up.bin")));
}

TEST_P(RunSerial, CancelAfterTheRetriesGivesThreeAndSavesThePendingWork) {
  put(lx("local/big.bin"), randomtext(60000, 3));
  put(lx("local/next.txt"), "next\n");
  put(lx("lbase/job.lst"),
      line("local/big.bin", "TO", "remote/big.bin") + line("local/next.txt", "TO", "remote/next.txt"));
  startremote(0, true);
  std::thread cutter([&] {
    // Cut the line once the big file is on its way.
    for (int i = 0; i < 200 && !fs::exists(plat::stagingpath(lx("remote/big.bin"))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cable_.cut();
  });
  // At 57600, as the timing of the cut assumes (no step-up).
  EXPECT_EQ(run({"job.lst", "--retries", "1", "--max-speed", "57600"}), 3) << err();
  cutter.join();
  EXPECT_NE(err().find("Communication Error: retrying (1 of 1)"), std::string::npos) << err();
  EXPECT_EQ(base("RETRY.TDB"),
            line("local/big.bin", "TO", "remote/big.bin") + line("local/next.txt", "TO", "remote/next.txt"));
  cable_.restore();
}

TEST_P(RunSerial, FullDiskOnRemoteGivesOneWithItsRetryLine) {
  put(lx("local/T/1.txt"), "one\n");
  put(lx("local/T/2.bin"), randomtext(40000, 4));
  put(lx("local/T/3.txt"), "three\n");
  put(lx("lbase/job.lst"), line("local/T", "TO", "remote/T", "Dir "));
  startremote(20000);
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_EQ(slurp(lx("remote/T/1.txt")), "one\n");
  EXPECT_EQ(slurp(lx("remote/T/3.txt")), "three\n");
  EXPECT_EQ(base("RETRY.TDB"), line("local/T/2.bin", "TO", "remote/T/2.bin"));
  EXPECT_NE(base("ERROR.LOG").find("Local send failed for file " + os("local/T/2.bin")), std::string::npos);
}

// A copy is done only with its attributes. In the exact protocol they follow
// the file through EAUTIL; a Local that cannot run it (a tandemo copied away
// from the EAUTIL it is built beside, none on PATH) copies the data of each
// file both ways, but counts none as copied, says which it is and why, and
// keeps each line in the retry file.
TEST_P(RunSerial, AFileWhoseAttributesFailIsNotCountedCopied) {
  fs::create_directory(lx("bin"));
  fs::copy_file(TANDEMO_EXE, lx("bin/tandemo"));
  fs::permissions(lx("bin/tandemo"), fs::perms::owner_all);
  put(lx("local/up.txt"), "up\n");
  put(lx("remote/down.txt"), "down\n");
  const std::string job =
      line("local/up.txt", "TO", "remote/up.txt") + line("local/down.txt", "FROM", "remote/down.txt");
  put(lx("lbase/job.lst"), job);
  startremote();
  Child c;
  ASSERT_TRUE(c.start({lx("bin/tandemo"), "run", "job.lst", "--strict"}, lx("lbase"),
                      {{"TANDEMO_COM1", localdev_}, {"PATH", "/usr/bin:/bin"}}, lx("run.err")));
  EXPECT_EQ(c.wait(60000), 1) << err();
  EXPECT_EQ(slurp(lx("remote/up.txt")), "up\n");
  EXPECT_EQ(slurp(lx("local/down.txt")), "down\n");
  EXPECT_NE(err().find("0 copied, 2 failed"), std::string::npos) << err();
  for (const char* name : {"local/up.txt", "local/down.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(err().find(os(name) + " " + std::to_string(slurp(lx(name)).size()) + " bytes FAILED"),
              std::string::npos)
        << err();
  }
  EXPECT_NE(err().find("Send EAs failed for file " + os("local/up.txt") + ": EAUTIL was not found"),
            std::string::npos)
      << err();
  EXPECT_NE(err().find("Receive EAs " + os("local/down.txt") + " failed: EAUTIL was not found"),
            std::string::npos)
      << err();
  EXPECT_EQ(base("RETRY.TDB"), job);
}

TEST_P(RunSerial, AppendModeKeepsTheFailuresOfTwoRuns) {
  startremote();
  for (const std::string name : {"first", "second"}) {
    put(lx("lbase/job.lst"), line("local/" + name, "TO", "remote/" + name));
    EXPECT_EQ(run({"job.lst"}), 1) << err();
  }
  EXPECT_EQ(base("RETRY.TDB"),
            line("local/first", "TO", "remote/first") + line("local/second", "TO", "remote/second"));
}

TEST_P(RunSerial, InterruptGivesThreeAndSavesWhatWasNotDone) {
  put(lx("local/big.bin"), randomtext(40000, 5));
  put(lx("local/after.txt"), "after\n");
  put(lx("lbase/job.lst"),
      line("local/big.bin", "TO", "remote/big.bin") + line("local/after.txt", "TO", "remote/after.txt"));
  startremote(0, true);
  Child c;
  // At 57600, as the timing of the interrupt assumes (no step-up).
  ASSERT_TRUE(c.start({TANDEMO_EXE, "run", "job.lst", "--max-speed", "57600"}, lx("lbase"),
                      {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
  for (int i = 0; i < 400 && !fs::exists(plat::stagingpath(lx("remote/big.bin"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.signal(SIGINT);
  EXPECT_EQ(c.wait(20000), 3) << err();
  EXPECT_EQ(base("RETRY.TDB"), line("local/big.bin", "TO", "remote/big.bin") +
                                   line("local/after.txt", "TO", "remote/after.txt"));
  EXPECT_FALSE(fs::exists(lx("remote/after.txt")));
}

// ---- a copy broken off goes on where it stopped ------------------------------

namespace {

constexpr const char* MARK = "user.tandemo.partial";

// The mark a partial copy of path carries: its size and last-write time.
std::string markof(const std::string& path, long secshift = 0) {
  struct stat st {};
  stat(path.c_str(), &st);
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec + secshift) + " " +
         std::to_string(st.st_mtim.tv_nsec);
}

bool hasmark(const std::string& path) { return getxattr(path.c_str(), MARK, nullptr, 0) >= 0; }

void setold(const std::string& path, long sec, long nsec = 123456789) {
  const timespec t[2] = {{sec, nsec}, {sec, nsec}};
  utimensat(AT_FDCWD, path.c_str(), t, 0);
}

timespec mtimeof(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

off_t sizeof_(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// A file of Remote's directory whose line Local refuses (a name with a
// control character, which no drive-letter path may hold) is a file that
// did not come: the run counts it as failed and ends with 1, though every
// other file came.
TEST_P(RunSerial, ALineOfRemotesFileListRefusedCountsAsFailed) {
  put(lx("remote/D/ok.txt"), "fine\n");
  put(lx("remote/D/bad\x01name.txt"), "never comes\n");
  startremote();
  put(lx("lbase/job.lst"), line("local/D", "FROM", "remote/D", "Dir "));
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_EQ(slurp(lx("local/D/ok.txt")), "fine\n");
  EXPECT_NE(err().find("1 copied, 1 failed"), std::string::npos) << err();
  EXPECT_NE(base("ERROR.LOG").find("List line from Remote refused: "), std::string::npos)
      << base("ERROR.LOG");
}

// Names from an old machine, against serve --codepage 850, which keeps
// them in UTF-8. First Local stands for a PC whose names are in code page
// 850 (its files' names are the 850 bytes; without --codepage they cross
// the cable as they are): "RÉSUMÉ.TXT" arrives as UTF-8 and comes back as
// its 850 bytes, which are what the cable carried both ways; "É.TXT" finds
// "é.txt" (case folds over the code page's letters). Then Local takes
// --codepage 850 too (two UTF-8 machines, the cable in 850): "Été.txt"
// crosses as UTF-8 on both disks. A name the code page cannot write fails
// its item with that cause, on either side, and the other files still come.
TEST_P(RunSerial, CodePage850NamesConvertedOnTheSideThatSpeaksUtf8) {
  const std::string resume850 = "R\x90SUM\x90.TXT";           // É is 0x90 in 850
  const std::string resumeutf8 = "R\xC3\x89SUM\xC3\x89.TXT";  // and U+00C9 in UTF-8
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC.txt";   // 日本.txt, not in 850
  put(lx("local/" + resume850), randomtext(3000, 31));
  put(lx("remote/Old/\xC3\xA9.txt"), "small e acute\n");  // é.txt
  put(lx("remote/J/ok.txt"), "plain\n");
  put(lx("remote/J/" + nihon), "not in 850\n");
  capture_ = lx("line.cap");
  startremote(0, false, {"--codepage", "850"});

  put(lx("lbase/job.lst"), line("local/" + resume850, "TO", "remote/" + resume850));
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  EXPECT_TRUE(slurp(lx("remote/" + resumeutf8)) == slurp(lx("local/" + resume850)));
  EXPECT_FALSE(fs::exists(lx("remote/" + resume850)));

  fs::create_directories(lx("local/back"));
  put(lx("lbase/job.lst"), line("local/back/" + resume850, "FROM", "remote/" + resume850) +
                               line("local/lower.txt", "FROM", "remote/Old/\x90.TXT") +
                               line("local/J", "FROM", "remote/J", "Dir "));
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_TRUE(slurp(lx("local/back/" + resume850)) == slurp(lx("local/" + resume850)));
  EXPECT_FALSE(fs::exists(lx("local/back/" + resumeutf8)));
  EXPECT_EQ(slurp(lx("local/lower.txt")), "small e acute\n");
  EXPECT_EQ(slurp(lx("local/J/ok.txt")), "plain\n");
  // Remote gave 日本.txt as "\x1A\x1A.txt" (the code page's substitute for
  // each character it lacks), which this Local refuses.
  EXPECT_NE(err().find("List line from Remote refused: Local " + os("local/J") + "\\\x1A\x1A.txt"),
            std::string::npos)
      << err();
  EXPECT_NE(err().find("3 copied, 1 failed"), std::string::npos) << err();

  // Both sides in UTF-8, the cable in 850.
  const std::string ete = "\xC3\x89t\xC3\xA9.txt";  // Été.txt
  fs::create_directories(lx("local/again"));
  put(lx("local/U/" + ete), "summer\n");
  put(lx("local/U/" + nihon), "stays here\n");
  put(lx("lbase/job.lst"),
      line("local/U", "TO", "remote/U", "Dir ") + line("local/again/J", "FROM", "remote/J", "Dir "));
  EXPECT_EQ(run({"job.lst", "--codepage", "850"}), 1) << err();
  EXPECT_EQ(slurp(lx("remote/U/" + ete)), "summer\n");
  EXPECT_FALSE(fs::exists(lx("remote/U/" + nihon)));
  EXPECT_EQ(slurp(lx("local/again/J/ok.txt")), "plain\n");
  EXPECT_NE(
      err().find("Local open failed for file " + os("local/U") + "\\\x1A\x1A.txt: name not in code page 850"),
      std::string::npos)
      << err();
  EXPECT_NE(base("ERROR.LOG").find("List line from Remote refused (name not in code page 850): "),
            std::string::npos)
      << base("ERROR.LOG");
  EXPECT_NE(err().find("2 copied, 2 failed"), std::string::npos) << err();
  // What it shows is in UTF-8 too.
  EXPECT_NE(err().find("-> " + os("local/U") + "\\" + ete + " 7 bytes done"), std::string::npos) << err();
  // get takes the UTF-8 names of its command line; one the code page cannot
  // write is named, and the others still come.
  fs::create_directories(lx("local/got"));
  EXPECT_EQ(tandemo("get", {os("remote/" + resumeutf8), os("remote/" + nihon), lx("local/got"), "--codepage",
                            "850"}),
            1)
      << err("get");
  EXPECT_TRUE(slurp(lx("local/got/" + resumeutf8)) == slurp(lx("local/" + resume850)));
  EXPECT_NE(err("get").find(os("remote/" + nihon) + ": name not in code page 850"), std::string::npos)
      << err("get");

  // On the cable the name was its 850 bytes, never its UTF-8 ones.
  remote_.stop();
  cable_.stop();
  std::ifstream cap(capture_);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  using Channel = vcable::CaptureRecord::Channel;
  const std::vector<uint8_t> atob = vcable::deliveredBytes(recs, Channel::AtoB),
                             btoa = vcable::deliveredBytes(recs, Channel::BtoA);
  const std::string a(atob.begin(), atob.end()), b(btoa.begin(), btoa.end());  // Local's, Remote's
  EXPECT_NE(a.find(resume850), std::string::npos);
  EXPECT_NE(b.find(resume850), std::string::npos);
  EXPECT_NE(a.find("\x90t\x82.txt"), std::string::npos);  // Été.txt in 850
  EXPECT_EQ((a + b).find("\xC3\x89SUM"), std::string::npos);
}

// A 5 MB file whose copy the line cuts at 40%, each way: the partial copy
// keeps its mark beside its target, the retry file's line copies the rest,
// and only the rest crosses the cable; the copy is the source's, bytes,
// stamp and attributes, and nothing is left beside it.
TEST_P(RunSerial, ACopyCutOffByTheLineGoesOnWhereItStopped) {
  const size_t size = 5u << 20;
  capture_ = lx("line.cap");
  startremote();
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "to Remote" : "from Remote");
    const std::string name = up ? "up.bin" : "down.bin";
    const std::string src = lx((up ? "local/" : "remote/") + name),
                      dst = lx((up ? "remote/" : "local/") + name);
    const std::string stage = plat::stagingpath(dst);
    put(src, randomtext(size, up ? 21 : 22));
    ASSERT_EQ(setxattr(src.c_str(), "user.comment", "kept", 4, 0), 0);
    setold(src, 978307200);  // 2001-01-01
    const std::string item = line("local/" + name, up ? "TO" : "FROM", "remote/" + name);
    put(lx("lbase/job.lst"), item);
    std::remove(lx("lbase/RETRY.TDB").c_str());
    // The line goes down at 40%; a second later the user gives up (^C).
    // serve stays at the rate the link stepped up to until the line has been
    // silent for a while, or the next Local's knocks at 57600 come in, then
    // listens at 57600 too, for the next Local.
    Child c;
    ASSERT_TRUE(
        c.start({TANDEMO_EXE, "run", "job.lst"}, lx("lbase"), {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
    for (int i = 0; i < 15000 && sizeof_(stage) < static_cast<off_t>(size * 2 / 5); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cable_.cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(20000), 3) << err();
    const off_t part = sizeof_(stage);
    ASSERT_GT(part, 0);
    ASSERT_LT(part, static_cast<off_t>(size));
    EXPECT_TRUE(hasmark(stage));
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(base("RETRY.TDB"), item);

    cable_.restore();
    EXPECT_EQ(run({"RETRY.TDB"}), 0) << err();
    EXPECT_TRUE(slurp(dst) == slurp(src));
    EXPECT_FALSE(hasmark(dst));
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(mtimeof(dst).tv_sec, 978307200);
    EXPECT_EQ(mtimeof(dst).tv_nsec, 123456789);
    char value[16] = {};
    EXPECT_EQ(getxattr(dst.c_str(), "user.comment", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_NE(base("EVENT.LOG")
                  .find("Continuing " + os("local/" + name) + " from byte " + std::to_string(part) + "\n"),
              std::string::npos)
        << base("EVENT.LOG");
    cutat_.push_back(part);
  }
  // After the silence, or sooner, once the next Local's knocks at 57600
  // come in as bytes that form no packet.
  EXPECT_NE(
      slurp(lx("remote.out")).find("Link speed: listening at 57600 bit/s and 921600 bit/s in turn after "),
      std::string::npos);
  remote_.stop();
  cable_.stop();

  // What crossed towards the copy after the line came back each time: the
  // rest of the file (random bytes do not shrink) and little more.
  std::ifstream cap(capture_);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  size_t after[2] = {0, 0};
  int restores = 0;
  for (const auto& r : recs) {
    if (r.kind == "restore") ++restores;
    if (r.kind != "data" || restores == 0 || restores > 2) continue;
    const bool up = restores == 1;
    if (r.channel == (up ? vcable::CaptureRecord::Channel::AtoB : vcable::CaptureRecord::Channel::BtoA))
      after[restores - 1] += r.bytes.size();
  }
  ASSERT_EQ(restores, 2);
  ASSERT_EQ(cutat_.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const size_t rest = size - static_cast<size_t>(cutat_[static_cast<size_t>(k)]);
    std::printf("%s: cut at %lld of %zu bytes; then %zu bytes crossed for the %zu left\n",
                k == 0 ? "to Remote" : "from Remote", static_cast<long long>(cutat_[static_cast<size_t>(k)]),
                size, after[k], rest);
    EXPECT_GE(after[k], rest);
    EXPECT_LT(after[k], rest + rest / 50 + 20000) << "the part already there crossed again";
  }
}

// A copy broken off (its Local killed) over a file already there, each way,
// in the exact protocol and with the extensions: the file it was replacing
// stays as it was, byte for byte and with its stamp, Remote's listing does
// not show the copy on its way, and the next run makes the copy whole with
// nothing left beside it.
TEST_P(RunSerial, ABrokenCopyLeavesTheFileItWasReplacing) {
  const size_t size = 3500000;
  startremote();
  for (const bool strict : {true, false}) {
    for (const bool up : {true, false}) {
      SCOPED_TRACE(std::string(strict ? "exact protocol, " : "extensions, ") +
                   (up ? "to Remote" : "from Remote"));
      const std::string name = std::string(strict ? "s" : "x") + (up ? "up.bin" : "down.bin");
      const std::string src = lx((up ? "local/" : "remote/") + name),
                        dst = lx((up ? "remote/" : "local/") + name);
      const std::string stage = plat::stagingpath(dst);
      put(src, randomtext(size, 60 + strict * 2 + up));
      const std::string old = randomtext(size, 70 + strict * 2 + up);
      put(dst, old);
      setold(dst, 978307200);
      const std::string item = line("local/" + name, up ? "TO" : "FROM", "remote/" + name);
      put(lx("lbase/job.lst"), item);
      std::vector<std::string> args = {TANDEMO_EXE, "run", "job.lst"};
      if (strict) args.push_back("--strict");
      Child c;
      ASSERT_TRUE(c.start(args, lx("lbase"), {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
      for (int i = 0; i < 15000 && sizeof_(stage) < static_cast<off_t>(size / 4); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      c.signal(SIGKILL);
      c.wait(20000);
      ASSERT_GT(sizeof_(stage), 0) << "the copy was on its way";
      EXPECT_TRUE(slurp(dst) == old);
      EXPECT_EQ(mtimeof(dst).tv_sec, 978307200);
      if (up) {
        EXPECT_EQ(tandemo("ls", {os("remote")}), 0) << err("ls");
        EXPECT_NE(("\n" + out("ls")).find("\n" + name + "\n"), std::string::npos) << out("ls");
        EXPECT_EQ(out("ls").find(".tandemo"), std::string::npos) << out("ls");
      }
      std::vector<std::string> again = {"job.lst"};
      if (strict) again.push_back("--strict");
      EXPECT_EQ(run(again), 0) << err();
      EXPECT_TRUE(slurp(dst) == slurp(src));
      EXPECT_FALSE(fs::exists(stage));
    }
  }
}

// Partial copies made by hand, both ways, under the newer-only rule (their
// own stamps are newer than their sources'): only one of the same source,
// whose part there is the source's, goes on; the others start from zero; a
// file there without a mark stays under the rule.
TEST_P(RunMode, APartialCopyGoesOnOnlyWhenItIsOfTheSameSource) {
  struct Case {
    const char* name;
    bool mark, samesource, samepart, copied, goeson;
  };
  const Case cases[] = {
      {"same", true, true, true, true, true},
      {"changed", true, false, true, true, false},
      {"damaged", true, true, false, true, false},
      {"unmarked", false, true, true, false, false},
  };
  std::string job;
  for (const Case& c : cases) {
    for (const bool up : {true, false}) {
      const std::string name = std::string(c.name) + (up ? ".up" : ".down");
      const std::string src = lx((up ? "local/" : "remote/") + name);
      const std::string dst = lx((up ? "remote/" : "local/") + name);
      const std::string bytes = randomtext(
          300000, static_cast<unsigned>(name.size() + (up ? 1 : 2) + c.mark * 7 + c.samesource * 3));
      put(src, bytes);
      setold(src, 978307200);
      std::string part = bytes.substr(0, 100000);
      if (!c.samepart) part[5000] = static_cast<char>(part[5000] ^ 1);
      put(dst, part);
      if (c.mark) {
        const std::string m = markof(src, c.samesource ? 0 : -1);
        ASSERT_EQ(setxattr(dst.c_str(), MARK, m.data(), m.size(), 0), 0);
      }
      job += up ? line("local/" + name, "TO", "remote/" + name)
                : line("local/" + name, "FROM", "remote/" + name);
    }
  }
  put(lx("lbase/job.lst"), job);
  startremote();
  EXPECT_EQ(run({"job.lst", "--rule", "newer"}), 0) << err();
  const std::string log = base("EVENT.LOG");
  for (const Case& c : cases) {
    for (const bool up : {true, false}) {
      const std::string name = std::string(c.name) + (up ? ".up" : ".down");
      SCOPED_TRACE(name);
      const std::string src = lx((up ? "local/" : "remote/") + name);
      const std::string dst = lx((up ? "remote/" : "local/") + name);
      EXPECT_EQ(slurp(dst) == slurp(src), c.copied);
      EXPECT_EQ(sizeof_(dst), c.copied ? 300000 : 100000);
      EXPECT_EQ(hasmark(dst), c.mark && !c.copied);
      const bool said =
          log.find("Continuing " + os("local/" + name) + " from byte 100000\n") != std::string::npos;
      EXPECT_EQ(said, c.goeson) << log;
    }
  }
}

// ---- small files, each in one packet ---------------------------------------------

namespace {

// The packets of one direction of a capture, each with the time its first
// byte arrived; false when the line holds anything else.
struct Timed {
  PacketHeader h;
  std::vector<uint8_t> data;
  double at = 0;
};
bool timedpackets(const std::vector<vcable::CaptureRecord>& recs, vcable::CaptureRecord::Channel dir,
                  std::vector<Timed>& out) {
  std::vector<uint8_t> bytes;
  std::vector<double> times;
  for (const auto& r : recs) {
    if (r.channel != dir || r.kind != "data") continue;
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    times.insert(times.end(), r.bytes.size(), r.time);
  }
  // From the first whole connection packet: before both ends have opened
  // their ports the line may carry pieces of Local's first knocks.
  size_t at = 0;
  for (; at + HEADERSIZE <= bytes.size(); ++at) {
    PacketHeader h = PacketHeader::frombytes(bytes.data() + at);
    if (h.seq == 0 && (h.cmd == LO_CONNECT || h.cmd == RE_ACCEPT) && h.len >= 1 && h.len < MAXDATA &&
        bytes.size() - at - HEADERSIZE >= static_cast<size_t>(h.len) &&
        chkcrc(h, bytes.data() + at + HEADERSIZE) == MTRUE)
      break;
  }
  while (at + HEADERSIZE <= bytes.size()) {
    Timed t;
    t.h = PacketHeader::frombytes(bytes.data() + at);
    if (t.h.len < 0 || t.h.len > EXTMAXDATA || bytes.size() - at - HEADERSIZE < static_cast<size_t>(t.h.len))
      return false;
    t.data.assign(bytes.begin() + static_cast<long>(at + HEADERSIZE),
                  bytes.begin() + static_cast<long>(at + HEADERSIZE) + t.h.len);
    t.at = times[at];
    at += HEADERSIZE + static_cast<size_t>(t.h.len);
    out.push_back(std::move(t));
  }
  return at == bytes.size();
}

// Both directions of the capture at path as timed packets.
void timedline(const std::string& path, std::vector<Timed>& up, std::vector<Timed>& down) {
  std::ifstream cap(path);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  ASSERT_TRUE(timedpackets(recs, vcable::CaptureRecord::Channel::AtoB, up));
  ASSERT_TRUE(timedpackets(recs, vcable::CaptureRecord::Channel::BtoA, down));
}

// How many packets of a direction carry that command.
int countof(const std::vector<Timed>& line, int cmd) {
  int n = 0;
  for (const Timed& t : line) n += t.h.cmd == cmd;
  return n;
}

// The numbers of the small-file packets (XS_FILE, XS_FGET) that carry a
// group's own lists (TEMPREM.LST and the others), which travel that way too.
std::vector<uint64_t> ownlists(const std::vector<Timed>& up) {
  std::vector<uint64_t> nos;
  for (const Timed& t : up) {
    if ((t.h.cmd != XS_FILE && t.h.cmd != XS_FGET) || t.data.size() < 8) continue;
    if (std::string(t.data.begin(), t.data.end()).find(".LST") == std::string::npos) continue;
    uint64_t no = 0;
    for (int i = 7; i >= 0; --i) no = no << 8 | t.data[static_cast<size_t>(i)];
    nos.push_back(no);
  }
  return nos;
}
// True when t, a small file's packet or its answer, is one of those.
bool ownlist(const Timed& t, const std::vector<uint64_t>& nos) {
  if (t.data.size() < 8) return false;
  uint64_t no = 0;
  for (int i = 7; i >= 0; --i) no = no << 8 | t.data[static_cast<size_t>(i)];
  return std::find(nos.begin(), nos.end(), no) != nos.end();
}

// How many of the requests went out before the answer to the one before
// them came in.
int ahead(const std::vector<double>& sent, const std::vector<double>& answered) {
  int n = 0;
  for (size_t i = 1; i < sent.size() && i <= answered.size(); ++i)
    if (sent[i] < answered[i - 1]) ++n;
  return n;
}

}  // namespace

// A tree under side/top (local or remote) of count small files of 0 to 4000
// bytes, every other one in top/sub, with old stamps; then a 20 KB file and
// one with an attribute of its own. The names, relative to side.
std::vector<std::string> RunBase::smalltree(const std::string& side, const std::string& top, int count,
                                            unsigned seed) {
  const size_t sizes[] = {0, 1, 100, 1024, 4000};
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = top + (i % 2 ? "/sub/" : "/") + "f" + std::to_string(i);
    put(lx(side + "/" + name), randomtext(sizes[i % 5], seed + static_cast<unsigned>(i)));
    setold(lx(side + "/" + name), 978307200 + i);
    names.push_back(name);
  }
  put(lx(side + "/" + top + "/big.bin"), randomtext(20000, seed + 99));
  put(lx(side + "/" + top + "/sub/own.txt"), "attributes of its own\n");
  EXPECT_EQ(setxattr(lx(side + "/" + top + "/sub/own.txt").c_str(), "user.comment", "own", 3, 0), 0);
  names.push_back(top + "/big.bin");
  names.push_back(top + "/sub/own.txt");
  return names;
}

// A tree of small files: each goes in one packet, the next ones on their way
// while the first ones are answered, the later ones of a directory by name
// only; a larger file and one with attributes of its own go the ordinary
// way between them. Every copy is whole, with its source's stamp.
TEST_P(RunSerial, SmallFilesGoEachInOnePacketWhileTheOnesBeforeAreAnswered) {
  const std::vector<std::string> names = smalltree("local", "S", 40, 100);
  put(lx("lbase/job.lst"), line("local/S", "TO", "remote/S", "Dir "));
  capture_ = lx("line.cap");
  startremote();
  EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}), 0) << err();
  EXPECT_NE(err().find("42 copied, 0 failed"), std::string::npos) << err();
  for (const auto& n : names) {
    EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    EXPECT_EQ(mtimeof(lx("remote/" + n)).tv_sec, mtimeof(lx("local/" + n)).tv_sec) << n;
  }
  char value[8] = {};
  EXPECT_EQ(getxattr(lx("remote/S/sub/own.txt").c_str(), "user.comment", value, sizeof value), 3);
  EXPECT_EQ(base("RETRY.TDB"), "");
  remote_.stop();
  cable_.stop();

  std::vector<Timed> up, down;
  ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
  std::vector<double> sent, answered;
  int byname = 0;
  const std::vector<uint64_t> lists = ownlists(up);
  for (const Timed& t : up) {
    if (t.h.cmd != XS_FILE || ownlist(t, lists)) continue;
    sent.push_back(t.at);
    if (t.data.size() > 8 && (t.data[8] & 2)) ++byname;
  }
  for (const Timed& t : down)
    if (t.h.cmd == XS_FILEACK && !ownlist(t, lists)) answered.push_back(t.at);
  EXPECT_EQ(sent.size(), 40u) << "each small file in one packet";
  EXPECT_EQ(answered.size(), 40u);
  EXPECT_GT(byname, 20) << "the later files of a directory by name only";
  // Files that went before the answer to the one before them came.
  EXPECT_GT(ahead(sent, answered), 30);
}

// Small files fetched from Remote the same way: each asked for and sent in
// one packet while the next ones are asked; a larger one, one with
// attributes of its own and one that is not there go the ordinary way, with
// the ordinary outcome.
TEST_P(RunSerial, SmallFilesComeEachInOnePacketWhileTheNextAreAsked) {
  const std::vector<std::string> names = smalltree("remote", "R", 30, 200);
  put(lx("lbase/job.lst"),
      line("local/R", "FROM", "remote/R", "Dir ") + line("local/gone", "FROM", "remote/gone"));
  capture_ = lx("line.cap");
  startremote();
  EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}), 1) << err();
  EXPECT_NE(err().find("32 copied, 1 failed"), std::string::npos) << err();
  for (const auto& n : names) {
    EXPECT_TRUE(slurp(lx("local/" + n)) == slurp(lx("remote/" + n))) << n;
    EXPECT_EQ(mtimeof(lx("local/" + n)).tv_sec, mtimeof(lx("remote/" + n)).tv_sec) << n;
  }
  char value[8] = {};
  EXPECT_EQ(getxattr(lx("local/R/sub/own.txt").c_str(), "user.comment", value, sizeof value), 3);
  EXPECT_EQ(base("RETRY.TDB"), line("local/gone", "FROM", "remote/gone"));
  EXPECT_NE(base("ERROR.LOG").find("Receive " + os("local/gone") + " failed\n"), std::string::npos)
      << base("ERROR.LOG");
  remote_.stop();
  cable_.stop();

  std::vector<Timed> up, down;
  ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
  std::vector<double> asked, came;
  int ordinary = 0;
  const std::vector<uint64_t> lists = ownlists(up);
  for (const Timed& t : up)
    if (t.h.cmd == XS_FGET && !ownlist(t, lists)) asked.push_back(t.at);
  for (const Timed& t : down) {
    if (t.h.cmd != XS_FBLK || ownlist(t, lists)) continue;
    came.push_back(t.at);
    ordinary += t.h.value == -3;
  }
  EXPECT_EQ(asked.size(), 33u);
  EXPECT_EQ(came.size(), 33u);
  EXPECT_EQ(ordinary, 3) << "the large file, the one with attributes, the one not there";
  EXPECT_GT(ahead(asked, came), 20);
}

// Every file's line shows a rate the line could have carried, also the small
// files of a batch, whose start is never reported (a file seen only at its
// end once showed some 10^11 B/s). The bound is generous: ten times the
// bytes a second of the paced line at the highest rate a step-up reaches,
// as text shrinks on the way.
TEST_P(RunSerial, EveryFileShowsARateTheLineCouldCarry) {
  smalltree("local", "S", 30, 300);
  smalltree("remote", "R", 30, 400);
  put(lx("lbase/job.lst"),
      line("local/S", "TO", "remote/S", "Dir ") + line("local/R", "FROM", "remote/R", "Dir "));
  startremote(0, true);
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  EXPECT_NE(err().find("64 copied, 0 failed"), std::string::npos) << err();
  const std::regex done(" ([0-9]+) bytes done ([0-9]+) B/s");
  const std::string e = err();
  int lines = 0;
  for (std::sregex_iterator i(e.begin(), e.end(), done), end; i != end; ++i) {
    ++lines;
    EXPECT_LE(std::stod((*i)[2].str()), 10 * (921600 / 10)) << (*i)[0].str();
  }
  EXPECT_EQ(lines, 64) << e;
}

// The same both ways over a line that damages and loses bytes: every file
// arrives whole, and Remote writes each once (its pane says so once per file).
TEST_P(RunSerial, SmallFilesOverAFaultyLineArriveWholeAndOnce) {
  // Three files in each of ten directories each way: the first of each names
  // the directory for the two after it, and some of those first ones are lost.
  std::vector<std::string> names, back;
  for (int i = 0; i < 30; ++i) {
    names.push_back("T/d" + std::to_string(i / 3) + "/f" + std::to_string(i));
    put(lx("local/" + names.back()),
        randomtext(300 + 50 * static_cast<size_t>(i), static_cast<unsigned>(300 + i)));
    back.push_back("B/d" + std::to_string(i / 3) + "/f" + std::to_string(i));
    put(lx("remote/" + back.back()),
        randomtext(200 + 60 * static_cast<size_t>(i), static_cast<unsigned>(400 + i)));
  }
  put(lx("lbase/job.lst"),
      line("local/T", "TO", "remote/T", "Dir ") + line("local/B", "FROM", "remote/B", "Dir "));
  ASSERT_NO_FATAL_FAILURE(startfaulty(3000, 5, false));
  EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}, 120000), 0) << err();
  const vcable::Stats st = cable_.stats();
  EXPECT_GT(st.aToB.corrupted + st.aToB.dropped + st.bToA.corrupted + st.bToA.dropped, 10u);
  remote_.stop();
  const std::string pane = slurp(lx("remote.out"));
  for (const auto& n : names) {
    EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    const std::string written = "Receiving file " + os("remote/" + n) + "\n";
    size_t count = 0;
    for (size_t at = pane.find(written); at != std::string::npos; at = pane.find(written, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << n;
  }
  for (const auto& n : back) EXPECT_TRUE(slurp(lx("local/" + n)) == slurp(lx("remote/" + n))) << n;
  EXPECT_EQ(base("RETRY.TDB"), "");
}

// ---- a file fetched: asked for up to its end, and no further ----------------------
//
// Remote's answer to the start of a file it sends gives the file's size, so
// Local asks for its blocks up to that size and for its end right behind
// them, never for blocks past it: on a clean line no request is answered
// "not yet" (-2), whatever the file's size against the block size. On a
// line that loses and damages bytes every copy still arrives whole.
TEST_P(RunSerial, AFileFetchedIsAskedForNoFurtherThanItsEnd) {
  const size_t sizes[] = {0, 1, 1000, 1024, 4096, 8192, 20000, 100000};
  const struct {
    const char* without;  // tandemo run --without
    bool faulty;          // the line loses and damages bytes
  } cases[] = {{"batch", false}, {"batch,resume", false}, {"batch", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.without) + (k.faulty ? " faulty" : ""));
    fs::remove_all(lx("local/F"));
    fs::remove_all(lx("remote/F"));
    std::vector<std::string> names;
    for (const size_t n : sizes) {
      names.push_back("F/f" + std::to_string(n));
      put(lx("remote/" + names.back()), randomtext(n, static_cast<unsigned>(n + 7)));
    }
    put(lx("lbase/job.lst"), line("local/F", "FROM", "remote/F", "Dir "));
    if (k.faulty) {
      ASSERT_NO_FATAL_FAILURE(startfaulty(3000, 9, false));
    } else {
      capture_ = lx("line.cap");
      startremote();
    }
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600", "--without", k.without}, 120000), 0) << err();
    for (const auto& n : names) EXPECT_TRUE(slurp(lx("local/" + n)) == slurp(lx("remote/" + n))) << n;
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
    if (k.faulty) continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    const int asked = countof(up, XS_GET);
    int notyet = 0;
    for (const Timed& t : down) notyet += t.h.cmd == XS_BLK && t.h.value == -2;
    EXPECT_GT(asked, 0);
    EXPECT_EQ(notyet, 0) << asked << " requests";
    std::remove(capture_.c_str());
    capture_.clear();
  }
}

// A Remote that announces another size than its file has: the size is only
// where Local asks for the end, and the end Remote gives is the one that
// stands. Larger: the file ends early. Smaller: the answer where the end
// was to be carries more of the file, and Local asks on to the real end.
TEST_P(RunSerial, AnAnnouncedSizeThatIsWrongStillGivesTheWholeFile) {
  for (const char* mode : {"size-short", "size-long"}) {
    SCOPED_TRACE(mode);
    const std::string bytes = randomtext(30000, 6);
    put(lx("remote/big.bin"), bytes);
    std::remove(lx("local/big.bin").c_str());
    put(lx("lbase/job.lst"), line("local/big.bin", "FROM", "remote/big.bin"));
    starthostile(mode);
    EXPECT_EQ(run({"job.lst", "--without", "resume"}), 0) << err();
    EXPECT_TRUE(slurp(lx("local/big.bin")) == bytes);
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
  }
}

// ---- a file fetched whose size is known ------------------------------------------
//
// A file in Remote's directory that the job's listing showed larger than one
// packet takes is fetched the ordinary way at once: no XS_FGET is asked for
// it only to be answered -3. A small one is still asked as a small file, and
// one whose size is not known (not in the listing) the way it was.
TEST_P(RunSerial, AFileListedLargerThanAPacketIsFetchedTheOrdinaryWayAtOnce) {
  const struct {
    const char* dir;  // where on Remote: rbase is the directory listed
    size_t size;
    int fget;      // XS_FGET asked for it
    int ordinary;  // LO_GETFILE asked for it
  } cases[] = {{"rbase", 30000, 0, 1}, {"rbase", 1000, 1, 0}, {"remote", 30000, 1, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.dir) + " " + std::to_string(k.size));
    const std::string bytes = randomtext(k.size, 11);
    put(lx(std::string(k.dir) + "/f.bin"), bytes);
    std::remove(lx("local/f.bin").c_str());
    put(lx("lbase/job.lst"), line("local/f.bin", "FROM", std::string(k.dir) + "/f.bin"));
    capture_ = lx("line.cap");
    startremote();
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}), 0) << err();
    EXPECT_TRUE(slurp(lx("local/f.bin")) == bytes);
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
    std::remove(lx(std::string(k.dir) + "/f.bin").c_str());
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    const std::vector<uint64_t> lists = ownlists(up);
    int fget = 0;
    for (const Timed& t : up) fget += t.h.cmd == XS_FGET && !ownlist(t, lists);
    EXPECT_EQ(fget, k.fget);
    EXPECT_EQ(countof(up, LO_GETFILE), k.ordinary);
    std::remove(capture_.c_str());
    capture_.clear();
  }
}

// The listing is taken when the job connects; a file whose size changes on
// Remote after it still arrives whole: here the job's first group puts a
// file of the other size in its place before the second fetches it (a large
// one listed and now small, a small one listed and now large).
TEST_P(RunSerial, AFileWhoseSizeChangedSinceTheListingArrivesWhole) {
  const struct { size_t listed, now; } cases[] = {{30000, 500}, {500, 30000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.listed) + " then " + std::to_string(k.now));
    put(lx("rbase/c.bin"), randomtext(k.listed, 12));
    const std::string now = randomtext(k.now, 13);
    put(lx("local/a/c.bin"), now);
    std::remove(lx("local/b/c.bin").c_str());
    fs::create_directories(lx("local/b"));
    put(lx("lbase/job.lst"),
        line("local/a/c.bin", "TO", "rbase/c.bin") + line("local/b/c.bin", "FROM", "rbase/c.bin"));
    startremote();
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}), 0) << err();
    EXPECT_TRUE(slurp(lx("local/b/c.bin")) == now);
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
  }
}

// ---- a listing in parts ---------------------------------------------------------
//
// With the listing in parts agreed, Remote's listing of a directory of 300
// entries comes as a few packets of many entries each, not as one exchange
// per entry; what `tandemo ls` shows is what the exchange per entry shows
// (--without listing), also over a line that loses and damages bytes, and
// against a Remote that leaves a request unanswered and answers another
// under a number that was not asked.
TEST_P(RunSerial, AListingComesInPartsOfManyEntriesEach) {
  for (int i = 0; i < 300; ++i)
    put(lx("remote/L/a-file-with-a-rather-long-name-" + std::to_string(i) + ".txt"), std::to_string(i));
  put(lx("remote/L/sub/inner.txt"), "x");
  const std::vector<std::string> ls = {"--long", "--", lx("remote/L")};
  std::vector<std::string> without = {"--without", "listing"};
  without.insert(without.end(), ls.begin(), ls.end());
  startremote();
  ASSERT_EQ(tandemo("ls", without), 0) << err("ls");
  const std::string expected = out("ls");
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 301) << expected;
  remote_.stop();
  cable_.stop();
  const struct {
    const char* what;
    bool faulty;
    const char* hostile;  // "": tandemo serve
  } cases[] = {{"clean", false, ""}, {"faulty", true, ""}, {"hostile", false, "lpart-once"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.faulty) {
      ASSERT_NO_FATAL_FAILURE(startfaulty(3000, 11, false));
    } else if (*k.hostile) {
      starthostile(k.hostile);
    } else {
      capture_ = lx("line.cap");
      startremote();
    }
    ASSERT_EQ(tandemo("ls", ls, 120000), 0) << err("ls");
    EXPECT_TRUE(out("ls") == expected) << out("ls");
    remote_.stop();
    cable_.stop();
    if (capture_.empty()) continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    const int entries = countof(down, DIR_ENTRY), parts = countof(down, XS_LPART);
    EXPECT_EQ(entries, 0);
    EXPECT_GE(parts, 3);
    EXPECT_LE(parts, 10);
    capture_.clear();
  }
}

// ---- the directories of a group, made in one exchange ------------------------------
//
// A tree of 40 directories (some empty, some three deep) sent to Remote:
// with the extensions agreed its directories are made in one LO_XMKDIRS
// exchange, not one LO_MKDIR each; every directory is there, over a clean
// line, over one that loses and damages bytes, and from a Remote whose
// answer does not account for every path (each then goes on its own).
TEST_P(RunSerial, TheDirectoriesOfAGroupAreMadeInOneExchange) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 20; ++i) {
    dirs.push_back("D/d" + std::to_string(i));
    dirs.push_back("D/d" + std::to_string(i) + "/deeper/still");
    if (i % 2) put(lx("local/" + dirs[dirs.size() - 2] + "/f.txt"), std::to_string(i));
  }
  for (const auto& d : dirs) fs::create_directories(lx("local/" + d));
  put(lx("lbase/job.lst"), line("local/D", "TO", "remote/D", "Dir "));
  for (const char* how : {"clean", "faulty", "hostile"}) {
    SCOPED_TRACE(how);
    const bool faulty = std::string(how) == "faulty";
    fs::remove_all(lx("remote/D"));
    if (std::string(how) == "hostile") {
      starthostile("xmkdirs-less");
    } else if (faulty) {
      ASSERT_NO_FATAL_FAILURE(startfaulty(3000, 13, false));
    } else {
      capture_ = lx("line.cap");
      startremote();
    }
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}, 120000), 0) << err();
    for (const auto& d : dirs) EXPECT_TRUE(fs::is_directory(lx("remote/" + d))) << d;
    remote_.stop();
    cable_.stop();
    if (capture_.empty()) continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    const int one = countof(up, LO_MKDIR), many = countof(up, LO_XMKDIRS);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(many, 1);
    capture_.clear();
  }
}

// ---- a group's own lists ----------------------------------------------------------
//
// With batches agreed a group's own lists travel as small files: the one
// sent as one XS_FILE, the two fetched asked for at once with XS_FGET, so a
// job of one file of 6 KB has only that file's LO_PUTFILE and no LO_GETFILE
// at all. Over a line that loses and damages bytes the job still copies it.
// (Without lists, which has the lists travel with the expansion instead.)
TEST_P(RunSerial, AGroupsOwnListsTravelEachInOnePacket) {
  const std::string bytes = randomtext(6144, 3);
  put(lx("local/one.txt"), bytes);
  put(lx("lbase/job.lst"), line("local/one.txt", "TO", "remote/one.txt"));
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "faulty" : "clean");
    std::remove(lx("remote/one.txt").c_str());
    if (faulty) {
      ASSERT_NO_FATAL_FAILURE(startfaulty(2000, 17, false));
    } else {
      capture_ = lx("line.cap");
      startremote();
    }
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600", "--without", "lists"}, 120000), 0) << err();
    EXPECT_TRUE(slurp(lx("remote/one.txt")) == bytes);
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
    if (capture_.empty()) continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    const int putfile = countof(up, LO_PUTFILE), getfile = countof(up, LO_GETFILE);
    const int file = countof(up, XS_FILE), fget = countof(up, XS_FGET);
    EXPECT_EQ(putfile, 1);
    EXPECT_EQ(getfile, 0);
    EXPECT_EQ(file, 1);
    EXPECT_EQ(fget, 2);
    capture_.clear();
  }
}

// ---- a group's start in one exchange ----------------------------------------
//
// With the extensions agreed a group asks Remote's base directory and tells
// it the group's two directories in one LO_XBASES exchange, not in the three
// of LO_GETBASE, LO_REMCURS and LO_LOCCURS; and the group's list goes with
// the request for Remote's expansion (LO_XDIRCURSE), whose answer brings the
// two lists it makes (packed, with zstd agreed), instead of the list put,
// LO_DIRCURSE and the two lists fetched. A job that sends one directory and
// fetches another copies every file byte for byte into its place: over a
// clean line (one LO_XBASES and one LO_XDIRCURSE, none of the others), over
// one that loses and damages bytes with a latency of 16 ms each way, and
// from Remotes whose answers are
// of no use: a plain ACK to LO_XBASES that sets nothing (the three then go
// as in the exact protocol, and Remote's scan still finds its directory),
// and an LO_XDIRCURSE answered as LO_DIRCURSE is, with nothing written or
// expanded (the list, LO_DIRCURSE and the lists then go as before).
TEST_P(RunSerial, AGroupsStartGoesInTwoExchanges) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 4; ++i) {
    files["out/o" + std::to_string(i) + ".txt"] = randomtext(300 + 700 * i, 40 + i);
    files["in/sub/i" + std::to_string(i) + ".txt"] = randomtext(500 + 900 * i, 50 + i);
  }
  for (const auto& [name, bytes] : files)
    put(lx((name.rfind("out/", 0) == 0 ? "local/" : "remote/") + name), bytes);
  put(lx("lbase/job.lst"),
      line("local/out", "TO", "remote/out", "Dir ") + line("local/in", "FROM", "remote/in", "Dir "));
  for (const std::string how : {"clean", "faulty", "xbases-plain", "xdircurse-plain"}) {
    SCOPED_TRACE(how);
    fs::remove_all(lx("remote/out"));
    fs::remove_all(lx("local/in"));
    // No list of the pass before stands in for this one's.
    for (const char* list : {"TEMPREM.LST", "ALLDIRS.LST", "ALLFILES.LST"}) fs::remove(lx("rbase/") + list);
    capture_ = lx("line.cap");
    std::remove(capture_.c_str());
    if (how.rfind("x", 0) == 0) {
      starthostile(how);
    } else if (how == "faulty") {
      ASSERT_NO_FATAL_FAILURE(startfaulty(3000, 23, false, 16));
    } else {
      startremote();
    }
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}, 120000), 0) << err();
    for (const auto& [name, bytes] : files) {
      const std::string side = name.rfind("out/", 0) == 0 ? "remote/" : "local/";
      EXPECT_TRUE(slurp(lx(side + name)) == bytes) << name;
    }
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
    if (how == "faulty") continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    int bases = 0, getbase = 0, remcurs = 0, loccurs = 0, expand = 0, dircurse = 0, lists = 0;
    for (const Timed& t : up) {
      bases += t.h.cmd == LO_XBASES;
      getbase += t.h.cmd == LO_GETBASE;
      remcurs += t.h.cmd == LO_REMCURS;
      loccurs += t.h.cmd == LO_LOCCURS;
      expand += t.h.cmd == LO_XDIRCURSE;
      dircurse += t.h.cmd == LO_DIRCURSE;
      // The group's list put and the two fetched, each a small file.
      const std::string d(t.data.begin(), t.data.end());
      if (t.h.cmd == XS_FILE || t.h.cmd == XS_FGET)
        for (const char* list : {"TEMPREM.LST", "ALLDIRS.LST", "ALLFILES.LST"})
          lists += d.find(list) != std::string::npos;
    }
    const int three = how == "xbases-plain" ? 1 : 0;
    const int others = how == "xdircurse-plain" ? 1 : 0;
    EXPECT_EQ(bases, 1);
    EXPECT_EQ(getbase, three);
    EXPECT_EQ(remcurs, three);
    EXPECT_EQ(loccurs, three);
    EXPECT_EQ(expand, 1);
    EXPECT_EQ(dircurse, others);
    EXPECT_EQ(lists, 3 * others);
    // Remote's answer brought both lists packed.
    double asked = -1;
    for (const Timed& t : up)
      if (t.h.cmd == LO_XDIRCURSE) asked = t.at;
    int answer = -1;
    for (const Timed& t : down)
      if (t.at > asked && t.h.cmd == ACK) {
        answer = t.h.value;
        break;
      }
    EXPECT_EQ(answer, others ? 0 : 4);
  }
  capture_.clear();
}

// ---- the interoperability matrix --------------------------------------------
//
// Two Tandemo instances, each with the link extensions, held to the exact
// protocol (--strict), or with one extension left out (--without), copy a
// small tree both ways over each link. What each side says about the
// extensions is checked in serve's output and both event logs; what ran for
// each extension is checked in what it leaves behind (a copy's stamp, its
// attributes, the hold files of the attribute step) and, over the serial
// cable, in the captured line: for the strict pairings nothing but packets
// of the exact protocol, else the checksum, the coding and the size of the
// blocks, the bit rate and the attribute packets that were agreed.

namespace {

struct Pairing {
  const char* name;
  bool localstrict, remotestrict;
  // The extensions tandemo run and tandemo serve are given --without ("": none).
  const char* localwithout = "";
  const char* remotewithout = "";
};

const Pairing pairings[] = {
    {"Extended", false, false},
    {"StrictRemote", false, true},
    {"StrictLocal", true, false},
    {"LocalWithoutCrc32c", false, false, "crc32c", ""},
    {"RemoteWithoutCrc32c", false, false, "", "crc32c"},
    {"LocalWithoutZstd", false, false, "zstd", ""},
    {"RemoteWithoutZstd", false, false, "", "zstd"},
    {"LocalWithoutStamps", false, false, "stamps", ""},
    {"RemoteWithoutStamps", false, false, "", "stamps"},
    {"LocalWithoutAttributes", false, false, "attributes", ""},
    {"RemoteWithoutAttributes", false, false, "", "attributes"},
    {"LocalWithoutResume", false, false, "resume", ""},
    {"RemoteWithoutResume", false, false, "", "resume"},
    {"LocalWithoutBatch", false, false, "batch", ""},
    {"RemoteWithoutBatch", false, false, "", "batch"},
    {"LocalWithoutModes", false, false, "modes", ""},
    {"RemoteWithoutModes", false, false, "", "modes"},
    {"LocalWithoutSizes", false, false, "sizes", ""},
    {"RemoteWithoutSizes", false, false, "", "sizes"},
    {"LocalWithoutListing", false, false, "listing", ""},
    {"RemoteWithoutListing", false, false, "", "listing"},
    {"LocalWithoutMkdirs", false, false, "mkdirs", ""},
    {"RemoteWithoutMkdirs", false, false, "", "mkdirs"},
    {"LocalWithoutFull", false, false, "full", ""},
    {"RemoteWithoutFull", false, false, "", "full"},
    {"LocalWithoutHistory", false, false, "history", ""},
    {"RemoteWithoutHistory", false, false, "", "history"},
    {"LocalWithoutBases", false, false, "bases", ""},
    {"RemoteWithoutBases", false, false, "", "bases"},
    {"LocalWithoutLists", false, false, "lists", ""},
    {"RemoteWithoutLists", false, false, "", "lists"},
    {"LocalWithoutStream", false, false, "stream", ""},
    {"RemoteWithoutStream", false, false, "", "stream"},
    {"LocalWithoutWindowBlockRates", false, false, "window,block,rates", ""},
    {"RemoteWithoutWindowBlockRates", false, false, "", "window,block,rates"},
};

void PrintTo(const Pairing& p, std::ostream* os) { *os << p.name; }

struct Packet {
  PacketHeader h;
  std::vector<uint8_t> data;
  bool crc16 = false;   // intact by the exact protocol's checksum
  bool crc32c = false;  // intact by CRC-32C
  uint8_t raw[HEADERSIZE] = {};
};

// One direction's bytes as the packets that follow each other on a clean
// line. False, with why, at bytes that begin no packet.
bool packetsof(const std::vector<uint8_t>& line, std::vector<Packet>& out, std::string& why) {
  size_t at = 0;
  while (at < line.size()) {
    if (line.size() - at < HEADERSIZE) {
      why = "a header cut short at byte " + std::to_string(at);
      return false;
    }
    Packet p;
    std::copy(line.begin() + static_cast<long>(at), line.begin() + static_cast<long>(at + HEADERSIZE), p.raw);
    p.h = PacketHeader::frombytes(p.raw);
    if (p.h.len < 0 || p.h.len > EXTMAXDATA || line.size() - at - HEADERSIZE < static_cast<size_t>(p.h.len)) {
      why = "no packet at byte " + std::to_string(at) + ":";
      for (size_t i = at; i < line.size() && i < at + 24; ++i) why += " " + std::to_string(line[i]);
      return false;
    }
    p.data.assign(line.begin() + static_cast<long>(at + HEADERSIZE),
                  line.begin() + static_cast<long>(at + HEADERSIZE) + p.h.len);
    PacketHeader h = p.h;
    framecrc32c = false;
    p.crc16 = chkcrc(h, p.data.data()) == MTRUE;
    h = p.h;
    framecrc32c = true;
    p.crc32c = chkcrc(h, p.data.data()) == MTRUE;
    framecrc32c = false;
    at += HEADERSIZE + static_cast<size_t>(p.h.len);
    out.push_back(std::move(p));
  }
  return true;
}

// Why p is no packet of the exact protocol ("" when it is one).
std::string notexact(const Packet& p) {
  if (p.h.len >= MAXDATA) return "len " + std::to_string(p.h.len);
  if (p.h.cmd > 255) return "cmd " + std::to_string(p.h.cmd);
  if (p.h.seq < 0 || p.h.seq > 254) return "seq " + std::to_string(p.h.seq);
  if (!p.crc16) return "a CRC-16 that does not match";
  // Bytes 10 and 11 extend bit 15 of the checksum.
  const uint8_t ext = (p.raw[9] & 0x80) ? 0xFF : 0x00;
  if (p.raw[10] != ext || p.raw[11] != ext) return "a checksum that is not sign-extended";
  return "";
}

// One direction's delivered bytes from the first connection packet after
// the line's last fault on it. Before both ends have opened their ports at
// one rate the line garbles or loses what Local knocks with; from there on
// it must be a clean run of packets.
std::vector<uint8_t> cleanline(const std::vector<vcable::CaptureRecord>& recs,
                               vcable::CaptureRecord::Channel dir) {
  std::vector<uint8_t> all;
  size_t clean = 0;
  for (const auto& r : recs) {
    if (r.channel != dir) continue;
    if (r.kind == "data") all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    else if (r.kind == "garble" || r.kind == "corrupt" || r.kind == "noise") clean = all.size() + 1;
    else clean = all.size();  // drop, cut
  }
  for (size_t at = clean; at + HEADERSIZE <= all.size(); ++at) {
    PacketHeader h = PacketHeader::frombytes(all.data() + at);
    if (h.seq != 0 || (h.cmd != LO_CONNECT && h.cmd != RE_ACCEPT) || h.len < 1 || h.len >= MAXDATA ||
        all.size() - at - HEADERSIZE < static_cast<size_t>(h.len))
      continue;
    if (chkcrc(h, all.data() + at + HEADERSIZE) == MTRUE)
      return {all.begin() + static_cast<long>(at), all.end()};
  }
  return {};
}

std::vector<std::string> lineswith(const std::string& text, const std::string& word) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.find(word) != std::string::npos) out.push_back(l);
  return out;
}

// True when the --without list names the extension.
bool names(const std::string& list, const std::string& name) {
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

// What two extended instances agree on the link, less what one of them left
// out (a --without list). Both ends of the virtual cable take up to 921600
// bit/s: the serial link steps up.
std::string agreedline(bool serial, const std::string& without) {
  std::string s = std::string("window ") + (serial && !names(without, "window") ? "16" : "1") + ", packets " +
                  (names(without, "block") ? "480" : "4096");
  const std::pair<const char*, const char*> named[] = {
      {"crc32c", "CRC-32C"},  {"zstd", "zstd"},     {"stamps", "stamps"},     {"attributes", "attributes"},
      {"resume", "resume"},   {"batch", "batch"},   {"modes", "modes"},       {"sizes", "sizes"},
      {"listing", "listing"}, {"mkdirs", "mkdirs"}, {"full", "full packets"}, {"history", "history"},
      {"repeats", "repeats"}, {"bases", "bases"},   {"lists", "lists"},       {"stream", "one stream"}};
  for (const auto& [option, shown] : named)
    if (!names(without, option)) s += std::string(", ") + shown;
  return s + (serial && !names(without, "rates") ? ", 921600 bit/s" : "");
}

uint64_t le64(const std::vector<uint8_t>& d) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | d[static_cast<size_t>(i)];
  return v;
}

std::string userattr(const std::string& path, const char* name) {
  char v[256];
  const ssize_t n = getxattr(path.c_str(), name, v, sizeof v);
  return n < 0 ? "(none)" : std::string(v, static_cast<size_t>(n));
}

class RunMatrix : public RunBase, public ::testing::WithParamInterface<std::tuple<Wire, Pairing>> {
 protected:
  void SetUp() override {
    wire_ = std::get<0>(GetParam());
    RunBase::SetUp();
  }
};

std::string matrixname(const ::testing::TestParamInfo<std::tuple<Wire, Pairing>>& i) {
  return std::string(std::get<0>(i.param) == Wire::Serial ? "Serial" : "Parallel") +
         std::get<1>(i.param).name;
}

}  // namespace

TEST_P(RunMatrix, TreesBothWaysAndWhatEachSideSays) {
  const Pairing& pr = std::get<1>(GetParam());
  const bool serial = wire_ == Wire::Serial;
  const bool extended = !pr.localstrict && !pr.remotestrict;
  const std::string without = std::string(pr.localwithout) + pr.remotewithout;
  const auto on = [&](const char* name) { return extended && !names(without, name); };
  const std::vector<std::string> sources = {"local/LT/a.txt", "local/LT/sub/b.bin", "remote/RT/c.txt",
                                            "remote/RT/deep/d.bin", "local/LT/e.txt"};
  put(lx(sources[0]), "alpha\n");
  put(lx(sources[1]), randomtext(20000, 11));
  put(lx(sources[2]), "gamma\n");
  put(lx(sources[3]), randomtext(9000, 12));
  put(lx(sources[4]), "epsilon\n");  // small, no attributes: one packet with batches
  // Stamps far in the past, so that a copy stamped with the time of copying
  // tells itself apart; an attribute on a file each way.
  for (const auto& f : sources) setold(lx(f), 1000000000);
  ASSERT_EQ(setxattr(lx(sources[0]).c_str(), "user.comment", "from local", 10, 0), 0);
  ASSERT_EQ(setxattr(lx(sources[2]).c_str(), "user.comment", "from remote", 11, 0), 0);
  put(lx("lbase/job.lst"),
      line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
  writeconfig(2, 1, 2, "rbase");
  if (serial) capture_ = lx("line.cap");
  std::vector<std::string> serveargs;
  if (pr.remotestrict) serveargs.push_back("--strict");
  if (*pr.remotewithout) serveargs.insert(serveargs.end(), {"--without", pr.remotewithout});
  startremote(0, false, serveargs);
  std::vector<std::string> args{"job.lst", "--exit-remote"};
  if (pr.localstrict) args.push_back("--strict");
  if (*pr.localwithout) args.push_back(std::string("--without=") + pr.localwithout);
  const time_t began = time(nullptr);
  EXPECT_EQ(run(args), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  cable_.stop();

  std::vector<std::string> copies;
  for (const auto& f : sources) copies.push_back((f[0] == 'l' ? "remote" : "local") + f.substr(f.find('/')));
  for (size_t i = 0; i < sources.size(); ++i)
    EXPECT_EQ(slurp(lx(copies[i])), slurp(lx(sources[i]))) << copies[i];
  EXPECT_NE(err().find("5 copied, 0 failed, 29020 bytes"), std::string::npos) << err();

  // Each side's line, and run's tally with the link's counts only when the
  // extensions were on.
  const std::string agreed = agreedline(serial, without);
  std::vector<std::string> localsays, remotesays;
  if (extended) {
    localsays = remotesays = {"Link extensions: " + agreed};
  } else if (pr.remotestrict) {
    localsays = {"Link extensions: none (Remote speaks the exact protocol)"};
    remotesays = {"Link extensions: not used (exact protocol only)"};
  }
  EXPECT_EQ(lineswith(base("EVENT.LOG"), "Link extensions"), localsays);
  EXPECT_EQ(lineswith(slurp(lx("rbase/EVENT.LOG")), "Link extensions"), remotesays);
  EXPECT_EQ(lineswith(slurp(lx("remote.out")), "Link extensions"), remotesays);
  const std::vector<std::string> tally = lineswith(err(), "Link: ");
  if (extended) {
    ASSERT_EQ(tally.size(), 1u) << err();
    EXPECT_EQ(tally[0].rfind("Link: " + agreed + "; blocks ", 0), 0u) << tally[0];
  } else {
    EXPECT_TRUE(tally.empty()) << err();
  }

  // Kept stamps: each copy has its source's last-write time; else the time of the copy.
  for (const auto& c : copies) {
    const timespec t = mtimeof(lx(c));
    if (on("stamps")) {
      EXPECT_EQ(t.tv_sec, 1000000000) << c;
      EXPECT_EQ(t.tv_nsec, 123456789) << c;
    } else {
      EXPECT_GE(t.tv_sec, began - 2) << c;
    }
  }
  // The attributes arrive either way: within the transfer, or by the
  // attribute step, which says in Local's event log that the split found
  // none on the file without them, and leaves Local's hold file of the
  // last file it fetched in its base directory.
  EXPECT_EQ(userattr(lx(copies[0]), "user.comment"), "from local");
  EXPECT_EQ(userattr(lx(copies[2]), "user.comment"), "from remote");
  EXPECT_EQ(lineswith(base("EVENT.LOG"), "No EAs for file " + os(sources[1])).size(),
            on("attributes") ? 0u : 1u)
      << base("EVENT.LOG");
  EXPECT_EQ(fs::exists(lx("lbase/TEMP.EAS")), !on("attributes"));
  if (!serial) return;

  // The line, both ways, as packets.
  std::ifstream cap(capture_);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  std::vector<Packet> fromlocal, fromremote;
  ASSERT_TRUE(packetsof(cleanline(recs, vcable::CaptureRecord::Channel::AtoB), fromlocal, why)) << why;
  ASSERT_TRUE(packetsof(cleanline(recs, vcable::CaptureRecord::Channel::BtoA), fromremote, why)) << why;
  // Each begins with the handshake: Local's request, Remote's acceptance.
  ASSERT_FALSE(fromlocal.empty());
  ASSERT_FALSE(fromremote.empty());
  EXPECT_EQ(fromlocal.front().h.cmd, LO_CONNECT);
  EXPECT_EQ(fromremote.front().h.cmd, RE_ACCEPT);
  int requests = 0, acceptances = 0, streamed = 0, exact = 0, firstblocks = 0, zframes = 0, eastep = 0,
      inlined = 0;
  int largest = 0;  // the most file bytes a stream packet carried
  int whole = 0;    // small files sent in one packet each
  for (const auto* dir : {&fromlocal, &fromremote}) {
    for (const Packet& p : *dir) {
      const bool conn = p.h.seq == 0 && (p.h.cmd == LO_CONNECT || p.h.cmd == RE_ACCEPT);
      requests += conn && p.h.cmd == LO_CONNECT;
      acceptances += conn && p.h.cmd == RE_ACCEPT;
      streamed += p.h.seq == STREAMSEQ;
      exact += notexact(p).empty();
      // The hold-file exchanges of the attribute step, and the attribute
      // records within a transfer, as Local asks for them.
      if (dir == &fromlocal && p.h.seq != STREAMSEQ) {
        eastep += p.h.cmd == LO_PUTEAS || p.h.cmd == LO_GETEAS;
        inlined += p.h.cmd == LO_XATTRS || p.h.cmd == LO_XGETATTRS;
      }
      // A file's first block, each way: a zstd frame (its magic number) or
      // the block coded by itself.
      const bool block = p.h.seq == STREAMSEQ && (dir == &fromlocal ? p.h.cmd == XS_PUT : p.h.cmd == XS_BLK);
      if (block) largest = std::max<int>(largest, p.h.value);
      // (A group's own list travels that way too, and is not counted.)
      whole += dir == &fromlocal && p.h.seq == STREAMSEQ && p.h.cmd == XS_FILE &&
               std::string(p.data.begin(), p.data.end()).find(".LST") == std::string::npos;
      // Its offset 0 may carry marks (bits 61 to 63); with bit 61 the tag of
      // the history it begins with comes before the frame (20 bytes).
      const uint64_t first = block && p.data.size() >= 8 ? le64(p.data) : 1;
      const size_t z = first >> 61 & 1 ? 28 : 8;
      if (block && p.h.value > 0 && p.data.size() > z + 4 && (first & ~(7ull << 61)) == 0) {
        ++firstblocks;
        zframes +=
            p.data[z] == 0x28 && p.data[z + 1] == 0xB5 && p.data[z + 2] == 0x2F && p.data[z + 3] == 0xFD;
      }
      if (conn) {
        // The connection packets keep the exact protocol's frame whatever is offered.
        EXPECT_EQ(notexact(p), "") << "cmd " << p.h.cmd;
        ASSERT_GE(p.data.size(), 1u);
        EXPECT_EQ(p.data[0], 0x33);
        const bool plain = p.data.size() == 1;
        if (p.h.cmd == RE_ACCEPT) {
          EXPECT_EQ(plain, !extended) << "Remote's acceptance of " << p.data.size() << " bytes";
        } else {
          EXPECT_EQ(plain, pr.localstrict) << "Local's request of " << p.data.size() << " bytes";
        }
      } else if (!extended) {
        EXPECT_EQ(notexact(p), "") << "cmd " << p.h.cmd << " value " << p.h.value << " seq " << p.h.seq;
      } else if (on("crc32c")) {
        EXPECT_TRUE(p.crc32c) << "cmd " << p.h.cmd << " seq " << p.h.seq;
      } else {
        // The exact protocol's checksum on every packet, the stream packets too.
        EXPECT_TRUE(p.crc16 && p.raw[10] == ((p.raw[9] & 0x80) ? 0xFF : 0x00) && p.raw[11] == p.raw[10])
            << "cmd " << p.h.cmd << " seq " << p.h.seq;
      }
    }
  }
  EXPECT_GE(requests, 1);
  EXPECT_GE(acceptances, 1);
  if (on("attributes")) {
    EXPECT_EQ(eastep, 0);
    EXPECT_GE(inlined, 2);
  } else {
    EXPECT_GE(eastep, 2);
    EXPECT_EQ(inlined, 0);
  }
  if (extended) {
    // The file data travel as stream packets; each of the four files begins
    // a zstd frame exactly when zstd was agreed.
    EXPECT_GT(streamed, 10);
    EXPECT_GE(firstblocks, 4);
    EXPECT_EQ(zframes, on("zstd") ? firstblocks : 0);
    // The small file without attributes of its own goes in one packet with
    // batches (which need attributes inline), else the ordinary way.
    EXPECT_EQ(whole, on("batch") && on("attributes") ? 1 : 0);
    // Blocks grow beyond 480 file bytes unless block was left out; the
    // line steps up unless rates was.
    if (on("block")) {
      EXPECT_GT(largest, 480);
    } else {
      EXPECT_EQ(largest, 480);
    }
    uint64_t fastest = 0;
    for (const auto& r : recs)
      if (r.kind == "rate") fastest = std::max<uint64_t>(fastest, r.number);
    EXPECT_EQ(fastest, on("rates") ? 921600u : 57600u);
    if (on("crc32c")) {
      // The same check tells the extended line from the exact one: what
      // follows the handshake does not pass as the exact protocol's (but
      // for a CRC-32C that happens to match a CRC-16, one packet in 65536
      // or so).
      const int after = static_cast<int>(fromlocal.size() + fromremote.size()) - requests - acceptances;
      EXPECT_LT(10 * (exact - requests - acceptances), after);
    }
  } else {
    EXPECT_EQ(streamed, 0);
    EXPECT_EQ(exact, static_cast<int>(fromlocal.size() + fromremote.size()));
    // 20000 + 9000 random bytes in blocks of at most 480, and their answers.
    EXPECT_GT(exact, 2 * (20000 + 9000) / 480);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, RunMatrix,
                         ::testing::Combine(::testing::Values(Wire::Serial, Wire::Parallel),
                                            ::testing::ValuesIn(pairings)),
                         matrixname);

// ---------------------------------------------------------------- long paths

namespace {

// The link and whether Local keeps to the exact protocol.
class RunPaths : public RunBase, public ::testing::WithParamInterface<std::tuple<Wire, bool>> {
 protected:
  void SetUp() override {
    wire_ = std::get<0>(GetParam());
    RunBase::SetUp();
  }
};

std::string pathsname(const ::testing::TestParamInfo<std::tuple<Wire, bool>>& i) {
  return std::string(std::get<0>(i.param) == Wire::Serial ? "Serial" : "Parallel") +
         (std::get<1>(i.param) ? "Strict" : "Extended");
}

// A relative path of about n bytes: names of 200 characters, one below the other.
std::string deep(size_t n, char c) {
  std::string rel;
  while (rel.size() + 201 < n) rel += std::string(200, c) + "/";
  return rel;
}

}  // namespace

// Paths of a thousand bytes and more, a file and a tree each way: with the
// extensions they travel; in the exact protocol a path no packet holds fails
// its item with that cause, each in the retry file, none reported copied.
TEST_P(RunPaths, LongPathsTravelWithTheExtensionsAndFailWithTheirCauseWithout) {
  const bool strict = std::get<1>(GetParam());
  const std::string up = deep(1200, 'u'), down = deep(1000, 'd');
  put(lx("local/" + up + "up.txt"), "up\n");
  put(lx("remote/" + down + "down.txt"), "down\n");
  put(lx("local/LT/" + up + "lt.txt"), "lt\n");
  put(lx("remote/RT/" + down + "rt.txt"), "rt\n");
  const std::string items[] = {line("local/" + up + "up.txt", "TO", "remote/" + up + "up.txt"),
                               line("local/" + down + "down.txt", "FROM", "remote/" + down + "down.txt"),
                               line("local/LT", "TO", "remote/LT", "Dir "),
                               line("local/RT", "FROM", "remote/RT", "Dir ")};
  // The directories a copy goes into are there on the other side.
  fs::create_directories(lx("remote/" + up));
  fs::create_directories(lx("local/" + down));
  put(lx("lbase/job.lst"), items[0] + items[1] + items[2] + items[3]);
  startremote();
  std::vector<std::string> args{"job.lst"};
  if (strict) args.push_back("--strict");
  const int status = run(args);
  const std::string copies[] = {"remote/" + up + "up.txt", "local/" + down + "down.txt",
                                "remote/LT/" + up + "lt.txt", "local/RT/" + down + "rt.txt"};
  if (!strict) {
    EXPECT_EQ(status, 0) << err();
    EXPECT_EQ(slurp(lx(copies[0])), "up\n");
    EXPECT_EQ(slurp(lx(copies[1])), "down\n");
    EXPECT_EQ(slurp(lx(copies[2])), "lt\n");
    EXPECT_EQ(slurp(lx(copies[3])), "rt\n");
    EXPECT_NE(err().find("4 copied, 0 failed"), std::string::npos) << err();
    EXPECT_EQ(base("RETRY.TDB"), "");
    return;
  }
  EXPECT_EQ(status, 1) << err();
  for (const auto& c : copies) EXPECT_FALSE(fs::exists(lx(c))) << c;
  EXPECT_NE(err().find("0 copied, 4 failed"), std::string::npos) << err();
  const std::string retry = base("RETRY.TDB");
  EXPECT_NE(retry.find(items[0]), std::string::npos) << retry;
  EXPECT_NE(retry.find(items[1]), std::string::npos) << retry;
  EXPECT_NE(retry.find(line("local/LT/" + up + "lt.txt", "TO", "remote/LT/" + up + "lt.txt")),
            std::string::npos)
      << retry;
  EXPECT_NE(retry.find(line("local/RT/" + down + "rt.txt", "FROM", "remote/RT/" + down + "rt.txt")),
            std::string::npos)
      << retry;
  EXPECT_EQ(lineswith(err(), ": the path is longer than a packet of the exact protocol holds").size(), 4u)
      << err();
}

INSTANTIATE_TEST_SUITE_P(Paths, RunPaths,
                         ::testing::Combine(::testing::Values(Wire::Serial, Wire::Parallel),
                                            ::testing::Bool()),
                         pathsname);

// ---------------------------------------------------------------- links

// Each side's tree holds a file, a link to it, a subdirectory, a link to that,
// a link out of the tree and links to "." and "..". Each way only the file,
// the link to it (as a file of its own) and the subdirectory's file travel;
// every other link is skipped, said in the scanning side's event log and
// counted in the tally. A drive of TANDEMO_DRIVES confines Remote's paths: a
// link in it that leads out is followed neither to read nor to write.
TEST_P(RunMode, LinksLeadNeitherOutOfATreeNorOutOfADrive) {
  put(lx("outside/secret.txt"), "secret\n");
  for (const std::string side : {"local/LT", "remote/RT"}) {
    put(lx(side + "/real.txt"), "real\n");
    put(lx(side + "/sub/s.txt"), "s\n");
    fs::create_symlink("real.txt", lx(side + "/in.txt"));
    fs::create_directory_symlink("sub", lx(side + "/subln"));
    fs::create_symlink("../../outside/secret.txt", lx(side + "/out.txt"));
    fs::create_directory_symlink(".", lx(side + "/dot"));
    fs::create_directory_symlink("..", lx(side + "/up"));
  }
  // Remote's drive D: is TMP/remote/drive.
  put(lx("remote/drive/sub/a.txt"), "a\n");
  fs::create_directory_symlink("sub", lx("remote/drive/inlink"));
  fs::create_directory_symlink("../../outside", lx("remote/drive/outlink"));
  put(lx("local/up.txt"), "up\n");
  const std::string getout = "Local " + os("local/secret.txt") + " FROM Remote D:\\outlink\\secret.txt\n",
                    putout = "Local " + os("local/up.txt") + " TO Remote D:\\outlink\\up.txt\n",
                    getin = "Local " + os("local/a.txt") + " FROM Remote D:\\inlink\\a.txt\n";
  put(lx("lbase/job.lst"), line("local/LT", "TO", "remote/LT", "Dir ") +
                               line("local/RT", "FROM", "remote/RT", "Dir ") + getout + putout + getin);
  writeconfig(2, 1, 2, "rbase");
  startremote(0, false, {}, {{"TANDEMO_DRIVES", "D=" + lx("remote/drive")}});
  EXPECT_EQ(run({"job.lst", "--exit-remote"}), 1) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));

  for (const std::string side : {"remote/LT", "local/RT"}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(slurp(lx(side + "/real.txt")), "real\n");
    EXPECT_EQ(slurp(lx(side + "/in.txt")), "real\n");
    EXPECT_FALSE(fs::is_symlink(lx(side + "/in.txt")));
    EXPECT_EQ(slurp(lx(side + "/sub/s.txt")), "s\n");
    for (const char* skipped : {"/out.txt", "/subln", "/dot", "/up"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(lx(side + skipped)))) << skipped;
  }
  EXPECT_FALSE(fs::exists(lx("local/secret.txt")));
  EXPECT_FALSE(fs::exists(lx("outside/up.txt")));
  EXPECT_EQ(slurp(lx("local/a.txt")), "a\n");
  EXPECT_EQ(base("RETRY.TDB"), putout + getout);
  EXPECT_NE(err().find("7 copied, 2 failed, 8 links skipped"), std::string::npos) << err();
  // The scanning side says which links it skipped.
  for (const auto& [log, side] : {std::pair<std::string, std::string>{base("EVENT.LOG"), "local/LT"},
                                  {slurp(lx("rbase/EVENT.LOG")), "remote/RT"}}) {
    EXPECT_EQ(lineswith(log, " is a linked directory; not entered").size(), 3u) << log;
    EXPECT_NE(log.find(os(side + "/out.txt") + " is a link out of the tree; not copied\n"), std::string::npos)
        << log;
  }
}

// ---- no fixed pause once the extensions are agreed ----------------------------
//
// A job of one short file over the serial cable, unpaced, recorded. The
// exact protocol keeps its fixed pauses (Remote's before it answers the
// knock, the transfer thread's at its start): stretches of 300 ms in which
// neither end sends a byte. Once both ends have agreed on the extensions no
// such stretch is left. Local starts once Remote's port runs at the line's
// rate, so that its first knock is heard and answered.

namespace {

struct PauseCase {
  const char* name;
  bool strict;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class RunPauses : public RunBase, public ::testing::WithParamInterface<PauseCase> {};

// The stretches of at least ms in which the line carried nothing either way,
// from Local's first byte to the last byte of either side.
std::vector<double> idlestretches(const std::vector<vcable::CaptureRecord>& recs, double ms) {
  std::vector<double> out;
  double last = -1;
  for (const auto& r : recs) {
    const bool data = r.kind == "data" && !r.bytes.empty() &&
                      (r.channel == vcable::CaptureRecord::Channel::AtoB ||
                       r.channel == vcable::CaptureRecord::Channel::BtoA);
    if (!data) continue;
    if (last < 0 && r.channel != vcable::CaptureRecord::Channel::AtoB) continue;
    if (last >= 0 && (r.time - last) * 1000 >= ms) out.push_back(r.time - last);
    last = std::max(last, r.time);
  }
  return out;
}

}  // namespace

TEST_P(RunPauses, IdleStretchesOnTheLine) {
  const PauseCase& pc = GetParam();
  put(lx("local/note.txt"), randomtext(6144, 31));
  put(lx("lbase/job.lst"), line("local/note.txt", "TO", "remote/note.txt"));
  capture_ = lx("line.cap");
  std::vector<std::string> extra;
  if (pc.strict) extra.push_back("--strict");
  startremote(0, false, extra);
  // Remote's port at the line's rate: Remote has opened it and listens.
  const int fd = ::open(cable_.deviceB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  for (int i = 0; i < 1000 && !(tcgetattr(fd, &t) == 0 && cfgetospeed(&t) == B57600); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(fd);
  std::vector<std::string> args{"job.lst", "--exit-remote"};
  if (pc.strict) args.push_back("--strict");
  EXPECT_EQ(run(args), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  cable_.stop();
  EXPECT_EQ(slurp(lx("remote/note.txt")), slurp(lx("local/note.txt")));
  std::ifstream cap(capture_);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  const std::vector<double> idle = idlestretches(recs, 250);
  std::string seen;
  for (double d : idle) seen += " " + std::to_string(d);
  if (pc.strict) {
    // At least the transfer thread's pause; Remote's too when the knock came within it.
    EXPECT_GE(idle.size(), 1u) << seen;
  } else {
    EXPECT_EQ(idle.size(), 0u) << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(Pauses, RunPauses,
                         ::testing::Values(PauseCase{"Exact", true}, PauseCase{"Extended", false}),
                         [](const ::testing::TestParamInfo<PauseCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- the block size carried over from file to file ---------------------------
//
// Two files each way in one job over the serial cable: the first file's
// blocks start at 1024 bytes and grow to the agreed 4096 on the clean line;
// the second file of the same direction starts at 4096, where the first
// left off. Seen in the captured line: Local's XS_PUT blocks (file bytes in
// value) and XS_GET requests (bytes asked in value) at offset 0.

TEST_F(RunBase, SecondFileStartsAtTheBlockSizeTheFirstReached) {
  for (const char* f : {"local/LT/one.txt", "local/LT/two.txt", "remote/RT/three.txt", "remote/RT/four.txt"})
    put(lx(f), randomtext(100000, static_cast<unsigned>(std::string(f).size())));
  put(lx("lbase/job.lst"),
      line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
  capture_ = lx("line.cap");
  startremote();
  // The block size in file bytes: without full packets, where it is the
  // packed bytes instead.
  EXPECT_EQ(run({"job.lst", "--exit-remote", "--without=full"}), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  cable_.stop();
  EXPECT_EQ(slurp(lx("remote/LT/two.txt")), slurp(lx("local/LT/two.txt")));
  EXPECT_EQ(slurp(lx("local/RT/four.txt")), slurp(lx("remote/RT/four.txt")));
  std::ifstream cap(capture_);
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  std::vector<Packet> fromlocal;
  ASSERT_TRUE(packetsof(cleanline(recs, vcable::CaptureRecord::Channel::AtoB), fromlocal, why)) << why;
  // The size of each first block, in the order the files went.
  std::vector<int> puts, gets;
  for (const Packet& p : fromlocal) {
    if (p.h.seq != STREAMSEQ || p.data.size() < 8 || le64(p.data) != 0) continue;
    if (p.h.cmd == XS_PUT) puts.push_back(p.h.value);
    if (p.h.cmd == XS_GET) gets.push_back(p.h.value);
  }
  // Two files each way, the last two of their direction. The group's own
  // lists travel as small files, each in one packet, and size no blocks,
  // so the first file fetched starts at 1024 as well.
  ASSERT_GE(puts.size(), 2u);
  ASSERT_GE(gets.size(), 2u);
  EXPECT_EQ(puts[puts.size() - 2], 1024);
  EXPECT_EQ(puts.back(), 4096);
  EXPECT_EQ(gets[gets.size() - 2], 1024);
  EXPECT_EQ(gets.back(), 4096);
}

// ---- full packets ------------------------------------------------------------
//
// Text packs to about a third: with full packets a stream packet carries as
// many file bytes as pack into the block size, both ways, and a small file
// of 12 KB goes whole in one packet each way. Behind the text of mixed.bin
// come random bytes, which pack to nothing less: the block taken at the
// text's ratio packs beyond what a packet holds, and a new stream begins
// there (Remote sends less than asked, and Local asks for the rest). Every
// copy is whole; the packed data of each file's blocks, in the order of the
// file, are zstd frames the zstd program expands to exactly the file.

namespace {

std::string bytesof(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// What `zstd -dc` makes of a frame ("" when it refuses it). A file's stream
// is never ended on the line (the receiver knows the file's end): an empty
// last block (a raw block of 0 bytes, marked last) ends it here.
std::string unzstd(const std::string& dir, const std::string& frame) {
  put(dir + "/frame.zst", frame + std::string("\x01\x00\x00", 3));
  const std::string cmd = "zstd -dcq '" + dir + "/frame.zst' > '" + dir + "/frame.out'";
  if (std::system(cmd.c_str()) != 0) return "";
  return slurp(dir + "/frame.out");
}

// The files' streams of one direction: for every block packet (cmd) of the
// line in order, the marks of its offset and its packed bytes, by offset; a
// block at offset 0 that is not one sent again begins the next file.
using Blocks = std::map<uint64_t, std::pair<uint64_t, std::string>>;
std::vector<Blocks> streamsof(const std::vector<Timed>& line, int cmd, std::vector<uint64_t>& marks) {
  std::vector<Blocks> files;
  for (const Timed& t : line) {
    if (t.h.cmd != cmd || t.h.value <= 0 || t.data.size() <= 8) continue;
    uint64_t off = 0;
    for (int i = 7; i >= 0; --i) off = off << 8 | t.data[static_cast<size_t>(i)];
    const uint64_t mark = off >> 62;
    marks.push_back(mark);
    off &= ~(3ull << 62);
    if (off == 0 && (files.empty() || files.back().count(0) != 0)) files.emplace_back();
    if (files.empty()) continue;
    files.back()[off] = {mark, std::string(t.data.begin() + 8, t.data.end())};
  }
  return files;
}

// The three files on both sides, and a job that sends them one way and
// fetches them the other.
struct FullFiles {
  std::string prose = bytesof(datagen(DataKind::text, 400000, 7));
  std::string mixed = bytesof(datagen(DataKind::text, 200000, 8)) + randomtext(30000, 9) +
                      bytesof(datagen(DataKind::text, 30000, 10));
  std::string small = bytesof(datagen(DataKind::text, 12000, 11));
};

}  // namespace

void RunBase::fullfiles(const FullFiles& f) {
  for (const char* side : {"local/LT/", "remote/RT/"}) {
    put(lx(std::string(side) + "prose.txt"), f.prose);
    put(lx(std::string(side) + "mixed.bin"), f.mixed);
    put(lx(std::string(side) + "small.txt"), f.small);
  }
  put(lx("lbase/job.lst"),
      line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
}

void RunBase::fullcopies() {
  for (const char* name : {"prose.txt", "mixed.bin", "small.txt"}) {
    EXPECT_TRUE(slurp(lx(std::string("remote/LT/") + name)) == slurp(lx(std::string("local/LT/") + name)))
        << name;
    EXPECT_TRUE(slurp(lx(std::string("local/RT/") + name)) == slurp(lx(std::string("remote/RT/") + name)))
        << name;
  }
}

TEST_F(RunBase, FullPacketsCarryWhatPacksIntoTheBlockBothWays) {
  const FullFiles made;
  const std::string& prose = made.prose;
  const std::string& mixed = made.mixed;
  fullfiles(made);
  capture_ = lx("line.cap");
  startremote();
  // The streams expanded below begin without the small file's history.
  EXPECT_EQ(run({"job.lst", "--exit-remote", "--without=stream"}), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  cable_.stop();
  fullcopies();
  // On a clean line a block packed anew, or asked for again behind one cut
  // short, is no loss: the block size never shrinks.
  const std::vector<std::string> tally = lineswith(err(), "Link: ");
  ASSERT_EQ(tally.size(), 1u) << err();
  EXPECT_NE(tally[0].find(", 0 smaller,"), std::string::npos) << tally[0];
  std::vector<Timed> up, down;
  ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
  int putmost = 0, getmost = 0, wholeup = 0, wholedown = 0;
  for (const Timed& t : up) {
    if (t.h.cmd == XS_PUT) putmost = std::max<int>(putmost, t.h.value);
    if (t.h.cmd == XS_FILE && t.h.value == 12000) ++wholeup;
  }
  for (const Timed& t : down) {
    if (t.h.cmd == XS_BLK) getmost = std::max<int>(getmost, t.h.value);
    if (t.h.cmd == XS_FBLK && t.h.value == 12000) ++wholedown;
  }
  EXPECT_GT(putmost, 2 * 4096) << "file bytes in one packet to Remote";
  EXPECT_GT(getmost, 2 * 4096) << "file bytes in one packet from Remote";
  EXPECT_EQ(wholeup, 1) << "the small file whole to Remote";
  EXPECT_EQ(wholedown, 1) << "the small file whole from Remote";

  // Each way, the two larger files' streams, expanded by the zstd program;
  // the random part of mixed.bin began a new stream, and from Remote it
  // came short of what was asked.
  for (const auto& [line, cmd] : {std::pair{&up, XS_PUT}, std::pair{&down, XS_BLK}}) {
    std::vector<uint64_t> marks;
    const auto files = streamsof(*line, cmd, marks);
    // Besides the two, Local sends the group's list.
    ASSERT_GE(files.size(), 2u) << "cmd " << cmd;
    int asmixed = 0, asprose = 0;
    for (const auto& blocks : files) {
      // A block marked as the start of a new stream begins a frame of its own.
      std::string frame, expanded;
      for (const auto& [off, block] : blocks) {
        if ((block.first & 2) != 0) expanded += unzstd(tmp_, frame), frame.clear();
        frame += block.second;
      }
      expanded += unzstd(tmp_, frame);
      EXPECT_FALSE(expanded.empty()) << "cmd " << cmd;
      asmixed += expanded == mixed;
      asprose += expanded == prose;
    }
    EXPECT_EQ(asmixed, 1) << "cmd " << cmd;
    EXPECT_EQ(asprose, 1) << "cmd " << cmd;
    EXPECT_NE(std::count(marks.begin(), marks.end(), cmd == XS_PUT ? 2u : 3u), 0) << "cmd " << cmd;
  }
}

// The same over a line that damages and loses bytes: blocks lost and sent
// again as they were packed, in a stream that began anew, arrive whole.
TEST_F(RunBase, FullPacketsOverAFaultyLineArriveWhole) {
  fullfiles(FullFiles{});
  ASSERT_NO_FATAL_FAILURE(startfaulty(20000, 23, true));
  EXPECT_EQ(run({"job.lst", "--exit-remote"}, 120000), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  const vcable::Stats st = cable_.stats();
  EXPECT_GT(st.aToB.corrupted + st.aToB.dropped + st.bToA.corrupted + st.bToA.dropped, 10u);
  cable_.stop();
  fullcopies();
  EXPECT_EQ(base("RETRY.TDB"), "");
}

// Text whose stretches pack to different ratios: ordinary prose, then
// records that pack several times better, in turns. A block sized by the
// ratio of a stretch that packed well alone would take so much of the next
// prose that it packed beyond a packet, and a new stream would begin without
// the history of the file. Sized by the ratio of the whole stream as well,
// every block of a file on a clean line goes on the stream of the blocks
// before it, both ways. Over a line that damages and loses bytes the file
// arrives whole both ways.
TEST_F(RunBase, TextOfChangingRatiosStaysInOneStreamBothWays) {
  std::string varied;
  for (uint64_t i = 0; i < 8; ++i) {
    varied += bytesof(datagen(DataKind::text, 40000, 2 * i + 1));
    varied += bytesof(datagen(DataKind::structured, 20000, 2 * i + 2));
  }
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "faulty line" : "clean line");
    for (const char* side : {"local/LT/", "remote/RT/"}) put(lx(std::string(side) + "varied.txt"), varied);
    put(lx("lbase/job.lst"),
        line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
    if (faulty) {
      ASSERT_NO_FATAL_FAILURE(startfaulty(20000, 29, true));
    } else {
      capture_ = lx("line.cap");
      startremote();
    }
    EXPECT_EQ(run({"job.lst", "--exit-remote"}, 120000), 0) << err();
    EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
    if (faulty) {
      const vcable::Stats st = cable_.stats();
      EXPECT_GT(st.aToB.corrupted + st.aToB.dropped + st.bToA.corrupted + st.bToA.dropped, 10u);
    }
    cable_.stop();
    EXPECT_TRUE(slurp(lx("remote/LT/varied.txt")) == varied);
    EXPECT_TRUE(slurp(lx("local/RT/varied.txt")) == varied);
    if (faulty) break;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    for (const auto& [line, cmd] : {std::pair{&up, XS_PUT}, std::pair{&down, XS_BLK}}) {
      std::vector<uint64_t> marks;
      int blocks = 0, fresh = 0;
      for (const auto& file : streamsof(*line, cmd, marks)) {
        for (const auto& [off, block] : file) {
          ++blocks;
          if (off != 0 && (block.first & 2) != 0) ++fresh;
        }
      }
      EXPECT_GT(blocks, 8) << "cmd " << cmd;
      EXPECT_EQ(fresh, 0) << "cmd " << cmd << ": blocks that began a new stream in the middle of a file";
    }
    for (const char* copy : {"remote/LT/varied.txt", "local/RT/varied.txt"}) fs::remove(lx(copy));
    capture_.clear();
  }
}

// A file fetched: Local asks for blocks only as far ahead as the line needs
// to stay busy, so that each is asked at the size the packing and the line
// show by then, rather than a window of 16 at the size of the moment. The
// first file on a connection, before any block from Remote has shown how
// its data pack, has no more than two requests before the first answer;
// on a paced line no more than four are unanswered at any time. Over a
// clean line, a paced one, and one with 16 ms of latency each way that
// loses and damages bytes, the file comes whole.
TEST_F(RunBase, FetchedBlocksAreAskedOnlyAsFarAheadAsTheLineNeeds) {
  const std::string text = randomtext(60000, 61);
  put(lx("remote/big.txt"), text);
  put(lx("lbase/job.lst"), line("local/big.txt", "FROM", "remote/big.txt"));
  for (const std::string how : {"clean", "paced", "faulty"}) {
    SCOPED_TRACE(how);
    std::remove(lx("local/big.txt").c_str());
    capture_ = lx("line.cap");
    std::remove(capture_.c_str());
    if (how == "faulty") {
      ASSERT_NO_FATAL_FAILURE(startfaulty(5000, 29, false, 16));
    } else {
      startremote(0, how == "paced");
    }
    EXPECT_EQ(run({"job.lst", "--max-speed", "57600"}, 120000), 0) << err();
    EXPECT_TRUE(slurp(lx("local/big.txt")) == text);
    EXPECT_EQ(base("RETRY.TDB"), "");
    remote_.stop();
    cable_.stop();
    if (how == "faulty") continue;
    std::vector<Timed> up, down;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, up, down));
    // The requests and answers of the file's stream, in the order of the line.
    std::vector<std::pair<double, int>> events;
    for (const Timed& t : up)
      if (t.h.cmd == XS_GET) events.emplace_back(t.at, 1);
    for (const Timed& t : down)
      if (t.h.cmd == XS_BLK) events.emplace_back(t.at, -1);
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
      return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    ASSERT_FALSE(events.empty());
    int before = 0, open = 0, most = 0;
    bool answered = false;
    for (const auto& [at, step] : events) {
      if (step < 0) answered = true;
      if (step > 0 && !answered) ++before;
      open += step;
      most = std::max(most, open);
    }
    EXPECT_GE(before, 1);
    EXPECT_LE(before, 2);
    if (how == "paced") {
      EXPECT_LE(most, 4);
    }
  }
  capture_.clear();
}

// ---- history across small files ----------------------------------------------
//
// Small files alike (a common part and one of their own each) go each in one
// packet, packed with the history of the ones the other side has had, both
// ways: the line carries far less than without it. The zstd program expands
// a file so packed with the files its tag names as a dictionary of raw
// content.

namespace {

// The path of file fNN of histtree under top.
std::string histpath(const std::string& top, const std::string& name) {
  return top + (std::stoi(name.substr(1)) % 2 ? "/a/" : "/b/") + name;
}

// The files of a tree under top: f00 .. f39, the odd ones in top/a, the even
// in top/b; put_(relative path, bytes) writes one.
std::vector<std::string> histtree(const std::string& top,
                                  const std::function<void(const std::string&, const std::string&)>& put_) {
  const std::string common = bytesof(datagen(DataKind::text, 3000, 50));
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%02d", i);
    const std::string name = histpath(top, n);
    put_(name, common + bytesof(datagen(DataKind::text, 1000, 60 + static_cast<uint64_t>(i))));
    names.push_back(name);
  }
  return names;
}

uint64_t lebytes(const std::vector<uint8_t>& d, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | d[at + static_cast<size_t>(i)];
  return v;
}

// One small file on the line: its number, name, the tag it names (bits 0:
// none) and its packed bytes.
struct Small {
  uint64_t no = 0;
  std::string name;
  uint64_t last = 0, bits = 0;
  std::string packed;
  bool streamed = false;  // packed in the stream the small files sent share
  uint64_t prev = 0;      // then the file before it in the stream (itself: the stream begins)
};

// The small files sent (XS_FILE) or fetched (XS_FGET, then XS_FBLK with its
// flag byte: 1 when packed with the history asked).
std::vector<Small> smallfiles(const std::vector<Timed>& up, const std::vector<Timed>& down, bool fetched) {
  std::vector<Small> out;
  std::map<uint64_t, Small> asked;
  for (const Timed& t : up) {
    Small f;
    size_t at = 0;
    if (!fetched && t.h.cmd == XS_FILE && t.data.size() >= 23) {
      const uint8_t flags = t.data[8];
      // With flag 8 the earlier files are named by how far back they are, a byte each.
      at = 23 + ((flags & 2) ? ((flags & 8) ? 1 : 8) : 0);
      if (flags & 4) f.last = lebytes(t.data, at, 8), f.bits = lebytes(t.data, at + 8, 8), at += 20;
      if (flags & 8) f.streamed = true, f.prev = lebytes(t.data, 0, 8) - t.data[at], at += 1;
      const size_t pathlen = lebytes(t.data, 21, 2);
      f.name.assign(t.data.begin() + static_cast<long>(at), t.data.begin() + static_cast<long>(at + pathlen));
      f.packed.assign(t.data.begin() + static_cast<long>(at + pathlen), t.data.end());
    } else if (fetched && t.h.cmd == XS_FGET && t.data.size() > 28) {
      f.last = lebytes(t.data, 8, 8), f.bits = lebytes(t.data, 16, 8);
      f.name.assign(t.data.begin() + 28, t.data.end());
    } else {
      continue;
    }
    f.no = lebytes(t.data, 0, 8);
    f.name = f.name.substr(f.name.rfind('\\') + 1);
    if (!fetched) out.push_back(f);
    else asked[f.no] = f;
  }
  for (const Timed& t : down) {
    if (!fetched || t.h.cmd != XS_FBLK || t.data.size() < 21 || t.h.value < 0) continue;
    Small f = asked[lebytes(t.data, 0, 8)];
    if (t.data[20] != 1) f.bits = 0;
    f.packed.assign(t.data.begin() + 21, t.data.end());
    out.push_back(f);
  }
  return out;
}

// How many of the tree's files went packed with history, and how many of
// those the zstd program expands to the file (bytes(name)) with the files
// their tags name. Each small file, in the order of the numbers, is
// expanded with those expanded before it (the group's own lists among them).
std::pair<int, int> expandedwithhistory(std::vector<Small> files, const std::string& dir,
                                        const std::function<std::string(const std::string&)>& bytes) {
  const std::regex tree("f[0-9][0-9]");
  std::sort(files.begin(), files.end(), [](const Small& a, const Small& b) { return a.no < b.no; });
  std::map<uint64_t, std::string> expanded;
  int with = 0, right = 0;
  for (const Small& f : files) {
    std::string dict;
    for (uint64_t i = 64; f.bits != 0 && i-- > 0;)
      if (f.bits >> i & 1) dict += expanded[f.last - i];
    put(dir + "/dict", dict);
    put(dir + "/file.zst", f.packed + std::string("\x01\x00\x00", 3));
    const std::string cmd = "zstd -dcq " + (f.bits != 0 ? "-D '" + dir + "/dict' " : std::string()) + "'" +
                            dir + "/file.zst' > '" + dir + "/file.out'";
    expanded[f.no] = std::system(cmd.c_str()) == 0 ? slurp(dir + "/file.out") : "";
    if (f.bits == 0 || !std::regex_match(f.name, tree)) continue;
    ++with;
    right += expanded[f.no] == bytes(f.name);
  }
  return {with, right};
}

}  // namespace

TEST_F(RunBase, SmallFilesGoPackedWithTheHistoryOfTheOnesBeforeBothWays) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  const std::vector<std::string> down =
      histtree("G", [&](const std::string& n, const std::string& b) { put(lx("remote/" + n), b); });
  put(lx("lbase/job.lst"),
      line("local/H", "TO", "remote/H", "Dir ") + line("local/G", "FROM", "remote/G", "Dir "));
  uint64_t bytes[2][2] = {};  // [without history][A>B, B>A]
  for (const bool without : {false, true}) {
    SCOPED_TRACE(without ? "without history" : "with history");
    fs::remove_all(lx("remote/H"));
    fs::remove_all(lx("local/G"));
    capture_ = without ? "" : lx("line.cap");
    startremote();
    // The history each file names (one stream leaves the tags out).
    std::vector<std::string> args{"job.lst", "--exit-remote", "--without=stream"};
    if (without) args.back() = "--without=history";
    EXPECT_EQ(run(args), 0) << err();
    EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
    bytes[without][0] = cable_.stats().aToB.delivered;
    bytes[without][1] = cable_.stats().bToA.delivered;
    cable_.stop();
    for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    for (const auto& n : down) EXPECT_TRUE(slurp(lx("local/" + n)) == slurp(lx("remote/" + n))) << n;
    if (without) continue;
    std::vector<Timed> a, b;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, a, b));
    for (const bool fetched : {false, true}) {
      const std::string side = fetched ? "remote/" : "local/", top = fetched ? "G" : "H";
      const auto [with, expanded] =
          expandedwithhistory(smallfiles(a, b, fetched), tmp_,
                              [&](const std::string& name) { return slurp(lx(side + histpath(top, name))); });
      EXPECT_GT(with, 20) << (fetched ? "fetched" : "sent");
      EXPECT_EQ(expanded, with) << (fetched ? "fetched" : "sent");
    }
  }
  // The files' bytes go to Remote, and come from Remote.
  EXPECT_LT(bytes[0][0] * 10, bytes[1][0] * 8)
      << bytes[0][0] << " bytes to Remote with the history, " << bytes[1][0] << " without";
  EXPECT_LT(bytes[0][1] * 10, bytes[1][1] * 8)
      << bytes[0][1] << " bytes from Remote with the history, " << bytes[1][1] << " without";
}

namespace {

// The tree's small files sent to Remote, read from the line capture, in the
// order they were numbered; a fatal failure unless there are count of them.
void treefilessent(const std::string& capture, size_t count, std::vector<Timed>& a, std::vector<Timed>& b,
                   std::vector<Small>& files) {
  ASSERT_NO_FATAL_FAILURE(timedline(capture, a, b));
  files = smallfiles(a, b, false);
  const std::regex tree("f[0-9][0-9]");
  std::erase_if(files, [&](const Small& f) { return !std::regex_match(f.name, tree); });
  ASSERT_EQ(files.size(), count);
  std::sort(files.begin(), files.end(), [](const Small& x, const Small& y) { return x.no < y.no; });
}

}  // namespace

// On a line that loses nothing the files still unanswered are history too:
// every file of the tree but its first goes packed with the history of the
// one sent just before it, the first window of files included, and the zstd
// program expands each with the files its tag names.
TEST_F(RunBase, SmallFilesStillUnansweredAreHistoryForTheOnesAfter) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  put(lx("lbase/job.lst"), line("local/H", "TO", "remote/H", "Dir "));
  capture_ = lx("line.cap");
  startremote();
  EXPECT_EQ(run({"job.lst", "--exit-remote", "--without=stream"}), 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  cable_.stop();
  for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
  std::vector<Timed> a, b;
  std::vector<Small> files;
  ASSERT_NO_FATAL_FAILURE(treefilessent(capture_, up.size(), a, b, files));
  for (size_t i = 1; i < files.size(); ++i)
    EXPECT_TRUE((files[i].bits & 1) != 0 && files[i].last + 1 == files[i].no)
        << files[i].name << " is packed without the history of " << files[i - 1].name;
  const auto [with, expanded] =
      expandedwithhistory(smallfiles(a, b, false), tmp_,
                          [&](const std::string& name) { return slurp(lx("local/" + histpath("H", name))); });
  EXPECT_EQ(with, static_cast<int>(up.size()) - 1);
  EXPECT_EQ(expanded, with);
}

// With one stream the small files sent are the blocks of one zstd stream:
// the first begins it, each other names the one before it, and their packed
// bytes one after the other are a stream the zstd program expands to the
// files one after the other. The line carries fewer bytes than with each
// file packed with the history its tag names.
TEST_F(RunBase, SmallFilesSentShareOneStream) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  put(lx("lbase/job.lst"), line("local/H", "TO", "remote/H", "Dir "));
  uint64_t bytes[2] = {};  // [without one stream]
  for (const bool without : {false, true}) {
    SCOPED_TRACE(without ? "without one stream" : "with one stream");
    fs::remove_all(lx("remote/H"));
    capture_ = without ? "" : lx("line.cap");
    startremote();
    std::vector<std::string> args{"job.lst", "--exit-remote"};
    if (without) args.push_back("--without=stream");
    EXPECT_EQ(run(args), 0) << err();
    EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
    bytes[without] = cable_.stats().aToB.delivered;
    cable_.stop();
    for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    if (without) continue;
    std::vector<Timed> a, b;
    std::vector<Small> files;
    ASSERT_NO_FATAL_FAILURE(treefilessent(capture_, up.size(), a, b, files));
    std::string packed, whole;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(files[i].streamed) << files[i].name;
      EXPECT_EQ(files[i].prev, i == 0 ? files[i].no : files[i - 1].no) << files[i].name;
      packed += files[i].packed;
      whole += slurp(lx("local/" + histpath("H", files[i].name)));
    }
    put(tmp_ + "/stream.zst", packed + std::string("\x01\x00\x00", 3));
    ASSERT_EQ(std::system(("zstd -dcq '" + tmp_ + "/stream.zst' > '" + tmp_ + "/stream.out'").c_str()), 0);
    EXPECT_TRUE(slurp(tmp_ + "/stream.out") == whole) << "the stream expanded";
  }
  EXPECT_LT(bytes[0], bytes[1]) << bytes[0] << " bytes to Remote in one stream, " << bytes[1] << " without";
}

// With one stream a file sent the ordinary way after the small files begins
// its stream with their history: its first block is marked (bit 61 of its
// offset) and names them with a tag, and the zstd program expands it with
// the files the tag names as its dictionary. A Remote that has forgotten
// them (and whose first answer to that block is lost) answers "not that
// history" (8): the file goes again from its start in a stream of its own,
// and arrives whole.
TEST_F(RunBase, AFileSentTheOrdinaryWayBeginsWithTheHistoryOfTheSmallFiles) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  const std::string big = slurp(lx("local/" + up[0])) + bytesof(datagen(DataKind::text, 60000, 90));
  // Below the small files' directories: it goes after them.
  put(lx("local/H/a/z/big.txt"), big);
  put(lx("lbase/job.lst"), line("local/H", "TO", "remote/H", "Dir "));
  for (const bool forgets : {false, true}) {
    SCOPED_TRACE(forgets ? "a Remote that forgets" : "Remote");
    fs::remove_all(lx("remote/H"));
    capture_ = lx("line.cap");
    if (forgets) starthostile("put-forgets");
    else startremote();
    EXPECT_EQ(run({"job.lst", "--exit-remote"}), 0) << err();
    remote_.wait(10000);
    cable_.stop();
    EXPECT_TRUE(slurp(lx("remote/H/a/z/big.txt")) == big);
    for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    std::vector<Timed> a, b;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, a, b));
    std::map<uint64_t, std::string> bynumber;
    for (const Small& f : smallfiles(a, b, false))
      if (f.name.size() == 3) bynumber[f.no] = slurp(lx("local/" + histpath("H", f.name)));
    int tagged = 0, plain = 0;
    for (const Timed& t : a) {
      if (t.h.cmd != XS_PUT || t.data.size() < 28 || t.h.value <= 0) continue;
      const uint64_t off = lebytes(t.data, 0, 8);
      if ((off & ~(7ull << 61)) != 0) continue;
      if ((off >> 61 & 1) == 0) {
        plain += static_cast<int>(off >> 63 & 1);
        continue;
      }
      ++tagged;
      const uint64_t last = lebytes(t.data, 8, 8), bits = lebytes(t.data, 16, 8);
      std::string dict;
      for (uint64_t i = 64; i-- > 0;)
        if (bits >> i & 1) dict += bynumber[last - i];
      put(tmp_ + "/dict", dict);
      put(tmp_ + "/first.zst",
          std::string(t.data.begin() + 28, t.data.end()) + std::string("\x01\x00\x00", 3));
      EXPECT_EQ(
          std::system(("zstd -dcq -D '" + tmp_ + "/dict' '" + tmp_ + "/first.zst' > '" + tmp_ + "/first.out'")
                          .c_str()),
          0);
      EXPECT_TRUE(slurp(tmp_ + "/first.out") == big.substr(0, static_cast<size_t>(t.h.value)))
          << "the first block expanded with the history its tag names";
    }
    EXPECT_GE(tagged, 1);
    int nohist = 0;
    for (const Timed& t : b) nohist += t.h.cmd == XS_ACK && t.h.value == 8;
    EXPECT_EQ(nohist > 0, forgets);
    EXPECT_EQ(plain > 0, forgets) << "the file sent again from its start without the history";
  }
}

// A small file lost on the line while the ones after it, packed with its
// history, are on their way: Remote has not that history (or, with one
// stream, its stream does not stand at the file before them) and answers
// them "not that history" (8; with one stream, "not where the stream
// stands", 9); they go again with the history Remote answered for, the lost
// one goes again, and every file arrives whole.
TEST_F(RunBase, ASmallFileLostInFlightHasTheOnesPackedWithItGoAgain) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  put(lx("lbase/job.lst"), line("local/H", "TO", "remote/H", "Dir "));
  const struct {
    const char* without;
    int answer;
  } cases[] = {{"stream", 8}, {"", 9}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("without ") + k.without);
    fs::remove_all(lx("remote/H"));
    capture_ = lx("line.cap");
    starthostile("file-lost");
    std::vector<std::string> args{"job.lst", "--exit-remote"};
    if (*k.without) args.push_back(std::string("--without=") + k.without);
    EXPECT_EQ(run(args), 0) << err();
    remote_.wait(10000);
    cable_.stop();
    EXPECT_NE(err().find("40 copied, 0 failed"), std::string::npos) << err();
    for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    std::vector<Timed> a, b;
    ASSERT_NO_FATAL_FAILURE(timedline(capture_, a, b));
    int again = 0;
    for (const Timed& t : b) again += t.h.cmd == XS_FILEACK && t.h.value == k.answer;
    EXPECT_GT(again, 0) << "files packed with the lost one's history";
  }
}

// A Remote that forgets what it kept of the small files it had (as one in
// another's place has none of it): a file sent packed with a history it no
// longer has is answered "not that history" (8) and goes again packed by
// itself. Every file arrives whole, both ways (this Remote sends the
// fetched ones the ordinary way).
TEST_F(RunBase, ARemoteThatForgetsTheHistoryGetsAndGivesEveryFileWhole) {
  const std::vector<std::string> up =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  const std::vector<std::string> down =
      histtree("G", [&](const std::string& n, const std::string& b) { put(lx("remote/" + n), b); });
  put(lx("lbase/job.lst"),
      line("local/H", "TO", "remote/H", "Dir ") + line("local/G", "FROM", "remote/G", "Dir "));
  capture_ = lx("line.cap");
  starthostile("forget-history");
  EXPECT_EQ(run({"job.lst", "--exit-remote", "--without=stream"}), 0) << err();
  remote_.wait(10000);
  cable_.stop();
  for (const auto& n : up) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
  for (const auto& n : down) EXPECT_TRUE(slurp(lx("local/" + n)) == slurp(lx("remote/" + n))) << n;
  std::vector<Timed> a, b;
  ASSERT_NO_FATAL_FAILURE(timedline(capture_, a, b));
  int nohist = 0;
  for (const Timed& t : b) nohist += t.h.cmd == XS_FILEACK && t.h.value == 8;
  EXPECT_GT(nohist, 0) << "files sent again packed by themselves";
}

// Files that go in one packet only when packed with the ones before them
// (each the bytes of five small files already sent): a Remote that has
// forgotten that history gets every one of them all the same.
TEST_F(RunBase, AFileThatFitsOnlyWithItsHistoryStillGoesWhenRemoteForgetsIt) {
  std::string all;
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    const std::string part = randomtext(3000, 700 + static_cast<uint64_t>(i));
    all += part;
    names.push_back("R/a/r" + std::to_string(i));
    put(lx("local/" + names.back()), part);
  }
  for (int i = 0; i < 8; ++i) {
    names.push_back("R/b/z" + std::to_string(i));
    put(lx("local/" + names.back()), all + std::to_string(i));
  }
  // The parts first, answered before the others are packed.
  fs::create_directories(lx("remote/R"));
  put(lx("lbase/job.lst"),
      line("local/R/a", "TO", "remote/R/a", "Dir ") + line("local/R/b", "TO", "remote/R/b", "Dir "));
  starthostile("forget-history");
  EXPECT_EQ(run({"job.lst", "--exit-remote"}), 0) << err();
  remote_.wait(10000);
  cable_.stop();
  EXPECT_NE(err().find("13 copied, 0 failed"), std::string::npos) << err();
  for (const auto& n : names) EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
}

// Over a line that damages and loses bytes, with a file in the middle that
// Remote cannot write: that one fails alone, with its retry line; every
// other arrives whole.
TEST_F(RunBase, HistoryOverAFaultyLineAndAFileThatFailsInTheMiddle) {
  const std::vector<std::string> names =
      histtree("H", [&](const std::string& n, const std::string& b) { put(lx("local/" + n), b); });
  fs::create_directories(lx("remote/H/a/f17/in"));
  put(lx("lbase/job.lst"), line("local/H", "TO", "remote/H", "Dir "));
  ASSERT_NO_FATAL_FAILURE(startfaulty(4000, 31, true));
  EXPECT_EQ(run({"job.lst", "--exit-remote"}, 120000), 1) << err();
  const vcable::Stats st = cable_.stats();
  EXPECT_GT(st.aToB.corrupted + st.aToB.dropped + st.bToA.corrupted + st.bToA.dropped, 5u);
  cable_.stop();
  EXPECT_NE(err().find("39 copied, 1 failed"), std::string::npos) << err();
  for (const auto& n : names)
    if (n != "H/a/f17") {
      EXPECT_TRUE(slurp(lx("remote/" + n)) == slurp(lx("local/" + n))) << n;
    }
  EXPECT_TRUE(fs::is_directory(lx("remote/H/a/f17/in")));
  EXPECT_NE(base("RETRY.TDB").find(os("local/H/a/f17")), std::string::npos) << base("RETRY.TDB");
}

// ---- memory -------------------------------------------------------------------
//
// A text file each way over the serial cable with every extension on: both
// processes pack (Local what it sends, Remote what it is asked for) at the
// strong level, and each stays under 32 MB resident throughout, read from
// /proc while the job runs (VmHWM, the peak so far).

namespace {

// The peak resident memory of a running process in KiB; 0 when it has ended.
long peakkib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}

}  // namespace

TEST_F(RunBase, BothEndsStayUnder32MBResident) {
  put(lx("local/LT/a.txt"), randomtext(300000, 41));
  put(lx("remote/RT/b.txt"), randomtext(300000, 42));
  put(lx("lbase/job.lst"),
      line("local/LT", "TO", "remote/LT", "Dir ") + line("local/RT", "FROM", "remote/RT", "Dir "));
  startremote();
  Child c;
  ASSERT_TRUE(c.start({TANDEMO_EXE, "run", "job.lst", "--exit-remote"}, lx("lbase"),
                      {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
  long runpeak = 0, servepeak = 0;
  const auto until = Clock::now() + std::chrono::seconds(60);
  int status = testsupport::Child::STILLRUNNING;
  while ((status = c.proc.poll()) == testsupport::Child::STILLRUNNING && Clock::now() < until) {
    runpeak = std::max(runpeak, peakkib(c.proc.pid()));
    servepeak = std::max(servepeak, peakkib(remote_.proc.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (status == testsupport::Child::STILLRUNNING) status = c.wait(1000);
  EXPECT_EQ(status, 0) << err();
  EXPECT_EQ(remote_.wait(10000), 0) << slurp(lx("remote.err"));
  EXPECT_EQ(slurp(lx("remote/LT/a.txt")), slurp(lx("local/LT/a.txt")));
  EXPECT_EQ(slurp(lx("local/RT/b.txt")), slurp(lx("remote/RT/b.txt")));
  EXPECT_GT(runpeak, 0);
  EXPECT_GT(servepeak, 0);
  EXPECT_LT(runpeak, 32 * 1024) << "tandemo run, KiB";
  EXPECT_LT(servepeak, 32 * 1024) << "tandemo serve, KiB";
}

// ---------------------------------------------------------------- tandemo ls

// A stamp of local time, as the listing shows it (even seconds).
void setstamp(const std::string& path, int y, int mo, int d, int h, int mi, int sec) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// Remote's listing of a directory with a blank in its name, holding a
// directory and a file with a long name: given by its drive-letter path or
// its Linux path, plain or --long; a directory that is not there.
TEST_P(RunMode, LsListsRemotesDirectory) {
  const std::string longname = std::string(200, 'n') + ".txt";
  const std::string dir = "remote/LS/a dir with blanks";
  put(lx(dir + "/" + longname), "twelve bytes");
  put(lx(dir + "/sub dir/inner.txt"), "x");
  setstamp(lx(dir + "/" + longname), 2024, 3, 5, 6, 7, 8);
  startremote();
  // Without REMOTEDIR: Remote's current directory, at first serve's base directory.
  EXPECT_EQ(tandemo("ls", {}), 0) << err("ls");
  EXPECT_NE(("\n" + out("ls")).find("\nTANDEMO.CFG\n"), std::string::npos) << out("ls");
  // The directory's stamp is the file system's: any stamp.
  const std::string stampre = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  const std::string flatname = "sub dir\n" + longname + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;  // a regular expression when longform
    bool longform = false;
  } cases[] = {
      {{os(dir)}, flatname},
      {{lx(dir)}, flatname},
      {{"--long", "--", lx(dir)},
       "Dir {12}- " + stampre + " sub dir\n-A--- {9}12 2024-03-05 06:07:08 " + std::string(200, 'n') +
           "\\.txt\n",
       true},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " " + w;
    ASSERT_EQ(tandemo("ls", c.args), 0) << what << ": " << err("ls");
    if (c.longform) {
      EXPECT_TRUE(std::regex_match(out("ls"), std::regex(c.out))) << what << ":\n" << out("ls");
    } else {
      EXPECT_EQ(out("ls"), c.out) << what;
    }
    EXPECT_EQ(err("ls"), "") << what;
  }
  // A directory Remote does not have: named, status 1, nothing listed.
  EXPECT_EQ(tandemo("ls", {os("remote/LS/none here")}), 1) << err("ls");
  EXPECT_EQ(out("ls"), "");
  EXPECT_NE(err("ls").find(os("remote/LS/none here") + ": no such directory on Remote"), std::string::npos)
      << err("ls");
}

// ---------------------------------------------------------------- tandemo send and get

// A tree and a file each way, by Linux paths and by drive-letter paths;
// then a file that is not there: its reason and its retry line on standard
// error, status 1, and the retry file runs it once it is there.
TEST_P(RunMode, SendAndGetTreesEachWayAndAFailureWithItsRetryLine) {
  put(lx("local/ST/a.txt"), "alpha\n");
  put(lx("local/ST/sub dir/b.bin"), randomtext(3000, 11));
  put(lx("local/one.txt"), "one\n");
  put(lx("remote/GT/c.txt"), "gamma\n");
  put(lx("remote/GT/deep/d.bin"), randomtext(2000, 12));
  put(lx("remote/two.txt"), "two\n");
  fs::create_directories(lx("remote/in"));
  fs::create_directories(lx("local/out"));
  startremote();
  EXPECT_EQ(tandemo("send", {lx("local/ST"), os("local/one.txt"), lx("remote/in")}), 0) << err("send");
  EXPECT_EQ(slurp(lx("remote/in/ST/a.txt")), "alpha\n");
  EXPECT_EQ(slurp(lx("remote/in/ST/sub dir/b.bin")), slurp(lx("local/ST/sub dir/b.bin")));
  EXPECT_EQ(slurp(lx("remote/in/one.txt")), "one\n");
  EXPECT_NE(err("send").find("tandemo send: 3 copied, 0 failed"), std::string::npos) << err("send");
  EXPECT_EQ(tandemo("get", {os("remote/GT"), lx("remote/two.txt"), lx("local/out")}), 0) << err("get");
  EXPECT_EQ(slurp(lx("local/out/GT/c.txt")), "gamma\n");
  EXPECT_EQ(slurp(lx("local/out/GT/deep/d.bin")), slurp(lx("remote/GT/deep/d.bin")));
  EXPECT_EQ(slurp(lx("local/out/two.txt")), "two\n");
  EXPECT_NE(err("get").find("tandemo get: 3 copied, 0 failed"), std::string::npos) << err("get");
  EXPECT_EQ(base("RETRY.TDB"), "");

  // Not there: each way.
  const std::string sendline = line("local/late.txt", "TO", "remote/in/late.txt");
  const std::string getline = line("local/out/later.txt", "FROM", "remote/later.txt");
  EXPECT_EQ(tandemo("send", {lx("local/late.txt"), os("remote/in")}), 1) << err("send");
  EXPECT_NE(err("send").find("tandemo send: in RETRY.TDB: " + sendline), std::string::npos) << err("send");
  EXPECT_EQ(tandemo("get", {lx("remote/later.txt"), lx("local/out")}), 1) << err("get");
  EXPECT_NE(err("get").find("tandemo get: in RETRY.TDB: " + getline), std::string::npos) << err("get");
  // The reason, as the error log has it.
  EXPECT_NE(err("send").find("tandemo send: Local open failed for file " + os("local/late.txt")),
            std::string::npos)
      << err("send");
  EXPECT_NE(err("get").find("tandemo get: Receive " + os("local/out/later.txt") + " failed"),
            std::string::npos)
      << err("get");
  EXPECT_EQ(base("RETRY.TDB"), sendline + getline);
  // Once they are there, the retry file runs them as run runs it.
  put(lx("local/late.txt"), "late\n");
  put(lx("remote/later.txt"), "later\n");
  EXPECT_EQ(run({"RETRY.TDB"}), 0) << err();
  EXPECT_EQ(slurp(lx("remote/in/late.txt")), "late\n");
  EXPECT_EQ(slurp(lx("local/out/later.txt")), "later\n");
  EXPECT_EQ(base("RETRY.TDB"), "");
}

// Each failed item with its cause beside the error log's line: the errno
// text of the local operation that failed, or what Remote answered.
TEST_P(RunMode, EachFailedItemIsPrintedWithItsCause) {
  put(lx("remote/have.txt"), "have\n");
  put(lx("local/blocker"), "a file where a directory should be\n");
  put(lx("local/ro/have.txt"), "read-only\n");
  ASSERT_EQ(chmod(lx("local/ro/have.txt").c_str(), 0444), 0);
  startremote();
  const struct {
    std::string mode;
    std::vector<std::string> args;
    std::string printed;  // a line of standard error
  } cases[] = {
      {"send",
       {lx("local/none.txt"), os("remote")},
       "tandemo send: Local open failed for file " + os("local/none.txt") + ": No such file or directory\n"},
      {"get",
       {lx("remote/none.txt"), lx("local")},
       "tandemo get: Receive " + os("local/none.txt") + " failed: Remote cannot find or open the file\n"},
      {"get",
       {lx("remote/have.txt"), lx("local/blocker")},
       "tandemo get: Local open failed for file " + os("local/blocker/have.txt") + ": Not a directory\n"},
      {"get",
       {lx("remote/have.txt"), lx("local/ro")},
       "tandemo get: Local open failed for file " + os("local/ro/have.txt") + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tandemo(c.mode, c.args), 1) << c.args[0] << ": " << err(c.mode);
    EXPECT_NE(err(c.mode).find(c.printed), std::string::npos) << c.args[0] << ":\n" << err(c.mode);
    // ERROR.LOG keeps its own text, without the cause.
    const size_t from = ("tandemo " + c.mode + ": ").size(), cut = c.printed.rfind(": ");
    EXPECT_EQ(base("ERROR.LOG"), c.printed.substr(from, cut - from) + "\n") << c.args[0];
  }
}

// ---- nothing lost, nothing false: signals, the retry file, the base directory

namespace {

// The lines of a file, in order.
std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l + "\n");
  return out;
}

// A small file system of its own (tmpfs) at dir, for a base directory that
// is read-only or full; false when this machine does not let the test mount
// one (not root).
bool mounttmpfs(const std::string& dir, const std::string& options) {
  fs::create_directories(dir);
  const std::string cmd = "mount -t tmpfs -o " + options + " tmpfs '" + dir + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}
void unmount(const std::string& dir) {
  if (std::system(("umount -l '" + dir + "' 2>/dev/null").c_str()) != 0)
    std::printf("%s stays mounted\n", dir.c_str());
}

// Writes into dir until its file system is full.
void fill(const std::string& dir) {
  std::FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
  if (f == nullptr) return;
  const std::string block(4096, 'z');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  // Whatever page is left goes to a few small files.
  for (int i = 0; i < 64; ++i) {
    std::FILE* g = std::fopen((dir + "/fill" + std::to_string(i)).c_str(), "wb");
    if (g == nullptr) break;
    const bool full = std::fwrite("x", 1, 1, g) != 1 || std::fflush(g) != 0;
    std::fclose(g);
    if (full) break;
  }
}

}  // namespace

// SIGTERM while "Communication Error" is being retried, in a strict run
// fetching a tree of 120 small files from a Remote that was killed: the run
// ends with 3, and each file not copied is in RETRY.TDB once.
TEST_P(RunSerial, SigtermWhileRetryingALostRemoteSavesEveryFileNotCopied) {
  const int count = 120;
  for (int i = 0; i < count; ++i) put(lx("remote/T/f" + std::to_string(i)), randomtext(3000, 500 + i));
  put(lx("lbase/job.lst"), line("local/T", "FROM", "remote/T", "Dir "));
  startremote(0, false, {"--strict"});
  Child c;
  ASSERT_TRUE(c.start({TANDEMO_EXE, "run", "--strict", "job.lst"}, lx("lbase"), {{"TANDEMO_COM1", localdev_}},
                      lx("run.err")));
  auto arrived = [&] {
    std::error_code ec;
    if (!fs::is_directory(lx("local/T"), ec)) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(lx("local/T")), fs::directory_iterator()));
  };
  for (int i = 0; i < 2000 && arrived() < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(arrived(), 30) << err();
  remote_.proc.kill();
  for (int i = 0; i < 3000 && err().find("retrying (1 of 3)") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(err().find("retrying (1 of 3)"), std::string::npos) << err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(20000), 3) << err();
  // Every file is either whole here or named once in RETRY.TDB.
  const int missing = savedoncewholeotherwise(count, 500);
  const int copied = count - missing;
  EXPECT_GT(missing, 0);
  EXPECT_NE(err().find("stopped; what was not copied is in RETRY.TDB"), std::string::npos) << err();
  std::printf("%d copied, %d saved in RETRY.TDB\n", copied, missing);
}

// SIGTERM while "Communication Error" is being retried without end
// (--retries as the soak gives it) because the cable itself is gone, in
// both modes: the signal answers every later question Cancel, the last word
// to Remote included (the port is gone for it too), so the run ends with 3
// and each file not copied is in RETRY.TDB once.
TEST_P(RunSerial, SigtermWhileTheCableIsGoneEndsTheRunAndItsLastWord) {
  const int count = 60;
  for (int i = 0; i < count; ++i) put(lx("remote/T/f" + std::to_string(i)), randomtext(3000, 700 + i));
  put(lx("lbase/job.lst"), line("local/T", "FROM", "remote/T", "Dir "));
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "exact protocol" : "link extensions");
    std::error_code ec;
    fs::remove_all(lx("local/T"), ec);
    fs::remove(lx("lbase/RETRY.TDB"), ec);
    fs::remove(lx("run.err"), ec);
    // Paced, so that the copy is still under way when the cable goes.
    startremote(0, true, strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
    std::vector<std::string> args{TANDEMO_EXE, "run", "job.lst", "--retries", "1000000"};
    if (strict) args.push_back("--strict");
    Child c;
    ASSERT_TRUE(c.start(args, lx("lbase"), {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
    auto arrived = [&] {
      std::error_code e;
      if (!fs::is_directory(lx("local/T"), e)) return 0;
      return static_cast<int>(std::distance(fs::directory_iterator(lx("local/T")), fs::directory_iterator()));
    };
    for (int i = 0; i < 3000 && arrived() < 5; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(arrived(), 5) << err();
    cable_.stop();
    for (int i = 0; i < 3000 && err().find("retrying (1 of 1000000)") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(err().find("retrying (1 of 1000000)"), std::string::npos) << err();
    c.signal(SIGTERM);
    // A bound far beyond what the end takes, so that a run that keeps
    // retrying is told from one that ends; -1: it had to be killed.
    EXPECT_EQ(c.wait(15000), 3) << err();
    EXPECT_GT(savedoncewholeotherwise(count, 700), 0);
    EXPECT_NE(err().find("stopped; what was not copied is in RETRY.TDB"), std::string::npos) << err();
    remote_.stop();
  }
}

// SIGTERM while the job's own exchange on the main thread (ls's cd, get's
// listing of where its path lies) is being retried, against a Remote that
// never answers a cd: the question after the signal is answered Cancel, not
// Retry, the job ends with 3, and get's line, never queued, is in RETRY.TDB.
TEST_P(RunSerial, SigtermWhileAJobsOwnExchangeIsRetriedEndsIt) {
  put(lx("remote/D/x.txt"), "x\n");
  const struct {
    const char* mode;
    std::vector<std::string> args;
    std::string saved;
  } cases[] = {
      {"ls", {lx("remote/D")}, ""},
      {"get",
       {"--retries", "1000000", lx("remote/D/x.txt"), lx("local")},
       line("local/x.txt", "FROM", "remote/D/x.txt")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    std::error_code ec;
    fs::remove(lx("lbase/RETRY.TDB"), ec);
    starthostile("cd-silent");
    std::vector<std::string> args{TANDEMO_EXE, k.mode};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Child c;
    ASSERT_TRUE(c.start(args, lx("lbase"), {{"TANDEMO_COM1", localdev_}}, lx(std::string(k.mode) + ".err")));
    for (int i = 0; i < 6000 && c.proc.running() && err(k.mode).find("retrying (1 of ") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(err(k.mode).find("retrying (1 of "), std::string::npos) << err(k.mode);
    c.signal(SIGTERM);
    // A bound far beyond what the end takes; -1: it had to be killed.
    EXPECT_EQ(c.wait(60000), 3) << err(k.mode);
    EXPECT_EQ(err(k.mode).find("retrying (2 of "), std::string::npos) << err(k.mode);
    EXPECT_NE(err(k.mode).find("Communication Error: not retried, the run was stopped"), std::string::npos)
        << err(k.mode);
    EXPECT_EQ(base("RETRY.TDB"), k.saved);
    remote_.stop();
    cable_.stop();
  }
}

// "Communication Error" answered Retry --retries times, then Cancel (no
// signal): every item not copied is named once in RETRY.TDB, exit 3. get's
// line, queued after its own exchange gave up (a Remote that never answers a
// cd); the groups of a run beyond what the engine's queue holds, never taken
// (the line cut while the first is copied); and a run of that retry file,
// cut the same way, keeps each of its lines once.
TEST_P(RunSerial, CancelAfterTheRetriesSavesEveryItemNotCopiedOnce) {
  put(lx("remote/D/x.txt"), "x\n");
  starthostile("cd-silent");
  EXPECT_EQ(tandemo("get", {"--retries", "1", lx("remote/D/x.txt"), lx("local")}), 3) << err("get");
  EXPECT_NE(err("get").find("Communication Error: giving up"), std::string::npos) << err("get");
  EXPECT_EQ(base("RETRY.TDB"), line("local/x.txt", "FROM", "remote/D/x.txt"));
  remote_.stop();
  cable_.stop();

  std::error_code ec;
  fs::remove(lx("lbase/RETRY.TDB"), ec);
  put(lx("local/big.bin"), randomtext(60000, 5));
  // One group more than the queue's slots, each of its own pair of
  // working directories.
  std::string job = line("local/big.bin", "TO", "remote/big.bin");
  for (int i = 0; i < 110; ++i) {
    const std::string d = "P" + std::to_string(i) + "/D";
    // The first pair's directory goes with the big file's group and empty:
    // that group's work list names a file of it beside its line.
    if (i == 0) fs::create_directories(lx("local/" + d));
    else put(lx("local/" + d + "/f.txt"), d + "\n");
    job += line("local/" + d, "TO", "remote/" + d, "Dir ");
  }
  std::vector<std::string> want = linesof(job);
  std::sort(want.begin(), want.end());
  put(lx("lbase/job.lst"), job);
  startremote(0, true);
  for (const char* list : {"job.lst", "RETRY.TDB"}) {
    SCOPED_TRACE(list);
    fs::remove(plat::stagingpath(lx("remote/big.bin")), ec);
    std::thread cutter([&] {
      // Cut the line once the big file is on its way.
      for (int i = 0; i < 400 && !fs::exists(plat::stagingpath(lx("remote/big.bin"))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cable_.cut();
    });
    // At 57600, as the timing of the cut assumes (no step-up).
    EXPECT_EQ(run({list, "--retries", "1", "--max-speed", "57600"}), 3) << err();
    cutter.join();
    cable_.restore();
    EXPECT_NE(err().find("Communication Error: giving up"), std::string::npos) << err();
    std::vector<std::string> saved = linesof(base("RETRY.TDB"));
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, want) << base("RETRY.TDB");
  }
}

// Overwrite mode: the retry file is emptied when the session writes its
// first line, not at its start, so a run with nothing to retry (or one that
// finds no Remote) leaves the last session's failures for the retry run.
TEST_P(RunSerial, OverwriteModeEmptiesTheRetryFileOnlyWithTheSessionsFirstLine) {
  writeconfig(2, 1, 1);
  startremote();
  put(lx("local/good.txt"), "good\n");
  const std::string first = line("local/first.txt", "TO", "remote/first.txt");
  put(lx("lbase/job.lst"), first);
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_EQ(base("RETRY.TDB"), first);
  // A run that copies all it is given writes no retry line: the failures stay.
  put(lx("lbase/job.lst"), line("local/good.txt", "TO", "remote/good.txt"));
  EXPECT_EQ(run({"job.lst"}), 0) << err();
  EXPECT_EQ(base("RETRY.TDB"), first);
  // The retry run takes them.
  put(lx("local/first.txt"), "first\n");
  EXPECT_EQ(run({"RETRY.TDB"}), 0) << err();
  EXPECT_EQ(slurp(lx("remote/first.txt")), "first\n");
  EXPECT_EQ(base("RETRY.TDB"), "");
  // A session's first failure replaces what an earlier session left.
  put(lx("lbase/RETRY.TDB"), line("local/old.txt", "TO", "remote/old.txt"));
  const std::string second = line("local/second.txt", "TO", "remote/second.txt");
  put(lx("lbase/job.lst"), second);
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  EXPECT_EQ(base("RETRY.TDB"), second);
}

// A run of the retry file that ends before it ran its lines keeps them:
// no Remote (2), a signal while it knocks (3).
TEST_P(RunSerial, ARetryRunThatEndsBeforeItRanKeepsItsLines) {
  ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
  localdev_ = cable_.deviceA();
  const std::string lines =
      line("local/a.txt", "TO", "remote/a.txt") + line("local/T", "FROM", "remote/T", "Dir ");
  put(lx("lbase/RETRY.TDB"), lines);
  EXPECT_EQ(run({"RETRY.TDB", "--wait", "1"}), 2) << err();
  EXPECT_EQ(base("RETRY.TDB"), lines);
  Child c;
  ASSERT_TRUE(
      c.start({TANDEMO_EXE, "run", "RETRY.TDB"}, lx("lbase"), {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(10000), 3) << err();
  EXPECT_EQ(base("RETRY.TDB"), lines);
}

// A retry line the program wrote for a long path (longer than a list line
// typed by hand may be) is run again whole; a line that cannot be run stays
// in the file, its reason in ERROR.LOG.
TEST_P(RunSerial, ARetryLineOfALongPathRunsAgainAndALineThatCannotRunStays) {
  startremote();
  const std::string name = std::string(180, 'd') + "/" + std::string(150, 'f') + ".txt";
  const std::string item = line("local/" + name, "TO", "remote/" + name);
  ASSERT_GT(item.size(), 600u);
  put(lx("lbase/job.lst"), item);
  EXPECT_EQ(run({"job.lst"}), 1) << err();
  ASSERT_EQ(base("RETRY.TDB"), item);
  // The user's own line behind it, which is no list line.
  const std::string typed = "copy this one too\n";
  put(lx("lbase/RETRY.TDB"), item + typed);
  put(lx("local/" + name), "long way\n");
  fs::create_directories(lx("remote/" + std::string(180, 'd')));
  EXPECT_EQ(run({"RETRY.TDB"}), 1) << err();
  EXPECT_EQ(slurp(lx("remote/" + name)), "long way\n") << err();
  EXPECT_EQ(base("RETRY.TDB"), typed);
  EXPECT_NE(base("ERROR.LOG").find("List file RETRY.TDB line 2: not a list line"), std::string::npos)
      << base("ERROR.LOG");
}

// A base directory is held by one process: a second run or serve there says
// which process holds it and ends with 1, and the first goes on.
TEST_P(RunSerial, ABaseDirectoryIsHeldByOneProcess) {
  put(lx("local/big.bin"), randomtext(30000, 9));
  put(lx("lbase/job.lst"), line("local/big.bin", "TO", "remote/big.bin"));
  startremote(0, true);
  Child first;
  ASSERT_TRUE(first.start({TANDEMO_EXE, "run", "job.lst", "--max-speed", "57600"}, lx("lbase"),
                          {{"TANDEMO_COM1", localdev_}}, lx("first.err")));
  for (int i = 0; i < 400 && !fs::exists(plat::stagingpath(lx("remote/big.bin"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  put(lx("lbase/other.lst"), line("local/other.txt", "TO", "remote/other.txt"));
  EXPECT_EQ(run({"other.lst", "--wait", "2"}), 1) << err();
  EXPECT_NE(err().find("is in use by process " + std::to_string(first.proc.pid()) + " (tandemo run)"),
            std::string::npos)
      << err();
  // Remote's base directory too.
  Child second;
  ASSERT_TRUE(second.start({TANDEMO_EXE, "serve", "--port", "COM2"}, lx("rbase"), {}, lx("serve2.err")));
  EXPECT_EQ(second.wait(10000), 1) << slurp(lx("serve2.err"));
  EXPECT_NE(slurp(lx("serve2.err"))
                .find("is in use by process " + std::to_string(remote_.proc.pid()) + " (tandemo serve)"),
            std::string::npos)
      << slurp(lx("serve2.err"));
  EXPECT_EQ(first.wait(60000), 0) << slurp(lx("first.err"));
  EXPECT_EQ(slurp(lx("remote/big.bin")), slurp(lx("local/big.bin")));
  EXPECT_FALSE(fs::exists(lx("remote/other.txt")));
}

// A base directory that cannot be written (a folder of root's run by
// another user, a read-only file system) or is full: every mode refuses at
// start with the reason and 1.
TEST_P(RunSerial, AnUnwritableOrFullBaseDirectoryIsRefusedAtStart) {
  struct Case {
    const char* dir;
    const char* options;  // of the tmpfs mounted there; nullptr: a folder of root's, used by nobody
    const char* reason;
  };
  const Case cases[] = {{"rootdir", nullptr, "Permission denied"},
                        {"ro", "size=512k,ro", "Read-only file system"},
                        {"full", "size=512k", "No space left on device"}};
  startremote();
  put(lx("local/a.txt"), "a\n");
  put(lx("job.lst"), line("local/a.txt", "TO", "remote/a.txt"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    std::vector<std::string> as;  // the words that start the program as another user
    if (k.options == nullptr) {
      if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        std::printf("not as another user: not root, or no setpriv\n");
        continue;
      }
      fs::create_directories(lx(k.dir));
      fs::permissions(tmp_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      as = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    } else if (!mounttmpfs(lx(k.dir), k.options)) {
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    if (std::string(k.dir) == "full") fill(lx(k.dir));
    auto with = [&as](std::vector<std::string> words) {
      words.insert(words.begin(), as.begin(), as.end());
      return words;
    };
    Child r;
    ASSERT_TRUE(r.start(with({TANDEMO_EXE, "run", lx("job.lst")}), lx(k.dir), {{"TANDEMO_COM1", localdev_}},
                        lx("run.err")));
    const int rs = r.wait(20000);
    Child s;
    ASSERT_TRUE(s.start(with({TANDEMO_EXE, "serve", "--port", "COM2"}), lx(k.dir), {}, lx("serve2.err")));
    const int ss = s.wait(10000);
    if (k.options != nullptr) unmount(lx(k.dir));
    EXPECT_EQ(rs, 1) << err();
    EXPECT_NE(err().find("cannot write the base directory"), std::string::npos) << err();
    EXPECT_NE(err().find(k.reason), std::string::npos) << err();
    EXPECT_EQ(ss, 1) << slurp(lx("serve2.err"));
    EXPECT_NE(slurp(lx("serve2.err")).find(k.reason), std::string::npos) << slurp(lx("serve2.err"));
  }
  EXPECT_FALSE(fs::exists(lx("remote/a.txt")));
}

// A base directory that fills during the run: each retry line that cannot
// be written is said with its text, the last session's lines stay, and the
// run does not end with 0.
TEST_P(RunSerial, ABaseDirectoryThatFillsDuringTheRunSaysWhatItCouldNotWrite) {
  if (!mounttmpfs(lx("small"), "size=512k")) GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string dir;
    ~Unmount() { unmount(dir); }
  } um{lx("small")};
  writeconfig(2, 1, 1, "small");
  const std::string old = line("local/old.txt", "TO", "remote/old.txt");
  put(lx("small/RETRY.TDB"), old);
  put(lx("local/big.bin"), randomtext(40000, 7));
  const std::string lost = line("local/none.txt", "TO", "remote/none.txt");
  put(lx("job.lst"), line("local/big.bin", "TO", "remote/big.bin") + lost);
  startremote(0, true);
  Child c;
  ASSERT_TRUE(c.start({TANDEMO_EXE, "run", lx("job.lst"), "--max-speed", "57600"}, lx("small"),
                      {{"TANDEMO_COM1", localdev_}}, lx("run.err")));
  for (int i = 0; i < 400 && !fs::exists(plat::stagingpath(lx("remote/big.bin"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  fill(lx("small"));
  const int status = c.wait(60000);
  EXPECT_NE(status, 0) << err();
  EXPECT_GE(status, 1) << err();
  EXPECT_EQ(slurp(lx("remote/big.bin")), slurp(lx("local/big.bin")));
  EXPECT_NE(err().find("cannot write RETRY.TDB (No space left on device); not saved: " +
                       lost.substr(0, lost.size() - 1)),
            std::string::npos)
      << err();
  EXPECT_EQ(slurp(lx("small/RETRY.TDB")), old);
}

// ---- a hostile or broken Remote -------------------------------------------------

// A Remote whose answers would leave a short copy here: a resume offset
// outside the bytes Local holds, or the end of the file before the size its
// answer to the start announced. Either fails the item: its retry line, its
// line in ERROR.LOG and its cause on standard error; nothing short is
// reported copied, and a partial copy that was here stays as it was.
TEST_P(RunMode, AResumeOffsetOrAnEndRemoteCannotMeanFailsTheItem) {
  const struct {
    const char* mode;
    bool partial;       // Local holds a marked partial copy of the file
    const char* cause;  // printed behind the failure
  } cases[] = {
      {"xfrom-neg", true, "the partial copy here could not be continued"},
      {"end-early", false, "Remote ended the file before the size it announced"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    const std::string bytes = randomtext(30000, 5);
    put(lx("remote/big.bin"), bytes);
    std::remove(lx("local/big.bin").c_str());
    std::remove(lx("lbase/RETRY.TDB").c_str());
    std::remove(lx("lbase/ERROR.LOG").c_str());
    if (k.partial) {
      put(lx("local/big.bin"), bytes.substr(0, 10000));
      const std::string m = markof(lx("remote/big.bin"));
      ASSERT_EQ(setxattr(lx("local/big.bin").c_str(), MARK, m.data(), m.size(), 0), 0);
    }
    const std::string item = line("local/big.bin", "FROM", "remote/big.bin");
    put(lx("lbase/job.lst"), item);
    starthostile(k.mode);
    EXPECT_EQ(run({"job.lst"}), 1) << err();
    EXPECT_EQ(base("RETRY.TDB"), item);
    EXPECT_EQ(base("ERROR.LOG"), "Receive " + os("local/big.bin") + " failed\n");
    EXPECT_NE(err().find("Receive " + os("local/big.bin") + " failed: " + k.cause), std::string::npos)
        << err();
    EXPECT_NE(err().find("0 copied, 1 failed"), std::string::npos) << err();
    if (k.partial) {
      EXPECT_TRUE(slurp(lx("local/big.bin")) == bytes.substr(0, 10000));
      EXPECT_TRUE(hasmark(lx("local/big.bin")));
    } else {
      EXPECT_FALSE(fs::exists(lx("local/big.bin")));
    }
    remote_.stop();
    cable_.stop();
  }
}

// A line that loses every small file sent whole in one packet when it is
// larger than 1024 bytes, and nothing else, either way: asked again and
// again for the same bytes, Remote's answers would be lost every time; sent
// again and again as it went, a file would never reach Remote. A request
// that goes out again asks for no more than the block size of the moment,
// so that Remote sends those files the ordinary way, in blocks that come
// through; a file sent twice in vain in a packet larger than that size
// leaves the batch and goes the ordinary way too (by the copy rule it was
// taken under: with "archive" its bit was cleared when it first went). The
// line works, so every file arrives and no "Communication Error" is asked.
TEST_P(RunSerial, SmallFilesOnALineThatLosesLongPacketsArrive) {
  const struct {
    const char* mode;
    bool up;  // Local to Remote
    std::vector<std::string> options;
  } cases[] = {
      {"long-lost", false, {}},
      {"long-files-lost", true, {}},
      {"long-files-lost", true, {"--rule", "archive"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + (k.options.empty() ? "" : " " + k.options.back()));
    fs::remove_all(lx("local/H"));
    fs::remove_all(lx("remote/H"));
    const std::string from = k.up ? "local/H/" : "remote/H/", to = k.up ? "remote/H/" : "local/H/";
    std::string job;
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt", "d.txt"};
    unsigned seed = 60;
    for (const std::string& f : files) {
      put(lx(from + f), randomtext(2000 + 300 * (seed - 60), seed));
      ++seed;
      job += line("local/H/" + f, k.up ? "TO" : "FROM", "remote/H/" + f);
    }
    fs::create_directories(lx(to));
    put(lx("lbase/job.lst"), job);
    starthostile(k.mode);
    std::vector<std::string> args{"job.lst", "--retries", "1"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    EXPECT_EQ(run(args, 120000), 0) << err();
    EXPECT_EQ(err().find("Communication Error"), std::string::npos) << err();
    EXPECT_NE(err().find("4 copied, 0 failed"), std::string::npos) << err();
    for (const std::string& f : files) EXPECT_TRUE(slurp(lx(to + f)) == slurp(lx(from + f))) << f;
    remote_.stop();
    cable_.stop();
  }
}

// Small files fetched whose first answers are all lost after Remote sent
// them (600 to 900 bytes: whole in a first request, larger than the 512
// bytes a request asked again takes once the size has halved): each is
// asked again for no more than the shrunk block size, Remote answers "the
// ordinary way", and each follows so once the small files are in. That is
// one copy of each, and serve's pane says so: one "Sending file" line for
// each file, however many went on the ordinary way.
TEST_P(RunSerial, SmallFilesWhoseAnswersWereLostAreSentOnceInThePane) {
  std::string job;
  const std::vector<std::string> files{"a.txt", "b.txt", "c.txt", "d.txt"};
  unsigned seed = 80;
  for (const std::string& f : files) {
    put(lx("remote/H/" + f), randomtext(600 + 100 * (seed - 80), seed));
    ++seed;
    job += line("local/H/" + f, "FROM", "remote/H/" + f);
  }
  fs::create_directories(lx("local/H"));
  put(lx("lbase/job.lst"), job);
  starthostile("fblk-lost-first");
  EXPECT_EQ(run({"job.lst", "--retries", "1"}, 120000), 0) << err();
  EXPECT_NE(err().find("4 copied, 0 failed"), std::string::npos) << err();
  remote_.stop();
  const std::string pane = slurp(lx("remote.out"));
  for (const std::string& f : files) {
    EXPECT_TRUE(slurp(lx("local/H/" + f)) == slurp(lx("remote/H/" + f))) << f;
    EXPECT_EQ(countof(pane, "Sending file " + os("remote/H/" + f) + "\n"), 1u) << f << "\n" << pane;
  }
}

// A line that loses every block of a file stream larger than 1024 file
// bytes, both ways, and nothing else: a block lost was asked again at the
// size it went with, lost again every time, and the run asked
// "Communication Error" on a line that works. A block lost again and again
// at a size the line has since shrunk below starts the stream again from
// the first byte not yet in, at the size of the moment, so both files
// arrive whole and nothing is asked.
TEST_P(RunSerial, FileStreamsOnALineThatLosesLongBlocksArrive) {
  put(lx("local/L/up.bin"), randomtext(40000, 71));
  put(lx("remote/R/down.bin"), randomtext(40000, 72));
  fs::create_directories(lx("local/L"));
  fs::create_directories(lx("remote/R"));
  put(lx("lbase/job.lst"), line("local/L/up.bin", "TO", "remote/R/up.bin") +
                               line("local/L/down.bin", "FROM", "remote/R/down.bin"));
  starthostile("long-blocks-lost");
  EXPECT_EQ(run({"job.lst", "--retries", "1"}, 120000), 0) << err();
  EXPECT_EQ(err().find("Communication Error"), std::string::npos) << err();
  EXPECT_NE(err().find("2 copied, 0 failed"), std::string::npos) << err();
  EXPECT_TRUE(slurp(lx("remote/R/up.bin")) == slurp(lx("local/L/up.bin")));
  EXPECT_TRUE(slurp(lx("local/L/down.bin")) == slurp(lx("remote/R/down.bin")));
}

// A Remote whose answers to the stream's packets can never be used: a block
// for another offset than asked, "not yet" to every request, the small file
// asked under the number of the next request; an acknowledgement for
// another offset than sent, each small file sent answered under the next
// one's number. Each such answer counts towards "Communication Error" as a
// silence does, so the run asks, retries as often as --retries says and
// ends with 3, every item in RETRY.TDB; no file is filed under another's
// name or reported copied on another's answer.
TEST_P(RunSerial, AnswersThatCannotBeUsedEndInTheQuestionNotInAHang) {
  const struct {
    const char* mode;
    bool up;                         // Local to Remote
    std::vector<std::string> files;  // under H on the sending side
  } cases[] = {
      {"blk-offset", false, {"big.bin"}},
      {"blk-notyet", false, {"big.bin"}},
      {"fblk-next", false, {"a.txt", "b.txt", "c.txt", "d.txt"}},
      {"ack-offset", true, {"big.bin"}},
      {"fileack-next", true, {"a.txt", "b.txt", "c.txt", "d.txt"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    fs::remove_all(lx("local/H"));
    fs::remove_all(lx("remote/H"));
    std::remove(lx("lbase/RETRY.TDB").c_str());
    const std::string from = k.up ? "local/H/" : "remote/H/", to = k.up ? "remote/H/" : "local/H/";
    std::string job;
    unsigned seed = 40;
    for (const std::string& f : k.files) {
      put(lx(from + f), randomtext(f == "big.bin" ? 60000 : 200 + seed, seed));
      ++seed;
      job += line("local/H/" + f, k.up ? "TO" : "FROM", "remote/H/" + f);
    }
    fs::create_directories(lx(to));
    put(lx("lbase/job.lst"), job);
    starthostile(k.mode);
    EXPECT_EQ(run({"job.lst", "--retries", "1"}, 120000), 3) << err();
    EXPECT_NE(err().find("Communication Error: retrying (1 of 1)"), std::string::npos) << err();
    EXPECT_NE(err().find("Communication Error: giving up"), std::string::npos) << err();
    EXPECT_EQ(base("RETRY.TDB"), job);
    EXPECT_NE(err().find("0 copied, " + std::to_string(k.files.size()) + " failed"), std::string::npos)
        << err();
    // Nothing landed here as a copy of another file: what is here is its
    // own source's, or the marked start of it that the link broke off.
    for (const std::string& f : k.files) {
      if (!fs::exists(lx(to + f))) continue;
      const std::string there = slurp(lx(to + f)), src = slurp(lx(from + f));
      if (hasmark(lx(to + f))) EXPECT_EQ(src.compare(0, there.size(), there), 0) << f;
      else EXPECT_TRUE(there == src) << f;
    }
    remote_.stop();
    cable_.stop();
  }
}

// A Remote that leaves a numbered request unanswered and sends stream
// packets without end instead: a few late answers of a stream that is over
// are read past, but not without end; the rest count as answers that cannot
// be used, so the run asks, retries as --retries says and ends with 3, the
// item in RETRY.TDB.
TEST_P(RunSerial, AFloodOfStreamPacketsEndsInTheQuestionNotInAHang) {
  put(lx("remote/H/big.bin"), randomtext(60000, 44));
  fs::create_directories(lx("local/H"));
  const std::string job = line("local/H/big.bin", "FROM", "remote/H/big.bin");
  put(lx("lbase/job.lst"), job);
  starthostile("stream-flood");
  EXPECT_EQ(run({"job.lst", "--retries", "1"}, 120000), 3) << err();
  EXPECT_NE(err().find("Communication Error: retrying (1 of 1)"), std::string::npos) << err();
  EXPECT_NE(err().find("Communication Error: giving up"), std::string::npos) << err();
  EXPECT_EQ(base("RETRY.TDB"), job);
  EXPECT_NE(err().find("0 copied, 1 failed"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(lx("local/H/big.bin")));
}

// ---------------------------------------------------------------- --base

// With --base every mode keeps its own files there: serve, send, get, ls and
// run leave the directories they are started in as they were, and the logs
// are in the base directories.
TEST_P(RunSerial, BaseDirectoryKeepsTheWorkingDirectoriesClean) {
  fs::remove(lx("lbase/TANDEMO.CFG"));
  writeconfig(3, 1, 2, "lstate");
  writeconfig(3, 1, 2, "rstate");
  put(lx("local/one.txt"), "one\n");
  put(lx("remote/two.txt"), "two\n");
  put(lx("remote/three.txt"), "three\n");
  put(lx("job.lst"), line("local/three.txt", "FROM", "remote/three.txt"));
  startremote(0, false, {"--base", lx("rstate")});
  EXPECT_EQ(tandemo("send", {"--base", lx("lstate"), lx("local/one.txt"), lx("remote")}), 0) << err("send");
  EXPECT_EQ(tandemo("get", {"--base=" + lx("lstate"), lx("remote/two.txt"), lx("local")}), 0) << err("get");
  EXPECT_EQ(tandemo("ls", {"--base", lx("lstate"), lx("remote")}), 0) << err("ls");
  EXPECT_NE(out("ls").find("two.txt"), std::string::npos) << out("ls");
  EXPECT_EQ(run({"--base", lx("lstate"), "--exit-remote", lx("job.lst")}), 0) << err();
  EXPECT_EQ(remote_.wait(20000), 0);
  EXPECT_EQ(slurp(lx("remote/one.txt")), "one\n");
  EXPECT_EQ(slurp(lx("local/two.txt")), "two\n");
  EXPECT_EQ(slurp(lx("local/three.txt")), "three\n");
  auto names = [](const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(names(lx("lbase")), std::set<std::string>{});
  EXPECT_EQ(names(lx("rbase")), std::set<std::string>{});
  EXPECT_EQ(names(lx("local")), (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
  EXPECT_EQ(names(lx("remote")), (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
  EXPECT_NE(slurp(lx("lstate/EVENT.LOG")).find("Receiving " + os("local/three.txt")), std::string::npos)
      << slurp(lx("lstate/EVENT.LOG"));
  EXPECT_NE(slurp(lx("rstate/EVENT.LOG")).find("Starting a new session"), std::string::npos);
  // A base directory that cannot be made is refused.
  EXPECT_EQ(tandemo("ls", {"--base", "/dev/null/x"}), 64);
  EXPECT_NE(err("ls").find("tandemo ls: cannot make the base directory /dev/null/x"), std::string::npos)
      << err("ls");
}
