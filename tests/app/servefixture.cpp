// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/app/servefixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "commands/codes.h"
#include "commands/navcmds.h"
#include "config/shared.h"
#include "engine/session.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/lpt.h"
#include "platform/threads.h"

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// ---------------------------------------------------------------- LocalEnd

std::string linkname(Link link) { return link == Link::Parallel ? "Parallel" : "Serial"; }

// Starts from closed, freshly reset link state, because that state is shared by the whole process.
// The device name reaches the port layer through the environment, as conpar and initanycom are
// given only the port, so the variable must be set before they run. open_ is set last: after a
// failed open, close() returns at once.
bool LocalEnd::open(Link link, const std::string& device, int speed) {
  close();
  resetpacket();
  resetconnect();
  curmode = LOCALMODE;
  link_ = link;
  if (link == Link::Parallel) {
    ::setenv("TANDEMO_LPT1", device.c_str(), 1);
    if (conpar(LPT1BASE) != 0) return false;
  } else {
    ::setenv("TANDEMO_COM1", device.c_str(), 1);
    speedflag = speed;
    if (initanycom("COM1") != 0) return false;
  }
  open_ = true;
  return true;
}

// Does by hand, in the calling thread, what connect() leaves to doloconncom. Each round sends the
// request and reads one reply; anything but RE_ACCEPT starts another round. The deadline is
// checked between rounds only, so a slow round can run past ms.
bool LocalEnd::knockwith(Link link, const std::string& device, const std::vector<uint8_t>& request,
                         std::vector<uint8_t>& answer, int ms) {
  if (!open(link, device, 2)) return false;
  uint8_t buf[RCVBUFSIZE];
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (sendconn(LO_CONNECT, 0, request.data(), static_cast<int16_t>(request.size())) != MTRUE) {
      plat::pause(20);
      continue;
    }
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvconn(cmd, value, buf, len) == MTRUE && cmd == RE_ACCEPT) {
      // A negative length would put the end of the range before its start, so it counts as 0 and
      // gives an empty answer.
      answer.assign(buf, buf + std::max<int16_t>(len, 0));
      // No doloconncom runs on this path, so the connected state is set here; without it tell()
      // would send no packet.
      connected = MTRUE;
      locseq = 1;
      return true;
    }
  }
  return false;
}

bool LocalEnd::connect(Link link, const std::string& device, int ms, int speed) {
  if (!open(link, device, speed)) return false;
  // Knock until Remote accepts.
  plat::Thread knock([] { doloconncom(); });
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (connected != MTRUE && Clock::now() < deadline) plat::pause(10);
  // The knocking thread is joined before returning, so it cannot use the link alongside the
  // caller. An acceptance that arrives just after the deadline still counts, since connected is
  // read again after the join.
  knock.requeststop();
  knock.join();
  return connected == MTRUE;
}

void LocalEnd::tell(int code) {
  if (open_ && connected == MTRUE) resendonly("", code);
  close();
}

void LocalEnd::disconnect() { tell(LO_DISCONNECT); }
void LocalEnd::exitremote() { tell(LO_EXIT); }

// Can be called repeatedly: open(), tell() and the destructor all come through here, and open_
// makes the later calls do nothing.
void LocalEnd::close() {
  if (!open_) return;
  if (link_ == Link::Parallel) {
    closepar();
    resetparallel();
  } else {
    closecom();
  }
  txmeth = 0;
  connected = MFALSE;
  open_ = false;
}

// ---------------------------------------------------------------- ServeTest

void ServeTest::SetUp() {
  resetall();
  for (const char* d : {"base", "local"}) std::filesystem::create_directory(lx(d));
  // serve's own behaviour is shown in the exact protocol: the Local of
  // these cases offers no link extension.
  linkprefs.strict = true;
}

void ServeTest::TearDown() {
  // linkprefs outlives the test, so strict would otherwise carry over into the next one.
  linkprefs = LinkPrefs{};
  cable_.stop();
}

// Both ends of a parallel link name the same file, and pace and capture have no effect there. Call
// this before startserve(), whose environment is built from servedev_.
void ServeTest::makecable(Link link, bool pace, const std::string& capture) {
  if (link == Link::Parallel) {
    servedev_ = localdev_ = plat::LPTSIMPREFIX + lx("lpt1.cable");
    return;
  }
  vcable::Options o;
  o.pace = pace;
  o.capturePath = capture;
  ASSERT_TRUE(cable_.start(o)) << cable_.error();
  servedev_ = cable_.deviceB();
  localdev_ = cable_.deviceA();
}

std::vector<std::string> ServeTest::serveargs(Link link) const {
  return {TANDEMO_EXE, "serve", "--port", link == Link::Parallel ? "LPT1" : "COM1"};
}

Env ServeTest::serveenv(Link link) const {
  return {{link == Link::Parallel ? "TANDEMO_LPT1" : "TANDEMO_COM1", servedev_}};
}

void ServeTest::startserve(Program& p, Link link, std::vector<std::string> extra) {
  std::vector<std::string> args = serveargs(link);
  args.insert(args.end(), extra.begin(), extra.end());
  ASSERT_TRUE(p.start(TANDEMO_EXE, args, lx("base"), serveenv(link)));
  const std::string first = std::string("Connecting ") + (link == Link::Parallel ? "LPT1" : "COM1");
  ASSERT_EQ(p.waitline(first), 1) << p.err();
}
