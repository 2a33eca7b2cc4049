// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble driver against a port of the tests' own: what it writes, what it
// accepts as echo or nibble, how long it waits (in reads, with the time bounds
// set to 0 so that the counts alone decide), and its promise on hostile lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "config/shared.h"
#include "engine/session.h"
#include "link/parallel.h"
#include "platform/stop.h"
#include "tests/parallel/fakeport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

class NibbleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    curmode = LOCALMODE;
  }
  void TearDown() override { resetall(); }
  // Plugs f in as LPT1 and forgets the set-up writes; with fast, the time
  // bounds are 0 and every wait lasts exactly its count of reads.
  void plug(FakePort& f, bool fast = true) {
    ASSERT_EQ(openparport(0x378, f.port()), 0);
    f.data.clear();
    f.control.clear();
    f.reads = 0;
    if (fast) parlongms = parshortms = parendms = 0;
  }
};

// The echo a receiver shows for each nibble the sender wrote: the same five lines.
uint8_t mirror(const FakePort& f) { return f.data.empty() ? f.fallback : plat::lptcable(f.data.back()); }

TEST_F(NibbleTest, OpenparInitialisesThePort) {
  FakePort f;
  ASSERT_EQ(openparport(0x278, f.port()), 0);
  EXPECT_EQ(curlpt, 0x278);
  EXPECT_EQ(f.data, Bytes({0x1F}));
  EXPECT_EQ(f.control, Bytes({0x08, 0x0C}));
}

TEST_F(NibbleTest, PortAddressesReachTheirRegisters) {
  FakePort f;
  f.fallback = 0x5F;
  plug(f);
  EXPECT_EQ(lpt_in(0x379), 0x5F);
  EXPECT_EQ(lpt_in(0x378), 0xFF);  // the data register is not read back
  EXPECT_EQ(lpt_in(0x37A), 0xFF);
  lpt_out(0x378, 0x1A5);  // low 8 bits
  lptoutp(0x37A, 0x04);
  lpt_out(0x379, 0x77);  // the status register takes no writes
  EXPECT_EQ(f.data, Bytes({0xA5}));
  EXPECT_EQ(f.control, Bytes({0x04}));
}

TEST_F(NibbleTest, OpenparRefusesUnknownBasesAndMissingDevices) {
  EXPECT_EQ(openpar(0x3BC), MFALSE);
  EXPECT_EQ(curlpt, 0);
  setenv("TANDEMO_LPT2", "/nonexistent/parport9", 1);
  EXPECT_EQ(openpar(0x278), MFALSE);
  unsetenv("TANDEMO_LPT2");
  EXPECT_EQ(curlpt, 0);
  EXPECT_EQ(lpt_in(0x279), 0xFF);
  EXPECT_EQ(syncem(), MFALSE);  // nothing open: nothing to synchronise
  const PacketHeader h;
  EXPECT_EQ(putpar(h, nullptr), MFALSE);
}

TEST_F(NibbleTest, CloseparMarksTheConnectionGoneAndLeavesThePort) {
  FakePort f;
  plug(f);
  lpt_out(curlpt, 0x11);
  EXPECT_EQ(closepar(), 0);
  EXPECT_EQ(f.data, Bytes({0x11}));
  EXPECT_TRUE(f.control.empty());
  EXPECT_EQ(curlpt, 0x378);
}

// Bytes and the writes and echoes of their two nibbles.
struct NibbleCase {
  uint8_t byte, highwrite, lowwrite, highecho, lowecho;
};
const NibbleCase nibblecases[] = {
    {0xE5, 0x0E, 0xF5, 0xF0, 0x28},
    {0x00, 0x00, 0x10, 0x80, 0x00},
    {0xFF, 0x0F, 0xFF, 0xF8, 0x78},
    {0x5A, 0x05, 0x5A, 0xA8, 0x50},
};

