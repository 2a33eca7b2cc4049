// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/speed_test.cpp - the step-up between Local in this process and
// Remote's command loop in a child process (tools/harness) over the paced
// virtual cable, after the real handshake on Local's connect thread: the
// rates both ends of the cable run at afterwards (as the cable reads them
// from the ports), what the logs say, and a copy both ways at that rate.
#include "link/speed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/navcmds.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/session.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/port.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"

namespace {

using testsupport::randombytes;
using testsupport::readbytes;
using testsupport::writebytes;

class StepUp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"rbase", "remote", "local"}) std::filesystem::create_directory(tmp_ + "/" + d);
    resetall();
    pm::setfacade(&hl_);
    linkprefs = LinkPrefs{};
    // Local's event log in its own base directory.
    ASSERT_EQ(plat::toos2(tmp_ + "/local", basedir), 0);
    myconfig = OptionRecord{};
    myconfig.eventlog = 2;
    openlogs();
  }
  void TearDown() override {
    if (started_) s_.stop();
    resetall();
    linkprefs = LinkPrefs{};
    pm::setfacade(nullptr);
  }

  // Remote in the child process (with its cap), and the connection over the
  // paced cable: on Local's connect thread, as the Connect menu's COM1 makes
  // it (handshake, then the step-up), or with the bare handshake.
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
    logmark_ = eventlog().size();
    ASSERT_TRUE(s_.start(o)) << s_.error();
    started_ = true;
    ASSERT_EQ(txmeth.load(), TXCOM);
  }

  // The rate both ends of the cable run at, as the cable sees them; 0 when
  // they differ.
  unsigned linerate() {
    const vcable::Stats st = s_.cable().stats();
    EXPECT_EQ(st.rateA, st.setRateA);
    EXPECT_EQ(st.rateB, st.setRateB);
    return st.rateA == st.rateB ? st.rateA : 0;
  }
  void stop() {
    EXPECT_EQ(s_.stop(), 0);
    started_ = false;
    linkprefs = LinkPrefs{};
  }

  std::string eventlog() {
    flushlogs();
    const std::vector<uint8_t> b = readbytes(tmp_ + "/local/EVENT.LOG");
    return std::string(b.begin(), b.end());
  }
  // What Local's event log got since the last connect().
  std::string newlog() { return eventlog().substr(logmark_); }
  bool paneholds(const std::string& line) {
    return s_.waitpane(
        [&](const std::vector<std::string>& p) {
          for (const auto& l : p)
            if (l == line) return true;
          return false;
        },
        10000);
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

  testsupport::TempDir dir_{"tdspeed"};  // first made, last removed
  pm::Headless hl_;
  harness::Session s_;
  bool started_ = false;
  size_t logmark_ = 0;
  std::string tmp_ = dir_.path();
};

