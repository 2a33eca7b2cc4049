// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/main.cpp - tandemo-vcable, the virtual serial cable as a program.
//
// Starts a Cable with the options of the command line, prints the two device
// paths (and the links), then waits for SIGINT, SIGTERM or SIGHUP and prints
// what the cable did. With --control it also reads commands from standard
// input, one a line, to inject faults while it runs:
//   stall MS | cut | restore | corrupt P | drop P | noise P | pace on|off | stats
// This is the one place that ends the process.
#include "tools/vcable/vcable.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Parses the command line into one Options, starts the cable, then sits in a poll loop that waits
// for an ending signal and, with --control, for commands on standard input. Input is gathered
// until a newline, and command() turns the line into a call on the running cable and an answer for
// stdout, using the same number parsers as the options. The signals must be blocked before start()
// creates the relay thread, and the closing counts are read after stop() has joined it. The exit
// status is 2 for a bad option, 1 when setting up or capturing failed, and 0 otherwise.
const char kUsage[] =
    "usage: tandemo-vcable [options]\n"
    "  --no-pace            relay at full speed (default: pace at each sender's bit rate)\n"
    "  --corrupt P          change a byte with probability P (0..1)\n"
    "  --drop P             lose a byte with probability P\n"
    "  --noise P            insert a random byte after a byte with probability P\n"
    "  --seed N             seed of the fault generators (default 1)\n"
    "  --ignore-rate        do not garble bytes when the two ends' bit rates differ\n"
    "  --latency MS         deliver every byte MS milliseconds late, each way (0..10000; the rate\n"
    "                       stays the line rate), as a USB serial adapter's latency timer does\n"
    "  --rate-limit END=BPS end A or B cannot switch above BPS bit/s: when it sets a higher rate,\n"
    "                       the line keeps it at the rate it had (may be given for both ends)\n"
    "  --capture FILE       record both directions with time stamps in FILE\n"
    "  --link-a PATH        make PATH a symbolic link to end A's device\n"
    "  --link-b PATH        make PATH a symbolic link to end B's device\n"
    "  --control            read fault commands from standard input\n"
    "Prints \"A <device>\" and \"B <device>\", runs until SIGINT, SIGTERM or SIGHUP,\n"
    "then prints its counts.\n";

bool toProbability(const char* s, double& out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  // The range test is written as a negation so that "nan", which strtod accepts, fails it too.
  // Trailing text fails on *end, so "0.5x" is refused, and out keeps its old value on failure.
  if (errno != 0 || end == s || *end != 0 || !(v >= 0.0 && v <= 1.0)) return false;
  out = v;
  return true;
}

bool toNumber(const char* s, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  // strtoull would turn "-1" into the largest value and an empty string into 0, so both are
  // refused before it runs.
  if (*s == '-' || *s == 0) return false;
  // Base 0 reads the prefix: "0x10" gives 16 and "010" gives 8.
  unsigned long long v = std::strtoull(s, &end, 0);
  if (errno != 0 || *end != 0) return false;
  out = v;
  return true;
}

bool toLatency(const char* s, int& out) {
  unsigned long long n = 0;
  if (!toNumber(s, n) || n > 10000) return false;
  out = static_cast<int>(n);
  return true;
}

