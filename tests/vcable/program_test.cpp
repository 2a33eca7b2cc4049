// SPDX-License-Identifier: GPL-2.0-or-later
// tests/vcable/program_test.cpp - tandemo-vcable as a process, its ends set by
// stty (coreutils) rather than by our own code, faults given on its control
// input; and a file sent across it by two programs we did not write (ZMODEM's
// sz and rz, Debian lrzsz), whose CRC-32 vouches for every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"
#include "tests/vcable/port.h"
#include "tools/vcable/vcable.h"

namespace {

using namespace vcabletest;
namespace fs = std::filesystem;

// The cable program with its standard input and output on pipes
// (tests/support/child.h), its output taken a line at a time.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    testsupport::ChildOptions o;
    o.in = testsupport::Stream::pipe();
    o.err = testsupport::Stream::inherit();
    child_.start(args, o);
  }
  bool started() const { return child_.running(); }

  void say(const std::string& line) { child_.send(line + "\n"); }
  // Reads until a line that starts with `prefix` (returned) or the time limit.
  std::string lineStarting(const std::string& prefix, milliseconds limit = milliseconds(20000)) {
    std::string found;
    child_.waitfor(
        [&](const std::string& out) {
          std::size_t nl;
          while ((nl = out.find('\n', at_)) != std::string::npos) {
            std::string line = out.substr(at_, nl - at_);
            at_ = nl + 1;
            all_ += line + "\n";
            if (line.rfind(prefix, 0) == 0) {
              found = line;
              return true;
            }
          }
          return false;
        },
        static_cast<int>(limit.count()));
    return found;
  }
  // Sends the signal (0: none) and waits for the exit; the exit status, or -1.
  int stop(int sig) {
    if (sig != 0) child_.signal(sig);
    const int r = child_.wait(60000);
    if (r == testsupport::Child::STILLRUNNING) child_.kill();
    return r >= 0 ? r : -1;
  }
  const std::string& seen() const { return all_; }

 private:
  testsupport::Child child_;
  std::size_t at_ = 0;
  std::string all_;
};

// Sets the device's line with stty; its exit status (-1 when it did not end by itself).
int stty(const std::string& dev, const char* speed) {
  testsupport::ChildOptions o;
  o.searchpath = true;
  o.in = testsupport::Stream::null();
  o.out = o.err = testsupport::Stream::inherit();
  testsupport::Child c({"stty", "-F", dev, "raw", "-echo", speed}, o);
  const int r = c.wait(20000);
  return r >= 0 ? r : -1;
}

