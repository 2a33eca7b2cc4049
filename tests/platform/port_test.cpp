// SPDX-License-Identifier: GPL-2.0-or-later
// tests/platform/port_test.cpp - the device texts of the ports, and the
// ports of other kinds than tty in one process: what opens, what is refused
// and why, and bytes across a pair of FIFOs and a UNIX socket unchanged.
#include "platform/port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

// One row of the table below, filled by position, so the order of the members matters. A row for a
// network kind leaves path empty; a row for a path kind leaves host empty and port 0.
struct Text {
  std::string text;
  plat::DeviceKind kind;
  std::string host;
  int port;
  std::string path;
};

TEST(DeviceText, EachKindWithItsParts) {
  using K = plat::DeviceKind;
  // Colons need care: the by-id path holds one and still comes back whole as a tty, while
  // "tcp:[::1]:65535" loses its brackets and splits into host "::1" and port 65535.
  const Text cases[] = {
      {"/dev/ttyUSB0", K::Tty, "", 0, "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_x:y-if00", K::Tty, "", 0, "/dev/serial/by-id/usb-FTDI_x:y-if00"},
      {"tcp:127.0.0.1:4555", K::Tcp, "127.0.0.1", 4555, ""},
      {"tcp:host.example:1", K::Tcp, "host.example", 1, ""},
      {"tcp:[::1]:65535", K::Tcp, "::1", 65535, ""},
      {"tcp-listen:4555", K::TcpListen, "", 4555, ""},
      {"tcp-listen:0.0.0.0:4555", K::TcpListen, "0.0.0.0", 4555, ""},
      {"unix:/tmp/com1.sock", K::Unix, "", 0, "/tmp/com1.sock"},
      {"unix-listen:rel.sock", K::UnixListen, "", 0, "rel.sock"},
      {"pipe:/tmp/guest", K::Pipe, "", 0, "/tmp/guest"},
      {"rfc2217:server:7000", K::Rfc2217, "server", 7000, ""},
  };
  for (const Text& c : cases) {
    // Fresh parts for each row, so a value left from the row before cannot make a check pass.
    plat::DeviceParts s;
    EXPECT_EQ(plat::parsedevice(c.text, s), "") << c.text;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.host, c.host) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
    EXPECT_EQ(s.path, c.path) << c.text;
  }
}

TEST(DeviceText, RefusedWithTheFormItWants) {
  // The second string is a fragment looked for inside the reason, not the whole of it. Ports 0 and
  // 65536 sit just outside the range on either side, and the long unix path is 1 + 200 = 201 bytes
  // against a limit of 107.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no device"},
      {"tcp:", "tcp:HOST:PORT wants a host and a port"},
      {"tcp:4555", "tcp:HOST:PORT wants a host and a port"},
      {"tcp::4555", "tcp:HOST:PORT wants a host and a port"},
      {"tcp:h:0", "the port is a number from 1 to 65535, not '0'"},
      {"tcp:h:65536", "not '65536'"},
      {"tcp:h:12a", "not '12a'"},
      {"rfc2217:h", "rfc2217:HOST:PORT wants a host and a port"},
      {"tcp-listen:", "tcp-listen:[HOST:]PORT: the port is a number"},
      {"unix:", "unix:PATH wants the path of the socket"},
      {"unix-listen:", "unix-listen:PATH wants"},
      {"unix:/" + std::string(200, 'x'), "longer than 107 bytes"},
      {"pipe:", "pipe:PATH wants the path of the FIFOs PATH.in and PATH.out"},
      {"bogus:x", "'bogus:x' names no device"},
      {"ttyUSB0", "a tty by its path (such as /dev/ttyUSB0)"},
  };
  for (const auto& [text, says] : cases) {
    plat::DeviceParts s;
    const std::string why = plat::parsedevice(text, s);
    EXPECT_NE(why.find(says), std::string::npos) << text << ": " << why;
  }
}

TEST(DeviceText, KindNamesAreTheWordsTheTextsBeginWith) {
  using K = plat::DeviceKind;
  for (K k : {K::Tcp, K::TcpListen, K::Unix, K::UnixListen, K::Pipe, K::Rfc2217}) {
    plat::DeviceParts s;
    const std::string word = plat::devicekindname(k);
    // Adds the shortest tail each kind accepts, giving "tcp:h:1", "tcp-listen:1" or "unix:/p". Tty
    // is not in the loop because its text is a bare path with no leading word.
    const std::string text = word + (k == K::Tcp || k == K::Rfc2217 ? ":h:1"
                                     : k == K::TcpListen            ? ":1"
                                                                    : ":/p");
    EXPECT_EQ(plat::parsedevice(text, s), "") << text;
    EXPECT_EQ(s.kind, k) << text;
  }
  EXPECT_STREQ(plat::devicekindname(K::Tty), "tty");
}

// gtest builds a new fixture object for each test, so file names in dir_ need to be unique only
// within one test.
class SocketPort : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{"tdport"};
};