// END=BPS: A or B, then a bit rate of at least 1.
bool toRateLimit(const std::string& s, vcable::Options& opt) {
  // The length is tested first so that s[0] and s[1] exist; the shortest form accepted is like
  // "A=9".
  if (s.size() < 3 || (s[0] != 'A' && s[0] != 'B') || s[1] != '=') return false;
  unsigned long long n = 0;
  // For "B=115200" the number starts at the third character. Zero is refused because a limit of 0
  // means no limit in Options, and the upper bound keeps the cast to a 32-bit unsigned exact.
  if (!toNumber(s.c_str() + 2, n) || n == 0 || n > 4'000'000'000ULL) return false;
  (s[0] == 'A' ? opt.rateLimitA : opt.rateLimitB) = static_cast<unsigned>(n);
  return true;
}

// One command line of --control; returns the answer to print.
std::string command(vcable::Cable& cable, const std::string& line) {
  std::istringstream in(line);
  std::string word, arg;
  in >> word >> arg;
  double p = 0;
  unsigned long long n = 0;
  if (word.empty()) return "";
  if (word == "cut") {
    cable.cut();
    return "ok cut\n";
  }
  if (word == "restore") {
    // This ends a running stall as well as a cut.
    cable.restore();
    return "ok restore\n";
  }
  if (word == "stats") return vcable::describe(cable.stats());
  // At most one hour. A missing or bad number makes the condition false, and control falls through
  // to the help line at the end.
  if (word == "stall" && toNumber(arg.c_str(), n) && n <= 3'600'000) {
    cable.stall(static_cast<unsigned>(n));
    return "ok stall " + arg + "\n";
  }
  if (word == "pace" && (arg == "on" || arg == "off")) {
    cable.setPace(arg == "on");
    return "ok pace " + arg + "\n";
  }
  if ((word == "corrupt" || word == "drop" || word == "noise") && toProbability(arg.c_str(), p)) {
    if (word == "corrupt") cable.setCorrupt(p);
    if (word == "drop") cable.setDrop(p);
    if (word == "noise") cable.setNoise(p);
    return "ok " + word + " " + arg + "\n";
  }
  return "? stall MS | cut | restore | corrupt P | drop P | noise P | pace on|off | stats\n";
}

void say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  // Into a pipe stdout is fully buffered, so without the flush a program waiting for "ready" or
  // for an answer would not see it.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vcable::Options opt;
  bool control = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Null when the option is the last argument. The options without a value are tested before the
    // check for null, so they may come last.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    bool ok = true;
    if (a == "--no-pace") opt.pace = false;
    else if (a == "--ignore-rate") opt.garbleOnRateMismatch = false;
    else if (a == "--control") control = true;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!v) ok = false;
    else if (a == "--corrupt") {
      ok = toProbability(v, opt.corrupt);
      ++i;
    } else if (a == "--drop") {
      ok = toProbability(v, opt.drop);
      ++i;
    } else if (a == "--noise") {
      ok = toProbability(v, opt.noise);
      ++i;
    } else if (a == "--seed") {
      ok = toNumber(v, n);
      // On failure n is still 0, but the check of ok below ends the program before the seed is
      // used.
      opt.seed = n;
      ++i;
    } else if (a == "--latency") {
      ok = toLatency(v, opt.latencyMs);
      ++i;
    } else if (a == "--rate-limit") {
      ok = toRateLimit(v, opt);
      ++i;
    } else if (a == "--capture") {
      opt.capturePath = v;
      ++i;
    } else if (a == "--link-a") {
      opt.linkA = v;
      ++i;
    } else if (a == "--link-b") {
      opt.linkB = v;
      ++i;
    } else ok = false;
    if (!ok) {
      std::fprintf(stderr, "tandemo-vcable: bad option or value: %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  // The signals are taken through a signalfd; block them before the relay
  // thread starts so that it inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  // A signal that arrives while the cable is starting stays pending and is read in the loop, so
  // the normal stop still removes the links.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  // A write to a closed stdout then fails with an error instead of killing the process before
  // cable.stop().
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);
  if (sfd < 0) {
    std::fprintf(stderr, "tandemo-vcable: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  vcable::Cable cable;
  if (!cable.start(opt)) {
    std::fprintf(stderr, "tandemo-vcable: %s\n", cable.error().c_str());
    return 1;
  }
  std::string hello = "A " + cable.deviceA() + "\nB " + cable.deviceB() + "\n";
  if (!opt.linkA.empty()) hello += "link A " + opt.linkA + "\n";
  if (!opt.linkB.empty()) hello += "link B " + opt.linkB + "\n";
  std::ostringstream mode;
  mode << "pacing " << (opt.pace ? "at each sender's bit rate" : "off");
  if (opt.latencyMs > 0) mode << "; latency " << opt.latencyMs << " ms";
  if (opt.rateLimitA > 0) mode << "; A limited to " << opt.rateLimitA << " bit/s";
  if (opt.rateLimitB > 0) mode << "; B limited to " << opt.rateLimitB << " bit/s";
  mode << "; corrupt " << opt.corrupt << ", drop " << opt.drop << ", noise " << opt.noise << ", seed "
       << opt.seed << (opt.garbleOnRateMismatch ? "; differing rates garble" : "; differing rates ignored");
  if (!opt.capturePath.empty()) mode << "; capture " << opt.capturePath;
  hello += mode.str() + "\nready\n";
  say(hello);

  std::string pending;
  bool stdinOpen = control;
  for (;;) {
    struct pollfd fds[2] = {{sfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // After end of input stdin is left out of the set; otherwise poll would keep returning at once
    // for it.
    int r = poll(fds, stdinOpen ? 2 : 1, -1);
    if (r < 0) continue;
    if (fds[0].revents & POLLIN) {
      struct signalfd_siginfo si {};
      [[maybe_unused]] ssize_t n = read(sfd, &si, sizeof si);
      break;
    }
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        stdinOpen = false;  // end of commands: keep running until a signal
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read may hold several commands or part of one: "cut\nsta" runs cut and keeps "sta" for
      // the next read.
      while ((nl = pending.find('\n')) != std::string::npos) {
        say(command(cable, pending.substr(0, nl)));
        pending.erase(0, nl + 1);
      }
      if (pending.size() > 4096) pending.clear();  // no line that long is a command
    }
  }
  cable.stop();
  // Closing the capture in stop() can still set captureFailed, so the counts are taken after it.
  say(vcable::describe(cable.stats()));
  return cable.stats().captureFailed ? 1 : 0;
}
