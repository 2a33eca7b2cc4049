// SPDX-License-Identifier: GPL-2.0-or-later
// tests/app/serve_test.cpp - `tandemo serve` as a real process, against a
// Local in this process (and one in a helper process that is killed), over
// the virtual serial cable and the simulated parallel cable.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/navcmds.h"
#include "commands/xfer.h"
#include "engine/eastep.h"
#include "link/caps.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/threads.h"
#include "tests/app/servefixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string port(Link link) { return link == Link::Parallel ? "LPT1" : "COM1"; }

std::string filetext(const std::string& path) { return testsupport::readfile(path); }

std::vector<std::string> textlines(const std::string& path) {
  std::vector<std::string> out;
  const std::string s = filetext(path);
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(s.substr(at, nl - at));
  return out;
}

// A TANDEMO.CFG with the defaults but the event log's mode.
void writeconfig(const std::string& path, int32_t eventlog) {
  const int32_t fields[11] = {0, 0, 0, 0, eventlog, 1, 1, 1, 1, 1, 1};
  std::vector<uint8_t> b;
  for (int32_t f : fields)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(f) >> (8 * i)));
  writebytes(path, b);
}

// Whether a serial device is claimed for exclusive use (TIOCEXCL); -1 when it cannot be asked.
int exclusive(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int excl = 0;
  const int r = ::ioctl(fd, TIOCGEXCL, &excl);
  ::close(fd);
  return r == 0 ? (excl != 0) : -1;
}

long filesize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long>(n);
}

// ---------------------------------------------------------------- usage

// Runs tandemo with the words; its status.
int runtandemo(Program& p, const std::string& dir, std::vector<std::string> words) {
  words.insert(words.begin(), TANDEMO_EXE);
  if (!p.start(TANDEMO_EXE, words, dir)) return -2000;
  return p.wait();
}

TEST_F(ServeTest, BadUsageEndsWith64AndOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"serve", "--port"},
      {"serve", "--port", "COM5"},
      {"serve", "--port=LPT4"},
      {"serve", "--port", "ttyS0"},
      {"serve", "--speed"},
      {"serve", "COM1"},
      {"serve", "--port", "LPT2", "--low-speed"},
      {"serve", "--port", "com2", "--bogus"},
      {"frobnicate"},
      {"--frobnicate"},
      {"--version", "now"},
      // The link options, in every mode: a bit rate that is missing or no bit rate.
      {"serve", "--max-speed"},
      {"serve", "--strict", "--max-speed", "fast"},
      {"serve", "--max-speed=0"},
      {"run", "job.lst", "--max-speed", "-115200"},
      {"run", "job.lst", "--max-speed=115200x"},
      {"--max-speed"},
      {"--strict", "--max-speed=1e6"},
      {"--strict=yes"},
      // --without: a list of extension names only.
      {"serve", "--without"},
      {"serve", "--without", "speed"},
      {"run", "job.lst", "--without=zstd,,stamps"},
      {"--without", "ZSTD"},
      // The windows take their port from the Connect menu.
      {"--strict", "--port", "COM1"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c) what += " " + w;
    Program p;
    EXPECT_EQ(runtandemo(p, lx("base"), c), 64) << what;
    EXPECT_EQ(p.out(), "") << what;
    const std::string err = p.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
    EXPECT_NE(err.find("tandemo --help"), std::string::npos) << what << ": " << err;
  }
  // A usage error starts nothing: no file in the directory.
  EXPECT_TRUE(fs::is_empty(lx("base")));
}

TEST_F(ServeTest, HelpAndVersion) {
  Program help;
  ASSERT_EQ(runtandemo(help, lx("base"), {"--help"}), 0);
  const std::string text = help.out();
  EXPECT_EQ(help.err(), "");
  EXPECT_EQ(text.rfind("usage: tandemo [--strict] [--max-speed BPS] [--without LIST] [--codepage CP]\n"
                       "               [--role local|remote] [--desktop] [--base DIR]\n       tandemo serve",
                       0),
            0u)
      << text;
  // The same text for -h; each mode's --help is that mode's part of it
  // (with no mode at all the program shows its windows).
  const struct {
    std::vector<std::string> words;
    std::string begins;
  } helps[] = {{{"-h"}, text},
               {{"serve", "--help"}, "usage: tandemo serve [--port PORT]"},
               {{"serve", "--port", "LPT1", "-h"}, "usage: tandemo serve [--port PORT]"},
               {{"run", "--help"}, "usage: tandemo run LISTFILE"}};
  for (const auto& h : helps) {
    Program p;
    EXPECT_EQ(runtandemo(p, lx("base"), h.words), 0);
    EXPECT_EQ(p.out().rfind(h.begins, 0), 0u) << p.out();
    if (h.begins != text) {
      EXPECT_LT(p.out().size(), text.size());
    }
  }
  Program v;
  ASSERT_EQ(runtandemo(v, lx("base"), {"--version"}), 0);
  EXPECT_EQ(v.out(), std::string("tandemo ") + TANDEMO_VERSION_TEXT + "\n");
  EXPECT_TRUE(fs::is_empty(lx("base")));
}