// Both ends take the rate and allow it: both ports run at it afterwards,
// both logs say so, and files cross at it both ways, also over a line whose
// adapters hold each byte back 16 ms.
TEST_F(StepUp, BothEndsSwitchAndCopyAtTheNewRate) {
  struct Case {
    long remotecap, localcap;
    int latency;
    long want;
  };
  const Case cases[] = {
      {0, 0, 0, 921600},
      {115200, 0, 0, 115200},
      {0, 0, 16, 921600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Remote's cap " + std::to_string(c.remotecap) + ", latency " + std::to_string(c.latency));
    harness::RemoteOptions r;
    r.maxspeed = c.remotecap;
    linkprefs.maxspeed = c.localcap;
    vcable::Options cable;
    cable.latencyMs = c.latency;
    connect(r, cable, true);
    EXPECT_EQ(hl_.text(pm::Field::Com), "COM1 Connected");
    EXPECT_EQ(linkext.rate, c.want);
    EXPECT_EQ(comrate(), c.want);
    EXPECT_EQ(linerate(), static_cast<unsigned>(c.want));
    const std::string line = "Link speed: " + std::to_string(c.want) + " bit/s\n";
    EXPECT_TRUE(paneholds(line));
    EXPECT_NE(newlog().find(line), std::string::npos) << newlog();
    const vcable::Stats st = s_.cable().stats();
    copybothways(5000);
    const vcable::Stats after = s_.cable().stats();
    EXPECT_EQ(linerate(), static_cast<unsigned>(c.want));
    EXPECT_GT(after.aToB.taken, st.aToB.taken + 5000);
    EXPECT_GT(after.bToA.taken, st.bToA.taken + 5000);
    EXPECT_EQ(after.aToB.garbled, st.aToB.garbled) << "the rates differed during the copy";
    EXPECT_EQ(after.bToA.garbled, st.bToA.garbled);
    stop();
  }
}

// A link at rest: after a silence Remote listens at 57600 (where a new
// Local would knock) and 921600 in turn; this Local, still there at 921600,
// gets through with its next request, Remote stays there, and the files
// cross at 921600 as before.
TEST_F(StepUp, ALinkAtRestListensAtBothRatesUntilItHearsLocal) {
  connect(harness::RemoteOptions{}, vcable::Options{}, true);
  ASSERT_EQ(comrate(), 921600);
  std::this_thread::sleep_for(std::chrono::milliseconds(20500));
  EXPECT_TRUE(paneholds(
      "Link speed: listening at 57600 bit/s and 921600 bit/s in turn after 20 s without a packet\n"));
  copybothways(5000);
  EXPECT_EQ(comrate(), 921600);
  EXPECT_EQ(linerate(), 921600u);
  int heard = 0;
  s_.waitpane(
      [&](const std::vector<std::string>& p) {
        heard = static_cast<int>(std::count(p.begin(), p.end(), std::string("Link speed: 921600 bit/s\n")));
        return heard >= 2;
      },
      5000);
  EXPECT_EQ(heard, 2) << "stepped up, then heard again at 921600";
  stop();
}

// The first connection of a Remote just started: its link at rest counts
// from the acceptance, not from the start of the process, so in the pause
// before Local's step-up it stays at 57600 (it once began to listen at both
// rates at once and was at 921600 when the step-up's request came).
TEST_F(StepUp, AFreshRemoteIsNotAtRestRightAfterItsFirstConnection) {
  connect({});
  ASSERT_EQ(linkext.rate, 921600);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  for (const std::string& l : s_.pane()) EXPECT_EQ(l.find("listening at"), std::string::npos) << l;
  EXPECT_EQ(linerate(), 57600u);
  EXPECT_EQ(stepup(), 0);
  copybothways(1500);
  EXPECT_EQ(linerate(), 921600u);
}

// A line that damages every packet for longer than Remote's 20 s of rest
// still runs at one rate: the damaged frames of Local's packets keep Remote
// where it is (it never listens at 57600 meanwhile), and once the line
// carries whole packets again the files cross at 921600. So do frames cut
// short by a byte the line lost: their header, in step, is no sender at
// another rate, however long they keep coming (longer than the few seconds
// after which bytes that form no packet send Remote listening at both).
TEST_F(StepUp, DamagedFramesKeepRemoteAtTheRateItRunsAt) {
  struct Case {
    const char* name;
    bool cut;  // the last data byte lost rather than one hit
    int seconds;
  };
  const Case cases[] = {
      {"one data byte hit", false, 24},
      {"the last data byte lost", true, 8},
  };
  connect(harness::RemoteOptions{}, vcable::Options{}, true);
  ASSERT_EQ(comrate(), 921600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "C:\\";
    const auto* d = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int16_t>(text.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds);
    while (std::chrono::steady_clock::now() < end) {
      // LO_CD with the number Remote expects, damaged on the line.
      const PacketHeader h = stampedheader(4, 0, d, len, static_cast<int16_t>(locseq));
      std::vector<uint8_t> frame(HEADERSIZE);
      h.tobytes(frame.data());
      frame.insert(frame.end(), d, d + len);
      if (c.cut) frame.pop_back();
      else frame[HEADERSIZE + 1] ^= 0x20;
      ASSERT_EQ(plat::portwrite(xhand, frame.data(), frame.size(), 2000), static_cast<long>(frame.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    for (const std::string& l : s_.pane()) EXPECT_EQ(l.find("listening at"), std::string::npos) << l;
  }
  copybothways(5000);
  EXPECT_EQ(linerate(), 921600u);
  stop();
}

// Local's last word (LO_EXIT, LO_DISCONNECT), which a Remote at rest may
// not hear at the rate Local sends it at first, reaches a Remote that
// listens at both rates in turn whichever rate it is at: at 57600 just
// after it began to listen there, or back at 921600.
TEST_F(StepUp, TheLastWordReachesARemoteListeningAtEitherRate) {
  struct Case {
    const char* name;
    bool exit;
    int afterms;  // from the line that Remote listens at 57600 (for 2 s), to the word
  };
  const Case cases[] = {
      {"LO_EXIT, Remote at 57600", true, 0},
      {"LO_DISCONNECT, Remote at 57600", false, 0},
      {"LO_EXIT, Remote back at 921600", true, 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect(harness::RemoteOptions{}, vcable::Options{}, true);
    ASSERT_EQ(comrate(), 921600);
    ASSERT_TRUE(s_.waitpane(
        [](const std::vector<std::string>& p) {
          return std::find(
                     p.begin(), p.end(),
                     "Link speed: listening at 57600 bit/s and 921600 bit/s in turn after 20 s without a "
                     "packet\n") != p.end();
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.afterms));
    EXPECT_EQ(s_.stop(c.exit, 8000), 0) << "Remote did not hear it";
    started_ = false;
    if (!c.exit) {
      const std::vector<std::string> p = s_.pane();
      EXPECT_NE(std::find(p.begin(), p.end(), "Disconnecting current connection\n"), p.end());
    }
  }
}

// Local's last word lost on a stepped-up line: the line is cut while the
// word goes out and back a moment later. Local, waiting for Remote's
// answer, sends it again at the rate the link runs at, so Remote hears it
// within a second or two and ends the session there (it would otherwise
// stay connected at 921600, where the next Local's knocks at 57600 arrive
// garbled), and no byte crosses while the ends run at different rates. On a
// link that was not stepped up Remote answers the word with nothing, as the
// exact protocol has it.
TEST_F(StepUp, ALastWordLostOnTheLineIsSentAgainUntilRemoteHasIt) {
  struct Case {
    const char* name;
    bool exit;
    long remotecap;  // Remote's --max-speed; 57600: no step-up
    bool lost;       // the first copy of the word lost on the line
  };
  const Case cases[] = {
      {"LO_DISCONNECT lost, stepped up", false, 0, true},
      {"LO_EXIT lost, stepped up", true, 0, true},
      {"LO_DISCONNECT, not stepped up: no answer", false, 57600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::RemoteOptions r;
    r.maxspeed = c.remotecap;
    connect(r, vcable::Options{}, true);
    ASSERT_EQ(comrate(), c.remotecap == 57600 ? 57600 : 921600);
    if (c.lost) s_.cable().cut();
    std::thread restore([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      s_.cable().restore();
    });
    const vcable::Stats before = s_.cable().stats();
    resendonly("", c.exit ? LO_EXIT : LO_DISCONNECT);
    restore.join();
    EXPECT_EQ(s_.waitchild(6000), 0) << "Remote did not hear the word";
    const vcable::Stats st = s_.cable().stats();
    EXPECT_EQ(st.aToB.garbled + st.bToA.garbled, before.aToB.garbled + before.bToA.garbled);
    if (c.remotecap == 57600) {
      EXPECT_EQ(st.bToA.taken, before.bToA.taken) << "Remote answered the word";
    }
    if (!c.exit) {
      EXPECT_TRUE(paneholds("Disconnecting current connection\n"));
    }
    stop();
  }
}

// Either side's cap holds: the rate is the highest both take within both
// caps; with none above 57600 within them, no step-up at all.
TEST_F(StepUp, TheRateStaysWithinBothCaps) {
  struct Case {
    long remotecap, localcap, want;
  };
  const Case cases[] = {
      {230400, 0, 230400}, {0, 460800, 460800}, {576000, 300000, 230400}, {100000, 0, 0}, {0, 57600, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.remotecap) + " " + std::to_string(c.localcap));
    harness::RemoteOptions r;
    r.maxspeed = c.remotecap;
    linkprefs.maxspeed = c.localcap;
    connect(r, {}, true);
    EXPECT_EQ(hl_.text(pm::Field::Com), "COM1 Connected");
    EXPECT_TRUE(linkext.on);
    EXPECT_EQ(linkext.rate, c.want);
    const long rate = c.want > 0 ? c.want : 57600;
    EXPECT_EQ(comrate(), rate);
    EXPECT_EQ(linerate(), static_cast<unsigned>(rate));
    if (c.want > 0) {
      EXPECT_TRUE(paneholds("Link speed: " + std::to_string(c.want) + " bit/s\n"));
    } else {
      EXPECT_EQ(newlog().find("Link speed"), std::string::npos) << newlog();
    }
    copybothways(1500);
    stop();
  }
}

// One end's port cannot carry the new rate: the cable keeps that end at
// 57600, so while the other runs at 921600 every byte arrives garbled. Both
// go back to 57600 within the bounds, both logs say so, and the link works on.
TEST_F(StepUp, AnEndThatCannotSwitchBringsBothBack) {
  for (const bool localend : {true, false}) {
    SCOPED_TRACE(localend ? "Local's end limited" : "Remote's end limited");
    vcable::Options cable;
    (localend ? cable.rateLimitA : cable.rateLimitB) = 57600;
    connect({}, cable, true);
    EXPECT_EQ(hl_.text(pm::Field::Com), "COM1 Connected");
    EXPECT_EQ(comrate(), 57600);
    EXPECT_EQ(linkext.rate, 0);
    const std::string line = "Link speed 921600 bit/s failed; back to 57600 bit/s\n";
    EXPECT_TRUE(paneholds(line));
    EXPECT_NE(newlog().find(line), std::string::npos) << newlog();
    const vcable::Stats st = s_.cable().stats();
    EXPECT_GT(st.aToB.garbled + st.bToA.garbled, 0u) << "the rates never differed";
    copybothways(1500);
    // The cable reads the rates the ends set as bytes move.
    EXPECT_EQ(linerate(), 57600u);
    const vcable::Stats after = s_.cable().stats();
    EXPECT_EQ(after.aToB.garbled, st.aToB.garbled) << "the rates differed during the copy";
    EXPECT_EQ(after.bToA.garbled, st.bToA.garbled);
    stop();
  }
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

// A Local that asks for a rate the handshake did not agree on, or one its
// own port or cap does not allow, is refused before anything switches: both
// stay at the Connect menu's rate, and the link works on.
TEST_F(StepUp, ARateNotAgreedIsRefused) {
  struct Case {
    const char* name;
    long remotecap;
    long localcap;
    bool remotesays;
  };
  const Case cases[] = {
      {"above Remote's cap", 230400, 0, true},
      {"Remote agreed none", 100000, 0, true},
      {"above Local's cap", 0, 460800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::RemoteOptions r;
    r.maxspeed = c.remotecap;
    connect(r);
    linkprefs.maxspeed = c.localcap;
    ASSERT_TRUE(linkext.on);
    linkext.rate = 921600;
    EXPECT_EQ(stepup(), 1);
    EXPECT_EQ(comrate(), 57600);
    EXPECT_EQ(linkext.rate, 0);
    EXPECT_EQ(linerate(), 57600u);
    const std::string line = "Link speed 921600 bit/s refused; staying at 57600 bit/s\n";
    EXPECT_NE(newlog().find(line), std::string::npos) << newlog();
    if (c.remotesays) {
      EXPECT_TRUE(paneholds(line));
    }
    copybothways(1500);
    stop();
  }
}

// Local heard Remote's answer to LO_XSPEEDOK at the new rate, so it stays
// there, but the line loses every LO_XSPEEDDONE for longer than Remote
// waits for one. Remote, not knowing which rate Local is at, meets Local's
// next LO_XSPEEDDONE at 921600 without a question being asked, and the
// files cross there.
TEST_F(StepUp, ConfirmationsLostLeaveBothEndsAtOneRate) {
  connect({});
  ASSERT_EQ(linkext.rate, 921600);
  const uint8_t rate[4] = {0x00, 0x10, 0x0E, 0x00};
  int cmd = 0;
  int16_t value = 0, len = 0;
  uint8_t buf[MAXDATA];
  ASSERT_EQ(sendpk(LO_XSPEED, 0, rate, 4), MTRUE);
  ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
  ASSERT_EQ(value, 1);
  ASSERT_EQ(comsetrate(921600), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  ASSERT_EQ(sendpk(LO_XSPEEDOK, 0, rate, 4), MTRUE);
  ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
  ASSERT_EQ(value, 1);
  // Every LO_XSPEEDDONE lost while Remote waits for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  ASSERT_EQ(sendpk(LO_XSPEEDDONE, 0, rate, 4), MTRUE);
  EXPECT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
  EXPECT_EQ(cmd, ACK);
  copybothways(1500);
  EXPECT_EQ(hl_.count(pm::Call::Question), 0);
  EXPECT_EQ(linerate(), 921600u);
}

// The line loses Remote's yes to LO_XSPEED: Remote switches, Local does not
// and sends LO_XSPEED again at the old rate, as its receive does after each
// read time-out. Remote goes back as soon as those bytes form no packet at
// the new rate and answers the repetition with a no, so that Local stays
// where Remote is: only the first repetition is garbled (16 bytes; less
// than two), no question is asked, and the files cross at 57600.
TEST_F(StepUp, ALostYesToTheStepUpKeepsBothEndsAtTheOldRate) {
  connect({});
  ASSERT_EQ(linkext.rate, 921600);
  const uint8_t rate[4] = {0x00, 0x10, 0x0E, 0x00};
  // Knocks that came before Remote had set its port's rate were garbled
  // too: only what the step-up garbles counts.
  const vcable::Stats before = s_.cable().stats();
  ASSERT_EQ(sendpk(LO_XSPEED, 0, rate, 4), MTRUE);
  // Remote's yes, taken off the line before Local's receive sees it.
  PacketHeader yes;
  uint8_t buf[MAXDATA];
  ASSERT_EQ(getcom(yes, buf), MTRUE);
  ASSERT_EQ(yes.value, 1);
  int cmd = 0;
  int16_t value = -1, len = 0;
  ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
  EXPECT_EQ(cmd, ACK);
  EXPECT_EQ(value, 0) << "the repetition answered with a yes Remote no longer stands by";
  const vcable::Stats st = s_.cable().stats();
  EXPECT_LT(st.aToB.garbled + st.bToA.garbled - before.aToB.garbled - before.bToA.garbled, 32u)
      << "more than the first repetition garbled";
  copybothways(1500);
  EXPECT_EQ(hl_.count(pm::Call::Question), 0);
  EXPECT_EQ(linerate(), 57600u);
}

// The same through the step-up itself: the line, slow enough (100 ms each
// way) to be cut between Local's LO_XSPEED and Remote's yes, loses the yes.
// Local does not send the request again until Remote, which switched, has
// given up waiting at the new rate and is back: not one byte crosses while
// the ends run at different rates, no question is asked, and the files
// cross at 57600.
TEST_F(StepUp, ALostYesGarblesNothing) {
  vcable::Options cable;
  cable.latencyMs = 100;
  connect({}, cable);
  ASSERT_EQ(linkext.rate, 921600);
  const vcable::Stats before = s_.cable().stats();
  std::thread cut([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s_.cable().cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s_.cable().restore();
  });
  EXPECT_EQ(stepup(), 1);
  cut.join();
  const vcable::Stats st = s_.cable().stats();
  EXPECT_EQ(st.aToB.garbled + st.bToA.garbled, before.aToB.garbled + before.bToA.garbled);
  EXPECT_GT(st.bToA.cutLost, before.bToA.cutLost) << "the yes was not lost";
  copybothways(1500);
  EXPECT_EQ(hl_.count(pm::Call::Question), 0);
  EXPECT_EQ(linerate(), 57600u);
}

// A stepped-up Remote whose Local speaks at the rate the link connected at
// (a Local that went back, or a new one, while Remote did not hear it):
// what Remote gets forms no packet. It listens at both rates in turn once
// that has lasted a few seconds, not only after 20 s of rest, so it meets
// Local at 57600 before Local asks "Communication Error", and the files
// cross there.
TEST_F(StepUp, BytesThatFormNoPacketSendRemoteListeningAtBothRates) {
  connect(harness::RemoteOptions{}, vcable::Options{}, true);
  ASSERT_EQ(comrate(), 921600);
  ASSERT_EQ(comsetrate(57600), 0);
  copybothways(1500);
  EXPECT_EQ(hl_.count(pm::Call::Question), 0);
  EXPECT_EQ(linerate(), 57600u);
  stop();
}

// Requests that are not the agreed step-up, whatever their data: Remote
// answers ACK 0 and its port stays where it is; so does an OK or a DONE
// that comes outside a step-up. The link works on.
TEST_F(StepUp, DamagedRequestsChangeNothing) {
  connect({});
  ASSERT_EQ(linkext.rate, 921600);
  struct Case {
    const char* name;
    int cmd;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"OK outside a step-up", 245, {0x00, 0x10, 0x0E, 0x00}},
      {"DONE outside a step-up", 246, {}},
      {"no rate", 244, {}},
      {"3 bytes", 244, {0x00, 0x10, 0x0E}},
      {"5 bytes", 244, {0x00, 0x10, 0x0E, 0x00, 0x00}},
      {"rate 0", 244, {0, 0, 0, 0}},
      {"rate 2^32-1", 244, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"57600", 244, {0x00, 0xE1, 0x00, 0x00}},
      {"115200, not the agreed", 244, {0x00, 0xC2, 0x01, 0x00}},
      {"the agreed, at last, but refused before", 244, {0x00, 0x10, 0x0E, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sendpk(c.cmd, 0, c.data.data(), static_cast<int16_t>(c.data.size())), MTRUE);
    int cmd = 0;
    int16_t value = -1, len = 0;
    uint8_t buf[MAXDATA];
    ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
    EXPECT_EQ(cmd, ACK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(comrate(), 57600);
  }
  copybothways(1500);
  EXPECT_EQ(linerate(), 57600u);
}

}  // namespace
