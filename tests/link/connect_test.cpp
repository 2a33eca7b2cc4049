// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/connect_test.cpp - the connection steps that need no peer.
#include "link/connect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/session.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    pm::setfacade(&hl_);
  }
  void TearDown() override {
    resetall();
    pm::setfacade(nullptr);
  }
  pm::Headless hl_;
};

TEST_F(Connect, SelectTxType) {
  struct Case {
    const char* name;
    int result, txmeth;
  } cases[] = {{"lpt", 0, TXLPT}, {"com", 0, TXCOM}, {"LPT", 1, 77},
               {"Com", 1, 77},    {"", 1, 77},       {"com1", 1, 77}};
  for (const auto& c : cases) {
    txmeth = 77;
    EXPECT_EQ(selecttxtype(c.name), c.result) << c.name;
    EXPECT_EQ(txmeth.load(), c.txmeth) << c.name;
  }
}

TEST_F(Connect, AlreadyConnected) {
  connected = MTRUE;
  // Local: the wait dialog is closed and nothing is sent.
  EXPECT_EQ(doloconncom(), 1);
  ASSERT_EQ(hl_.calls().size(), 1u);
  EXPECT_EQ(hl_.calls()[0].kind, pm::Call::Post);
  EXPECT_EQ(hl_.calls()[0].target, static_cast<int>(pm::Target::Dialog));
  EXPECT_EQ(hl_.calls()[0].msg, UM_2);
  // Remote: the log pane says so and the wait ends.
  hl_.clear();
  curmode = REMOTEMODE;
  EXPECT_EQ(remwaitconn(), 1);
  ASSERT_EQ(hl_.calls().size(), 1u);
  EXPECT_EQ(hl_.calls()[0].text, "Already connected error\n");
}

TEST_F(Connect, SerialSetUpThatFails) {
  ::setenv("TANDEMO_COM4", "/nonexistent/tty", 1);
  txmeth = 0;
  EXPECT_EQ(initanycom("COM4"), 1);
  EXPECT_EQ(txmeth.load(), TXCOM);
  EXPECT_EQ(xhand.load(), -1);
  EXPECT_EQ(initremcom("COM4"), 1);
  ::unsetenv("TANDEMO_COM4");
}

TEST_F(Connect, ParallelSetUpThatFails) {
  curmode = LOCALMODE;
  ::setenv("TANDEMO_LPT2", "/nonexistent/parport9", 1);
  for (const int base : {LPT2BASE, 0x3BC}) {
    SCOPED_TRACE(base);
    txmeth = 0;
    EXPECT_EQ(conpar(base), 1);
    EXPECT_EQ(curlpt, 0);
    EXPECT_EQ(initremlpt(base), 1);
    EXPECT_EQ(curlpt, 0);
  }
  ::unsetenv("TANDEMO_LPT2");
  resetparallel();
}