TEST_F(NibbleTest, ByteGoesOutAsTwoNibblesAndWaitsForTheirEchoes) {
  for (const auto& c : nibblecases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // The byte is the header's cmd (image byte 2); every other nibble is echoed
    // at once, those of byte 2 exactly as listed (plus the unwired low bits).
    auto script = [&c](const FakePort& f) -> uint8_t {
      if (f.data.size() == 5) return c.highecho | 0x07;
      if (f.data.size() == 6) return c.lowecho | 0x07;
      return mirror(f);
    };
    FakePort f;
    f.mode = FakePort::Mode::custom;
    f.fn = script;
    plug(f);
    const Bytes image = makeimage(0, c.byte, 0, 1, {});
    ASSERT_EQ(sendparpk(image.data()), MTRUE);
    ASSERT_EQ(f.data.size(), 25u);
    EXPECT_EQ(f.data[4], c.highwrite);
    EXPECT_EQ(f.data[5], c.lowwrite);

    // One wrong line in either echo and the send fails there.
    for (int which = 0; which < 2; ++which) {
      FakePort g;
      g.mode = FakePort::Mode::custom;
      g.fn = [&c, which](const FakePort& p) -> uint8_t {
        if (p.data.size() == 5) return static_cast<uint8_t>((c.highecho ^ (which == 0 ? 0x40 : 0)) | 0x07);
        if (p.data.size() == 6) return static_cast<uint8_t>((c.lowecho ^ (which == 1 ? 0x08 : 0)) | 0x07);
        return mirror(p);
      };
      plug(g);
      EXPECT_EQ(sendparpk(image.data()), MFALSE);
      // ... and puts the lines back to idle, all high.
      EXPECT_EQ(g.data.size(), which == 0 ? 6u : 7u);
      EXPECT_EQ(g.data.back(), 0x1F);
    }
  }
}

TEST_F(NibbleTest, EmptyPacketIs24NibblesAndTheEndMark) {
  FakePort f;
  f.mode = FakePort::Mode::custom;
  f.fn = mirror;
  plug(f);
  PacketHeader h;
  h.cmd = 2;
  h.seq = 7;
  h.crc = 0x1234;
  ASSERT_EQ(putpar(h, nullptr), MTRUE);
  uint8_t wire[HEADERSIZE];
  h.tobytes(wire);
  ASSERT_EQ(f.data.size(), 25u);
  for (int i = 0; i < HEADERSIZE; ++i) {
    EXPECT_EQ(f.data[2 * i], wire[i] >> 4) << i;
    EXPECT_EQ(f.data[2 * i + 1], wire[i] | 0x10) << i;
  }
  // The last byte is the crc's sign extension, 0x00: its end mark is 0x1F.
  EXPECT_EQ(f.data[24], 0x1F);
  EXPECT_EQ(f.reads, 24);  // every echo seen at the first read
}

TEST_F(NibbleTest, EndMarkIsTheComplementOfTheLastLowNibble) {
  const uint8_t lasts[] = {0xE5, 0x0E, 0x01, 0xFF, 0x30};
  const uint8_t marks[] = {0xFA, 0x11, 0x1E, 0xF0, 0x3F};  // lines 5-7 are not wired
  for (int i = 0; i < 5; ++i) {
    FakePort f;
    f.mode = FakePort::Mode::custom;
    f.fn = mirror;
    plug(f);
    const Bytes image = makeimage(1, 2, 0, 1, {lasts[i]});
    ASSERT_EQ(sendparpk(image.data()), MTRUE);
    EXPECT_EQ(f.data.back(), marks[i]) << i;
  }
}

TEST_F(NibbleTest, PutparRefusesWhatCannotBeAnImage) {
  const int16_t lens[] = {-1, -12, 989, 1000, 0x7FFF};
  for (const int16_t len : lens) {
    FakePort f;
    f.mode = FakePort::Mode::custom;
    f.fn = mirror;
    plug(f);
    PacketHeader h;
    h.len = len;
    static uint8_t data[2000];
    EXPECT_EQ(putpar(h, data), MFALSE) << len;
    EXPECT_TRUE(f.data.empty()) << len;
  }
  FakePort f;
  plug(f);
  PacketHeader h;
  h.len = 5;
  EXPECT_EQ(putpar(h, nullptr), MFALSE);
  EXPECT_TRUE(f.data.empty());
}