// Every byte value, 0xFF among them, crosses unchanged both ways.
std::vector<uint8_t> everybyte() {
  std::vector<uint8_t> b;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// Writes the whole block before anything reads, all in one thread. The 768 bytes must therefore
// fit in the kernel's buffer between the two ends; a much larger block would leave the write
// waiting for a reader that never runs.
void crosses(int from, int to) {
  const std::vector<uint8_t> out = everybyte();
  EXPECT_EQ(plat::portwrite(from, out.data(), out.size(), 2000), static_cast<long>(out.size()));
  std::vector<uint8_t> in(out.size());
  size_t got = 0;
  // A read may return only part of the block, so the pieces are joined at offset got. A read that
  // brings nothing still uses up one of the 20 tries, so lost bytes end in a failed check and not
  // in a hang.
  for (int i = 0; i < 20 && got < in.size(); ++i) {
    const long r = plat::portread(to, in.data() + got, in.size() - got, 500);
    if (r > 0) got += static_cast<size_t>(r);
  }
  EXPECT_EQ(got, out.size());
  EXPECT_TRUE(in == out);
}

TEST_F(SocketPort, AFifoPairCarriesEveryByteBothWays) {
  const std::string p = dir_.path("p");
  ASSERT_EQ(::mkfifo((p + ".in").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((p + ".out").c_str(), 0600), 0);
  // The links cross the names: q.in is p.out and q.out is p.in. Two ports opened the same way thus
  // face each other, each reading what the other writes.
  ASSERT_EQ(::symlink((p + ".out").c_str(), dir_.path("q.in").c_str()), 0);
  ASSERT_EQ(::symlink((p + ".in").c_str(), dir_.path("q.out").c_str()), 0);
  std::string why;
  // This open has to return while nobody holds the far ends, since the second open follows in the
  // same thread.
  const int a = plat::portopen("pipe:" + p, 57600, true, why);
  ASSERT_GE(a, 0) << why;
  const int b = plat::portopen("pipe:" + dir_.path("q"), 57600, true, why);
  ASSERT_GE(b, 0) << why;
  // Holds for a pair of FIFOs too, not just for real sockets.
  EXPECT_TRUE(plat::portissocket(a));
  crosses(a, b);
  crosses(b, a);
  // No rate of its own: every rate is taken, none offered for a step-up.
  EXPECT_EQ(plat::portsetrate(a, 3000000), 0);
  EXPECT_TRUE(plat::portrates(a).empty());
  plat::portclose(a);
  plat::portclose(b);
}

TEST_F(SocketPort, AUnixSocketPairCarriesEveryByteAndTakesTheNextPeer) {
  const std::string path = dir_.path("s.sock");
  std::string why;
  const int l = plat::portopen("unix-listen:" + path, 57600, true, why);
  ASSERT_GE(l, 0) << why;
  // The listener is a valid port before any peer arrives; the missing peer shows up as a problem
  // text, not as a failed open.
  EXPECT_EQ(plat::portproblem(l), "nobody has connected");
  // The second round connects again after the first client has closed, while l stays open
  // throughout, so the listener must let go of the old peer and serve the new one.
  for (int round = 0; round < 2; ++round) {
    const int c = plat::portopen("unix:" + path, 57600, true, why);
    ASSERT_GE(c, 0) << why;
    crosses(c, l);
    crosses(l, c);
    plat::portclose(c);
  }
  plat::portclose(l);
  // The socket file it made is gone with it.
  struct stat st {};
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(SocketPort, EachKindRefusesWithItsOwnReason) {
  const std::string file = dir_.path("plain");
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Only the .in half exists, so the open must fail on the missing half.out.
  ASSERT_EQ(::mkfifo(dir_.path("half.in").c_str(), 0600), 0);
  // The .invalid domain is reserved and never resolves, so that case needs no network. A bare
  // "tcp" without its colon is not taken as the tcp kind, unlike "tcp:", which is refused with the
  // form it wants.
  const std::pair<std::string, std::string> cases[] = {
      {"pipe:" + dir_.path("none"), "none.out: No such file or directory"},
      {"pipe:" + dir_.path("half"), "half.out: No such file or directory"},
      {"unix-listen:" + file, "exists and is no socket"},
      {"tcp:no-such-host.invalid:1", "cannot resolve no-such-host.invalid"},
      {"/dev/no-such-tty", "no such device: is the adapter plugged in?"},
      {"tcp", "names no device"},
  };
  for (const auto& [device, says] : cases) {
    std::string why;
    EXPECT_LT(plat::portopen(device, 57600, true, why), 0) << device;
    EXPECT_NE(why.find(says), std::string::npos) << device << ": " << why;
  }
  // A regular file is left as it was.
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(DeviceOverride, SetClearedAndPerPort) {
  plat::setdeviceoverride("COM2", "tcp:h:1");
  EXPECT_EQ(plat::deviceoverride("COM2"), "tcp:h:1");
  EXPECT_EQ(plat::deviceoverride("COM1"), "");
  // The override outlives the call that set it, so clearing it here also keeps it from reaching
  // later tests in the same process.
  plat::setdeviceoverride("COM2", "");
  EXPECT_EQ(plat::deviceoverride("COM2"), "");
}

}  // namespace
