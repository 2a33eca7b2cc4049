// SPDX-License-Identifier: GPL-2.0-or-later
// tandemo serve and tandemo run over ports that are no ttys: TCP and UNIX
// sockets, a pair of FIFOs, and a network serial server (Debian's ser2net)
// in front of an end of the virtual cable. Each test in a directory of its
// own:
//   TMP/lbase   Local's base directory, where tandemo run starts
//   TMP/rbase   Remote's base directory
//   TMP/local, TMP/remote   the two sides' files
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/portlist.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) { return testsupport::readfile(path); }

void put(const std::string& path, const std::string& text) {
  testsupport::writefile(path, text, testsupport::Dirs::make);
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeport() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return 0;
  }
  ::close(s);
  return ntohs(a.sin_port);
}

class PortsBase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"lbase", "rbase", "local", "remote"}) fs::create_directory(lx(d));
    // TANDEMO.CFG: the event log on (appended), the error log and the retry
    // file begun anew, the other fields at their defaults.
    const int32_t rec[11] = {0, 0, 0, 0, 2, 1, 2, 1, 1, 1, 1};
    std::string img;
    for (int32_t v : rec)
      for (int i = 0; i < 4; ++i) img.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    put(lx("lbase/TANDEMO.CFG"), img);
    // The two trees, one each way.
    put(lx("local/LT/a.txt"), "alpha\n");
    put(lx("local/LT/sub/b.bin"), testsupport::randomtext(30000, 1));
    put(lx("remote/RT/c.txt"), "gamma\n");
    put(lx("remote/RT/deep/d.bin"), testsupport::randomtext(20000, 2));
    put(lx("lbase/job.lst"), line("local/LT", "TO", "remote/LT") + line("local/RT", "FROM", "remote/RT"));
  }
  void TearDown() override {
    stopserve();
    cable_.stop();
  }

 public:
  std::string lx(const std::string& rel) const { return dir_.path(rel); }

 protected:
  std::string os(const std::string& rel) const { return harness::os2(lx(rel)); }
  std::string line(const std::string& l, const std::string& word, const std::string& r) const {
    return "Local Dir " + os(l) + " " + word + " Remote " + os(r) + "\n";
  }

  // tandemo serve in rbase with the arguments; its output in TMP/serve.out
  // and TMP/serve.err.
  void serve(std::vector<std::string> args, const testsupport::Env& env = {}) {
    args.insert(args.begin(), {TANDEMO_EXE, "serve"});
    testsupport::ChildOptions o;
    o.dir = lx("rbase");
    o.env = env;
    o.out = testsupport::Stream::file(lx("serve.out"));
    o.err = testsupport::Stream::file(lx("serve.err"));
    ASSERT_TRUE(serve_.start(args, o));
  }
  void stopserve() {
    if (!serve_.running()) return;
    serve_.signal(SIGTERM);
    if (serve_.wait(5000) == testsupport::Child::STILLRUNNING) serve_.kill();
  }
  // Starts tandemo run with the arguments in lbase; standard error in TMP/NAME.
  void startrun(testsupport::Child& c, std::vector<std::string> args, const testsupport::Env& env = {},
                const std::string& name = "run.err") {
    args.insert(args.begin(), {TANDEMO_EXE, "run"});
    testsupport::ChildOptions o;
    o.dir = lx("lbase");
    o.env = env;
    o.out = testsupport::Stream::null();
    o.err = testsupport::Stream::file(lx(name));
    ASSERT_TRUE(c.start(args, o));
  }
  // tandemo run to its end; its exit status (-1 when it had to be killed).
  int run(std::vector<std::string> args, const testsupport::Env& env = {}, int ms = 60000) {
    testsupport::Child c;
    startrun(c, std::move(args), env);
    return finish(c, ms);
  }
  static int finish(testsupport::Child& c, int ms) {
    const int r = c.wait(ms);
    if (r == testsupport::Child::STILLRUNNING) {
      c.kill();
      return -1;
    }
    return r;
  }
  std::string err(const std::string& name = "run.err") const { return slurp(lx(name)); }
  std::string served() const { return slurp(lx("serve.out")) + slurp(lx("serve.err")); }

  // Both trees arrived whole; then they are removed for the next copy.
  void expecttrees() {
    EXPECT_EQ(slurp(lx("remote/LT/a.txt")), "alpha\n");
    EXPECT_TRUE(slurp(lx("remote/LT/sub/b.bin")) == slurp(lx("local/LT/sub/b.bin"))) << "b.bin";
    EXPECT_EQ(slurp(lx("local/RT/c.txt")), "gamma\n");
    EXPECT_TRUE(slurp(lx("local/RT/deep/d.bin")) == slurp(lx("remote/RT/deep/d.bin"))) << "d.bin";
    EXPECT_EQ(slurp(lx("lbase/RETRY.TDB")), "");
    fs::remove_all(lx("remote/LT"));
    fs::remove_all(lx("local/RT"));
  }

  testsupport::TempDir dir_{"tdports"};
  testsupport::Child serve_;
  vcable::Cable cable_;
};

