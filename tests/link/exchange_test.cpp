// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/exchange_test.cpp - two processes exchanging packets over a cable.
//
// The test process is Local; linkpeer, started as a separate program, is
// Remote, at the other end of a null-modem cable (the virtual cable when it is
// built, else two ptys joined by a relay) or of the simulated crossed parallel
// cable (a shared file both processes map). The Exchange cases run over both. Each case drives Local's side
// through the program's own entry points and checks what came back, how often
// Local had to resend (rtxcount) and what the window facade was asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/shared.h"
#include "engine/session.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "platform/threads.h"
#include "platform/tty.h"
#include "tests/link/cable.h"
#include "tests/link/peercodes.h"
#include "tests/support/child.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"

namespace {

using namespace linktest;
using Clock = std::chrono::steady_clock;

struct Reply {
  int r = -1;
  int cmd = -1;
  int16_t value = -1;
  int16_t len = -1;
  std::vector<uint8_t> data;
};

int savecalls = 0;
int endsatsave = -1;
pm::Headless* hl = nullptr;
void countsave() {
  ++savecalls;
  endsatsave = hl->count(pm::Call::End);
}

class TwoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TANDEMO_LPT1", ("sim:" + tmpdir_ + "/cable").c_str(), 1);
    resetall();
    savecalls = 0;
    endsatsave = -1;
    hl = &headless_;
    pm::setfacade(&headless_);
    curmode = LOCALMODE;
    // These cases are the exact protocol's: Local offers no extension.
    linkprefs.strict = true;
    ASSERT_TRUE(cable_.start(false));
    ::setenv("TANDEMO_COM1", cable_.deviceA().c_str(), 1);
  }

  void TearDown() override {
    conntid = plat::Thread();
    // A peer still in its loop is told to end; one that cannot be told
    // (the link given up) is ended at once.
    if (connected == MTRUE && !commended() && sendpk(PEER_EXIT, 0, nullptr, 0) == MTRUE) {
      reappeer(10);
    } else {
      reappeer(0);
    }
    closecom();
    cable_.stop();
    ::unsetenv("TANDEMO_COM1");
    ::unsetenv("TANDEMO_LPT1");
    resetall();
    linkprefs = LinkPrefs{};
    pm::setfacade(nullptr);
  }

  void startpeer() {
    testsupport::ChildOptions o;
    o.env = {{"TANDEMO_COM1", cable_.deviceB()}};
    o.out = o.err = testsupport::Stream::inherit();
    ASSERT_TRUE(peer_.start({LINKPEER_PATH, lpt_ ? "lpt" : "2"}, o));
  }

  // Waits for the peer to end (up to seconds); ends it if it does not. Its
  // exit status, or -1.
  int reappeer(int seconds) {
    if (!peer_.running()) return -1;
    const int r = peer_.wait(seconds * 1000);
    if (r == testsupport::Child::STILLRUNNING) {
      peer_.kill();
      return -1;
    }
    return r >= 0 ? r : -1;
  }

  // Opens Local's COM1 and knocks until the peer accepts (at most 30 s).
  void connect() {
    startpeer();
    if (lpt_) {
      ASSERT_EQ(conpar(LPT1BASE), 0);
      ASSERT_NE(curlpt, 0);
    } else {
      ASSERT_EQ(initanycom("COM1"), 0);
    }
    plat::Thread knock([] { doloconncom(); });
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (connected != MTRUE && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    knock.requeststop();
    knock.join();
    ASSERT_EQ(connected.load(), MTRUE);
    ASSERT_EQ(locseq, 1);
  }

  Reply exchange(int cmd, const std::vector<uint8_t>& data = {}, int16_t value = 0) {
    Reply rep;
    EXPECT_EQ(sendpk(cmd, value, data.data(), static_cast<int16_t>(data.size())), MTRUE);
    uint8_t buf[MAXDATA + 8];
    std::memset(buf, 0xEE, sizeof buf);
    rep.r = rcvpk(rep.cmd, rep.value, buf, rep.len);
    // Canary: nothing is written past the 500-byte receive buffer.
    for (int i = MAXDATA; i < MAXDATA + 8; ++i) EXPECT_EQ(buf[i], 0xEE) << "canary " << i;
    if (rep.r == MTRUE) {
      EXPECT_EQ(buf[rep.len], 0) << "NUL after the data";
      rep.data.assign(buf, buf + rep.len);
    }
    return rep;
  }

  bool waituntil(const std::function<bool()>& pred, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  pm::Headless headless_;
  TestCable cable_;
  testsupport::Child peer_;
  bool lpt_ = false;
  testsupport::TempDir dir_{"linktest"};
  std::string tmpdir_ = dir_.path();
};

// The cases that run over both cables: false serial, true parallel.
class Exchange : public TwoProcess, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    lpt_ = GetParam();
    TwoProcess::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Cables, Exchange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Parallel" : "Serial";
                         });

