// SPDX-License-Identifier: GPL-2.0-or-later
// bench/common/benchproc.cpp - see benchproc.h.
#include "bench/common/benchproc.h"

#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

using Clock = std::chrono::steady_clock;

// Builds the child's descriptors as a list of file actions, which run in the child in the order
// added, then starts it without waiting. The caller owns the returned pid and has to reap it.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& dev,
            const std::string& errfile, const std::vector<std::string>& env, bool logout) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fd = -1;
  if (!dev.empty()) {
    // O_CLOEXEC drops this descriptor in the child, which keeps just the copies on 0 and 1.
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logout ? errfile.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  // With logout, stdout and stderr open errfile separately; O_APPEND makes each write land at the
  // end instead of over the other's output.
  posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Placed after the opens, so a relative errfile is resolved in the caller's directory and not in
  // cwd.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (fd >= 0) ::close(fd);
  return pid;
}

bool setrate(const vcable::Cable& cable, unsigned rate) {
  for (const auto& dev : {cable.deviceA(), cable.deviceB()}) {
    const int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    const speed_t sp = plat::baudconst(static_cast<int>(rate));
    // B0 would tell the terminal to hang up, so a rate that maps to it is refused before anything
    // is set.
    if (sp == B0) {
      ::close(fd);
      return false;
    }
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    const bool ok = tcsetattr(fd, TCSANOW, &t) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

double measureline(unsigned rate, double seconds) {
  vcable::Cable c;
  vcable::Options o;
  o.pace = true;
  if (!c.start(o) || !setrate(c, rate)) return 0;
  const int a = ::open(c.deviceA().c_str(), O_RDWR | O_NOCTTY),
            b = ::open(c.deviceB().c_str(), O_RDWR | O_NOCTTY);
  // Ten bits on the line per byte: at 57600 for 10 seconds, n is 57600 bytes.
  const size_t n = static_cast<size_t>(rate / 10.0 * seconds);
  double secs = 0;
  if (a >= 0 && b >= 0) {
    // The fixed seed gives the same bytes in each run.
    std::mt19937 rng(3);
    std::string data(n, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    std::vector<char> in(4096);
    size_t sent = 0, got = 0;
    const auto t0 = Clock::now();
    while (got < n) {
      // Once everything is sent, end A asks for no events; otherwise its POLLOUT would wake poll
      // at once while the last bytes are still crossing.
      pollfd p[2] = {{a, sent < n ? short(POLLOUT) : short(0), 0}, {b, POLLIN, 0}};
      // Five seconds without any event ends the loop; got is then short of n, and the result
      // becomes 0.
      if (poll(p, 2, 5000) <= 0) break;
      if (p[0].revents & POLLOUT) {
        // At most 256 bytes a turn, so that reading at end B alternates with writing in this one
        // thread.
        const ssize_t w = ::write(a, data.data() + sent, std::min<size_t>(n - sent, 256));
        if (w > 0) sent += static_cast<size_t>(w);
      }
      if (p[1].revents & POLLIN) {
        const ssize_t rd = ::read(b, in.data(), in.size());
        if (rd > 0) got += static_cast<size_t>(rd);
      }
    }
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got < n) secs = 0;
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  c.stop();
  return secs > 0 ? static_cast<double>(n) / secs : 0;
}
