// SPDX-License-Identifier: GPL-2.0-or-later
// tests/app/servefixture.h - `tandemo serve` as a real child process, and a
// Local in the test process that connects to it over the virtual serial
// cable or the simulated parallel cable.
//
//   Program   a child process (tandemo, or the helper that plays a Local),
//             started in a directory of the test's with extra environment;
//             its standard output and error are read as they come
//             (tests/support/child.h)
//   LocalEnd  Local's port in this process: open it, knock until accepted,
//             disconnect or exit, close
//   ServeTest each test in a temporary directory of its own:
//               TMP/base   serve's working directory, so its base directory
//               TMP/local  Local's files
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"

using Env = testsupport::Env;

// Its output and waits are the Child's: lines(), out(), err(), waitline(),
// count(), signal(), wait() (the exit status, -n when signal n killed it,
// or STILLRUNNING after ms); the destructor kills a child still running.
class Program : public testsupport::Child {
 public:
  // Starts exe with args (argv[0] is exe) in dir, the environment plus env.
  bool start(const std::string& exe, std::vector<std::string> args, const std::string& dir,
             const Env& env = {}) {
    if (args.empty()) args.push_back(exe);
    args[0] = exe;
    testsupport::ChildOptions o;
    o.dir = dir;
    o.env = env;
    return Child::start(args, o);
  }
};

// Which link a test runs over.
using harness::Link;
std::string linkname(Link link);
namespace harness {
inline void PrintTo(Link link, std::ostream* os) { *os << linkname(link); }
}  // namespace harness

// Local's side in this process. The link's state is process-wide: one at a time.
class LocalEnd {
 public:
  ~LocalEnd() { close(); }
  // Opens the port (COM1 = device at speedflag speed, or LPT1 = "sim:FILE")
  // and knocks until Remote accepts, at most ms. False when no acceptance came.
  bool connect(Link link, const std::string& device, int ms = 20000, int speed = 2);
  // Opens the port and knocks with a connection request of these data
  // instead of Local's own, until Remote accepts, at most ms; then Local is
  // connected in the exact protocol. False when no acceptance came; answer
  // holds the acceptance's data.
  bool knockwith(Link link, const std::string& device, const std::vector<uint8_t>& request,
                 std::vector<uint8_t>& answer, int ms = 20000);
  // LO_DISCONNECT or LO_EXIT (not answered), then close.
  void disconnect();
  void exitremote();
  void close();

 private:
  void tell(int code);
  bool open(Link link, const std::string& device, int speed);
  Link link_ = Link::Serial;
  bool open_ = false;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string lx(const std::string& rel) const { return tmp_ + "/" + rel; }
  std::string os(const std::string& rel) const { return harness::os2(lx(rel)); }

  // The cable of the link: a virtual serial cable (paced at the line rate
  // when asked, recording the line in capture when one is named), or the
  // simulated parallel cable's file. The device serve
  // opens and the one Local opens.
  void makecable(Link link, bool pace = false, const std::string& capture = "");
  std::string servedevice() const { return servedev_; }
  std::string localdevice() const { return localdev_; }
  // The port option and the environment that point serve's port at its device.
  std::vector<std::string> serveargs(Link link) const;
  Env serveenv(Link link) const;
  // Starts `tandemo serve` for the link in TMP/base and waits for "Connecting ...".
  void startserve(Program& p, Link link, std::vector<std::string> extra = {});

  testsupport::TempDir dir_{"tdserve"};  // first made, last removed
  std::string tmp_ = dir_.path();
  vcable::Cable cable_;
  std::string servedev_, localdev_;
};

using testsupport::randombytes;
using testsupport::readbytes;
using testsupport::writebytes;