// A parallel port that will not open on Local: the event log and a box say
// so, the field shows not connected, and the thread ends without knocking.
TEST_F(Connect, ParallelPortThatCannotBeOpenedIsReported) {
  const auto noparport = [](int n) {
    return "LPT" + std::to_string(n) +
           " (/nonexistent/parport9): no such device: is the adapter plugged in? `tandemo ports` lists what "
           "is there";
  };
  const testsupport::TempDir tmp("tandemo-connect");
  const std::string dir = tmp.path();
  plat::resetfs();
  ASSERT_EQ(plat::toos2(dir, basedir), 0);
  closelogs();
  myconfig = OptionRecord{};
  myconfig.eventlog = 2;
  openlogs();
  curmode = LOCALMODE;
  for (const int n : {1, 3}) {
    SCOPED_TRACE(n);
    hl_.clear();
    const std::string var = "TANDEMO_LPT" + std::to_string(n);
    ::setenv(var.c_str(), "/nonexistent/parport9", 1);
    thrgencmd(n);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (conntid.running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(conntid.running()) << "the thread knocks on a port that is not open";
    conntid = plat::Thread();
    ::unsetenv(var.c_str());
    const std::string failure = "Connect of LPT" + std::to_string(n) + " failed";
    std::vector<std::string> boxes;
    for (const auto& c : hl_.calls())
      if (c.kind == pm::Call::MsgBox) boxes.push_back(c.text);
    // The device, why and what to do on a line of their own behind it.
    EXPECT_EQ(boxes, std::vector<std::string>{failure + "\n" + noparport(n)});
    EXPECT_EQ(hl_.text(pm::Field::Lpt), "LPTX Not Conn");
    EXPECT_EQ(lptconnecting.load(), 1);
    EXPECT_EQ(connected.load(), MFALSE);
  }
  closelogs();
  const std::string text = testsupport::readfile(dir + "/EVENT.LOG");
  ASSERT_NE(text.find("Starting a new session\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "Connect of LPT1 failed\n" + noparport(1) + "\nConnect of LPT3 failed\n" + noparport(3) + "\n");
  resetparallel();
  plat::resetfs();
}

TEST_F(Connect, HandshakePacketsNeedALink) {
  txmeth = 0;
  const uint8_t three[1] = {0x33};
  EXPECT_EQ(sendconn(LO_CONNECT, 0, three, 1), MFALSE);
  uint8_t buf[MAXDATA];
  int cmd = 0;
  int16_t value = 0, len = 0;
  EXPECT_EQ(rcvconn(cmd, value, buf, len), MFALSE);
  // And the exchange does nothing without a link method.
  EXPECT_EQ(sendpk(ACK, 0, nullptr, 0), MFALSE);
  EXPECT_EQ(rcvpk(cmd, value, buf, len), MFALSE);
}

TEST_F(Connect, SendersRefuseWhatNoReceiverAccepts) {
  txmeth = TXCOM;  // no port open: a send that got as far as the port would fail and ask
  uint8_t big[520] = {};
  for (int16_t len : {int16_t{-1}, int16_t{500}, int16_t{520}}) {
    EXPECT_EQ(locsendpk(ACK, 0, big, len), MFALSE) << len;
    EXPECT_EQ(remsendpk(ACK, 0, big, len), MFALSE) << len;
  }
  EXPECT_EQ(hl_.count(pm::Call::Question), 0) << "refused before any write";
}

TEST_F(Connect, SequenceNumbers) {
  curmode = LOCALMODE;
  locseq = 253;
  bumpseq();
  EXPECT_EQ(locseq, 254);
  bumpseq();
  EXPECT_EQ(locseq, 1);
  curmode = REMOTEMODE;
  struct Case {
    int remseq, remote;
  } cases[] = {{1, 254}, {2, 1}, {254, 253}};
  for (const auto& c : cases) {
    remseq = c.remseq;
    EXPECT_EQ(getremseq(), c.remote) << c.remseq;
  }
  remseq = 254;
  bumpseq();
  EXPECT_EQ(remseq, 1);
  EXPECT_EQ(locseq, 1) << "Remote's bump leaves Local's counter alone";
}

// Connection requests a connected Remote drops: a run of them is a new
// Local's only when it keeps coming for three seconds, no gap over five,
// with no numbered packet between them.
TEST_F(Connect, KnocksThatMakeANewLocal) {
  struct Case {
    const char* what;
    std::vector<long long> knocks;  // ms; -1: a numbered packet comes between
    bool taken;                     // the last knock is a new Local's
  } cases[] = {
      {"one late request", {0}, false},
      {"two late requests", {0, 5}, false},
      {"knocking for under three seconds", {0, 1000, 2000, 2999}, false},
      {"knocking at Hi-Speed for three seconds", {0, 1040, 2080, 3120}, true},
      {"knocking at Low-Speed", {0, 3040}, true},
      {"a late request, a long silence, then one knock", {0, 600000}, false},
      {"a gap over five seconds starts again", {0, 2000, 7001, 9000}, false},
      {"after the gap, three seconds more", {0, 2000, 7001, 9000, 10001}, true},
      {"a numbered packet between", {0, 1000, 2000, -1, 3100, 4000}, false},
      {"three seconds after the numbered packet", {0, 2000, -1, 2100, 5100}, true},
  };
  for (const auto& c : cases) {
    resetconnect();
    bool taken = false;
    for (long long t : c.knocks) {
      if (t < 0) {
        remnumbered();
        continue;
      }
      taken = remknock(t);
    }
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(newlocalknocks(), c.taken) << c.what;
  }
}

// What a serial port was given to write, for the acceptance below.
std::vector<uint8_t> written;
long capturewrite(int, const uint8_t* buf, size_t n, int) {
  written.insert(written.end(), buf, buf + n);
  return static_cast<long>(n);
}
long silentread(int, uint8_t*, size_t, int) { return 0; }
const ComOps captureops{silentread, capturewrite};

// While a new Local waits, Remote's exchange fails at once; the loop's
// acceptance answers with RE_ACCEPT and numbers from 1 again.
TEST_F(Connect, NewLocalIsAcceptedAnew) {
  curmode = REMOTEMODE;
  txmeth = TXCOM;
  setcomops(&captureops);
  xhand = 1000;  // any number: the captured operations do the writing
  written.clear();
  remseq = 77;
  connected = MTRUE;
  ASSERT_FALSE(remknock(0));
  ASSERT_TRUE(remknock(KNOCKTAKEMS));
  uint8_t buf[MAXDATA];
  int cmd = 0;
  int16_t value = 0, len = 0;
  EXPECT_EQ(remsendpk(ACK, 0, nullptr, 0), MFALSE);
  EXPECT_EQ(remrcvpk(cmd, value, buf, len), MFALSE);
  EXPECT_TRUE(written.empty()) << "nothing goes to the new Local but the acceptance";

  EXPECT_EQ(reacceptnew(), 0);
  EXPECT_FALSE(newlocalknocks());
  EXPECT_EQ(remseq, 1);
  EXPECT_EQ(connected.load(), MTRUE);
  ASSERT_EQ(written.size(), static_cast<size_t>(HEADERSIZE + 1));
  PacketHeader h = PacketHeader::frombytes(written.data());
  EXPECT_EQ(h.cmd, RE_ACCEPT);
  EXPECT_EQ(h.seq, 0);
  EXPECT_EQ(h.len, 1);
  EXPECT_EQ(written[HEADERSIZE], 0x33);
  EXPECT_EQ(chkcrc(h, written.data() + HEADERSIZE), MTRUE);
  EXPECT_EQ(hl_.count(pm::Call::LogPane), 1);
  EXPECT_EQ(hl_.calls().front().text, "Connected\n");
  // The next packet goes out again, numbered as the first answer.
  written.clear();
  EXPECT_EQ(remsendpk(ACK, 0, nullptr, 0), MTRUE);
  EXPECT_EQ(PacketHeader::frombytes(written.data()).seq, getremseq());
  xhand = -1;
  setcomops(nullptr);
}

}  // namespace
