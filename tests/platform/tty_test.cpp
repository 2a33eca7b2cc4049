// SPDX-License-Identifier: GPL-2.0-or-later
// tests/platform/tty_test.cpp - the bit rates of a termios port: which rates
// above 57600 it takes, and the switch of an open port, read back through the
// pty's master (which shares the slave's termios).
#include "platform/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TtyRates : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    fd_ = plat::ttyopen(name, 57600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    plat::ttyclose(fd_);
    ::close(master_);
  }
  // The port's settings as the kernel keeps them.
  termios now() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(master_, &t), 0);
    return t;
  }
  int master_ = -1;
  int fd_ = -1;
};

TEST_F(TtyRates, APtyTakesEveryRateUpTo921600AndIsLeftAsItWas) {
  const termios before = now();
  ASSERT_EQ(::cfgetospeed(&before), static_cast<speed_t>(B57600));
  const std::vector<long> want{115200, 230400, 460800, 500000, 576000, 921600};
  EXPECT_EQ(plat::ttyrates(fd_), want);
  const termios after = now();
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B57600));
  EXPECT_EQ(::cfgetispeed(&after), static_cast<speed_t>(B57600));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(TtyRates, NoTtyTakesNone) {
  EXPECT_TRUE(plat::ttyrates(-1).empty());
  const int file = ::open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(plat::ttyrates(file).empty());
  ::close(file);
}

// The switch sets both speeds and nothing else; a rate termios does not
// name, or none at all, leaves the port as it was.
TEST_F(TtyRates, SwitchSetsBothSpeedsOnly) {
  const termios before = now();
  struct Case {
    long baud;
    int result;
    speed_t after;
  };
  const Case cases[] = {
      {921600, 0, B921600}, {115200, 0, B115200}, {19200, 0, B19200},    {57600, 0, B57600},
      {1234, -1, B57600},   {0, -1, B57600},      {-115200, -1, B57600}, {4000000, -1, B57600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    errno = 0;
    EXPECT_EQ(plat::ttysetrate(fd_, c.baud), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, EINVAL);
    }
    const termios t = now();
    EXPECT_EQ(::cfgetospeed(&t), c.after);
    EXPECT_EQ(::cfgetispeed(&t), c.after);
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD),
              before.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD));
    EXPECT_EQ(t.c_iflag, before.c_iflag);
  }
  EXPECT_EQ(plat::ttysetrate(-1, 115200), -1);
}

// Bytes written before the switch are still there to read afterwards.
TEST_F(TtyRates, SwitchKeepsWhatWasWritten) {
  const uint8_t out[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(plat::ttywrite(fd_, out, sizeof out, 1000), 5);
  ASSERT_EQ(plat::ttysetrate(fd_, 460800), 0);
  uint8_t in[8] = {};
  long got = 0;
  for (int i = 0; i < 50 && got < 5; ++i) {
    const ssize_t r = ::read(master_, in + got, sizeof in - static_cast<size_t>(got));
    if (r > 0) got += r;
    else ::usleep(10000);
  }
  ASSERT_EQ(got, 5);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 5), std::vector<uint8_t>(out, out + 5));
}

}  // namespace

// --flow: RTS/CTS on by default, off when asked, as the kernel keeps it.
TEST(TtyFlow, RtsCtsOnByDefaultAndOffWhenAsked) {
  for (const bool rtscts : {true, false}) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    const int fd = plat::ttyopen(name, 57600, rtscts);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(master, &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, rtscts);
    // A pty has no modem lines: whether CTS is off is not known.
    EXPECT_EQ(plat::ttyctsoff(fd), -1);
    plat::ttyclose(fd);
    ::close(master);
  }
}
