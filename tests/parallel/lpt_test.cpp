// SPDX-License-Identifier: GPL-2.0-or-later
// The port table's two implementations: the simulated crossed cable (its
// wiring, its file, what it refuses) and ppdev (which this machine lacks, so
// only its refusals can be seen), and the port-name map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/lpt.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class LptTest : public ::testing::Test {
 protected:
  std::string sim(const std::string& name) const { return "sim:" + (dir_ / name).string(); }
  Bytes filebytes(const std::string& name) const { return testsupport::readbytes((dir_ / name).string()); }
  testsupport::TempDir tmp_{"tandemo-lpt"};
  fs::path dir_ = tmp_.path();
};

TEST(LptCable, DataBitsZeroToFourReachStatusBitsThreeToSevenBusyInverted) {
  for (int d = 0; d < 256; ++d) {
    const uint8_t s = plat::lptcable(static_cast<uint8_t>(d));
    EXPECT_EQ(s & 0x07, 0x07) << d;                                     // not wired
    EXPECT_EQ((s >> 3) & 0x0F, d & 0x0F) << d;                          // ERROR, SELECT, PAPER END, ACK
    EXPECT_EQ((s >> 7) & 1, ((d >> 4) & 1) ^ 1) << d;                   // BUSY, inverted
    EXPECT_EQ(s, plat::lptcable(static_cast<uint8_t>(d & 0x1F))) << d;  // bits 5-7 not wired
  }
  EXPECT_EQ(plat::lptcable(0x11) & 0xF8, 0x08);  // the sync value reads 0 0 0 0 1
  EXPECT_EQ(plat::lptcable(0x0E) & 0xF8, 0xF0);
  EXPECT_EQ(plat::lptcable(0xF5) & 0xF8, 0x28);
}

TEST(LptDevice, EnvironmentNamesEachPortElseParportDevices) {
  for (int n = 1; n <= 3; ++n) unsetenv(("TANDEMO_LPT" + std::to_string(n)).c_str());
  EXPECT_EQ(plat::lptdevice(1), "/dev/parport0");
  EXPECT_EQ(plat::lptdevice(3), "/dev/parport2");
  EXPECT_EQ(plat::lptdevice(0), "");
  EXPECT_EQ(plat::lptdevice(4), "");
  setenv("TANDEMO_LPT2", "sim:/tmp/x", 1);
  EXPECT_EQ(plat::lptdevice(2), "sim:/tmp/x");
  EXPECT_EQ(plat::lptdevice(1), "/dev/parport0");
  setenv("TANDEMO_LPT2", "", 1);
  EXPECT_EQ(plat::lptdevice(2), "/dev/parport1");
  unsetenv("TANDEMO_LPT2");
}

TEST_F(LptTest, TwoEndsSeeEachOthersDataLines) {
  plat::LptPort local, remote;
  ASSERT_EQ(plat::lptopen(sim("cable"), plat::LPTSIDE_LOCAL, local), 0);
  ASSERT_EQ(plat::lptopen(sim("cable"), plat::LPTSIDE_REMOTE, remote), 0);
  // A fresh cable: both ends idle (all lines high).
  EXPECT_EQ(local.status(), plat::lptcable(0xFF));
  EXPECT_EQ(remote.status(), plat::lptcable(0xFF));
  for (int v = 0; v < 32; ++v) {
    local.data(static_cast<uint8_t>(v));
    remote.data(static_cast<uint8_t>(31 - v));
    EXPECT_EQ(remote.status(), plat::lptcable(static_cast<uint8_t>(v))) << v;
    EXPECT_EQ(local.status(), plat::lptcable(static_cast<uint8_t>(31 - v))) << v;
  }
  local.data(0x1F);
  remote.data(0x11);
  local.control(0x08);
  remote.control(0x0C);
  local.pause(0);
  local.pause(100000);  // a nap
  // The file holds what the cable page describes.
  const Bytes b = filebytes("cable");
  ASSERT_EQ(b.size(), static_cast<size_t>(plat::LPTSIMSIZE));
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "TDLPTSIM");
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[12], 0x1F);
  EXPECT_EQ(b[13], 0x11);
  EXPECT_EQ(b[14], 0x08);
  EXPECT_EQ(b[15], 0x0C);
  plat::lptclose(local);
  EXPECT_FALSE(local.isopen());
  plat::lptclose(local);  // harmless twice
  // An end that comes back finds the lines as the other end left them.
  ASSERT_EQ(plat::lptopen(sim("cable"), plat::LPTSIDE_LOCAL, local), 0);
  EXPECT_EQ(local.status(), plat::lptcable(0x11));
  EXPECT_EQ(remote.status(), plat::lptcable(0x1F));
  plat::lptclose(local);
  plat::lptclose(remote);
}

TEST_F(LptTest, RefusesFilesThatAreNoCable) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"letter", "Dear Anna, the cable works.\n"},
      {"sixteen", std::string("0123456789ABCDEF")},  // the right size, no magic
      {"longer", std::string("TDLPTSIM\x01\0\0\0\0\0\0\0\0", 17)},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(dir_ / c.name, std::ios::binary);
      out << c.content;
    }
    plat::LptPort p;
    errno = 0;
    EXPECT_EQ(plat::lptopen(sim(c.name), plat::LPTSIDE_LOCAL, p), -1) << c.name;
    EXPECT_EQ(errno, EINVAL) << c.name;
    EXPECT_FALSE(p.isopen());
    const Bytes after = filebytes(c.name);
    EXPECT_EQ(std::string(after.begin(), after.end()), c.content) << c.name;  // untouched
  }
  plat::LptPort p;
  EXPECT_EQ(plat::lptopen("sim:" + dir_.string(), plat::LPTSIDE_LOCAL, p), -1);  // a directory
  EXPECT_EQ(plat::lptopen("sim:", plat::LPTSIDE_LOCAL, p), -1);
  EXPECT_EQ(plat::lptopen(sim("cable"), 2, p), -1);
  EXPECT_EQ(plat::lptopen(sim("cable"), -1, p), -1);
  EXPECT_FALSE(fs::exists(dir_ / "cable"));
  // A link that points elsewhere is not followed.
  fs::create_symlink(dir_ / "letter", dir_ / "link");
  EXPECT_EQ(plat::lptopen(sim("link"), plat::LPTSIDE_LOCAL, p), -1);
}

TEST_F(LptTest, EmptyFileBecomesACable) {
  { std::ofstream out(dir_ / "empty"); }
  plat::LptPort p;
  ASSERT_EQ(plat::lptopen(sim("empty"), plat::LPTSIDE_REMOTE, p), 0);
  p.data(0x15);
  EXPECT_EQ(filebytes("empty")[13], 0x15);
  plat::lptclose(p);
}

TEST_F(LptTest, PpdevRefusesWhatIsNoParallelPort) {
  plat::LptPort p;
  errno = 0;
  EXPECT_EQ(plat::lptopen((dir_ / "no-such-port").string(), 0, p), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(p.isopen());
  // /dev/null opens but is no parport: the claim fails.
  EXPECT_EQ(plat::lptopen("/dev/null", 0, p), -1);
  EXPECT_FALSE(p.isopen());
  EXPECT_EQ(plat::lptopen("", 0, p), -1);
  if (!fs::exists("/dev/parport0")) {
    EXPECT_EQ(plat::lptopen("/dev/parport0", 0, p), -1);
  }
}

}  // namespace