TEST_P(Exchange, SequenceNumbersWrapPast254) {
  connect();
  for (int i = 1; i <= 300; ++i) {
    std::vector<uint8_t> data(static_cast<size_t>(i % 40));
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i + k);
    const Reply rep = exchange(PEER_ECHO, data);
    ASSERT_EQ(rep.r, MTRUE) << i;
    EXPECT_EQ(rep.cmd, ACK);
    EXPECT_EQ(rep.value, i) << "each command executed once";
    EXPECT_EQ(rep.data, data);
  }
  // 1, 2, ..., 254, 1, ...: after 300 answers the next number is 300 - 254 + 1.
  EXPECT_EQ(locseq, 47);
  if (!lpt_) {
    EXPECT_EQ(rtxcount.load(), 0);
  }
}

TEST_P(Exchange, LostAnswerIsRecovered) {
  connect();
  EXPECT_EQ(exchange(PEER_ECHO).value, 1);
  const Reply rep = exchange(PEER_LOSE, {'x', 'y'});
  ASSERT_EQ(rep.r, MTRUE);
  EXPECT_EQ(rep.value, 2);
  EXPECT_EQ(rep.data, (std::vector<uint8_t>{'x', 'y'}));
  if (lpt_) {
    // Parallel: Remote answers the first repetition at once.
    EXPECT_EQ(rtxcount.load(), 1);
  } else {
    // Serial: Local resent four times; Remote answered the fourth repetition.
    EXPECT_EQ(rtxcount.load(), 4);
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
  // The repeated command was not executed again.
  EXPECT_EQ(exchange(PEER_ECHO).value, 3);
}

TEST_P(Exchange, Len499IsAcceptedAnd500Refused) {
  connect();
  const Reply big = exchange(PEER_BIG499);
  ASSERT_EQ(big.r, MTRUE);
  ASSERT_EQ(big.len, 499);
  for (int i = 0; i < 499; ++i) ASSERT_EQ(big.data[i], static_cast<uint8_t>(i * 7 + 1)) << i;
  // The len-500 packet passes the serial driver and its checksum but is
  // refused; Local resends until Remote answers with its copy.
  const Reply rep = exchange(PEER_BIG500);
  ASSERT_EQ(rep.r, MTRUE);
  EXPECT_EQ(rep.len, 0);
  EXPECT_EQ(rep.value, 2) << "the copy, not the len-500 packet (value 1002)";
  EXPECT_EQ(rtxcount.load(), lpt_ ? 1 : 4);
}

TEST_P(Exchange, LateConnectionPacketsAreIgnoredWithoutResending) {
  connect();
  const Reply rep = exchange(PEER_LATE, {'q'});
  ASSERT_EQ(rep.r, MTRUE);
  EXPECT_EQ(rep.cmd, ACK);
  EXPECT_EQ(rep.value, 1);
  EXPECT_EQ(rtxcount.load(), 0);
  EXPECT_EQ(exchange(PEER_ECHO).value, 2);
}

TEST_P(Exchange, EveryAnswerANackEndsInCommunicationErrorAndCancelSaves) {
  connect();
  savetoretryhook = countsave;
  const Reply rep = exchange(PEER_NACK);
  // Cancel: the pending work is saved, then the program ends with 0, and the
  // receive returns to its caller so the thread unwinds.
  EXPECT_EQ(rep.r, MFALSE);
  if (!lpt_) {
    EXPECT_EQ(rtxcount.load(), 8);
  }
  const auto calls = headless_.calls();
  int questions = 0;
  for (const auto& c : calls)
    if (c.kind == pm::Call::Question) {
      ++questions;
      EXPECT_EQ(c.text, "Communication Error");
      EXPECT_EQ(c.msg, MBID_CANCEL);
    }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(savecalls, 1);
  EXPECT_EQ(endsatsave, 0) << "saved before the end";
  EXPECT_TRUE(headless_.ended());
  EXPECT_EQ(headless_.exitcode(), 0);
  // The program is ending: Local's link does nothing more.
  EXPECT_TRUE(commended());
  EXPECT_EQ(sendpk(PEER_ECHO, 0, nullptr, 0), MFALSE);
}

// With the link extensions on the serial link, Remote answers every
// repetition of a packet at once, and Local reads past an answer it has
// already taken (sent again for a repetition) instead of sending its own
// packet again: one lost answer costs one repetition, a doubled one none.
TEST_F(TwoProcess, ExtendedSerialLinkAnswersEachRepetitionAndPassesOverDoubles) {
  linkprefs.strict = false;
  connect();
  ASSERT_TRUE(linkext.on);
  const struct {
    const char* name;
    int code;
    long resends;
  } cases[] = {
      {"an answer lost", PEER_LOSE, 1},
      {"an answer doubled", PEER_TWICE, 0},
  };
  int16_t executed = 0;
  for (const auto& c : cases) {
    rtxcount = 0;
    const Reply rep = exchange(c.code, {'x', 'y'});
    ASSERT_EQ(rep.r, MTRUE) << c.name;
    EXPECT_EQ(rep.value, ++executed) << c.name;
    EXPECT_EQ(rep.data, (std::vector<uint8_t>{'x', 'y'})) << c.name;
    // The next exchange meets whatever the line still holds of this one.
    const Reply next = exchange(PEER_ECHO, {'z'});
    ASSERT_EQ(next.r, MTRUE) << c.name;
    EXPECT_EQ(next.value, ++executed) << c.name << ": each command executed once";
    EXPECT_EQ(next.data, std::vector<uint8_t>{'z'}) << c.name;
    EXPECT_EQ(rtxcount.load(), c.resends) << c.name;
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
}

TEST_F(TwoProcess, EightAttemptsBeforeTheQuestionAndSevenAfterRetry) {
  connect();
  std::vector<long> atquestion;
  headless_.onquestion([&](const std::string&) { atquestion.push_back(rtxcount.load()); });
  headless_.answer(MBID_RETRY);  // then Cancel
  const Reply rep = exchange(PEER_SILENT);
  EXPECT_EQ(rep.r, MFALSE);
  EXPECT_EQ(atquestion, (std::vector<long>{8, 15}));
  EXPECT_TRUE(headless_.ended());
}

TEST_F(TwoProcess, DeadParallelPeerIsAskedAboutWithinSeconds) {
  // Remote ends without answering; its lines keep the echo of the last
  // nibble it took. Local's 48 attempts each wait out one synchronisation,
  // so the question comes after about 48 x 250 ms. The bound here is loose
  // (a loaded machine stretches every wait); it only tells seconds from a minute.
  lpt_ = true;
  connect();
  EXPECT_EQ(exchange(PEER_ECHO).value, 1);
  ASSERT_EQ(sendpk(PEER_EXIT, 0, nullptr, 0), MTRUE);
  EXPECT_EQ(reappeer(15), 0);
  const auto start = Clock::now();
  uint8_t buf[MAXDATA];
  int cmd = 0;
  int16_t value = 0, len = 0;
  EXPECT_EQ(rcvpk(cmd, value, buf, len), MFALSE);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("dead parallel peer: asked after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(headless_.count(pm::Call::Question), 1);
  EXPECT_LT(took.count(), 36000);
}

TEST_P(Exchange, ConnectThreadWithRemoteStartedLater) {
  const std::string port = lpt_ ? "LPT1" : "COM1";
  const pm::Field field = lpt_ ? pm::Field::Lpt : pm::Field::Com;
  // The first command after the handshake goes through the hook the command layer installs.
  getremstartdirhook = [] {
    uint8_t buf[MAXDATA];
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (sendpk(LO_CWD, 0, nullptr, 0) != MTRUE) return 1;
    if (rcvpk(cmd, value, buf, len) != MTRUE) return 1;
    return cmd == ACK ? 0 : 1;
  };
  thrgencmd(lpt_ ? 1 : 4);
  EXPECT_EQ(headless_.count(pm::Call::ShowWait), 1);
  ASSERT_TRUE(waituntil([&] { return headless_.text(field) == port + " Connecting"; }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // Local knocks unanswered
  startpeer();
  ASSERT_TRUE(waituntil([&] { return headless_.text(field) == port + " Connected"; }, 30));
  ASSERT_TRUE(waituntil([] { return comconnecting == 1 && lptconnecting == 1; }, 10));
  EXPECT_EQ(connected.load(), MTRUE);
  EXPECT_EQ(endwaitflag.load(), 0);
  EXPECT_EQ(lpt_ ? curlptnum : curcomnum, 1);
  EXPECT_EQ(txmeth.load(), lpt_ ? TXLPT : TXCOM);
  bool um1 = false;
  for (const auto& c : headless_.calls())
    um1 = um1 || (c.kind == pm::Call::Post && c.target == int(pm::Target::Local) && c.msg == UM_1);
  EXPECT_TRUE(um1);
  // The command layer's first command ran; the next one carries number 2.
  EXPECT_EQ(locseq, 2);
  EXPECT_EQ(exchange(PEER_ECHO).value, 2);
}

TEST_F(TwoProcess, CancelEndsTheWaitingConnectThreadAndClosesThePort) {
  thrgencmd(4);  // nobody answers
  ASSERT_TRUE(waituntil([&] { return headless_.text(pm::Field::Com) == "COM1 Connecting"; }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  cancelconn();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("cancel took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took.count(), 1500);  // the design asks for 100 ms; generous under load
  EXPECT_FALSE(conntid.running());
  EXPECT_EQ(xhand.load(), -1);
  EXPECT_EQ(txmeth.load(), 0);
  EXPECT_EQ(connected.load(), MFALSE);
  EXPECT_EQ(endwaitflag.load(), 0);
  EXPECT_EQ(comconnecting.load(), 1);
  EXPECT_EQ(headless_.text(pm::Field::Com), "COMX Not Conn");
  EXPECT_EQ(headless_.text(pm::Field::Lpt), "LPTX Not Conn");
  EXPECT_EQ(recwpath, "Not Connected");
  EXPECT_EQ(headless_.count(pm::Call::ClearRemote), 1);
  // The port is free again for the next attempt.
  EXPECT_EQ(opencom("COM1"), 0);
}

TEST_F(TwoProcess, PortThatCannotBeOpenedIsReported) {
  ::setenv("TANDEMO_COM3", "/nonexistent/tty", 1);
  thrgencmd(6);
  ASSERT_TRUE(waituntil([] { return !conntid.running(); }, 10));
  conntid.join();
  ::unsetenv("TANDEMO_COM3");
  std::vector<std::string> boxes;
  for (const auto& c : headless_.calls())
    if (c.kind == pm::Call::MsgBox) boxes.push_back(c.text);
  EXPECT_EQ(boxes,
            (std::vector<std::string>{"Connect of COM3 failed\nCOM3 (/nonexistent/tty): no such device: is "
                                      "the adapter plugged in? `tandemo ports` lists what is there"}));
  EXPECT_EQ(headless_.text(pm::Field::Com), "COMX Not Conn");
  EXPECT_EQ(comconnecting.load(), 1);
  EXPECT_EQ(connected.load(), MFALSE);
}

TEST_P(Exchange, DisconnectEndsRemoteAndASecondOneIsRefused) {
  connect();
  EXPECT_EQ(exchange(PEER_ECHO).value, 1);
  EXPECT_EQ(lodisconn(), 0);
  EXPECT_EQ(reappeer(15), 0) << "Remote left its loop on LO_DISCONNECT";
  EXPECT_EQ(connected.load(), MFALSE);
  EXPECT_EQ(txmeth.load(), 0);
  EXPECT_EQ(headless_.text(pm::Field::Com), "COMX Not Conn");
  EXPECT_EQ(headless_.text(pm::Field::Lpt), "LPTX Not Conn");
  EXPECT_EQ(headless_.count(pm::Call::MsgBox), 0);
  EXPECT_EQ(lodisconn(), 0);
  ASSERT_EQ(headless_.count(pm::Call::MsgBox), 1);
  EXPECT_EQ(headless_.calls().back().text, "Cannot disconnect;  Not connected");
}

TEST_F(TwoProcess, RemoteCancelWhileWaitingDropsItsLink) {
  curmode = REMOTEMODE;
  ::setenv("TANDEMO_COM1", cable_.deviceB().c_str(), 1);
  ASSERT_EQ(initremcom("COM1"), 0);
  int result = -1;
  conntid = plat::Thread([&] { result = remwaitconn(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  cancelconn();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(xhand.load(), -1);
  EXPECT_EQ(connected.load(), MFALSE);
  ASSERT_GE(headless_.count(pm::Call::LogPane), 1);
  EXPECT_EQ(headless_.calls().back().text, "Not connected\n");
}

}  // namespace

namespace {

TEST_F(TwoProcess, ThreadStoppedDuringTheQuestionUnwindsWithoutEnding) {
  connect();
  savetoretryhook = countsave;
  auto flag = plat::makestopflag();
  headless_.onquestion([&](const std::string&) { flag->store(true); });
  int r = -1;
  std::thread t([&] {
    plat::StopScope scope(flag);
    r = exchange(PEER_SILENT).r;
  });
  t.join();
  EXPECT_EQ(r, MFALSE);
  EXPECT_EQ(headless_.count(pm::Call::Question), 1);
  EXPECT_FALSE(headless_.ended());
  EXPECT_EQ(savecalls, 0);
  EXPECT_FALSE(commended());
  // Remote did accept the silent command, so the next one carries the next number.
  bumpseq();
}

}  // namespace

// ---------------------------------------------------------------- stray bytes
//
// Bytes that are no packet (noise that inserts bytes, a packet that lost a
// byte or was cut short, garbage) never leave a receiver out of step: it is
// back at the first intact packet after them. Local's end writes such bytes
// straight onto the line toward Remote; the peer does the same toward Local.

namespace {

std::vector<uint8_t> garbage(size_t n, unsigned seed) { return testsupport::randombytes(n, seed); }

// Puts bytes on the line from Local's end, outside any packet.
void toremote(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(plat::ttywrite(xhand, bytes.data(), bytes.size(), 60000), static_cast<long>(bytes.size()));
}

TEST_F(TwoProcess, StrayBytesBeforeAPacketCostRemoteNoResend) {
  connect();
  std::vector<uint8_t> five;
  for (int i = 0; i < 5; ++i) five.push_back(straybyte(i));
  // A sender that stopped in the middle of a packet: 16 of its 32 bytes.
  PacketHeader cut;
  cut.len = 20;
  cut.cmd = PEER_ECHO;
  cut.seq = 1;
  const std::vector<uint8_t> cutdata(20, 0x3C);
  compcrc(cut, cutdata.data());
  std::vector<uint8_t> half(HEADERSIZE);
  cut.tobytes(half.data());
  half.insert(half.end(), cutdata.begin(), cutdata.begin() + 4);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"one stray byte", {straybyte(0)}},
      {"five stray bytes", five},
      {"a zero byte run (a line break)", std::vector<uint8_t>(40, 0)},
      {"half a packet", half},
      {"20000 bytes of garbage", garbage(20000, 7)},
  };
  int executed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = rtxcount.load();
    toremote(c.bytes);
    const Reply rep = exchange(PEER_ECHO, {'c', 'w', 'd'});
    ASSERT_EQ(rep.r, MTRUE);
    EXPECT_EQ(rep.value, ++executed);
    EXPECT_EQ(rep.data, (std::vector<uint8_t>{'c', 'w', 'd'}));
    EXPECT_LE(rtxcount.load() - before, 1);
    std::printf("%s toward Remote: %ld resends\n", c.what, rtxcount.load() - before);
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
  const long before = rtxcount.load();
  EXPECT_EQ(exchange(PEER_ECHO).value, ++executed);
  EXPECT_EQ(rtxcount.load(), before) << "in step again";
}

TEST_F(TwoProcess, APacketThatLostAByteCostsRemoteOneResend) {
  connect();
  int executed = 0;
  for (const size_t lost : {size_t{0}, size_t{5}, size_t{11}, size_t{13}}) {
    SCOPED_TRACE(lost);
    // The packet becomes Local's copy; on the line it lacks one byte.
    const std::vector<uint8_t> data{'l', 'o', 's', 't'};
    txmeth = 0;
    sendpk(PEER_ECHO, 0, data.data(), static_cast<int16_t>(data.size()));
    txmeth = TXCOM;
    std::vector<uint8_t> raw(HEADERSIZE);
    bphead.tobytes(raw.data());
    raw.insert(raw.end(), data.begin(), data.end());
    raw.erase(raw.begin() + static_cast<long>(lost));
    const long before = rtxcount.load();
    toremote(raw);
    uint8_t buf[MAXDATA];
    int cmd = 0;
    int16_t value = 0, len = 0;
    ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
    EXPECT_EQ(value, ++executed);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), data);
    EXPECT_EQ(rtxcount.load() - before, 1) << "the retransmission is taken at once";
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
}

TEST_F(TwoProcess, StrayBytesBeforeAnAnswerCostLocalNoResend) {
  connect();
  const struct {
    const char* what;
    int code;
    int16_t value;
  } cases[] = {
      {"one stray byte", PEER_STRAY, 1},
      {"five stray bytes", PEER_STRAY, 5},
      {"20000 bytes of garbage", PEER_GARBAGE, 200},
  };
  int executed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = rtxcount.load();
    const Reply rep = exchange(c.code, {'a', 'n', 's'}, c.value);
    ASSERT_EQ(rep.r, MTRUE);
    EXPECT_EQ(rep.value, ++executed);
    EXPECT_EQ(rep.data, (std::vector<uint8_t>{'a', 'n', 's'}));
    // Garbage that takes longer than a read time-out to arrive may cost one.
    EXPECT_LE(rtxcount.load() - before, c.code == PEER_GARBAGE ? 1 : 0);
    std::printf("%s toward Local: %ld resends\n", c.what, rtxcount.load() - before);
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
}

TEST_F(TwoProcess, AnAnswerThatLostAByteIsTakenAtItsFirstRetransmission) {
  connect();
  int executed = 0;
  for (const int16_t lost : {int16_t{0}, int16_t{6}, int16_t{11}}) {
    SCOPED_TRACE(lost);
    const long before = rtxcount.load();
    const Reply rep = exchange(PEER_CUT, {'c', 'u', 't'}, lost);
    ASSERT_EQ(rep.r, MTRUE);
    EXPECT_EQ(rep.value, ++executed);
    EXPECT_EQ(rep.data, (std::vector<uint8_t>{'c', 'u', 't'}));
    // Remote answers a repeated packet again on its fourth repetition; what
    // is left of the broken answer never holds up the one that follows.
    EXPECT_EQ(rtxcount.load() - before, 4);
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
  const long before = rtxcount.load();
  EXPECT_EQ(exchange(PEER_ECHO).value, ++executed);
  EXPECT_EQ(rtxcount.load(), before) << "in step again";
}

// The parallel cable: a sender that stops in the middle of a packet leaves
// the receiver waiting for the next nibble only as long as a nibble may take;
// every packet begins with its own synchronisation, so the next one is
// received whole. The half-sent packet costs one resend, either way.
TEST_F(TwoProcess, AHalfSentParallelPacketCostsOneResend) {
  lpt_ = true;
  connect();
  int executed = 0;
  for (const int16_t sent : {int16_t{1}, int16_t{7}, int16_t{12}, int16_t{14}}) {
    SCOPED_TRACE(sent);
    // Toward Local: the peer stops after `sent` bytes of its answer.
    long before = rtxcount.load();
    const Reply rep = exchange(PEER_CUT, {'h', 'a', 'l', 'f'}, sent);
    ASSERT_EQ(rep.r, MTRUE);
    EXPECT_EQ(rep.value, ++executed);
    EXPECT_EQ(rep.data, (std::vector<uint8_t>{'h', 'a', 'l', 'f'}));
    EXPECT_EQ(rtxcount.load() - before, 1);
    // Toward Remote: Local stops after `sent` bytes of its command.
    const std::vector<uint8_t> data{'c', 'm', 'd'};
    txmeth = 0;
    sendpk(PEER_ECHO, 0, data.data(), static_cast<int16_t>(data.size()));
    txmeth = TXLPT;
    std::vector<uint8_t> image(HEADERSIZE);
    bphead.tobytes(image.data());
    image.insert(image.end(), data.begin(), data.end());
    before = rtxcount.load();
    ASSERT_TRUE(halfsendpar(image.data(), sent));
    uint8_t buf[MAXDATA];
    int cmd = 0;
    int16_t value = 0, len = 0;
    ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
    EXPECT_EQ(value, ++executed);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), data);
    EXPECT_LE(rtxcount.load() - before, 1);
    std::printf("parallel, %d bytes sent each way: %ld resends toward Remote\n", sent,
                rtxcount.load() - before);
  }
  EXPECT_EQ(headless_.count(pm::Call::Question), 0);
}

#if TANDEMO_TEST_VCABLE
// Noise that inserts random bytes into both directions: a byte that falls
// into a packet damages it, but no receiver is ever left out of step. So a
// damaged command costs one resend and a damaged answer four (Remote answers
// the fourth repetition), and "Communication Error" (after eight failed
// attempts) needs two faults in one exchange. TANDEMO_NOISE_EXCHANGES sets the
// number of exchanges (40).
TEST_F(TwoProcess, InsertedNoiseCostsResendsNotQuestions) {
  connect();
  const char* env = std::getenv("TANDEMO_NOISE_EXCHANGES");
  const int n = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 40;
  // The user takes a while to answer; the line is quiet meanwhile.
  headless_.defaultanswer(MBID_RETRY);
  headless_.onquestion([](const std::string&) { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  const vcable::Stats st0 = cable_.cable().stats();
  cable_.cable().setNoise(0.001);
  for (int i = 1; i <= n; ++i) {
    std::vector<uint8_t> data(40);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 3 + k);
    const Reply rep = exchange(PEER_ECHO, data);
    ASSERT_EQ(rep.r, MTRUE) << i;
    ASSERT_EQ(rep.value, i) << "each command executed once";
    ASSERT_EQ(rep.data, data) << i;
  }
  cable_.cable().setNoise(0);
  const vcable::Stats st = cable_.cable().stats();
  const auto noise = (st.aToB.noise - st0.aToB.noise) + (st.bToA.noise - st0.bToA.noise);
  const int questions = headless_.count(pm::Call::Question);
  const long resends = rtxcount.load();
  std::printf("%d exchanges, %llu stray bytes: %ld resends, %d questions", n,
              static_cast<unsigned long long>(noise), resends, questions);
  if (noise > 0)
    std::printf("; per 1000 stray bytes: %.0f resends, %.0f questions",
                static_cast<double>(resends) * 1000.0 / static_cast<double>(noise),
                questions * 1000.0 / static_cast<double>(noise));
  std::printf("\n");
  EXPECT_LE(resends, 4 * static_cast<long>(noise));
  EXPECT_LE(2 * questions, static_cast<int>(noise));
  EXPECT_FALSE(headless_.ended());
}
#endif

}  // namespace