TEST(VcableProgram, RelaysBetweenTwoLinksAndReportsAtSigterm) {
  const testsupport::TempDir tmp("vcable-prog");
  const std::string dir = tmp.path();
  const std::string la = dir + "/com-a", lb = dir + "/com-b";
  const std::string capture = dir + "/line.cap";
  Child vc(
      {VCABLE_PROGRAM, "--link-a", la, "--link-b", lb, "--control", "--seed", "5", "--capture", capture});
  ASSERT_TRUE(vc.started());
  std::string devA = vc.lineStarting("A ");
  std::string devB = vc.lineStarting("B ");
  ASSERT_FALSE(vc.lineStarting("ready").empty()) << vc.seen();
  EXPECT_EQ(fs::read_symlink(la).string(), devA.substr(2));
  EXPECT_EQ(fs::read_symlink(lb).string(), devB.substr(2));

  // Both ends at 19200, set by stty through the links; the cable paces them.
  ASSERT_EQ(stty(la, "19200"), 0);
  ASSERT_EQ(stty(lb, "19200"), 0);
  Port a(la, Port::kKeepLine), b(lb, Port::kKeepLine);
  ASSERT_TRUE(a.isOpen() && b.isOpen());
  const Bytes data = randomBytes(960, 21);  // half a second of line at 19200 bit/s
  auto t0 = Clock::now();
  ASSERT_TRUE(a.send(data));
  EXPECT_TRUE(b.receive(data.size()) == data);
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.4) << "not paced at 19200 bit/s";

  // Faults through the control input.
  vc.say("cut");
  ASSERT_FALSE(vc.lineStarting("ok cut").empty()) << vc.seen();
  ASSERT_TRUE(b.send(randomBytes(100, 22)));
  EXPECT_TRUE(a.receive(1, milliseconds(400)).empty());
  vc.say("restore");
  ASSERT_FALSE(vc.lineStarting("ok restore").empty()) << vc.seen();
  vc.say("bogus");
  EXPECT_FALSE(vc.lineStarting("? ").empty()) << vc.seen();
  const Bytes back = randomBytes(50, 23);
  ASSERT_TRUE(b.send(back));
  EXPECT_TRUE(a.receive(back.size()) == back);

  a.close();
  b.close();
  EXPECT_EQ(vc.stop(SIGTERM), 0);
  std::string ab = vc.lineStarting("A>B: ");
  std::string ba = vc.lineStarting("B>A: ");
  std::string line = vc.lineStarting("line: ");
  EXPECT_EQ(ab.rfind("A>B: 960 bytes taken, 960 delivered,", 0), 0u) << vc.seen();
  EXPECT_NE(ba.find("150 bytes taken, 50 delivered"), std::string::npos) << vc.seen();
  EXPECT_NE(ba.find("100 lost on a cut line"), std::string::npos) << vc.seen();
  EXPECT_NE(line.find("1 cuts; last bit rates A 19200, B 19200"), std::string::npos) << vc.seen();
  EXPECT_FALSE(fs::exists(fs::symlink_status(la))) << "the link outlived the cable";
  std::ifstream in(capture);
  std::vector<vcable::CaptureRecord> recs;
  std::string err;
  EXPECT_TRUE(vcable::parseCapture(in, recs, &err)) << err;
  EXPECT_TRUE(vcable::deliveredBytes(recs, vcable::CaptureRecord::Channel::AtoB) == data);
  EXPECT_TRUE(vcable::deliveredBytes(recs, vcable::CaptureRecord::Channel::BtoA) == back);
}

TEST(VcableProgram, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--drop=2"},           {"--corrupt"},           {"--noise", "1.5"},
      {"--latency", "-5"},    {"--latency", "10001"},  {"--rate-limit", "C=9600"},
      {"--rate-limit", "A="}, {"--rate-limit", "B=0"}, {"--rate-limit", "57600"},
  };
  for (const auto& options : bad) {
    std::vector<std::string> args = {VCABLE_PROGRAM};
    args.insert(args.end(), options.begin(), options.end());
    Child vc(args);
    ASSERT_TRUE(vc.started());
    EXPECT_TRUE(vc.lineStarting("A ", milliseconds(5000)).empty()) << options[0];
    EXPECT_EQ(vc.stop(0), 2) << options[0];
  }
}

// Latency and a rate limit from the command line, the ends set by stty: A's
// switch above its limit is held, and the exit report says so.
TEST(VcableProgram, LatencyAndARateLimitFromTheCommandLine) {
  const testsupport::TempDir tmp("vcable-prog");
  const std::string dir = tmp.path();
  const std::string la = dir + "/com-a", lb = dir + "/com-b";
  Child vc({VCABLE_PROGRAM, "--link-a", la, "--link-b", lb, "--latency", "100", "--rate-limit", "A=19200"});
  ASSERT_TRUE(vc.started());
  std::string mode = vc.lineStarting("pacing ");
  ASSERT_FALSE(vc.lineStarting("ready").empty()) << vc.seen();
  EXPECT_NE(mode.find("latency 100 ms; A limited to 19200 bit/s"), std::string::npos) << mode;
  ASSERT_EQ(stty(la, "19200"), 0);
  ASSERT_EQ(stty(lb, "19200"), 0);
  Port a(la, Port::kKeepLine), b(lb, Port::kKeepLine);
  const Bytes one = {0x5a};
  auto t0 = Clock::now();
  ASSERT_TRUE(a.send(one));
  EXPECT_TRUE(b.receive(1) == one);
  EXPECT_GE(Clock::now() - t0, milliseconds(100));
  // Held at 19200, A still speaks B's rate: nothing garbles.
  ASSERT_EQ(stty(la, "38400"), 0);
  const Bytes more = randomBytes(50, 24);
  ASSERT_TRUE(a.send(more));
  EXPECT_TRUE(b.receive(more.size()) == more);
  a.close();
  b.close();
  EXPECT_EQ(vc.stop(SIGTERM), 0);
  std::string line = vc.lineStarting("line: ");
  EXPECT_NE(line.find("last bit rates A 19200 (set 38400, above its limit), B 19200"), std::string::npos)
      << vc.seen();
}

