// tests/link/speed_test.cpp - the step-up between Local in this process and
// Remote's command loop in a child process (tools/harness) over the paced
// virtual cable: the rates both ends of the cable run at afterwards (as the
// cable reads them from the ports), what the logs say, and a copy both ways
// at that rate.
#include "link/speed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "tools/harness/harness.h"

namespace {

std::vector<uint8_t> randombytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<uint8_t> readbytes(const std::string& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  std::vector<uint8_t> b(ec ? 0 : static_cast<size_t>(size));
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

void writebytes(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class StepUp : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tdspeed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    for (const char* d : {"rbase", "remote", "local"}) std::filesystem::create_directory(tmp_ + "/" + d);
    pm::setfacade(&hl_);
    extreset();
    linkprefs = LinkPrefs{};
    // Local's event log in its own base directory.
    closelogs();
    plat::resetfs();
    ASSERT_EQ(plat::toos2(tmp_ + "/local", basedir), 0);
    myconfig = OptionRecord{};
    myconfig.eventlog = 2;
    openlogs();
  }
  void TearDown() override {
    if (started_) s_.stop();
    closelogs();
    extreset();
    linkprefs = LinkPrefs{};
    pm::setfacade(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }

  // Remote in the child process (its cap and the rate it acts as agreed),
  // and the connection, over the paced cable.
  void connect(const harness::RemoteOptions& remote, const vcable::Options& cable = {},
               bool connectthread = false) {
    harness::Session::Options o;
    o.connectthread = connectthread;
    o.exe = HARNESS_EXE;
    o.workdir = tmp_;
    o.pace = true;
    o.cable = cable;
    o.remote = remote;
    o.remote.base = harness::os2(tmp_ + "/rbase");
    o.remote.startdir = harness::os2(tmp_ + "/remote");
    resetpacket();
    resetconnect();
    ASSERT_TRUE(s_.start(o)) << s_.error();
    started_ = true;
    ASSERT_EQ(txmeth.load(), TXCOM);
  }

  // Local's side as the handshake would have left it.
  void agree(long rate) {
    linkext.on = true;
    linkext.rate = rate;
  }

  std::string eventlog() {
    flushlogs();
    const std::vector<uint8_t> b = readbytes(tmp_ + "/local/EVENT.LOG");
    return std::string(b.begin(), b.end());
  }
  bool paneholds(const std::string& line) {
    return s_.waitpane([&](const std::vector<std::string>& p) {
      for (const auto& l : p)
        if (l == line) return true;
      return false;
    }, 10000);
  }

  // A file each way at the rate the link runs at now, compared byte for byte.
  void copybothways(size_t size) {
    const std::vector<uint8_t> out = randombytes(size, 7);
    writebytes(tmp_ + "/local/out.bin", out);
    ASSERT_EQ(harness::putfile(harness::os2(tmp_ + "/local/out.bin"), harness::os2(tmp_ + "/remote/in.bin"),
                               harness::RULE_FORCE),
              harness::COPIED);
    EXPECT_EQ(readbytes(tmp_ + "/remote/in.bin"), out);
    ASSERT_EQ(harness::getfile(harness::os2(tmp_ + "/local/back.bin"), harness::os2(tmp_ + "/remote/in.bin"),
                               harness::RULE_FORCE),
              harness::COPIED);
    EXPECT_EQ(readbytes(tmp_ + "/local/back.bin"), out);
  }

  pm::Headless hl_;
  harness::Session s_;
  bool started_ = false;
  std::string tmp_;
};

// Both allow the rate: both ports run at it afterwards, both logs say so,
// and files cross at it both ways.
TEST_F(StepUp, BothEndsSwitchAndCopyAtTheNewRate) {
  for (const long rate : {115200L, 921600L}) {
    SCOPED_TRACE(rate);
    harness::RemoteOptions r;
    r.steprate = rate;
    connect(r);
    agree(rate);
    EXPECT_EQ(stepup(), 0);
    EXPECT_EQ(comrate(), rate);
    const vcable::Stats st = s_.cable().stats();
    EXPECT_EQ(st.rateA, static_cast<unsigned>(rate));
    EXPECT_EQ(st.rateB, static_cast<unsigned>(rate));
    const std::string line = "Link speed: " + std::to_string(rate) + " bit/s\n";
    EXPECT_TRUE(paneholds(line));
    EXPECT_NE(eventlog().find(line), std::string::npos) << eventlog();
    copybothways(5000);
    const vcable::Stats after = s_.cable().stats();
    EXPECT_EQ(after.rateA, static_cast<unsigned>(rate));
    EXPECT_EQ(after.rateB, static_cast<unsigned>(rate));
    EXPECT_GT(after.aToB.taken, st.aToB.taken + 5000);
    EXPECT_GT(after.bToA.taken, st.bToA.taken + 5000);
    EXPECT_EQ(s_.stop(), 0);
    started_ = false;
  }
}

// The Connect menu's COM1: Local's connect thread connects and steps up to
// the rate agreed, Remote's cap, before anything else crosses.
TEST_F(StepUp, TheConnectThreadStepsUpToTheAgreedRate) {
  harness::RemoteOptions r;
  r.maxspeed = 460800;
  r.steprate = 460800;
  agree(460800);
  connect(r, {}, true);
  EXPECT_EQ(comrate(), 460800);
  EXPECT_EQ(linkext.rate, 460800);
  const vcable::Stats st = s_.cable().stats();
  EXPECT_EQ(st.rateA, 460800u);
  EXPECT_EQ(st.rateB, 460800u);
  const std::string line = "Link speed: 460800 bit/s\n";
  EXPECT_TRUE(paneholds(line));
  EXPECT_NE(eventlog().find(line), std::string::npos) << eventlog();
  EXPECT_EQ(hl_.text(pm::Field::Com), "COM1 Connected");
  copybothways(3000);
}

// The rates a port offers stop at the user's cap.
TEST_F(StepUp, PortRatesStopAtTheCap) {
  connect({});
  // What the port took when it was opened: a pty takes every rate.
  const std::vector<long> all{115200, 230400, 460800, 500000, 576000, 921600};
  struct Case {
    long cap;
    std::vector<long> want;
  };
  const Case cases[] = {
      {0, all},
      {921600, all},
      {460800, {115200, 230400, 460800}},
      {300000, {115200, 230400}},
      {115200, {115200}},
      {100000, {}},
      {19200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    linkprefs.maxspeed = c.cap;
    EXPECT_EQ(portrates(), c.want);
  }
}

// A rate one side does not allow is refused before anything switches: both
// stay at the Connect menu's rate, and the link works on.
TEST_F(StepUp, ARateOneSideDoesNotAllowIsRefused) {
  struct Case {
    const char* name;
    long remotecap;
    long remoterate;  // what Remote acts as agreed (0: nothing)
    long localcap;
  };
  const Case cases[] = {
      {"Remote's cap", 230400, 921600, 0},
      {"Remote agreed no step-up (nothing within its cap)", 100000, 0, 0},
      {"Local's cap", 0, 921600, 460800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::RemoteOptions r;
    r.maxspeed = c.remotecap;
    r.steprate = c.remoterate;
    connect(r);
    linkprefs.maxspeed = c.localcap;
    agree(921600);
    EXPECT_EQ(stepup(), 1);
    EXPECT_EQ(comrate(), 57600);
    EXPECT_EQ(linkext.rate, 0);
    const vcable::Stats st = s_.cable().stats();
    EXPECT_EQ(st.rateA, 57600u);
    EXPECT_EQ(st.rateB, 57600u);
    const std::string line = "Link speed 921600 bit/s refused; staying at 57600 bit/s\n";
    EXPECT_NE(eventlog().find(line), std::string::npos) << eventlog();
    if (c.localcap == 0) {
      EXPECT_TRUE(paneholds(line));
    }
    copybothways(1500);
    EXPECT_EQ(s_.stop(), 0);
    started_ = false;
    linkprefs = LinkPrefs{};
  }
}

}  // namespace