TEST_F(NibbleTest, LargestImageGoesOut) {
  FakePort f;
  f.mode = FakePort::Mode::custom;
  f.fn = mirror;
  plug(f);
  PacketHeader h;
  h.len = 988;
  std::vector<uint8_t> data(988, 0x3C);
  EXPECT_EQ(putpar(h, data.data()), MTRUE);
  EXPECT_EQ(f.data.size(), 2u * 1000 + 1);
}

TEST_F(NibbleTest, MissingEchoGivesUpAfterOneReadAnd3000More) {
  FakePort f;
  f.mode = FakePort::Mode::custom;
  f.fn = [](const FakePort& p) -> uint8_t { return p.data.size() <= 7 ? mirror(p) : plat::lptcable(0x1F); };
  plug(f);
  const Bytes image = makeimage(0, 2, 0, 1, {});
  EXPECT_EQ(sendparpk(image.data()), MFALSE);
  EXPECT_EQ(f.data.size(), 9u);  // the last: the lines back to idle
  EXPECT_EQ(f.data.back(), 0x1F);
  EXPECT_EQ(f.reads, 7 + 1 + 3000);
}

// A receive of image from an ideal sender; returns getpar's result.
struct Received {
  int result;
  PacketHeader h;
  uint8_t data[MAXDATA + 16];
  FakePort port;
};

void receive(Received& r, const Bytes& image) {
  r.port.mode = FakePort::Mode::sender;
  r.port.values = senderlines(image);
  r.port.fallback = plat::lptcable(r.port.values.back());  // the sender keeps its end mark
  std::memset(r.data, 0xCC, sizeof r.data);
  r.result = getpar(r.h, r.data);
}

TEST_F(NibbleTest, ReceivesPacketsAndEchoesEveryNibble) {
  const int lens[] = {0, 1, 2, 498, 499};
  for (const int len : lens) {
    SCOPED_TRACE(len);
    Bytes data;
    for (int i = 0; i < len; ++i) data.push_back(static_cast<uint8_t>(i * 7 + 3));
    const Bytes image = makeimage(static_cast<int16_t>(len), 0x42, -2, 254, data);
    Received r;
    plug(r.port);
    receive(r, image);
    ASSERT_EQ(r.result, MTRUE);
    EXPECT_EQ(r.h.len, len);
    EXPECT_EQ(r.h.cmd, 0x42);
    EXPECT_EQ(r.h.value, -2);
    EXPECT_EQ(r.h.seq, 254);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r.data));
    for (size_t i = static_cast<size_t>(len); i < sizeof r.data; ++i) ASSERT_EQ(r.data[i], 0xCC) << i;
    // Echoes: the high nibble with the handshake line clear, the low one with it set.
    ASSERT_EQ(r.port.data.size(), 2 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      EXPECT_EQ(r.port.data[2 * i], image[i] >> 4);
      EXPECT_EQ(r.port.data[2 * i + 1], (image[i] & 0x0F) | 0x10);
    }
  }
}

TEST_F(NibbleTest, Len500AndMoreHandsTheHeaderOverButNoData) {
  const int lens[] = {500, 501, 988};
  for (const int len : lens) {
    SCOPED_TRACE(len);
    const Bytes image = makeimage(static_cast<int16_t>(len), 3, 0, 1, Bytes(static_cast<size_t>(len), 0x5A));
    Received r;
    plug(r.port);
    receive(r, image);
    EXPECT_EQ(r.result, MFALSE);
    EXPECT_EQ(r.h.len, len);
    for (const uint8_t b : r.data) ASSERT_EQ(b, 0xCC);
    EXPECT_EQ(r.port.data.size(), 2 * image.size());  // the whole packet was taken off the cable

    // The image itself is whole.
    FakePort f;
    plug(f);
    f.mode = FakePort::Mode::sender;
    f.values = senderlines(image);
    std::vector<uint8_t> buf(PARIMAGESIZE + 16, 0xCC);
    ASSERT_EQ(getparpk(buf.data()), MTRUE);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
    for (size_t i = image.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCC);
  }
}

