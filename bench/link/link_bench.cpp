// SPDX-License-Identifier: GPL-2.0-or-later
// bench/link/link_bench.cpp - throughput of the packet exchange.
//
// Serial: Local sends a stream of full packets (499 data bytes), each answered
// by an empty ACK from Remote (a second process: this program started with
// --remote), over the virtual cable paced at 57600 and at 19200 bit/s. It
// prints payload bytes per second, that rate as a fraction of the line rate
// (bit rate / 10 bytes per second at 8N1), and as a fraction of what the same
// paced cable carried one way in a raw stream measured in the same run.
// The best a stop-and-wait exchange can do is 499 / (511 + 12) = 0.954 of the
// line rate, less the turnaround of each exchange.
//
// Parallel: the same stream over the simulated crossed cable; it prints
// packets per second for full and for empty packets.
//
// Usage: link_bench [seconds per run, default 4]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/shared.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/threads.h"
#include "platform/tty.h"
#include "tools/vcable/vcable.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BENCH_END = 207;  // the stream is over; Remote ends without answering

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Remote: accept the connection, answer every packet with an empty ACK.
int remote(bool lpt, int flag) {
  curmode = REMOTEMODE;
  if (lpt) {
    initremlpt(LPT1BASE);
  } else {
    speedflag = flag;
    if (initremcom("COM1") != 0) return 2;
  }
  if (remwaitconn() != 0) return 3;
  uint8_t buf[MAXDATA];
  for (;;) {
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) continue;
    if (cmd == BENCH_END) return 0;
    sendpk(ACK, 0, nullptr, 0);
  }
}

pid_t spawnremote(const std::string& self, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraenv) {
  std::vector<std::string> env;
  // The extra variables replace any of the same name.
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extraenv) replaced = replaced || std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extraenv.begin(), extraenv.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = {self, "--remote"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

bool knock() {
  plat::Thread t([] { doloconncom(); });
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (connected != MTRUE && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.requeststop();
  t.join();
  return connected == MTRUE;
}

// Sends full (or empty) packets for about secs; returns packets per second.
double stream(int len, double secs, long& packets) {
  uint8_t data[MAXDATA];
  for (int i = 0; i < MAXDATA; ++i) data[i] = static_cast<uint8_t>(i * 13);
  uint8_t buf[MAXDATA];
  packets = 0;
  const auto start = Clock::now();
  while (seconds(Clock::now() - start) < secs) {
    if (sendpk(100, 0, data, static_cast<int16_t>(len)) != MTRUE) break;
    int cmd = 0;
    int16_t value = 0, rlen = 0;
    if (rcvpk(cmd, value, buf, rlen) != MTRUE) break;
    ++packets;
  }
  return static_cast<double>(packets) / seconds(Clock::now() - start);
}

void finish(pid_t pid) {
  sendpk(BENCH_END, 0, nullptr, 0);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Bytes per second the paced cable carries one way, a raw stream of 2 s worth.
double rawrate(vcable::Cable& cable, int baud) {
  const int a = plat::ttyopen(cable.deviceA(), baud);
  const int b = plat::ttyopen(cable.deviceB(), baud);
  if (a < 0 || b < 0) return 0;
  const size_t total = static_cast<size_t>(baud / 10 * 2);
  std::vector<uint8_t> out(total, 0x5A), in(total);
  Clock::time_point last;
  std::thread reader([&] {
    size_t got = 0;
    while (got < total) {
      const long n = plat::ttyread(b, in.data() + got, total - got, 3000);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    last = Clock::now();
  });
  const auto start = Clock::now();
  plat::ttywrite(a, out.data(), total, 30000);
  reader.join();
  plat::ttyclose(a);
  plat::ttyclose(b);
  return static_cast<double>(total) / seconds(last - start);
}

int serialrun(const std::string& self, int baud, double secs) {
  vcable::Cable cable;
  vcable::Options o;
  o.pace = true;
  if (!cable.start(o)) {
    std::fprintf(stderr, "cannot start the virtual cable: %s\n", cable.error().c_str());
    return 1;
  }
  const double raw = rawrate(cable, baud);
  const int flag = baud == 19200 ? 1 : 2;
  ::setenv("TANDEMO_COM1", cable.deviceA().c_str(), 1);
  const pid_t pid = spawnremote(self, {"com", std::to_string(flag)}, {"TANDEMO_COM1=" + cable.deviceB()});
  curmode = LOCALMODE;
  speedflag = flag;
  resetpacket();
  if (pid < 0 || initanycom("COM1") != 0 || !knock()) {
    std::fprintf(stderr, "serial %d: no connection\n", baud);
    return 1;
  }
  long packets = 0;
  const double pps = stream(499, secs, packets);
  const long rtx = rtxcount.load();
  finish(pid);
  closecom();
  cable.stop();
  connected = MFALSE;
  const double line = baud / 10.0;
  const double payload = pps * 499;
  std::printf(
      "serial %5d bit/s: %6.1f packets/s, %7.1f payload bytes/s = %.3f of the line rate (%.0f B/s), "
      "%.3f of the raw paced cable (%.0f B/s); %ld packets, %ld resent\n",
      baud, pps, payload, payload / line, line, raw > 0 ? payload / raw : 0.0, raw, packets, rtx);
  return 0;
}

int parallelrun(const std::string& self, double secs) {
  const auto dir = std::filesystem::temp_directory_path() / ("linkbench" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string dev = "sim:" + (dir / "cable").string();
  ::setenv("TANDEMO_LPT1", dev.c_str(), 1);
  curmode = LOCALMODE;
  resetpacket();
  const pid_t pid = spawnremote(self, {"lpt"}, {});
  conpar(LPT1BASE);
  if (pid < 0 || curlpt == 0 || !knock()) {
    std::fprintf(stderr, "parallel: no connection\n");
    return 1;
  }
  long full = 0, empty = 0;
  const double fullpps = stream(499, secs, full);
  const double emptypps = stream(0, secs, empty);
  const long rtx = rtxcount.load();
  finish(pid);
  resetparallel();
  std::filesystem::remove_all(dir);
  std::printf(
      "parallel (simulated cable): %.1f full packets/s (%.0f payload bytes/s), %.1f empty packets/s; "
      "%ld resent\n",
      fullpps, fullpps * 499, emptypps, rtx);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--remote") == 0) {
    const bool lpt = argc > 2 && std::strcmp(argv[2], "lpt") == 0;
    return remote(lpt, argc > 3 ? std::atoi(argv[3]) : 2);
  }
  const double secs = argc > 1 ? std::atof(argv[1]) : 4.0;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  int rc = 0;
  rc |= serialrun(self, 57600, secs);
  rc |= serialrun(self, 19200, secs);
  rc |= parallelrun(self, secs);
  return rc;
}