// The command line of every mode, as the program reads it: each mode with
// --opt=value, --opt value, --, --help, --version and a wrong option. A
// good line gets serve and run to the port that will not open and the
// windows past their command line.
TEST_F(ServeTest, CommandLineTableOfEveryMode) {
  const Env noport = {{"TANDEMO_COM1", lx("no-such-dir/device")}};
  const Env nodisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  writebytes(lx("base/job.lst"), {});
  writebytes(lx("base/--job.lst"), {});
  const std::string version = std::string("tandemo ") + TANDEMO_VERSION_TEXT + "\n";
  constexpr int WINDOWS = -1;  // past the command line: anything but 0 or 64 without a display
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // standard output begins with it
    std::string err;  // a line of standard error begins with it
  } cases[] = {
      // --opt=value
      {{"serve", "--port=COM1", "--max-speed=115200", "--without=zstd"},
       2,
       "",
       "tandemo serve: cannot open COM1"},
      {{"run", "job.lst", "--wait=1", "--port=com1", "--rule=newer"}, 2, "", "tandemo run: no connection"},
      {{"--max-speed=115200", "--without=zstd,rates"}, WINDOWS, "", ""},
      {{"ls", "--wait=1", "--long", "--port=COM1"}, 2, "", "tandemo ls: no connection"},
      {{"send", "job.lst", "D:\\IN", "--wait=1", "--rule=all"}, 2, "", "tandemo send: no connection"},
      {{"get", "D:\\OUT\\A.TXT", "--wait=1", "--subdirs=on"}, 2, "", "tandemo get: no connection"},
      // --opt value
      {{"serve", "--port", "COM1", "--max-speed", "115200"}, 2, "", "tandemo serve: cannot open COM1"},
      {{"run", "--wait", "1", "job.lst", "--subdirs", "off"}, 2, "", "tandemo run: no connection"},
      {{"--without", "zstd", "--max-speed", "9600"}, WINDOWS, "", ""},
      {{"ls", "D:\\IN", "--wait", "1", "--max-speed", "9600"}, 2, "", "tandemo ls: no connection"},
      {{"send", "--wait", "1", "job.lst", "--retries", "0"}, 2, "", "tandemo send: no connection"},
      {{"get", "--wait", "1", "/srv/a.txt", "/tmp"}, 2, "", "tandemo get: no connection"},
      // -- ends the options
      {{"serve", "--strict", "--"}, 2, "", "tandemo serve: cannot open COM1"},
      {{"run", "--wait", "1", "--", "--job.lst"}, 2, "", "tandemo run: no connection"},
      {{"--strict", "--"}, WINDOWS, "", ""},
      {{"ls", "--wait", "1", "--", "--in"}, 2, "", "tandemo ls: no connection"},
      {{"ls", "--", "a", "b"}, 64, "", "tandemo ls: unexpected word 'b'"},
      {{"send", "--wait", "1", "--", "--job.lst"}, 2, "", "tandemo send: no connection"},
      {{"get", "--wait", "1", "--", "--a.txt", "-"}, 2, "", "tandemo get: no connection"},
      {{"send", "--wait", "1", "--"}, 64, "", "tandemo send: no FILE or DIR to send"},
      {{"get"}, 64, "", "tandemo get: no REMOTEPATH to get"},
      {{"serve", "--", "--strict"}, 64, "", "tandemo serve: unexpected word '--strict'"},
      {{"run", "--", "--wait", "1"}, 64, "", "tandemo run: unexpected word '1'"},
      {{"--", "--strict"}, 64, "", "tandemo: unexpected word '--strict'"},
      // --help and -h: the mode's help
      {{"serve", "--help"}, 0, "usage: tandemo serve ", ""},
      {{"run", "job.lst", "--bogus", "-h"}, 0, "usage: tandemo run ", ""},
      {{"--strict", "--help"}, 0, "usage: tandemo [--strict]", ""},
      {{"ls", "-h"}, 0, "usage: tandemo ls ", ""},
      {{"send", "--help"}, 0, "usage: tandemo send ", ""},
      {{"get", "a", "-h"}, 0, "usage: tandemo get ", ""},
      // --version
      {{"serve", "--version"}, 0, version, ""},
      {{"run", "--version"}, 0, version, ""},
      {{"--strict", "--version"}, 0, version, ""},
      {{"ls", "--long", "--version"}, 0, version, ""},
      {{"send", "--version"}, 0, version, ""},
      {{"get", "--version"}, 0, version, ""},
      // a wrong option, named
      {{"serve", "--wait=1"}, 64, "", "tandemo serve: unknown option '--wait'"},
      {{"serve", "--po", "COM1"}, 64, "", "tandemo serve: unknown option '--po'"},
      {{"run", "job.lst", "--wiat", "1"}, 64, "", "tandemo run: unknown option '--wiat'"},
      {{"run", "job.lst", "--exit-remote=yes"}, 64, "", "tandemo run: --exit-remote takes no value"},
      {{"run", "job.lst", "--rule=some"},
       64,
       "",
       "tandemo run: --rule takes all, newer or archive, not 'some'"},
      {{"--rule", "all"}, 64, "", "tandemo: unknown option '--rule'"},
      {{"ls", "--rule", "all"}, 64, "", "tandemo ls: unknown option '--rule'"},
      {{"ls", "--long=yes"}, 64, "", "tandemo ls: --long takes no value"},
      {{"send", "a", "--long"}, 64, "", "tandemo send: unknown option '--long'"},
      {{"get", "a", "--wait=soon"},
       64,
       "",
       "tandemo get: --wait takes a number of seconds from 1 to 86400, not 'soon'"},
      {{"-x"}, 64, "", "tandemo: unknown option '-x'"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.words) what += " " + w;
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), TANDEMO_EXE);
    Program p;
    ASSERT_TRUE(p.start(TANDEMO_EXE, words, lx("base"), c.status == WINDOWS ? nodisplay : noport)) << what;
    const int status = p.wait();
    if (c.status == WINDOWS) {
      EXPECT_NE(status, 0) << what;
      EXPECT_NE(status, 64) << what << ": " << p.err();
      EXPECT_EQ(p.err().find("(see tandemo --help)"), std::string::npos) << what << ": " << p.err();
      continue;
    }
    EXPECT_EQ(status, c.status) << what << ": " << p.err();
    EXPECT_EQ(p.out().rfind(c.out, 0), 0u) << what << ": " << p.out();
    EXPECT_NE(("\n" + p.err()).find("\n" + c.err), std::string::npos) << what << ": " << p.err();
    if (c.status == 0) {
      EXPECT_EQ(p.err(), "") << what;
    }
    if (c.status == 64) {
      EXPECT_EQ(p.out(), "") << what;
      EXPECT_EQ(p.err().find('\n'), p.err().size() - 1) << what << ": one line: " << p.err();
    }
  }
}

