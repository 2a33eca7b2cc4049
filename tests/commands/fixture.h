// SPDX-License-Identifier: GPL-2.0-or-later
// A Local in this process and a Remote in a child process over the virtual
// serial cable (or, in CmdOverLink, over either link), each test in a
// temporary directory of its own:
//   TMP/rbase   Remote's base directory
//   TMP/remote  Remote's current directory at start
//   TMP/local   Local's files
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"

struct Reply {
  int cmd = -1;
  int16_t value = 0;
  std::string data;
};

class CmdExchange : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts Remote (with extra options) and connects.
  void connect(harness::RemoteOptions extra = {}, bool pace = false);
  // Set before connect: Local offers the link extensions.
  bool extensions_ = false;
  // A noisy line: resends, never damaged data (both modes).
  void noisyline();
  // A copy each way, its stamp kept with the extensions, not without.
  void keptstamps(bool ext);

  // Linux paths in the test's directory, and their OS/2 forms.
  std::string lx(const std::string& rel) const { return tmp_ + "/" + rel; }
  std::string os(const std::string& rel) const { return harness::os2(lx(rel)); }

  // One request and its one reply, below the request routines.
  Reply ask(int cmd, int16_t value, const std::string& data);
  // A packet Remote does not answer: sent, Remote's line awaited, and the
  // sequence number moved on as Remote's was. Checks that no byte came back.
  void tell(int cmd, const std::string& data, const std::string& paneline);
  // Waits until the pane holds text (one whole line) and returns how often.
  int waitline(const std::string& text, int ms = 5000) { return waitlines(text, 1, ms); }
  // Waits until the pane holds text at least n times and returns how often:
  // Remote writes most lines after its answer, so a line that is already
  // there from an earlier command says nothing about the latest one.
  int waitlines(const std::string& text, int n, int ms = 5000);
  int panecount(const std::string& text) const;
  bool paneholds(const std::string& fragment) const;

  testsupport::TempDir dir_{"tdcmds"};  // first made, last removed
  harness::Session s_;
  std::string tmp_ = dir_.path();
  bool stopped_ = false;
  harness::Link link_ = harness::Link::Serial;  // the link connect() makes
  int knockdelayms_ = 0;                        // > 0: Local knocks only this long after Remote has started
};

// The same tests over the serial cable and over the simulated parallel
// cable (LPT1 on both sides).
class CmdOverLink : public CmdExchange, public ::testing::WithParamInterface<harness::Link> {
 protected:
  void SetUp() override {
    link_ = GetParam();
    CmdExchange::SetUp();
  }
};
// "Serial" or "Parallel", for the names of parameterised tests.
std::string linkname(harness::Link link);
namespace harness {
// How test output names a link.
inline void PrintTo(Link link, std::ostream* os) { *os << linkname(link); }
}  // namespace harness

using testsupport::readbytes;
using testsupport::writebytes;
// Seeded data: random bytes, or text lines that compress.
using testsupport::randombytes;
using testsupport::textbytes;
// Sets a file's last write to local time y-m-d h:mi:s.
void setmtime(const std::string& linuxpath, int y, int m, int d, int h, int mi, int s);