TEST_F(NibbleTest, ImpossibleLenIsRefusedAfterTwoBytes) {
  const int16_t lens[] = {989, 1000, 0x7FFF, -1, -12, -32768};
  for (const int16_t len : lens) {
    SCOPED_TRACE(len);
    Received r;
    plug(r.port);
    receive(r, makeimage(len, 3, 0, 1, Bytes(40, 0x11)));
    EXPECT_EQ(r.result, MFALSE);
    EXPECT_EQ(r.port.data.size(), 5u);  // two bytes echoed, then the lines back to idle
    EXPECT_EQ(r.port.data.back(), 0x1F);
    for (const uint8_t b : r.data) ASSERT_EQ(b, 0xCC);
  }
}

TEST_F(NibbleTest, MissingEndMarkDoesNotFailTheReceive) {
  const Bytes image = makeimage(2, 3, 0, 1, {0x12, 0x34});
  FakePort f;
  plug(f);
  f.mode = FakePort::Mode::sender;
  f.values = senderlines(image);
  f.values.pop_back();
  f.fallback = plat::lptcable(f.values.back());  // the sender keeps its last nibble
  PacketHeader h;
  uint8_t data[MAXDATA];
  EXPECT_EQ(getpar(h, data), MTRUE);
  EXPECT_EQ(data[1], 0x34);
}

TEST_F(NibbleTest, EndMarkWaitEndsWhenTheSenderHasMovedOn) {
  // The sender skipped past its end mark to the next synchronisation before
  // the receiver looked: the receive ends at once instead of waiting out its
  // count. When the lines keep the last nibble, the whole count is used.
  const Bytes image = makeimage(2, 3, 0, 1, {0x12, 0x34});
  for (const bool movedon : {true, false}) {
    FakePort f;
    plug(f);
    f.mode = FakePort::Mode::sender;
    f.values = senderlines(image);
    f.values.pop_back();
    f.fallback = plat::lptcable(movedon ? 0x11 : f.values.back());
    PacketHeader h;
    uint8_t data[MAXDATA];
    EXPECT_EQ(getpar(h, data), MTRUE);
    const long nibblereads = 2 * 2 * static_cast<long>(image.size());  // one stable read per nibble
    EXPECT_EQ(f.reads, nibblereads + (movedon ? 2 : 2 * 3000)) << movedon;
  }
}

TEST_F(NibbleTest, AnEndHeldUpPastTheBoundStillSeesTheAnswer) {
  // The first read of an echo wait is held up (the process was not
  // scheduled) past the time bound; the echo came meanwhile; one last read
  // after the bound sees it.
  FakePort f;
  plug(f, false);
  parshortms = 5;
  f.mode = FakePort::Mode::custom;
  f.fn = [](const FakePort& p) -> uint8_t {
    if (p.reads == 1) return plat::lptcable(0x1F);  // the single read before the wait
    if (p.reads == 2) {                             // the first read inside the wait
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return plat::lptcable(0x1F);
    }
    return mirror(p);
  };
  const Bytes image = makeimage(0, 2, 0, 1, {});
  EXPECT_EQ(sendparpk(image.data()), MTRUE);
}

TEST_F(NibbleTest, ReceiveWaitsRlooperReadsForTheFirstNibbleAndATenthForTheOthers) {
  // Nothing comes at all: 30000 stable reads of two port reads each.
  {
    FakePort f;
    plug(f);
    PacketHeader h;
    uint8_t data[MAXDATA];
    EXPECT_EQ(getpar(h, data), MFALSE);
    EXPECT_EQ(f.reads, 2 * 30000);
    EXPECT_TRUE(f.data.empty());
  }
  // The first high nibble comes, then the sender stops: 3000 stable reads more.
  {
    FakePort f;
    plug(f);
    f.mode = FakePort::Mode::sender;
    f.values = {0x00};
    f.fallback = plat::lptcable(0x00);
    PacketHeader h;
    uint8_t data[MAXDATA];
    EXPECT_EQ(getpar(h, data), MFALSE);
    // The first high nibble echoed, then, given up, the lines back to idle.
    EXPECT_EQ(f.data, Bytes({0x00, 0x1F}));
    EXPECT_EQ(f.reads, 2 + 2 * 3000);
  }
}

TEST_F(NibbleTest, StableInWaitsForTwoEqualReads) {
  FakePort f;
  plug(f);
  f.values = {0x10, 0x20, 0x31, 0x37, 0x90};
  EXPECT_EQ(stable_in(0x379), 0x30);  // equal once the unwired bits are masked off
  EXPECT_EQ(f.reads, 4);
}