// Good link options get every mode past its command line: serve and run to
// the port that will not open, the windows to the display there is not.
TEST_F(ServeTest, LinkOptionsAreTakenByEveryMode) {
  const std::string missing = lx("no-such-dir/device");
  const Env noport = {{"TANDEMO_COM1", missing}};
  const Env nodisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  writebytes(lx("base/job.lst"), {});
  struct Case {
    std::vector<std::string> words;
    Env env;
    int status;
    std::string err;  // a line of standard error begins with it
  } cases[] = {
      {{"serve", "--strict", "--max-speed", "115200"}, noport, 2, "tandemo serve: cannot open COM1"},
      {{"serve", "--max-speed=921600", "--port", "COM1", "--strict"},
       noport,
       2,
       "tandemo serve: cannot open COM1"},
      {{"run", "job.lst", "--strict", "--max-speed", "230400", "--wait", "1"},
       noport,
       2,
       "tandemo run: no connection"},
      {{"run", "--max-speed=1", "job.lst", "--wait", "1"}, noport, 2, "tandemo run: no connection"},
      {{"--strict", "--max-speed", "115200"}, nodisplay, 1, "tandemo: no display"},
      {{"--max-speed=100000000"}, nodisplay, 1, "tandemo: no display"},
  };
  for (const auto& c : cases) {
    // A build without the windows has no display to miss.
    if (!TANDEMO_WINDOWS && c.words[0][0] == '-') continue;
    std::string what;
    for (const auto& w : c.words) what += " " + w;
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), TANDEMO_EXE);
    Program p;
    ASSERT_TRUE(p.start(TANDEMO_EXE, words, lx("base"), c.env)) << what;
    EXPECT_EQ(p.wait(), c.status) << what;
    EXPECT_NE(("\n" + p.err()).find("\n" + c.err), std::string::npos) << what << ": " << p.err();
  }
}