// Starts `args` (searched on PATH) as c in `cwd` with its standard input and
// output on the device `dev` and its standard error on /dev/null. The pid, or -1.
pid_t spawnOnDevice(testsupport::Child& c, const std::vector<std::string>& args, const std::string& dev,
                    const std::string& cwd) {
  const int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  testsupport::ChildOptions o;
  o.dir = cwd;
  o.searchpath = true;
  o.in = o.out = testsupport::Stream::descriptor(fd);
  o.err = testsupport::Stream::null();
  const bool started = c.start(args, o);
  ::close(fd);
  return started ? c.pid() : -1;
}

struct ZCase {
  const char* name;
  bool pace;
  std::size_t bytes;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const ZCase& zc, std::ostream* os) { *os << zc.name; }

class VcableZmodem : public ::testing::TestWithParam<ZCase> {};

TEST_P(VcableZmodem, AFileCrossesBetweenTwoForeignPrograms) {
  const ZCase zc = GetParam();
  ASSERT_EQ(std::system("command -v sz >/dev/null && command -v rz >/dev/null"), 0)
      << "sz and rz (Debian lrzsz) are missing: ./run-tests installs them";
  const testsupport::TempDir tmp("vcable-zmodem");
  const std::string dir = tmp.path();
  fs::create_directory(dir + "/send");
  fs::create_directory(dir + "/recv");
  const Bytes data = randomBytes(zc.bytes, 31);
  testsupport::writebytes(dir + "/send/file.bin", data);
  const std::string la = dir + "/com-a", lb = dir + "/com-b";
  std::vector<std::string> args = {VCABLE_PROGRAM, "--link-a", la, "--link-b", lb};
  if (!zc.pace) args.push_back("--no-pace");
  Child vc(args);
  ASSERT_TRUE(vc.started());
  ASSERT_FALSE(vc.lineStarting("ready").empty()) << vc.seen();
  ASSERT_EQ(stty(la, "57600"), 0);
  ASSERT_EQ(stty(lb, "57600"), 0);

  auto t0 = Clock::now();
  testsupport::Child rzc, szc;
  pid_t rz = spawnOnDevice(rzc, {"rz", "-y"}, lb, dir + "/recv");
  pid_t sz = spawnOnDevice(szc, {"sz", "file.bin"}, la, dir + "/send");
  ASSERT_GT(rz, 0);
  ASSERT_GT(sz, 0);
  // rz may linger long after the file is complete: watch the file, not rz.
  bool arrived = false;
  while (!arrived && Clock::now() - t0 < std::chrono::seconds(90)) {
    std::this_thread::sleep_for(milliseconds(20));
    arrived = fs::exists(dir + "/recv/file.bin") && testsupport::readbytes(dir + "/recv/file.bin") == data;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  szc.kill();
  rzc.kill();
  EXPECT_TRUE(arrived) << "the file did not arrive intact";
  if (zc.pace) {
    // Ten bit times a byte at 57600 bit/s: the file cannot cross faster.
    const double least = static_cast<double>(data.size()) / 5760.0;
    EXPECT_GT(secs, 0.9 * least) << zc.bytes << " bytes crossed in " << secs << " s";
    std::printf("zmodem over the paced cable: %zu bytes in %.2f s, %.2f of the line rate\n", data.size(),
                secs, least / secs);
  }
  EXPECT_EQ(vc.stop(SIGTERM), 0);
  std::string ab = vc.lineStarting("A>B: ");
  unsigned long long taken = std::strtoull(ab.c_str() + 5, nullptr, 10);
  EXPECT_GE(taken, data.size()) << vc.seen();
}

// At 57600 bit/s a million bytes would take about 174 s, past the 90 s that the test waits, so the
// large file goes unpaced. The names become part of the test names and must be unique, without
// spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Lines, VcableZmodem,
                         ::testing::Values(ZCase{"paced", true, 10000}, ZCase{"unpaced", false, 1000000}),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
