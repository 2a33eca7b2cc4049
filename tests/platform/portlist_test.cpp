// SPDX-License-Identifier: GPL-2.0-or-later
// tests/platform/portlist_test.cpp - the ports listing over a small tree of
// /sys and /dev as the kernel lays them out (a UART, a ttyS without one, a
// USB adapter with its by-id name, a virtual terminal, a parport), as root
// and as a user without access; and over this machine's own.
#include "platform/portlist.h"
#include "platform/tty.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class PortList : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string r = dir_.path();
    mk("sys/bus/pnp/drivers/serial");
    mk("sys/bus/usb-serial/drivers/ftdi_sio");
    mk("sys/bus/parport/drivers/parport_pc");
    // ttyS0 with a 16550A; its tty device under the serial core's "port".
    mk("sys/devices/pnp0/00:01/port0");
    link("sys/devices/pnp0/00:01/driver", r + "/sys/bus/pnp/drivers/serial");
    mk("sys/devices/pnp0/00:01/port0/serialbase");
    link("sys/devices/pnp0/00:01/port0/driver", r + "/sys/bus/serial-base/drivers/port");
    tty("ttyS0", "4", "sys/devices/pnp0/00:01/port0");
    tty("ttyS1", "0", "sys/devices/pnp0/00:01/port0");  // no UART there
    mk("sys/devices/usb1/1-1/ttyUSB0");
    link("sys/devices/usb1/1-1/ttyUSB0/driver", r + "/sys/bus/usb-serial/drivers/ftdi_sio");
    tty("ttyUSB0", "", "sys/devices/usb1/1-1/ttyUSB0");
    mk("sys/class/tty/tty1");  // a virtual terminal: no device
    mk("sys/devices/parport0dev");
    link("sys/devices/parport0dev/driver", r + "/sys/bus/parport/drivers/parport_pc");
    mk("sys/class/parport/parport0");
    link("sys/class/parport/parport0/device", r + "/sys/devices/parport0dev");
    for (const char* d : {"ttyS0", "ttyS1", "ttyUSB0", "tty1", "parport0"}) node(d, d[3] == 'U' ? 20 : 0);
    mk("dev/serial/by-id");
    link("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "../../ttyUSB0");
  }
  void mk(const std::string& rel) { fs::create_directories(dir_.path(rel)); }
  void link(const std::string& rel, const std::string& to) { fs::create_symlink(to, dir_.path(rel)); }
  void tty(const std::string& name, const std::string& type, const std::string& device) {
    mk("sys/class/tty/" + name);
    link("sys/class/tty/" + name + "/device", dir_.path(device));
    if (!type.empty()) testsupport::writefile(dir_.path("sys/class/tty/" + name + "/type"), type + "\n");
  }
  // A stand-in device file, mode 0660, of the group gid.
  void node(const std::string& name, gid_t gid) {
    const std::string p = dir_.path("dev/" + name);
    testsupport::writefile(p, "", testsupport::Dirs::make);
    ASSERT_EQ(::chown(p.c_str(), 0, gid), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0660), 0);
  }
  testsupport::TempDir dir_{"tdportlist"};
};

TEST_F(PortList, UartsAdaptersAndParportsWithDriversAndOtherNames) {
  const auto ports = plat::listports(dir_.path());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, dir_.path("dev/ttyS0"));
  EXPECT_EQ(ports[0].driver, "serial");
  EXPECT_EQ(ports[0].uart, "16550A");
  EXPECT_TRUE(ports[0].aliases.empty());
  EXPECT_EQ(ports[1].device, dir_.path("dev/ttyUSB0"));
  EXPECT_EQ(ports[1].driver, "ftdi_sio");
  ASSERT_EQ(ports[1].aliases.size(), 1u);
  EXPECT_EQ(ports[1].aliases[0], dir_.path("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"));
  EXPECT_TRUE(ports[2].parallel);
  EXPECT_EQ(ports[2].device, dir_.path("dev/parport0"));
  EXPECT_EQ(ports[2].driver, "parport_pc");
  if (::geteuid() == 0) {
    for (const auto& p : ports) EXPECT_TRUE(p.mayopen) << p.device;
  }
}

// As a user who may not open them: the group of the adapter is named; a
// device only root's group may open names none.
TEST_F(PortList, AUserWithoutAccessIsToldTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become the user nobody";
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    std::string out;
    for (const auto& p : plat::listports(dir_.path()))
      out += fs::path(p.device).filename().string() + " " + (p.mayopen ? "yes" : "no") + " " + p.group + "\n";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "ttyS0 no \nttyUSB0 no dialout\nparport0 no \n");
}

TEST(PortListHere, EveryEntryIsADeviceOfThisMachine) {
  for (const auto& p : plat::listports()) {
    struct stat st {};
    EXPECT_EQ(::stat(p.device.c_str(), &st), 0) << p.device;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << p.device;
  }
}

TEST(UartType, NamesOfTheKernelsNumbers) {
  EXPECT_EQ(plat::uarttype(4), "16550A");
  EXPECT_EQ(plat::uarttype(1), "8250");
  EXPECT_EQ(plat::uarttype(99), "type 99");
}

}  // namespace

// The driver behind a device path, through its other names, tells whether
// the step-up may ask the adapters' rates beyond 921600.
TEST_F(PortList, TheDriverOfADeviceTellsWhetherItTakesTheFastRates) {
  struct Case {
    const char* device;
    const char* driver;
    bool fast;
  };
  for (const Case& c : {Case{"/dev/ttyUSB0", "ftdi_sio", true},
                        Case{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "ftdi_sio", true},
                        Case{"/dev/ttyS0", "serial", false}, Case{"/dev/ttyS9", "", false}}) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(plat::ttydriver(c.device, dir_.path()), c.driver);
    EXPECT_EQ(plat::fastdriver(plat::ttydriver(c.device, dir_.path())), c.fast);
  }
  EXPECT_TRUE(plat::fastdriver("cp210x"));
  EXPECT_FALSE(plat::fastdriver("pl2303"));
}