// ---------------------------------------------------------------- a port that will not open

TEST_F(ServeTest, PortThatWillNotOpenEndsWithTwo) {
  struct Case {
    std::string portname, var;
  } cases[] = {{"COM1", "TANDEMO_COM1"}, {"LPT2", "TANDEMO_LPT2"}};
  for (const auto& c : cases) {
    const std::string missing = lx("no-such-dir/device");
    Program p;
    ASSERT_TRUE(
        p.start(TANDEMO_EXE, {TANDEMO_EXE, "serve", "--port", c.portname}, lx("base"), {{c.var, missing}}));
    EXPECT_EQ(p.wait(), 2) << c.portname;
    EXPECT_EQ(p.out(), "") << c.portname;
    const std::string err = p.err();
    EXPECT_EQ(err.rfind("tandemo serve: cannot open " + c.portname + " (" + missing + ")", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Start-up ran (options, logs), and the end cleaned up after it.
    EXPECT_TRUE(fs::exists(lx("base/TANDEMO.CFG")));
    EXPECT_FALSE(fs::exists(lx("base/TRYEAS.CMD")));
  }
}

// The base directory is the working directory or nothing: one on no drive
// of the map does not send the program's files to a drive's root.
TEST_F(ServeTest, WorkingDirectoryOnNoDriveEndsWithOne) {
  fs::create_directory(lx("elsewhere"));
  Program p;
  ASSERT_TRUE(p.start(TANDEMO_EXE, {TANDEMO_EXE, "serve"}, lx("base"),
                      {{"TANDEMO_DRIVES", "C=" + lx("elsewhere")}, {"TANDEMO_COM1", lx("no-tty")}}));
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.err(), "tandemo serve: the working directory " + lx("base") +
                         " lies on no drive (see TANDEMO_DRIVES)\n");
  EXPECT_TRUE(fs::is_empty(lx("base")));
  EXPECT_TRUE(fs::is_empty(lx("elsewhere")));
}

// ---------------------------------------------------------------- over both links

class ServeOverLink : public ServeTest, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(ServeLinks, ServeOverLink, ::testing::Values(Link::Serial, Link::Parallel),
                         [](const ::testing::TestParamInfo<Link>& i) { return linkname(i.param); });

// Remote's start-up in the working directory, its log pane on standard output
// line by line, a second connection after Disconnect, and the end on Exit.
TEST_P(ServeOverLink, ServesWaitsAgainAfterDisconnectAndEndsOnExit) {
  const Link link = GetParam();
  makecable(link);
  Program serve;
  startserve(serve, link);
  const std::string base = os("base");

  // The base directory is the working directory: the command file, the
  // options with their defaults, and the logs those defaults open.
  EXPECT_EQ(filetext(lx("base/TRYEAS.CMD")), RXCMDTEXT);
  const std::vector<uint8_t> defaults = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                         0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(readbytes(lx("base/TANDEMO.CFG")), defaults);
  EXPECT_TRUE(fs::exists(lx("base/ERROR.LOG")));
  EXPECT_TRUE(fs::exists(lx("base/RETRY.TDB")));
  EXPECT_FALSE(fs::exists(lx("base/EVENT.LOG")));

  LocalEnd local;
  ASSERT_TRUE(local.connect(link, localdevice())) << serve.err();
  // Late requests of this Local, right after the acceptance, are ignored.
  const uint8_t three[1] = {0x33};
  sendconn(LO_CONNECT, 0, three, 1);
  sendconn(LO_CONNECT, 0, three, 1);
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, base);
  // A line appears while serve runs: standard output is flushed line by line.
  EXPECT_EQ(serve.waitline("Current directory is " + base), 1) << serve.out();

  const auto data = randombytes(5000, 1);
  writebytes(lx("local/a.bin"), data);
  ASSERT_EQ(harness::putfile(os("local/a.bin"), base + "\\a.bin"), harness::COPIED);
  EXPECT_EQ(readbytes(lx("base/a.bin")), data);
  EXPECT_EQ(serve.waitline("Receive file DONE"), 1);

  // Disconnect: serve opens its port again and a new Local connects.
  local.disconnect();
  ASSERT_EQ(serve.waitline("Connecting " + port(link), 2), 2) << serve.out();
  ASSERT_TRUE(local.connect(link, localdevice())) << serve.err();
  ASSERT_EQ(harness::getfile(os("local/back.bin"), base + "\\a.bin"), harness::COPIED);
  EXPECT_EQ(readbytes(lx("local/back.bin")), data);
  EXPECT_EQ(serve.waitline("Send file DONE"), 1);

  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  EXPECT_EQ(serve.err(), "");
  const std::vector<std::string> expected = {
      "Connecting " + port(link),
      "Connected",
      "Current directory is " + base,
      "Receiving file " + base + "\\a.bin",
      "Receive file DONE",
      "Disconnecting current connection",
      "Not connected",
      "Connecting " + port(link),
      "Connected",
      "Sending file " + base + "\\a.bin",
      "Send file DONE",
  };
  EXPECT_EQ(serve.lines(), expected);
  // Closing Remote deletes the command file.
  EXPECT_FALSE(fs::exists(lx("base/TRYEAS.CMD")));
  EXPECT_FALSE(fs::exists(lx("base/EVENT.LOG")));
}

