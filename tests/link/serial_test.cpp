// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/serial_test.cpp - the serial driver on a real pty pair through termios.
//
// The driver opens the pty's slave as COM1 (TANDEMO_COM1); the test plays
// the other end on the master, writing bytes in the pieces and at the moments
// each case needs.
#include "link/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/session.h"
#include "link/connect.h"
#include "link/packet.h"
#include "platform/pm.h"
#include "platform/stop.h"
#include "platform/tty.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> packet(int16_t len, uint16_t cmd, int16_t seq, uint8_t fill = 0xA5) {
  std::vector<uint8_t> data(len > 0 ? static_cast<size_t>(len) : 0, fill);
  PacketHeader h;
  h.len = len;
  h.cmd = cmd;
  h.seq = seq;
  compcrc(h, data.data());
  std::vector<uint8_t> out(HEADERSIZE);
  h.tobytes(out.data());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    // The test holds no slave descriptor: the driver's is the only one.
    ::close(slave_);
    slave_ = -1;
    path_ = name;
    ::setenv("TANDEMO_COM1", name, 1);
    resetall();
  }
  void TearDown() override {
    closecom();
    resetall();
    ::close(master_);
    ::unsetenv("TANDEMO_COM1");
  }
  void send(const std::vector<uint8_t>& bytes, size_t from = 0, size_t count = SIZE_MAX) {
    const size_t end = std::min(bytes.size(), count == SIZE_MAX ? bytes.size() : from + count);
    ASSERT_EQ(::write(master_, bytes.data() + from, end - from), static_cast<ssize_t>(end - from));
  }
  std::vector<uint8_t> drain(size_t want) {
    std::vector<uint8_t> got;
    uint8_t buf[1024];
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (got.size() < want && Clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(SerialPty, OpensRaw8N1WithHandshakeAtTheChosenRate) {
  struct Case {
    int flag;
    speed_t rate;
    int readms, writems;
  } cases[] = {{1, B19200, 3000, 2000}, {2, B57600, 1000, 700}};
  for (const auto& c : cases) {
    speedflag = c.flag;
    ASSERT_EQ(opencom("COM1"), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(master_, &t), 0);  // master and slave share one termios
    EXPECT_EQ(::cfgetospeed(&t), c.rate);
    EXPECT_EQ(::cfgetispeed(&t), c.rate);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(comreadms(), c.readms);
    EXPECT_EQ(comwritems(), c.writems);
    closecom();
  }
}

// A step-up's switch: the port runs at the new rate with the time-outs of
// Hi-Speed; a packet that came in at the rate before is not handed over,
// one after the switch is; closing goes back to the Connect menu's rate.
TEST_F(SerialPty, SwitchOfTheRateDropsWhatCameBefore) {
  for (const int flag : {1, 2}) {
    SCOPED_TRACE(flag);
    speedflag = flag;
    ASSERT_EQ(opencom("COM1"), 0);
    const long menu = flag == 1 ? 19200 : 57600;
    EXPECT_EQ(comrate(), menu);
    EXPECT_EQ(comrates(), (std::vector<long>{115200, 230400, 460800, 500000, 576000, 921600}));
    send(packet(10, 2, 1, 0x11));
    PacketHeader h;
    uint8_t data[MAXPACK];
    // Part of it already read into the driver, part still in the port.
    send(packet(20, 2, 2, 0x22));
    ASSERT_EQ(getcom(h, data), MTRUE);
    EXPECT_EQ(h.seq, 1);
    ASSERT_EQ(comsetrate(921600), 0);
    EXPECT_EQ(comrate(), 921600);
    termios t{};
    ASSERT_EQ(::tcgetattr(master_, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(comreadms(), 1000);
    EXPECT_EQ(comwritems(), 700);
    EXPECT_EQ(getcom(h, data), TWAITING) << "the packet from before the switch";
    send(packet(30, 2, 3, 0x33));
    ASSERT_EQ(getcom(h, data), MTRUE);
    EXPECT_EQ(h.seq, 3);
    EXPECT_EQ(comsetrate(1234), 1);
    EXPECT_EQ(comrate(), 921600);
    closecom();
    EXPECT_EQ(comrate(), menu);
    EXPECT_TRUE(comrates().empty());
    EXPECT_EQ(comsetrate(115200), 1) << "no port open";
  }
}

TEST_F(SerialPty, OpenIsExclusive) {
  ASSERT_EQ(opencom("COM1"), 0);
  // TIOCEXCL alone would let root through; the port's lock holds for root too.
  errno = 0;
  EXPECT_LT(plat::ttyopen(path_, 57600), 0);
  EXPECT_EQ(errno, EBUSY);
}

TEST_F(SerialPty, UnknownOrMissingPortsFailAtOnce) {
  ::setenv("TANDEMO_COM3", "/nonexistent/tty", 1);
  const auto start = Clock::now();
  EXPECT_EQ(opencom("COM3"), 1);
  EXPECT_EQ(opencom("COM5"), 1);
  EXPECT_EQ(opencom("LPT1x"), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ::unsetenv("TANDEMO_COM3");
  // A file that is not a tty is refused too.
  ::setenv("TANDEMO_COM2", "/dev/null", 1);
  EXPECT_EQ(opencom("COM2"), 1);
  ::unsetenv("TANDEMO_COM2");
}

TEST(SerialPorts, PortNamesMapToDevices) {
  struct Case {
    const char* name;
    const char* env;
    const char* want;
  } cases[] = {
      {"COM1", nullptr, "/dev/ttyS0"},
      {"COM4", nullptr, "/dev/ttyS3"},
      {"LPT1", nullptr, "/dev/parport0"},
      {"LPT3", nullptr, "/dev/parport2"},
      {"COM2", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"LPT2", "sim:/tmp/x", "sim:/tmp/x"},
      {"COM3", "", "/dev/ttyS2"},
      {"COM5", nullptr, ""},
      {"COM0", nullptr, ""},
      {"LPT4", nullptr, ""},
      {"com1", nullptr, ""},
      {"COM", nullptr, ""},
  };
  for (const auto& c : cases) {
    const std::string var = std::string("TANDEMO_") + c.name;
    if (c.env) ::setenv(var.c_str(), c.env, 1);
    else ::unsetenv(var.c_str());
    EXPECT_EQ(portdevice(c.name), c.want) << c.name;
    ::unsetenv(var.c_str());
  }
}

TEST_F(SerialPty, PutcomWritesHeaderThenData) {
  ASSERT_EQ(opencom("COM1"), 0);
  const uint8_t data[4] = {9, 8, 7, 6};
  PacketHeader h;
  h.len = 4;
  h.cmd = 5;
  h.seq = 3;
  compcrc(h, data);
  ASSERT_EQ(putcom(h, data), MTRUE);
  auto got = drain(16);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(PacketHeader::frombytes(got.data()), h);
  EXPECT_EQ(0, std::memcmp(got.data() + 12, data, 4));
}

TEST_F(SerialPty, GetcomCases) {
  ASSERT_EQ(opencom("COM1"), 0);
  uint8_t data[MAXPACK];
  PacketHeader h;
  // A header in two pieces close together (5 bytes, then 7 after 150 ms):
  // the port's read gathers them (getcom's own second read: below).
  {
    auto p = packet(3, 4, 1);
    std::thread t([&] {
      send(p, 0, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      send(p, 5);
    });
    EXPECT_EQ(getcom(h, data), MTRUE);
    t.join();
    EXPECT_EQ(h.len, 3);
    EXPECT_EQ(h.cmd, 4);
    EXPECT_EQ(chkcrc(h, data), MTRUE);
  }
  // len 0: the header alone.
  send(packet(0, 2, 7));
  EXPECT_EQ(getcom(h, data), MTRUE);
  EXPECT_EQ(h.len, 0);
  EXPECT_EQ(h.seq, 7);
  // len 500 passes this driver.
  send(packet(500, 2, 8, 0x3C));
  EXPECT_EQ(getcom(h, data), MTRUE);
  EXPECT_EQ(h.len, 500);
  EXPECT_EQ(data[499], 0x3C);
  // len 501 is refused before any data are read, and the packet sent in the
  // data's place is found after it in the same call.
  {
    auto big = packet(0, 2, 9);
    big[0] = 0xF5;  // len 501
    big[1] = 0x01;
    auto next = packet(0, 2, 10);
    big.insert(big.end(), next.begin(), next.end());
    send(big);
    EXPECT_EQ(getcom(h, data), MTRUE);
    EXPECT_EQ(h.seq, 10);
  }
  // A negative len never matches the count read.
  {
    auto neg = packet(0, 2, 11);
    neg[0] = 0xFF;
    neg[1] = 0xFF;
    send(neg);
    EXPECT_EQ(getcom(h, data), MFALSE);
  }
}

// Reads served from a script of pieces, each arriving a while after the one
// before: a read gathers pieces as long as each comes within its time-out
// between bytes, as the port's read does, and returns short at a longer
// silence (the next read then finds that piece at once).
struct Piece {
  int afterms;
  std::vector<uint8_t> bytes;
};
struct PieceScript {
  explicit PieceScript(std::vector<Piece> p) : pieces(std::move(p)) {}
  std::vector<Piece> pieces;
  size_t piece = 0, off = 0;
  std::vector<int> waits;  // the time-out of every read
};
PieceScript* piecescript = nullptr;
long pieceread(int, uint8_t* buf, size_t n, int ms) {
  PieceScript& s = *piecescript;
  s.waits.push_back(ms);
  size_t got = 0;
  while (got < n && s.piece < s.pieces.size()) {
    Piece& p = s.pieces[s.piece];
    if (s.off == 0 && p.afterms > ms) {
      p.afterms = 0;  // this read waited out the silence; the piece is there now
      break;
    }
    const size_t m = std::min(n - got, p.bytes.size() - s.off);
    std::memcpy(buf + got, p.bytes.data() + s.off, m);
    got += m;
    s.off += m;
    if (s.off == p.bytes.size()) {
      ++s.piece;
      s.off = 0;
    }
  }
  return static_cast<long>(got);
}
long piecewrite(int, const uint8_t*, size_t n, int) { return static_cast<long>(n); }
const ComOps pieceops{pieceread, piecewrite};

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

TEST_F(SerialPty, APacketIsReadAcrossPiecesUntilTheLineFallsSilent) {
  ASSERT_EQ(opencom("COM1"), 0);  // Hi-Speed: read time-out 1 s
  const auto p = packet(3, 4, 1);
  const auto head5 = slice(p, 0, 5), rest = slice(p, 5, p.size());
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    int result;
  } cases[] = {
      {"5 bytes, then the rest within the gap", {{0, head5}, {COMGAPMS - 50, rest}}, MTRUE},
      {"the first byte within the read time-out", {{900, p}}, MTRUE},
      {"a header in three pieces",
       {{0, slice(p, 0, 3)}, {100, slice(p, 3, 12)}, {100, slice(p, 12, 15)}},
       MTRUE},
      {"5 bytes, then silence", {{0, head5}}, MFALSE},
      {"5 bytes, the rest after more than the gap", {{0, head5}, {COMGAPMS + 100, rest}}, MFALSE},
      {"the data cut short", {{0, slice(p, 0, 14)}}, MFALSE},
      {"nothing within the read time-out", {{1500, p}}, TWAITING},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceScript script(c.pieces);
    piecescript = &script;
    setcomops(&pieceops);
    uint8_t buf[MAXPACK];
    PacketHeader h;
    EXPECT_EQ(getcom(h, buf), c.result);
    setcomops(nullptr);
    if (c.result == MTRUE) {
      EXPECT_EQ(h.len, 3);
      EXPECT_EQ(h.cmd, 4);
      EXPECT_EQ(chkcrc(h, buf), MTRUE);
    }
    // The first byte may take the read time-out, every later one the gap.
    ASSERT_FALSE(script.waits.empty());
    EXPECT_EQ(script.waits[0], comreadms());
    for (size_t i = 1; i < script.waits.size(); ++i) EXPECT_EQ(script.waits[i], COMGAPMS) << i;
  }
  piecescript = nullptr;
}

// What comes before a packet and is none: the packet is found behind it in
// the same call, whatever the bytes before it were.
TEST_F(SerialPty, StrayBytesBeforeAPacketAreSkippedInTheSameCall) {
  ASSERT_EQ(opencom("COM1"), 0);
  const auto good = packet(4, 2, 7, 0x41);
  auto badcrc = packet(6, 2, 6);
  badcrc[13] ^= 0x10;
  auto len501 = packet(0, 2, 6);
  len501[0] = 0xF5;
  len501[1] = 0x01;
  const auto zerohead = std::vector<uint8_t>(12, 0);  // passes the checksum, yet no sender's header
  auto highcmd = packet(0, 0x102, 6);
  auto seq300 = packet(0, 2, 300);
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
  } cases[] = {
      {"one stray byte", {0x5A}},
      {"five stray bytes", {0x01, 0x00, 0x02, 0x00, 0x03}},
      {"a packet that lost a header byte", cat(slice(packet(2, 4, 6), 0, 3), slice(packet(2, 4, 6), 4, 14))},
      {"a packet that lost its last data byte", slice(packet(9, 4, 6), 0, 20)},
      {"a packet with a bad checksum", badcrc},
      {"a header with len 501", len501},
      {"twelve zero bytes", zerohead},
      {"a command above 255", highcmd},
      {"a number above 254", seq300},
      {"600 bytes of 0x01", std::vector<uint8_t>(600, 0x01)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceScript script({{0, cat(c.before, good)}});
    piecescript = &script;
    setcomops(&pieceops);
    uint8_t buf[MAXPACK];
    PacketHeader h;
    EXPECT_EQ(getcom(h, buf), MTRUE);
    setcomops(nullptr);
    EXPECT_EQ(h.seq, 7);
    EXPECT_EQ(h.len, 4);
    EXPECT_EQ(buf[3], 0x41);
  }
  piecescript = nullptr;
}

TEST_F(SerialPty, BytesBeyondAPacketAreKeptForTheNextCall) {
  ASSERT_EQ(opencom("COM1"), 0);
  // Two stray bytes make a header claiming 20 data bytes: reading them takes
  // the start of the second packet off the line before the first is found.
  const std::vector<uint8_t> stray{20, 0};
  PieceScript script({{0, cat(cat(stray, packet(3, 4, 1)), packet(5, 4, 2))}});
  piecescript = &script;
  setcomops(&pieceops);
  uint8_t buf[MAXPACK];
  PacketHeader h;
  ASSERT_EQ(getcom(h, buf), MTRUE);
  EXPECT_EQ(h.seq, 1);
  ASSERT_EQ(getcom(h, buf), MTRUE);
  EXPECT_EQ(h.seq, 2);
  EXPECT_EQ(h.len, 5);
  EXPECT_EQ(getcom(h, buf), TWAITING);
  setcomops(nullptr);
  piecescript = nullptr;
}

// Remote asks, before it answers a stream packet, whether a connection
// request waits behind it: only an intact one counts, wherever it lies in
// what has arrived, and asking takes nothing away from the packets to come.
TEST_F(SerialPty, AKnockWaitingBehindPacketsIsSeenWithoutTakingThem) {
  ASSERT_EQ(opencom("COM1"), 0);
  const std::vector<uint8_t> get = packet(20, 4, 1), knock = packet(1, 31, 0, '3');
  std::vector<uint8_t> damaged = knock;
  damaged.back() ^= 0x40;
  const struct {
    const char* what;
    std::vector<uint8_t> line;
    bool knocks;
    int packets;  // intact ones, for the receiver afterwards
  } cases[] = {
      {"nothing", {}, false, 0},
      {"packets only", cat(get, get), false, 2},
      {"a knock behind two packets", cat(cat(get, get), knock), true, 3},
      {"a damaged knock", cat(get, damaged), false, 1},
      {"an acceptance", cat(get, packet(1, 33, 0, '3')), false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.line.empty()) send(c.line);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(comknockwaiting(), c.knocks);
    uint8_t buf[MAXPACK];
    PacketHeader h;
    int n = 0;
    for (int r = getcom(h, buf); r != TWAITING; r = getcom(h, buf)) n += r == MTRUE;
    EXPECT_EQ(n, c.packets);
  }
}

TEST_F(SerialPty, SilenceAndShortPieces) {
  ASSERT_EQ(opencom("COM1"), 0);  // Hi-Speed: read time-out 1 s
  uint8_t data[MAXPACK];
  PacketHeader h;
  // Not a single byte: TWAITING after about the read time-out.
  auto start = Clock::now();
  EXPECT_EQ(getcom(h, data), TWAITING);
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  // Half a header and then silence: MFALSE.
  auto p = packet(4, 2, 1);
  send(p, 0, 6);
  EXPECT_EQ(getcom(h, data), MFALSE);
  // A header and too few data bytes: MFALSE.
  send(p, 0, 14);
  EXPECT_EQ(getcom(h, data), MFALSE);
  // And the line works on for the next packet.
  send(packet(2, 3, 2));
  EXPECT_EQ(getcom(h, data), MTRUE);
  EXPECT_EQ(h.cmd, 3);
}

TEST_F(SerialPty, StopRequestEndsAWaitingRead) {
  ASSERT_EQ(opencom("COM1"), 0);
  speedflag = 1;  // read time-out 3 s
  auto flag = plat::makestopflag();
  int r = -1;
  auto took = Clock::duration::zero();
  std::thread t([&] {
    plat::StopScope scope(flag);
    uint8_t data[MAXPACK];
    PacketHeader h;
    const auto start = Clock::now();
    r = getcom(h, data);
    took = Clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flag->store(true);
  t.join();
  EXPECT_EQ(r, TWAITING);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(SerialPty, ClosecomDropsTheConnection) {
  ASSERT_EQ(opencom("COM1"), 0);
  connected = MTRUE;
  EXPECT_EQ(closecom(), 0);
  EXPECT_EQ(connected.load(), MFALSE);
  EXPECT_EQ(xhand.load(), -1);
  // A closed port reads as silence and writes fail.
  uint8_t data[MAXPACK];
  PacketHeader h;
  EXPECT_EQ(getcom(h, data), TWAITING);
  EXPECT_EQ(putcom(h, data), MFALSE);
  // And the device can be opened again.
  EXPECT_EQ(opencom("COM1"), 0);
}

// A thread still holding the number of a port another thread closed must
// never reach a file that was opened meanwhile: the number stays taken, on
// a silent stand-in, until the next open.
TEST_F(SerialPty, ClosedPortNumberIsNotHandedToAnotherFile) {
  ASSERT_EQ(opencom("COM1"), 0);
  const int old = xhand.load();
  closecom();
  char tmpl[] = "/tmp/tandemo-ttyclose-XXXXXX";
  const int file = ::mkstemp(tmpl);
  ASSERT_GE(file, 0);
  EXPECT_NE(file, old);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  plat::ttywrite(old, bytes, sizeof bytes, 100);
  uint8_t buf[4];
  EXPECT_EQ(plat::ttyread(old, buf, sizeof buf, 50), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(file, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ::close(file);
  ::unlink(tmpl);
  // The next open gives the number back to the system.
  ASSERT_EQ(opencom("COM1"), 0);
  EXPECT_EQ(::fcntl(old, F_GETFD) == -1 || old == xhand.load(), true);
}

}  // namespace

namespace {

// A line whose writes are held back for the whole time-out, as CTS off holds them.
long heldwrite(int, const uint8_t*, size_t, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
long wholewrite(int, const uint8_t*, size_t n, int) { return static_cast<long>(n); }
const ComOps heldops{pieceread, heldwrite};
const ComOps wholeops{pieceread, wholewrite};
int ctsoff(int) { return 1; }
int ctson(int) { return 0; }

}  // namespace

// Writes held back for 2 s with CTS off: said once, in the box (Local); not
// when CTS is on (the other side reads slowly), nor for a stall broken by a
// write that got through.
TEST_F(SerialPty, WritesHeldBackWithCtsOffSayItOnce) {
  struct Case {
    const char* what;
    int (*probe)(int);
    bool breakstall;
    int boxes;
  } cases[] = {
      {"CTS off", ctsoff, false, 1},
      {"CTS on", ctson, false, 0},
      {"a write gets through between", ctsoff, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pm::Headless headless;
    pm::setfacade(&headless);
    ASSERT_EQ(opencom("COM1"), 0);
    setctsprobe(c.probe);
    const PacketHeader h = stampedheader(4, 0, nullptr, 0, 1);
    // Six tries of 0.7 s: 4.2 s held back in all.
    for (int i = 0; i < 6; ++i) {
      setcomops(&heldops);
      EXPECT_EQ(putcom(h, nullptr), MFALSE);
      if (c.breakstall && i % 2 == 1) {
        setcomops(&wholeops);
        EXPECT_EQ(putcom(h, nullptr), MTRUE);
      }
    }
    setcomops(nullptr);
    int boxes = 0;
    for (const auto& call : headless.calls())
      if (call.kind == pm::Call::MsgBox) {
        EXPECT_EQ(call.text, CTSOFFTEXT);
        ++boxes;
      }
    EXPECT_EQ(boxes, c.boxes);
    closecom();
    setctsprobe(nullptr);
    pm::setfacade(nullptr);
  }
}
