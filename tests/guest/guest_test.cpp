// SPDX-License-Identifier: GPL-2.0-or-later
// A real kernel serial driver at the other end: a small Linux guest under
// QEMU (TCG, tools/guest/mkguest.sh) runs tandemo serve on its /dev/ttyS1,
// the kernel's 8250 driver on QEMU's emulated 16550A. On this side tandemo
// run reaches it through QEMU's character device for that port, as each row
// of the table names it (a pty, a TCP socket, a UNIX socket), copies a tree
// to the guest and the same tree back into another directory, and ends the
// guest's serve (--exit-remote), which powers the guest off.
//
// What each row proves: every file identical after the round trip (contents
// and stamps), the link stepped up to 115200 bit/s and no further through
// the pty (the top rate of the 16550A, which the guest's driver refuses to
// exceed although this side's end would go faster) and not at all through a
// socket, and serve in the guest ended with 0.
//
// The test directory:
//   TMP/lbase         run's base directory (TANDEMO.CFG with the event log on)
//   TMP/local/T       the tree that goes to the guest (C:\srv\T there)
//   TMP/back/T        the tree that comes back
//   TMP/console.log   the guest's console (ttyS0)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"
#include "tools/harness/harness.h"

namespace fs = std::filesystem;

namespace {

// How this side reaches the guest's second serial port.
struct Row {
  const char* name;
  // Whether the link steps up: through a pty this side's end takes any rate,
  // so the guest's UART sets the limit; a socket has no rate of its own, and
  // the step-up is not offered through one (the far end could not follow).
  bool stepsup;
  // Why the row cannot run yet (empty: it runs).
  const char* skip;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row ROWS[] = {
    {"Pty", true, ""},
    {"Tcp", false, ""},
    {"Unix", false, ""},
};

// Bounds of the waits: the guest boots in well under a minute on TCG here,
// a small CI machine with two cores and other tests beside it may take
// several times as long.
constexpr int BOOTWAITSECS = 240;
constexpr int RUNMS = (BOOTWAITSECS + 120) * 1000;
constexpr int POWEROFFMS = 120 * 1000;

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeport() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Every regular file below top by its path relative to top: its bytes and
// its modification time in seconds.
struct FileState {
  std::string bytes;
  long long mtime = 0;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> treestate(const std::string& top) {
  std::map<std::string, FileState> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(top, ec)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (e.is_directory()) {
      out[rel + "/"] = {};
      continue;
    }
    struct stat st {};
    stat(e.path().c_str(), &st);
    out[rel] = {testsupport::readfile(e.path().string()), static_cast<long long>(st.st_mtime)};
  }
  return out;
}

class GuestSerial : public ::testing::TestWithParam<Row> {
 protected:
  std::string lx(const std::string& rel) const { return dir_.path(rel); }

  // TANDEMO.CFG with the event log on and the other fields at their defaults.
  void writeconfig() {
    const int32_t rec[11] = {0, 0, 0, 0, 2, 1, 2, 1, 1, 1, 1};
    std::string img;
    for (int32_t v : rec)
      for (int i = 0; i < 4; ++i) img.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    ASSERT_TRUE(testsupport::writefile(lx("lbase/TANDEMO.CFG"), img, testsupport::Dirs::make));
  }

  // A small tree: text and bytes that do not compress, an empty file, a file
  // of several blocks, and directories two deep.
  void maketree() {
    const std::string t = lx("local/T/");
    const std::vector<uint8_t> text = testsupport::textbytes(12000, 21);
    ASSERT_TRUE(testsupport::writebytes(t + "readme.txt", text, testsupport::Dirs::make));
    ASSERT_TRUE(testsupport::writefile(t + "empty.dat", "", testsupport::Dirs::make));
    ASSERT_TRUE(testsupport::writefile(t + "bin/random.bin", testsupport::randomtext(70000, 22),
                                       testsupport::Dirs::make));
    ASSERT_TRUE(testsupport::writefile(t + "bin/deep/small.bin", testsupport::randomtext(500, 23),
                                       testsupport::Dirs::make));
    ASSERT_TRUE(testsupport::writefile(t + "docs/Notes.TXT", "Mixed case name\n", testsupport::Dirs::make));
    // A stamp of its own, so that the stamps are seen to travel both ways.
    const struct timespec when[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01 00:00:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, (t + "docs/Notes.TXT").c_str(), when, 0), 0);
  }