// A Local killed in the middle of a transfer says nothing; a new Local's
// knocking is taken within a few seconds, numbered anew, and copies a file.
// The file the dead one was sending is kept as far as it arrived, as the
// partial copy beside its target; the target itself is not made.
TEST_P(ServeOverLink, LocalKilledMidTransferIsReplacedByTheNextThatKnocks) {
  const Link link = GetParam();
  // A killed process's exclusive claim on a pty outlives it while the cable
  // holds the pty open; only root opens such a device again.
  if (link == Link::Serial && ::geteuid() != 0) GTEST_SKIP() << "reopening a claimed pty needs root";
  // Paced, so that the serial transfer is still running when the helper dies.
  makecable(link, link == Link::Serial);
  Program serve;
  startserve(serve, link);
  const std::string base = os("base");
  const size_t bigsize = link == Link::Serial ? 200 * 1024 : 6 * 1024 * 1024;
  const auto big = randombytes(bigsize, 2);
  writebytes(lx("local/big.bin"), big);

  Program helper;
  ASSERT_TRUE(helper.start(LOCALHELPER_EXE,
                           {LOCALHELPER_EXE, link == Link::Parallel ? "lpt" : "serial", localdevice(),
                            os("local/big.bin"), base + "\\big.bin"},
                           lx("local")));
  ASSERT_EQ(serve.waitline("Receiving file " + base + "\\big.bin"), 1) << serve.out() << helper.err();
  const std::string stage = plat::stagingpath(lx("base/big.bin"));
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (filesize(stage) < 20 * 480 && Clock::now() < until) plat::pause(5);
  helper.signal(SIGKILL);
  EXPECT_EQ(helper.wait(), -SIGKILL) << "the helper finished before it was killed";
  const long partial = filesize(stage);
  ASSERT_GT(partial, 0);
  ASSERT_LT(partial, static_cast<long>(bigsize));

  const auto knocked = Clock::now();
  LocalEnd local;
  ASSERT_TRUE(local.connect(link, localdevice(), 30000)) << serve.out();
  const double took = std::chrono::duration<double>(Clock::now() - knocked).count();
  std::printf("the new Local was accepted after %.2f s of knocking\n", took);
  EXPECT_EQ(serve.waitline("Connected", 2), 2);

  const auto small = randombytes(3000, 3);
  writebytes(lx("local/small.bin"), small);
  ASSERT_EQ(harness::putfile(os("local/small.bin"), base + "\\small.bin"), harness::COPIED);
  EXPECT_EQ(readbytes(lx("base/small.bin")), small);
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, base);

  // What arrived of the big file is there, unchanged, and nothing else.
  EXPECT_FALSE(fs::exists(lx("base/big.bin")));
  const auto got = readbytes(stage);
  EXPECT_GE(got.size(), static_cast<size_t>(partial));
  EXPECT_LT(got.size(), bigsize);
  // The killed Local ran the link extensions and the copy driver: on both
  // links blocks that grow from 1024 bytes by doubling.
  EXPECT_EQ(got.size() % 1024, 0u) << "whole blocks only";
  EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));

  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  const std::vector<std::string> expected = {
      "Connecting " + port(link),
      "Connected",
      // The killed Local offered the extensions; the new one does not. On
      // the serial link both ptys take every rate up to 921600 (the killed
      // Local never asked for the step-up).
      std::string("Link extensions: window ") + (link == Link::Serial ? "16" : "1") +
          ", packets 4096, CRC-32C, zstd, stamps, attributes, resume, batch, modes, sizes, listing, mkdirs, "
          "full packets, history, repeats, bases, lists, one stream" +
          (link == Link::Serial ? ", 921600 bit/s" : ""),
      "Receiving file " + base + "\\big.bin",
      "Not connected",
      "Connected",
      "Receiving file " + base + "\\small.bin",
      "Receive file DONE",
      "Current directory is " + base,
  };
  EXPECT_EQ(serve.lines(), expected);
}