TEST_F(NibbleTest, FlickeringLinesNeverHoldTheReceiverForever) {
  FakePort f;
  plug(f);
  f.mode = FakePort::Mode::custom;
  f.fn = [](const FakePort& p) -> uint8_t { return (p.reads & 1) ? 0xF7 : 0x0F; };
  PacketHeader h;
  uint8_t data[MAXDATA];
  EXPECT_EQ(getpar(h, data), MFALSE);
  EXPECT_TRUE(f.data.empty());
  const int v = stable_in(0x379);
  EXPECT_TRUE(v == 0xF0 || v == 0x08);
}

// ---- synchronisation ------------------------------------------------------

TEST_F(NibbleTest, SyncGivesUpAfter30000Reads) {
  for (const int side : {LOCALMODE, REMOTEMODE}) {
    SCOPED_TRACE(side);
    curmode = side;
    FakePort f;  // the peer's lines stay idle (all high)
    plug(f);
    EXPECT_EQ(syncem(), 1);
    EXPECT_EQ(f.reads, 30000);
    // Local shows its sync value first; Remote answers only what it saw.
    EXPECT_EQ(f.data, side == LOCALMODE ? Bytes({0x11}) : Bytes());
  }
}

TEST_F(NibbleTest, SyncSucceedsOnThePeersSyncValue) {
  for (const int side : {LOCALMODE, REMOTEMODE}) {
    SCOPED_TRACE(side);
    curmode = side;
    FakePort f;
    plug(f);
    f.values = Bytes(100, plat::lptcable(0x1F));
    f.values.push_back(plat::lptcable(0x11));
    EXPECT_EQ(syncem(), 0);
    EXPECT_EQ(f.reads, 101);
    EXPECT_EQ(f.data, Bytes({0x11}));
  }
}

TEST_F(NibbleTest, SyncAcceptsAPeerThatHasBegunItsPacket) {
  // The peer's 0x11 was on the lines too briefly to be seen and it already
  // shows its first high nibble (handshake line clear). Local always takes
  // that; Remote only while its own lines show 0x11 (Local can have taken
  // them for Remote's synchronisation), not when they show anything else.
  struct Case {
    int side;
    int own;  // what this side's data register holds before the sync
    int result;
  };
  const Case cases[] = {
      {LOCALMODE, 0x1F, 0},  {LOCALMODE, 0x05, 0},  {REMOTEMODE, 0x11, 0},
      {REMOTEMODE, 0xF1, 0}, {REMOTEMODE, 0x1F, 1}, {REMOTEMODE, 0x05, 1},
  };
  for (const auto& c : cases) {
    for (const int nibble : {0x00, 0x01, 0x0E, 0x0F}) {
      SCOPED_TRACE(::testing::Message() << c.side << " " << c.own << " " << nibble);
      curmode = c.side;
      FakePort f;
      plug(f);
      lpt_out(curlpt, c.own);
      f.data.clear();
      f.values = {plat::lptcable(0x1F), plat::lptcable(0x1F)};
      f.fallback = plat::lptcable(static_cast<uint8_t>(nibble));
      EXPECT_EQ(syncem(), c.result);
      EXPECT_EQ(f.data, c.result == 0 ? Bytes({0x11}) : (c.side == LOCALMODE ? Bytes({0x11}) : Bytes()));
      if (c.result == 0) {
        EXPECT_EQ(f.reads, 3);
      }
    }
  }
}

TEST_F(NibbleTest, SyncIgnoresOtherLineStates) {
  // Values with the handshake line set that are not 0x11: echoes of low
  // nibbles, end marks, an idle line.
  for (const int lines : {0x10, 0x12, 0x15, 0x1E, 0x1F}) {
    curmode = REMOTEMODE;
    FakePort f;
    plug(f);
    f.fallback = plat::lptcable(static_cast<uint8_t>(lines));
    EXPECT_EQ(syncem(), 1) << int(lines);
  }
}