  // QEMU with the guest: ttyS0 the console into TMP/console.log, ttyS1 as
  // the row's chardev says; the device this side opens as COM1.
  void startguest(const Row& row) {
    const std::string cache = GUEST_DIR;
    std::string chardev;
    if (row.name == std::string("Pty")) {
      chardev = "pty";
    } else if (row.name == std::string("Tcp")) {
      const int port = freeport();
      ASSERT_GT(port, 0);
      chardev = "tcp:127.0.0.1:" + std::to_string(port) + ",server=on,wait=off";
      device_ = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
      chardev = "unix:" + lx("ttyS1.sock") + ",server=on,wait=off";
      device_ = "unix:" + lx("ttyS1.sock");
    }
    testsupport::ChildOptions o;
    o.dir = dir_.path();
    o.searchpath = true;
    ASSERT_TRUE(qemu_.start(
        {"qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot", "-kernel",
         cache + "/vmlinuz", "-initrd", cache + "/initrd.img", "-append", "console=ttyS0 panic=-1", "-serial",
         "file:" + lx("console.log"), "-serial", chardev, "-monitor", "none"},
        o))
        << "qemu-system-x86_64 (package qemu-system-x86) could not be started";
    if (chardev == "pty") {
      // On standard output: "char device redirected to /dev/pts/N (label serial1)".
      const std::regex said("char device redirected to (/dev/pts/[0-9]+) \\(label serial1\\)");
      ASSERT_TRUE(qemu_.waitfor([&](const std::string& out) { return std::regex_search(out, said); }, 60000))
          << "QEMU named no pty for serial1: " << qemu_.out() << qemu_.err();
      std::smatch m;
      const std::string out = qemu_.out();
      ASSERT_TRUE(std::regex_search(out, m, said));
      device_ = m[1].str();
    }
  }

  // tandemo run LIST with extra arguments in lbase against the guest; its exit status.
  int run(const std::string& list, const std::vector<std::string>& extra) {
    std::vector<std::string> a{TANDEMO_EXE, "run", list, "--wait", std::to_string(BOOTWAITSECS)};
    a.insert(a.end(), extra.begin(), extra.end());
    testsupport::ChildOptions o;
    o.dir = lx("lbase");
    o.env = {{"TANDEMO_COM1", device_}};
    o.out = testsupport::Stream::file(lx(list + ".out"));
    o.err = testsupport::Stream::file(lx(list + ".err"));
    testsupport::Child c;
    if (!c.start(a, o)) return -1;
    const int r = c.wait(RUNMS);
    if (r == testsupport::Child::STILLRUNNING) c.kill();
    return r;
  }
  std::string said(const std::string& list) const { return testsupport::readfile(lx(list + ".err")); }
  std::string console() const { return testsupport::readfile(lx("console.log")); }

  testsupport::TempDir dir_{"tdguest"};
  testsupport::Child qemu_;
  std::string device_;
};

}  // namespace

TEST_P(GuestSerial, TreeBothWaysThroughThe8250Driver) {
  const Row row = GetParam();
  if (*row.skip != '\0') GTEST_SKIP() << row.skip;
  writeconfig();
  maketree();
  fs::create_directories(lx("back"));
  startguest(row);
  if (HasFatalFailure()) return;

  const std::string there = "C:\\srv\\T";
  ASSERT_TRUE(testsupport::writefile(
      lx("lbase/out.lst"), "Local Dir " + harness::os2(lx("local/T")) + " TO Remote " + there + "\n"));
  ASSERT_TRUE(testsupport::writefile(
      lx("lbase/in.lst"), "Local Dir " + harness::os2(lx("back/T")) + " FROM Remote " + there + "\n"));
  // Each run steps the link up to 115200 and no further, or through a
  // socket not at all (EVENT.LOG begins anew with each run).
  auto steppedto115200 = [this, &row]() {
    const std::string events = testsupport::readfile(lx("lbase/EVENT.LOG"));
    for (const char* faster : {"230400", "460800", "921600"})
      EXPECT_EQ(events.find(std::string("Link speed: ") + faster), std::string::npos) << events;
    if (row.stepsup) EXPECT_NE(events.find("Link speed: 115200 bit/s\n"), std::string::npos) << events;
    else EXPECT_EQ(events.find("Link speed: "), std::string::npos) << events;
    EXPECT_NE(events.find("Link extensions: "), std::string::npos) << events;
  };
  EXPECT_EQ(run("out.lst", {}), 0) << said("out.lst") << console();
  steppedto115200();
  EXPECT_EQ(run("in.lst", {"--exit-remote"}), 0) << said("in.lst") << console();
  steppedto115200();

  const auto sent = treestate(lx("local/T"));
  EXPECT_EQ(sent.size(), 8u);  // 5 files, 3 directories
  EXPECT_TRUE(treestate(lx("back/T")) == sent) << "the tree came back changed";
  EXPECT_NE(console().find("ttyS1 at I/O 0x2f8"), std::string::npos) << "the guest's ttyS1 is the 8250's";

  // LO_EXIT ends serve in the guest with 0, and the guest powers off.
  const int q = qemu_.wait(POWEROFFMS);
  EXPECT_EQ(q, 0) << qemu_.err();
  // (The guest's console ends its lines with CR LF.)
  EXPECT_TRUE(std::regex_search(console(), std::regex("tandemo-guest: serve ended 0\r?\n"))) << console();
}

INSTANTIATE_TEST_SUITE_P(Chardevs, GuestSerial, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