// A Local that vanished with a window of requests for a file's blocks in
// flight leaves Remote's answers to them queued for the line, 64 KB that
// take 11 s at 57600 bit/s. Remote drops what is queued for the Local it
// replaces as it takes the new one, so that the acceptance does not wait
// behind them: of those answers, no more cross after the new Local's first
// knock than the 3 s of its knocking carry, and what the cable and the port
// already hold.
TEST_F(ServeTest, LocalGoneWithAWindowInFlightIsReplacedByTheNextThatKnocks) {
  const auto cablestarted = Clock::now();
  makecable(Link::Serial, true, lx("line.cap"));
  Program serve;
  startserve(serve, Link::Serial);
  writebytes(lx("base/big.bin"), randombytes(1 << 20, 7));  // random: every block 4 KB on the line
  constexpr int FLOOD = 16;
  {
    // The old Local runs the link extensions, the new one does not.
    linkprefs.strict = false;
    LocalEnd old;
    ASSERT_TRUE(old.connect(Link::Serial, localdevice())) << serve.err();
    ASSERT_TRUE(linkext.on && linkext.maxblock == 4096);
    ASSERT_EQ(lorcvfilestart(os("base/big.bin")), 0);
    for (int i = 0; i < FLOOD; ++i) {
      uint8_t d[8];
      put64(d, static_cast<uint64_t>(i) * 4096);
      ASSERT_EQ(sendstream(XS_GET, 4096, d, sizeof d), MTRUE);
    }
    plat::pause(100);  // the requests are in; Remote answers them
    old.close();       // gone without a word
    linkprefs.strict = true;
  }
  const auto knocked = Clock::now();
  LocalEnd local;
  ASSERT_TRUE(local.connect(Link::Serial, localdevice(), 60000)) << serve.out();
  const double took = std::chrono::duration<double>(Clock::now() - knocked).count();
  std::printf("the new Local was accepted after %.2f s of knocking\n", took);
  EXPECT_EQ(serve.waitline("Connected", 2), 2);
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("base"));
  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  cable_.stop();

  // The line B to A: the bytes that crossed after the new Local began to
  // knock and before its acceptance (the last one on the line).
  std::ifstream cap(lx("line.cap"));
  std::vector<vcable::CaptureRecord> recs;
  std::string why;
  ASSERT_TRUE(vcable::parseCapture(cap, recs, &why)) << why;
  std::vector<uint8_t> down;
  std::vector<double> at;
  for (const auto& r : recs) {
    if (r.kind != "data" || r.channel != vcable::CaptureRecord::Channel::BtoA) continue;
    down.insert(down.end(), r.bytes.begin(), r.bytes.end());
    at.insert(at.end(), r.bytes.size(), r.time);
  }
  size_t accept = 0;
  for (size_t k = 0; k + HEADERSIZE < down.size(); ++k) {
    const PacketHeader h = PacketHeader::frombytes(&down[k]);
    if (h.cmd == RE_ACCEPT && h.seq == 0 && h.value == 0 && h.len >= 1 && down[k + HEADERSIZE] == '3')
      accept = k;
  }
  const double from = std::chrono::duration<double>(knocked - cablestarted).count();
  size_t after = 0;
  for (size_t k = 0; k < accept; ++k) after += at[k] >= from;
  std::printf("%zu bytes crossed to the new Local after its first knock, before its acceptance\n", after);
  // What the line carries at 57600 bit/s while the knocks make a new Local
  // (KNOCKTAKEMS, and the second between two knocks), and what the cable
  // and the port hold: far less than the window's 64 KB.
  const size_t bound = 5760 * (KNOCKTAKEMS + 1000) / 1000 + 8192;
  EXPECT_LT(after, bound) << "the answers queued for the Local that vanished went first";
}