// One kind of port at both ends: serve's device and run's.
struct Kind {
  const char* name;
  std::string (*serveside)(PortsBase&, int port);
  std::string (*runside)(PortsBase&, int port);
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class SocketPorts : public PortsBase, public ::testing::WithParamInterface<Kind> {
 public:
  // For the pipe kind: serve's FIFOs, and run's the other way round.
  void fifos() {
    ASSERT_EQ(::mkfifo(lx("p.in").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(lx("p.out").c_str(), 0600), 0);
    fs::create_symlink(lx("p.out"), lx("q.in"));
    fs::create_symlink(lx("p.in"), lx("q.out"));
  }
};

const Kind KINDS[] = {
    {"tcp", [](PortsBase&, int p) { return "tcp-listen:127.0.0.1:" + std::to_string(p); },
     [](PortsBase&, int p) { return "tcp:127.0.0.1:" + std::to_string(p); }},
    {"tcpanyaddress", [](PortsBase&, int p) { return "tcp-listen:" + std::to_string(p); },
     [](PortsBase&, int p) { return "tcp:localhost:" + std::to_string(p); }},
    {"unix", [](PortsBase& t, int) { return "unix-listen:" + t.lx("com.sock"); },
     [](PortsBase& t, int) { return "unix:" + t.lx("com.sock"); }},
    {"pipe",
     [](PortsBase& t, int) {
       static_cast<SocketPorts&>(t).fifos();
       return "pipe:" + t.lx("p");
     },
     [](PortsBase& t, int) { return "pipe:" + t.lx("q"); }},
};

std::string kindname(const ::testing::TestParamInfo<Kind>& i) { return i.param.name; }

}  // namespace

// serve on the listening (or first) end, two runs one after the other on the
// other end: both copy both trees whole, serve taking the second Local once
// the first has gone. serve names its device with --device, run through
// TANDEMO_COM1, so both ways of naming it are used.
TEST_P(SocketPorts, TwoRunsCopyBothTreesWhole) {
  const int port = freeport();
  ASSERT_GT(port, 0);
  serve({"--device", GetParam().serveside(*this, port)});
  const std::string dev = GetParam().runside(*this, port);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run({"job.lst", "--wait", "20"}, {{"TANDEMO_COM1", dev}}), 0) << err() << served();
    expecttrees();
  }
  EXPECT_EQ(served().find("cannot open"), std::string::npos) << served();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SocketPorts, ::testing::ValuesIn(KINDS), kindname);

// The other way round: run listens, serve connects; when the first run has
// ended (its socket closed), serve connects again and the next run, listening
// at the same address, is served.
// Two ptys take every rate, so the step-up asks those beyond 921600 (the
// FTDI and CP210x adapters') only when both users allow them: by default the
// link stops at 921600; with --max-speed 3000000 at both ends it runs at
// 3000000. Both ends of the line, by the cable's capture.
TEST_F(PortsBase, RatesBeyond921600OnlyWhenAllowed) {
  for (const long cap : {0L, 3000000L}) {
    SCOPED_TRACE(cap);
    const std::string capture = lx("line" + std::to_string(cap) + ".cap");
    vcable::Options co;
    co.capturePath = capture;
    ASSERT_TRUE(cable_.start(co)) << cable_.error();
    std::vector<std::string> extra;
    if (cap > 0) extra = {"--max-speed", std::to_string(cap)};
    serve(extra, {{"TANDEMO_COM1", cable_.deviceB()}});
    std::vector<std::string> args{"job.lst", "--wait", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args, {{"TANDEMO_COM1", cable_.deviceA()}}), 0) << err() << served();
    expecttrees();
    stopserve();
    cable_.stop();
    std::ifstream in(capture);
    std::vector<vcable::CaptureRecord> recs;
    std::string why;
    ASSERT_TRUE(vcable::parseCapture(in, recs, &why)) << why;
    uint64_t fastest[2] = {0, 0};
    for (const auto& r : recs)
      if (r.kind == "rate") {
        uint64_t& f = fastest[r.channel == vcable::CaptureRecord::Channel::EndA ? 0 : 1];
        f = std::max(f, r.number);
      }
    const uint64_t want = cap > 0 ? 3000000u : 921600u;
    EXPECT_EQ(fastest[0], want);
    EXPECT_EQ(fastest[1], want);
  }
}

