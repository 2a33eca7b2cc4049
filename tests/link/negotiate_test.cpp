// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/negotiate_test.cpp - Local's side of the negotiation against a
// small Remote of the test's own at the other end of a serial cable, which
// answers every connection request with an acceptance the case chooses:
// Local takes what lies within its offer, and for anything else says why and
// knocks on with the plain request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/session.h"
#include "link/caps.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/threads.h"
#include "tests/link/cable.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Reads connection requests from its end of the cable and answers each: with
// `extended` when the request carries a record, the plain '3' otherwise.
class FakeRemote {
 public:
  FakeRemote(const std::string& device, Bytes extended) : extended_(std::move(extended)) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B57600);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeRemote() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The data of every request it answered, in order.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  void run() {
    Bytes in;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) in.insert(in.end(), buf, buf + n);
      // Whole requests from the start of what has come; what begins none is passed over.
      size_t at = 0;
      while (in.size() - at >= HEADERSIZE) {
        PacketHeader h = PacketHeader::frombytes(in.data() + at);
        if (h.cmd != LO_CONNECT || h.seq != 0 || h.len < 1 || h.len >= MAXDATA) {
          ++at;
          continue;
        }
        if (in.size() - at - HEADERSIZE < static_cast<size_t>(h.len)) break;
        const Bytes data(in.begin() + static_cast<long>(at + HEADERSIZE),
                         in.begin() + static_cast<long>(at + HEADERSIZE) + h.len);
        if (chkcrc(h, data.data()) != MTRUE) {
          ++at;
          continue;
        }
        at += HEADERSIZE + data.size();
        {
          std::lock_guard<std::mutex> g(m_);
          requests_.push_back(data);
        }
        answer(data.size() > 1 ? extended_ : Bytes{0x33});
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
    }
  }
  void answer(const Bytes& data) {
    PacketHeader h;
    h.len = static_cast<int16_t>(data.size());
    h.cmd = RE_ACCEPT;
    compcrc(h, data.data());
    uint8_t raw[HEADERSIZE];
    h.tobytes(raw);
    Bytes out(raw, raw + HEADERSIZE);
    out.insert(out.end(), data.begin(), data.end());
    for (size_t done = 0; done < out.size() && !stop_;) {
      const ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
      if (w > 0) done += static_cast<size_t>(w);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int fd_ = -1;
  Bytes extended_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<Bytes> requests_;
};

Bytes answerof(const Caps& c) {
  Bytes d = {0x33};
  const Bytes r = writecaps(c);
  d.insert(d.end(), r.begin(), r.end());
  return d;
}

Caps caps(bool crc, int window, int block, std::vector<long> rates = {}) {
  Caps c;
  c.crc32c = crc;
  c.window = window;
  c.block = block;
  c.rates = std::move(rates);
  return c;
}

class Negotiate : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    pm::setfacade(&hl_);
    ASSERT_EQ(plat::toos2(dir_, basedir), 0);
    myconfig = OptionRecord{};
    myconfig.eventlog = 2;
    openlogs();
    // No step-up: the offer lists no rates (a cap at the Connect menu's rate).
    linkprefs.maxspeed = 57600;
    ASSERT_TRUE(cable_.start());
  }
  void TearDown() override {
    linkprefs = LinkPrefs{};
    closelogs();
    cable_.stop();
    resetall();
    pm::setfacade(nullptr);
  }
  // Local opens its port and knocks until accepted, at most 20 s.
  bool knock() {
    resetpacket();
    resetconnect();
    curmode = LOCALMODE;
    ::setenv("TANDEMO_COM1", cable_.deviceA().c_str(), 1);
    speedflag = 2;
    if (initanycom("COM1") != 0) return false;
    plat::Thread t([] { doloconncom(); });
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (connected != MTRUE && Clock::now() < end) plat::pause(10);
    t.requeststop();
    t.join();
    return connected == MTRUE;
  }
  void hangup() {
    closecom();
    txmeth = 0;
    connected = MFALSE;
  }
  std::string eventlog() {
    flushlogs();
    return testsupport::readfile(dir_ + "/EVENT.LOG");
  }

  testsupport::TempDir tmp_{"tandemo-negotiate"};
  std::string dir_ = tmp_.path();
  pm::Headless hl_;
  linktest::TestCable cable_;
};

TEST_F(Negotiate, LocalTakesOnlyAnAnswerWithinItsOfferAndElseKnocksOnPlain) {
  // Local on the serial link offers CRC-32C, zstd, window 16, packets 4096, no rates.
  struct Case {
    const char* name;
    Bytes answer;      // to a request with a record
    bool takes;        // the answer's extensions go on
    std::string line;  // what Local writes to the event log
  } cases[] = {
      {"within the offer", answerof(caps(true, 8, 2048)), true,
       "Link extensions: window 8, packets 2048, CRC-32C"},
      {"the plain acceptance", {0x33}, false, "Link extensions: none (Remote speaks the exact protocol)"},
      {"a larger window", answerof(caps(true, 32, 4096)), false,
       "Link extensions: Remote's answer refused (a window larger than offered); connecting with the exact "
       "protocol"},
      {"a rate not offered", answerof(caps(true, 16, 4096, {115200})), false,
       "Link extensions: Remote's answer refused (a rate that was not offered); connecting with the exact "
       "protocol"},
      {"an unreadable record",
       {0x33, 'T', 'X', 1, 2, 1, 0},
       false,
       "Link extensions: Remote's answer refused (capability entry 2 has a bad value); connecting with the "
       "exact "
       "protocol"},
  };
  std::string want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRemote remote(cable_.deviceB(), c.answer);
    ASSERT_TRUE(remote.ok());
    ASSERT_TRUE(knock());
    const bool refused = c.answer.size() > 1 && !c.takes;
    EXPECT_EQ(linkext.on, c.takes);
    EXPECT_EQ(framecrc32c, c.takes);
    if (c.takes) {
      EXPECT_EQ(describeext(linkext), "window 8, packets 2048, CRC-32C");
    }
    // The first request offers; after a refused answer the next is plain, and
    // it is the last.
    const std::vector<Bytes> reqs = remote.requests();
    ASSERT_EQ(reqs.size(), refused ? 2u : 1u);
    Caps offer = caps(true, 16, 4096);
    offer.zstd = true;
    offer.stamps = true;
    offer.xattrs = true;
    offer.resume = true;
    offer.batch = true;
    offer.modes = true;
    offer.sizes = true;
    offer.listing = true;
    offer.mkdirs = true;
    offer.full = true;
    offer.history = true;
    offer.repeats = true;
    offer.bases = true;
    offer.lists = true;
    offer.stream = true;
    EXPECT_EQ(reqs[0], answerof(offer));
    if (refused) {
      EXPECT_EQ(reqs[1], Bytes{0x33});
    }
    hangup();
    want += c.line + "\n";
  }
  const std::string log = eventlog();
  EXPECT_EQ(log.substr(log.find('\n') + 1), want);
}

}  // namespace