// A Local that goes silent in the middle of a listing leaves Remote inside
// the listing, waiting for an acknowledgement; a new Local's knocking ends
// the listing there and is accepted.
TEST_P(ServeOverLink, LocalSilentMidListingIsReplacedByTheNextThatKnocks) {
  const Link link = GetParam();
  makecable(link);
  Program serve;
  startserve(serve, link);
  for (int i = 0; i < 5; ++i) writebytes(lx("base/f" + std::to_string(i) + ".txt"), {'x'});
  LocalEnd local;
  ASSERT_TRUE(local.connect(link, localdevice())) << serve.err();
  // Ask for the listing and never acknowledge an entry.
  ASSERT_EQ(sendtext(LO_DIRLIST, "*.*"), MTRUE);
  plat::pause(200);
  ASSERT_TRUE(local.connect(link, localdevice(), 30000)) << serve.out();
  EXPECT_EQ(serve.waitline("Connected", 2), 2);
  // The new Local is numbered from 1 and served in full.
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("base"));
  resenddirlist("*.*");
  int files = 0;
  for (int i = 0; i < rcnt; ++i) files += FindRem[static_cast<size_t>(i)].achName.rfind("f", 0) == 0;
  EXPECT_EQ(files, 5);
  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  const std::vector<std::string> expected = {
      "Connecting " + port(link),           "Connected", "Not connected", "Connected",
      "Current directory is " + os("base"),
  };
  EXPECT_EQ(serve.lines(), expected);
}

// ---------------------------------------------------------------- the speed

TEST_F(ServeTest, LowSpeedServesALocalAtLowSpeed) {
  makecable(Link::Serial);
  Program serve;
  startserve(serve, Link::Serial, {"--low-speed"});
  LocalEnd local;
  ASSERT_TRUE(local.connect(Link::Serial, localdevice(), 20000, 1)) << serve.err();
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("base"));
  local.disconnect();
  ASSERT_EQ(serve.waitline("Connecting COM1", 2), 2);
  // The cable garbles every byte while the two ends' rates differ: a
  // Hi-Speed Local does not get through.
  EXPECT_FALSE(local.connect(Link::Serial, localdevice(), 4000, 2)) << "a Hi-Speed Local got through";
  local.close();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(), 128 + SIGTERM);
  EXPECT_EQ(serve.count("Connected"), 1);
}

// ---------------------------------------------------------------- signals

struct SignalCase {
  int sig;
  bool connected;  // a Local is connected and has had a line logged; else serve still waits
};

class ServeSignals : public ServeTest, public ::testing::WithParamInterface<SignalCase> {};

INSTANTIATE_TEST_SUITE_P(Signals, ServeSignals,
                         ::testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, true},
                                           SignalCase{SIGHUP, true}, SignalCase{SIGTERM, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                           const char* n = i.param.sig == SIGINT    ? "Int"
                                           : i.param.sig == SIGTERM ? "Term"
                                                                    : "Hup";
                           return std::string(n) + (i.param.connected ? "Connected" : "Waiting");
                         });

