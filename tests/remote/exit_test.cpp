// SPDX-License-Identifier: GPL-2.0-or-later
// losendexit against a real Remote in a child process over the virtual cable
// (tools/harness): nothing leaves while not connected; connected, LO_EXIT
// reaches Remote, which closes its window without an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/codes.h"
#include "commands/navcmds.h"
#include "link/connect.h"
#include "link/frame.h"
#include "remote/fsprim.h"
#include "remote/loop.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"

namespace {

TEST(FsPrimExit, SendsExitOnlyWhenConnected) {
  const testsupport::TempDir dir("tdexit");
  const std::string tmp = dir.path();
  std::filesystem::create_directory(tmp + "/rbase");
  harness::Session s;
  harness::Session::Options o;
  o.exe = HARNESS_EXE;
  o.workdir = tmp;
  o.remote.base = harness::os2(tmp + "/rbase");
  ASSERT_TRUE(s.start(o)) << s.error();

  // Not connected: nothing is sent.
  const auto before = s.cable().stats().aToB.taken;
  connected = MFALSE;
  losendexit();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.cable().stats().aToB.taken, before);

  // Connected: one packet out, none back, and Remote ends.
  connected = MTRUE;
  const auto back = s.cable().stats().bToA.taken;
  losendexit();
  EXPECT_EQ(s.waitchild(20000), 0);
  EXPECT_GT(s.cable().stats().aToB.taken, before);
  EXPECT_EQ(s.cable().stats().bToA.taken, back);
  bool closed = false;
  for (const auto& r : s.records()) closed |= r == "M 2 " + std::to_string(WM_CLOSE);
  EXPECT_TRUE(closed);
  s.stop();
}

}  // namespace