TEST_F(PortsBase, TcpConnectsAgainWhenThePeerCloses) {
  const int port = freeport();
  ASSERT_GT(port, 0);
  const std::string listen = "--device=tcp-listen:127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < 2; ++i) {
    testsupport::Child r;
    startrun(r, {"job.lst", "--wait", "20", listen});
    if (i == 0) serve({"--device", "tcp:127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(finish(r, 60000), 0) << err() << served();
    expecttrees();
  }
}

// A connecting port whose peer is not there is a line whose other end is
// off: run knocks until --wait is up, then says why nobody answered.
TEST_F(PortsBase, NoPeerAtATcpPortSaysWhyThereWasNoConnection) {
  const int port = freeport();
  ASSERT_GT(port, 0);
  const std::string dev = "tcp:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run({"job.lst", "--wait", "2", "--device", dev}), 2) << err();
  EXPECT_NE(err().find("tandemo run: no connection on COM1 within 2 s (" + dev + ": Connection refused)\n"),
            std::string::npos)
      << err();
  const std::string listen = "tcp-listen:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run({"job.lst", "--wait", "2", "--device", listen}), 2) << err();
  EXPECT_NE(
      err().find("tandemo run: no connection on COM1 within 2 s (" + listen + ": nobody has connected)\n"),
      std::string::npos)
      << err();
}

// --device takes only what names a port; a bad one is a usage error that
// says why.
TEST_F(PortsBase, ABadDeviceIsAUsageErrorThatSaysWhy) {
  struct Case {
    std::string device;
    std::string says;
  };
  const Case cases[] = {
      {"tcp:127.0.0.1", "tcp:HOST:PORT"},
      {"tcp:127.0.0.1:99999", "port"},
      {"rfc2217:", "rfc2217:HOST:PORT"},
      {"unix:", "unix:PATH"},
      {"bogus:x", "bogus:x"},
      {"", "--device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({"job.lst", "--device", c.device}), 64) << c.device << ": " << err();
    EXPECT_NE(err().find(c.says), std::string::npos) << c.device << ": " << err();
  }
}

namespace {

// Debian's ser2net in the foreground with the configuration given.
std::string ser2netprogram() {
  for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// True once something listens on 127.0.0.1:port (as /proc/net/tcp shows it),
// waiting up to ms; asks without connecting.
bool listenson(int port, int ms) {
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (int waited = 0; waited <= ms; waited += 50) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The rates each end of the cable ran at while data crossed, in bytes.
struct RatesSeen {
  std::vector<uint64_t> a, b;                               // every rate each end set, in order
  std::map<std::pair<uint64_t, uint64_t>, size_t> bytesat;  // (rate A, rate B) -> data bytes
};
RatesSeen ratesin(const std::string& capture) {
  std::ifstream in(capture);
  std::vector<vcable::CaptureRecord> recs;
  RatesSeen seen;
  if (!vcable::parseCapture(in, recs)) return seen;
  uint64_t a = 0, b = 0;
  using Channel = vcable::CaptureRecord::Channel;
  for (const auto& r : recs) {
    if (r.kind == "rate" && r.channel == Channel::EndA) seen.a.push_back(a = r.number);
    if (r.kind == "rate" && r.channel == Channel::EndB) seen.b.push_back(b = r.number);
    if (r.kind == "data") seen.bytesat[{a, b}] += r.bytes.size();
  }
  return seen;
}

}  // namespace

// serve on end A of the paced virtual cable; ser2net shares end B as an RFC
// 2217 port and as raw TCP. run through each copies both trees whole.
// Through RFC 2217 the step-up sets ser2net's port (end B) to the rate both
// sides agreed, and the files cross with both ends at it; through raw TCP,
// which cannot tell ser2net a rate, the link stays at 57600 bit/s.
TEST_F(PortsBase, ThroughSer2netAsRfc2217AndAsRawTcp) {
  const std::string ser2net = ser2netprogram();
  ASSERT_FALSE(ser2net.empty()) << "ser2net is not installed (tools/debian-packages-test)";
  vcable::Options co;
  co.pace = true;
  co.capturePath = lx("cable.cap");
  ASSERT_TRUE(cable_.start(co)) << cable_.error();
  const int telnetport = freeport(), rawport = freeport();
  ASSERT_GT(telnetport, 0);
  ASSERT_GT(rawport, 0);
  ASSERT_NE(telnetport, rawport);
  put(lx("ser2net.yaml"),
      "connection: &rfc\n"
      "  accepter: telnet(rfc2217),tcp,127.0.0.1," +
          std::to_string(telnetport) +
          "\n"
          "  enable: on\n"
          "  connector: serialdev," +
          cable_.deviceB() +
          ",57600n81,local\n"
          "connection: &raw\n"
          "  accepter: tcp,127.0.0.1," +
          std::to_string(rawport) +
          "\n"
          "  enable: on\n"
          "  connector: serialdev," +
          cable_.deviceB() + ",57600n81,local\n");
  testsupport::ChildOptions so;
  so.out = testsupport::Stream::file(lx("ser2net.out"));
  so.err = testsupport::Stream::file(lx("ser2net.err"));
  testsupport::Child server;
  ASSERT_TRUE(server.start({ser2net, "-n", "-d", "-c", lx("ser2net.yaml")}, so));
  // The RFC 2217 port is asked which rates it takes when it opens: ser2net
  // must be there by then.
  ASSERT_TRUE(listenson(telnetport, 10000) && listenson(rawport, 10000)) << slurp(lx("ser2net.err"));
  serve({"--device", cable_.deviceA(), "--max-speed", "460800"});

  EXPECT_EQ(run({"job.lst", "--wait", "20", "--device", "rfc2217:127.0.0.1:" + std::to_string(telnetport)}),
            0)
      << err() << served();
  expecttrees();
  const std::string events = slurp(lx("lbase/EVENT.LOG"));
  EXPECT_NE(events.find("Link speed: 460800 bit/s\n"), std::string::npos) << events;
  RatesSeen seen = ratesin(lx("cable.cap"));
  // ser2net's port followed: end B went to 460800, and the trees crossed there.
  EXPECT_NE(std::find(seen.b.begin(), seen.b.end(), 460800u), seen.b.end());
  EXPECT_GT((seen.bytesat[{460800, 460800}]), 40000u);

  fs::remove(lx("lbase/EVENT.LOG"));
  // serve may still be at 460800 (the first run's last word can be lost when
  // its socket closes): it listens at both rates after 20 s without a
  // packet and takes a new Local within about 25 s, so this run waits 40.
  EXPECT_EQ(run({"job.lst", "--wait", "40", "--device", "tcp:127.0.0.1:" + std::to_string(rawport)}), 0)
      << err() << served();
  expecttrees();
  const std::string rawevents = slurp(lx("lbase/EVENT.LOG"));
  EXPECT_EQ(rawevents.find("Link speed"), std::string::npos) << rawevents;
  stopserve();
  server.signal(SIGTERM);
  server.wait(5000);
  cable_.stop();
  const size_t before = seen.bytesat[{57600, 57600}];
  seen = ratesin(lx("cable.cap"));
  EXPECT_GT((seen.bytesat[{57600, 57600}]), before + 40000) << "the raw TCP copy crossed at 57600 bit/s";
}

// A port that will not open says why and what to do, behind "Connect of
// COM1 failed": in the event log and on standard error (the box of a run);
// serve says the same. Each case as a new user meets it: a device that is
// not there, one this user may not open, one another program holds.
class PortErrors : public PortsBase {
 protected:
  // A device node of end A under TMP, owned by root:dialout with mode 0660,
  // as a USB adapter's is.
  std::string adapternode() {
    struct stat st {};
    EXPECT_EQ(::stat(cable_.deviceA().c_str(), &st), 0);
    const std::string node = lx("ttyUSB9");
    EXPECT_EQ(::mknod(node.c_str(), S_IFCHR | 0660, st.st_rdev), 0) << std::strerror(errno);
    EXPECT_EQ(::chown(node.c_str(), 0, 20), 0);  // dialout
    EXPECT_EQ(::chmod(node.c_str(), 0660), 0);
    return node;
  }
  // tandemo run on port (COM1, LPT1) as the user nobody (whom no group lets
  // open a tty or a parallel port), in lbase.
  int runasnobody(const std::string& device, const std::string& port = "COM1") {
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(lx("lbase").c_str(), 0777);
    ::chmod(lx("lbase/TANDEMO.CFG").c_str(), 0666);
    ::chmod(lx("lbase/job.lst").c_str(), 0644);
    testsupport::ChildOptions o;
    o.dir = lx("lbase");
    o.out = testsupport::Stream::null();
    o.err = testsupport::Stream::file(lx("run.err"));
    o.env = {{"TANDEMO_" + port, device}};
    testsupport::Child c;
    EXPECT_TRUE(c.start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         TANDEMO_EXE, "run", "job.lst", "--wait", "5", "--port", port},
                        o));
    return finish(c, 30000);
  }
  // The failure and its detail, on stderr and in the event log.
  void expectfailure(const std::string& detail, const std::string& port = "COM1") {
    const std::string e = err();
    EXPECT_NE(e.find("tandemo run: Connect of " + port + " failed\ntandemo run: " + detail + "\n"),
              std::string::npos)
        << e;
    const std::string log = slurp(lx("lbase/EVENT.LOG"));
    EXPECT_NE(log.find("Connect of " + port + " failed\n" + detail + "\n"), std::string::npos) << log;
  }
};

TEST_F(PortErrors, AMissingDeviceAsksWhetherTheAdapterIsPluggedIn) {
  EXPECT_EQ(run({"job.lst", "--wait", "5"}, {{"TANDEMO_COM1", "/dev/tandemo-no-such-tty"}}), 2) << err();
  expectfailure(
      "COM1 (/dev/tandemo-no-such-tty): no such device: is the adapter plugged in? `tandemo ports` lists "
      "what is "
      "there");
  serve({}, {{"TANDEMO_COM1", "/dev/tandemo-no-such-tty"}});
  EXPECT_EQ(serve_.wait(10000), 2);
  EXPECT_NE(
      served().find("tandemo serve: cannot open COM1 (/dev/tandemo-no-such-tty): no such device: is the "
                    "adapter plugged in?"),
      std::string::npos)
      << served();
}

TEST_F(PortErrors, AUserWithoutRightsIsToldTheGroup) {
  ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
  const std::string node = adapternode();
  EXPECT_EQ(runasnobody(node), 2) << err();
  expectfailure(
      "COM1 (" + node +
      "): Permission denied: add your user to the group dialout (sudo usermod -aG dialout nobody) and "
      "log in again");
}

// A parallel port that will not open says the same: its device, why, and
// for a user without rights the group that has them (lp on Debian).
TEST_F(PortErrors, AParallelPortSaysTheDeviceTheReasonAndTheRemedy) {
  // Not this user's (a node of the group lp, as nobody), not there and no
  // parallel port at all (a plain file), as root.
  const std::string node = lx("parport9");
  put(node, "");
  ASSERT_EQ(::chown(node.c_str(), 0, 7), 0);  // lp
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  EXPECT_EQ(runasnobody(node, "LPT1"), 2) << err();
  expectfailure(
      "LPT1 (" + node +
          "): Permission denied: add your user to the group lp (sudo usermod -aG lp nobody) and log in "
          "again",
      "LPT1");

  const std::string missing = "/dev/tandemo-no-such-parport";
  fs::remove(lx("lbase/EVENT.LOG"));
  EXPECT_EQ(run({"job.lst", "--wait", "5", "--port", "LPT1"}, {{"TANDEMO_LPT1", missing}}), 2) << err();
  expectfailure("LPT1 (" + missing +
                    "): no such device: is the adapter plugged in? `tandemo ports` lists what is there",
                "LPT1");

  fs::remove(lx("lbase/EVENT.LOG"));
  EXPECT_EQ(run({"job.lst", "--wait", "5", "--port", "LPT1"}, {{"TANDEMO_LPT1", node}}), 2) << err();
  expectfailure("LPT1 (" + node + "): not a parallel port (no ppdev)", "LPT1");
}

// Another program holds the port: by flock (a terminal program; root cannot
// pass it either), or by a UUCP lock file. The refusal names it.
TEST_F(PortErrors, APortAnotherProgramHoldsNamesIt) {
  ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
  const std::string dev = cable_.deviceA();
  testsupport::ChildOptions o;
  o.out = testsupport::Stream::null();
  o.err = testsupport::Stream::null();
  {
    testsupport::Child holder;
    ASSERT_TRUE(holder.start({"/usr/bin/flock", "--close", dev, "/bin/sleep", "60"}, o));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run({"job.lst", "--wait", "5"}, {{"TANDEMO_COM1", dev}}), 2) << err();
    expectfailure("COM1 (" + dev + "): in use by flock (pid " + std::to_string(holder.pid()) + ")");
    holder.kill();
  }
  {
    testsupport::Child holder;
    ASSERT_TRUE(holder.start({"/bin/sleep", "60"}, o));
    std::string name = dev.substr(5);
    for (char& c : name)
      if (c == '/') c = '_';
    const std::string lock = "/run/lock/LCK.." + name;
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(holder.pid()));
    put(lock, text);
    fs::remove(lx("lbase/EVENT.LOG"));
    EXPECT_EQ(run({"job.lst", "--wait", "5"}, {{"TANDEMO_COM1", dev}}), 2) << err();
    expectfailure("COM1 (" + dev + "): in use by sleep (pid " + std::to_string(holder.pid()) + ")");
    holder.kill();
    // Its process gone, the lock file is stale: the port opens (and nobody answers).
    EXPECT_EQ(run({"job.lst", "--wait", "2"}, {{"TANDEMO_COM1", dev}}), 2) << err();
    EXPECT_EQ(err().find("Connect of COM1 failed"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(lock));
  }
}

// A pty's number is given out again as soon as it is free. A killed program
// cannot remove its lock file, and once its process id has gone to another
// process that file would hold the next pty of that number: the cable's
// devices take their lock files with them.
TEST_F(PortErrors, AKilledProgramsLockFileGoesWithTheCable) {
  ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
  std::string name = cable_.deviceB().substr(5);
  for (char& c : name)
    if (c == '/') c = '_';
  std::string lock;
  serve({}, {{"TANDEMO_COM1", cable_.deviceB()}});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lock.empty() && std::chrono::steady_clock::now() < end) {
    for (const char* dir : {"/var/lock/", "/run/lock/"}) {
      const std::string f = dir + ("LCK.." + name);
      if (std::atol(slurp(f).c_str()) == serve_.pid()) lock = f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(lock.empty()) << "serve made no lock file for " << cable_.deviceB();
  serve_.kill();
  ASSERT_TRUE(fs::exists(lock)) << "a killed program removed its lock file";
  cable_.stop();
  EXPECT_FALSE(fs::exists(lock));
}

// Two serve on one port, as root: the second is refused and names the first.
TEST_F(PortErrors, ASecondServeOnOnePortIsRefused) {
  ASSERT_TRUE(cable_.start(vcable::Options{})) << cable_.error();
  serve({}, {{"TANDEMO_COM1", cable_.deviceB()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  testsupport::ChildOptions o;
  o.dir = lx("lbase");
  o.out = testsupport::Stream::null();
  o.err = testsupport::Stream::file(lx("serve2.err"));
  o.env = {{"TANDEMO_COM1", cable_.deviceB()}};
  testsupport::Child second;
  ASSERT_TRUE(second.start({TANDEMO_EXE, "serve"}, o));
  EXPECT_EQ(finish(second, 10000), 2);
  EXPECT_NE(slurp(lx("serve2.err"))
                .find("cannot open COM1 (" + cable_.deviceB() + "): in use by tandemo (pid " +
                      std::to_string(serve_.pid()) + ")"),
            std::string::npos)
      << slurp(lx("serve2.err"));
}

// tandemo ports on this machine, as root and as the user nobody: each port
// the kernel shows, with its driver, and who may open it; then the device
// of each of the program's ports, the one a variable names marked so.
TEST_F(PortsBase, PortsListsThisMachinesPortsAndWhoMayOpenThem) {
  const auto ports = plat::listports();
  for (const bool nobody : {false, true}) {
    ::chmod(dir_.path().c_str(), 0755);
    testsupport::ChildOptions o;
    o.env = {{"TANDEMO_COM2", "tcp:127.0.0.1:4555"}};
    o.out = testsupport::Stream::file(lx("ports.out"));
    o.err = testsupport::Stream::file(lx("ports.err"));
    std::vector<std::string> args{TANDEMO_EXE, "ports"};
    if (nobody)
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    testsupport::Child c;
    ASSERT_TRUE(c.start(args, o));
    EXPECT_EQ(finish(c, 10000), 0) << slurp(lx("ports.err"));
    const std::string out = slurp(lx("ports.out"));
    if (ports.empty()) {
      EXPECT_NE(out.find("No serial or parallel port on this machine"), std::string::npos) << out;
    }
    for (const auto& p : ports) {
      const size_t at = out.find("  " + p.device + " ");
      ASSERT_NE(at, std::string::npos) << out;
      const std::string line = out.substr(at, out.find('\n', at) - at);
      EXPECT_NE(line.find(p.driver), std::string::npos) << line;
      EXPECT_NE(line.find(nobody ? "not you" : "you may open it"), std::string::npos) << line;
    }
    EXPECT_NE(out.find("  COM1  /dev/ttyS0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  COM2  tcp:127.0.0.1:4555 (TANDEMO_COM2)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  LPT1  /dev/parport0\n"), std::string::npos) << out;
  }
}

// The virtual cable killed and started again at the same paths, as a USB
// adapter is unplugged and plugged in again: the ends' ptys go away (EIO,
// hang-up) and come back as new devices behind the same links.
class Unplug : public PortsBase {
 protected:
  void startcable(bool pace) {
    std::vector<std::string> args{VCABLE_PROGRAM, "--link-a", lx("comA"), "--link-b", lx("comB")};
    if (!pace) args.push_back("--no-pace");
    testsupport::ChildOptions o;
    o.out = testsupport::Stream::pipe();
    o.err = testsupport::Stream::null();
    ASSERT_TRUE(cableproc_.start(args, o));
    ASSERT_GE(cableproc_.waitline("ready", 1, 10000), 0);
  }
  void stopcable() {
    cableproc_.signal(SIGTERM);
    if (cableproc_.wait(5000) == testsupport::Child::STILLRUNNING) cableproc_.kill();
  }
  // Waits until serve's output holds text; true when it did within ms.
  bool servesays(const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (slurp(lx("serve.out")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void TearDown() override {
    stopserve();
    if (cableproc_.running()) stopcable();
  }
  testsupport::Child cableproc_;
};

TEST_F(Unplug, ServeWaitingTakesTheNextLocalOnceThePortIsBack) {
  startcable(false);
  serve({}, {{"TANDEMO_COM1", lx("comB")}});
  ASSERT_TRUE(servesays("Connecting COM1\n", 10000)) << served();
  stopcable();
  EXPECT_TRUE(servesays("COM1 (" + lx("comB") + ") is gone; waiting for it\n", 10000)) << served();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  startcable(false);
  EXPECT_TRUE(servesays("COM1 (" + lx("comB") + ") is back\n", 10000)) << served();
  EXPECT_EQ(run({"job.lst", "--wait", "20"}, {{"TANDEMO_COM1", lx("comA")}}), 0) << err() << served();
  expecttrees();
}

TEST_F(Unplug, RunCopyingGoesOnOnceThePortIsBack) {
  // Long enough on the paced line (230400 bit/s) to be cut in the middle.
  put(lx("local/LT/sub/b.bin"), testsupport::randomtext(400000, 3));
  startcable(true);
  serve({"--max-speed", "230400"}, {{"TANDEMO_COM1", lx("comB")}});
  ASSERT_TRUE(servesays("Connecting COM1\n", 10000)) << served();
  testsupport::Child r;
  startrun(r, {"job.lst", "--wait", "20", "--retries", "5"}, {{"TANDEMO_COM1", lx("comA")}});
  ASSERT_TRUE(servesays("Receiving file", 20000)) << served();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stopcable();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  startcable(true);
  EXPECT_EQ(finish(r, 120000), 0) << err() << served();
  expecttrees();
  EXPECT_NE(err().find("tandemo run: COM1 (" + lx("comA") + ") is gone; waiting for it\n"), std::string::npos)
      << err();
  EXPECT_NE(err().find("tandemo run: COM1 (" + lx("comA") + ") is back\n"), std::string::npos) << err();
  EXPECT_TRUE(servesays("COM1 (" + lx("comB") + ") is back\n", 1000)) << served();
}