// A signal ends serve cleanly: the port given back, what the logs still held
// in their buffers written, the command file deleted; the status 128 + n.
TEST_P(ServeSignals, EndsCleanly) {
  const SignalCase c = GetParam();
  makecable(Link::Serial);
  writeconfig(lx("base/TANDEMO.CFG"), 3);  // append the event log
  Program serve;
  startserve(serve, Link::Serial);
  EXPECT_EQ(exclusive(servedevice()), 1) << "serve holds its port for exclusive use";
  LocalEnd local;
  const std::string gone = os("base") + "\\gone.txt";
  if (c.connected) {
    writebytes(lx("base/gone.txt"), {'x'});
    ASSERT_TRUE(local.connect(Link::Serial, localdevice()));
    std::string t = gone;
    ASSERT_EQ(resendcmd(t, LO_DELFILE), ACK);
    ASSERT_EQ(serve.waitline("Deleting file " + gone), 1);
    EXPECT_FALSE(fs::exists(lx("base/gone.txt")));
  }
  serve.signal(c.sig);
  EXPECT_EQ(serve.wait(5000), 128 + c.sig) << serve.err();
  local.close();

  const auto events = textlines(lx("base/EVENT.LOG"));
  ASSERT_EQ(events.size(), c.connected ? 2u : 1u) << filetext(lx("base/EVENT.LOG"));
  EXPECT_NE(events[0].find("  Starting a new session"), std::string::npos);
  if (c.connected) {
    EXPECT_EQ(events[1], gone + " file deleted");
  }
  EXPECT_FALSE(fs::exists(lx("base/TRYEAS.CMD")));
  EXPECT_EQ(exclusive(servedevice()), 0) << "the port was not given back";

  // The port serves again at once.
  Program again;
  startserve(again, Link::Serial);
  ASSERT_TRUE(local.connect(Link::Serial, localdevice()));
  local.exitremote();
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace

// Connection requests whose capability record is damaged: serve says why it
// refuses the record and answers the plain acceptance, and the connection
// then runs the exact protocol (Local here speaks nothing else).
TEST_P(ServeOverLink, DamagedCapabilityRecordsLeaveTheExactProtocol) {
  const Link link = GetParam();
  makecable(link);
  Program serve;
  startserve(serve, link);
  const std::string base = os("base");
  auto record = [](std::initializer_list<uint8_t> entries) {
    std::vector<uint8_t> r = {0x33, 'T', 'X', 1};
    for (uint8_t b : entries) r.push_back(b);
    return r;
  };
  // The longest request there is: '3' and 498 bytes of record, its last
  // entry bad.
  std::vector<uint8_t> longest = record({});
  while (longest.size() < 1 + 495) longest.insert(longest.end(), {200, 0});
  longest.insert(longest.end(), {2, 1, 0});
  ASSERT_EQ(longest.size(), 499u);
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    std::string why;
  } cases[] = {
      {"cut short", record({1, 0, 2}), "capability entry cut short at byte 5"},
      {"past the end", record({3, 2, 0x00}), "capability entry 3 runs past the record"},
      {"window 0", record({1, 0, 2, 1, 0}), "capability entry 2 has a bad value"},
      {"twice", record({1, 0, 1, 0}), "capability entry 1 twice"},
      {"version 0", {0x33, 'T', 'X', 0, 1, 0}, "capability record of version 0"},
      {"498 bytes", longest, "capability entry 2 has a bad value"},
  };
  std::vector<std::string> said;
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalEnd local;
    std::vector<uint8_t> answer;
    ASSERT_TRUE(local.knockwith(link, localdevice(), c.request, answer)) << serve.out();
    EXPECT_EQ(answer, std::vector<uint8_t>{0x33});
    std::string t;
    ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
    EXPECT_EQ(t, base);
    const auto data = randombytes(1500, static_cast<uint32_t>(n));
    writebytes(lx("local/a.bin"), data);
    ASSERT_EQ(harness::putfile(os("local/a.bin"), base + "\\a.bin"), harness::COPIED);
    EXPECT_EQ(readbytes(lx("base/a.bin")), data);
    said.push_back("Link extensions refused: " + c.why);
    local.disconnect();
    ASSERT_EQ(serve.waitline("Connecting " + port(link), ++n), n) << serve.out();
  }
  LocalEnd local;
  ASSERT_TRUE(local.connect(link, localdevice())) << serve.err();
  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  std::vector<std::string> lines;
  for (const auto& l : serve.lines())
    if (l.find("Link extensions") != std::string::npos) lines.push_back(l);
  EXPECT_EQ(lines, said);
}

// A Local that does not take the extensions Remote answered with knocks on
// with the plain request: Remote, which has switched them on, takes it as a
// new Local's and answers plainly, and the exact protocol follows.
TEST_P(ServeOverLink, PlainKnocksAfterAnExtendedAnswerGetThePlainOne) {
  const Link link = GetParam();
  makecable(link);
  Program serve;
  startserve(serve, link);
  const std::string base = os("base");
  Caps offer;
  offer.crc32c = true;
  offer.window = 16;
  offer.block = 4096;
  std::vector<uint8_t> request = {0x33};
  const std::vector<uint8_t> rec = writecaps(offer);
  request.insert(request.end(), rec.begin(), rec.end());
  LocalEnd local;
  std::vector<uint8_t> answer;
  ASSERT_TRUE(local.knockwith(link, localdevice(), request, answer)) << serve.out();
  Caps agreed;
  std::string why;
  ASSERT_GT(answer.size(), 1u);
  ASSERT_TRUE(readcaps(answer.data() + 1, answer.size() - 1, agreed, why)) << why;
  offer.window = link == Link::Serial ? 16 : 1;
  EXPECT_EQ(agreed, offer);

  ASSERT_TRUE(local.knockwith(link, localdevice(), {0x33}, answer, 30000)) << serve.out();
  EXPECT_EQ(answer, std::vector<uint8_t>{0x33});
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, base);
  const auto data = randombytes(3000, 9);
  writebytes(lx("local/a.bin"), data);
  ASSERT_EQ(harness::putfile(os("local/a.bin"), base + "\\a.bin"), harness::COPIED);
  EXPECT_EQ(readbytes(lx("base/a.bin")), data);
  local.exitremote();
  EXPECT_EQ(serve.wait(), 0) << serve.err();
  const std::vector<std::string> expected = {
      "Connecting " + port(link),
      "Connected",
      // What the knock offered: no zstd, no stamps.
      std::string("Link extensions: window ") + (link == Link::Serial ? "16" : "1") +
          ", packets 4096, CRC-32C",
      "Not connected",
      "Connected",
      "Current directory is " + base,
      "Receiving file " + base + "\\a.bin",
      "Receive file DONE",
  };
  EXPECT_EQ(serve.lines(), expected);
}