TEST_F(NibbleTest, SyncThenReceiveTakesTheNibbleThatEndedTheSync) {
  curmode = LOCALMODE;
  const Bytes image = makeimage(1, 9, 0, 1, {0xE5});
  FakePort f;
  plug(f);
  f.mode = FakePort::Mode::custom;
  // The peer shows its packet from the start (its sync went by unseen); the
  // Local sync write is not an echo, so the lines move on one write later.
  const Bytes lines = senderlines(image);
  f.fn = [lines](const FakePort& p) -> uint8_t {
    const size_t k = p.data.empty() ? 0 : p.data.size() - 1;
    return k < lines.size() ? plat::lptcable(lines[k]) : plat::lptcable(lines.back());
  };
  ASSERT_EQ(syncem(), MTRUE);
  PacketHeader h;
  uint8_t data[MAXDATA];
  ASSERT_EQ(getpar(h, data), MTRUE);
  EXPECT_EQ(h.cmd, 9);
  EXPECT_EQ(data[0], 0xE5);
}

TEST_F(NibbleTest, WaitsLastAtLeastTheirTimeBound) {
  FakePort f;
  plug(f, false);
  parlongms = 300;
  const auto t0 = Clock::now();
  EXPECT_EQ(syncem(), MFALSE);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
}

TEST_F(NibbleTest, StopRequestEndsEveryWait) {
  FakePort f;
  plug(f, false);
  parlongms = parshortms = 600000;  // ten minutes
  auto flag = plat::makestopflag();
  int results[3] = {-1, -1, -1};
  std::thread worker([&] {
    plat::StopScope scope(flag);
    PacketHeader h;
    uint8_t data[MAXDATA];
    results[0] = syncem();
    results[1] = getpar(h, data);
    results[2] = putpar(h, data);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = Clock::now();
  flag->store(true);
  worker.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(results[0], MFALSE);
  EXPECT_EQ(results[1], MFALSE);
  EXPECT_EQ(results[2], MFALSE);
}

// ---- hostile lines -----------------------------------------------------------

TEST_F(NibbleTest, ArbitraryStatusBytesNeverOverrunTheBuffers) {
  std::mt19937 rng(20240229);
  int accepted = 0;
  FakePort f;
  plug(f);
  for (int iter = 0; iter < 3000; ++iter) {
    f = FakePort{};  // same object, so the driver's port stays plugged in
    rlooper = 3000;  // shorter waits keep the run brief; the bounds are the point
    slooper = 3000;
    if (iter % 2 == 0) {
      // Raw status bytes, one per read.
      const size_t n = rng() % 5000;
      for (size_t i = 0; i < n; ++i) f.values.push_back(static_cast<uint8_t>(rng()));
    } else {
      // A sender of a packet of random bytes (any len, often a plausible
      // one) whose lines are damaged here and there.
      f.mode = FakePort::Mode::sender;
      Bytes image(HEADERSIZE + rng() % 1100);
      for (auto& b : image) b = static_cast<uint8_t>(rng());
      if (iter % 4 == 1) {
        const auto len = static_cast<uint16_t>(iter % 8 == 1 ? rng() % 520 : image.size() - HEADERSIZE);
        image[0] = static_cast<uint8_t>(len & 0xFF);
        image[1] = static_cast<uint8_t>(len >> 8);
      }
      f.values = senderlines(image);
      const int damage = static_cast<int>(rng() % 4);
      for (int d = 0; d < damage; ++d) f.values[rng() % f.values.size()] = static_cast<uint8_t>(rng());
    }
    f.fallback = static_cast<uint8_t>(rng());
    PacketHeader h;
    uint8_t data[MAXDATA + 32];
    std::memset(data, 0xCC, sizeof data);
    const int r = getpar(h, data);
    ASSERT_TRUE(r == MTRUE || r == MFALSE);
    size_t used = 0;
    if (r == MTRUE) {
      ++accepted;
      ASSERT_GE(h.len, 0);
      ASSERT_LT(h.len, MAXDATA);
      used = static_cast<size_t>(h.len);
    }
    for (size_t i = used; i < sizeof data; ++i)
      ASSERT_EQ(data[i], 0xCC) << "iteration " << iter << " byte " << i;
  }
  std::printf("%d of 3000 line sequences made a packet\n", accepted);
  EXPECT_GT(accepted, 100);  // the generator does reach the copy
}

}  // namespace
