// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/cable.h - a null-modem cable between two tty devices for tests.
//
// With the virtual cable library (tools/vcable) built, this is a vcable::Cable
// (paced or not); otherwise two ptys joined by a small unpaced relay thread.
// Either way deviceA() and deviceB() are tty paths that two instances open as
// their COM port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#if TANDEMO_TEST_VCABLE
#include "tools/vcable/vcable.h"
#endif

namespace linktest {

class TestCable {
 public:
  ~TestCable() { stop(); }

  bool start(bool pace = false) {
#if TANDEMO_TEST_VCABLE
    vcable::Options o;
    o.pace = pace;
    return cable_.start(o);
#else
    (void)pace;
    for (int i = 0; i < 2; ++i) {
      if (::openpty(&master_[i], &slave_[i], name_[i], nullptr, nullptr) != 0) return false;
      termios t{};
      ::tcgetattr(slave_[i], &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave_[i], TCSANOW, &t);
      ::fcntl(master_[i], F_SETFL, O_NONBLOCK);
    }
    run_ = true;
    relay_ = std::thread([this] { relay(); });
    return true;
#endif
  }

  std::string deviceA() const {
#if TANDEMO_TEST_VCABLE
    return cable_.deviceA();
#else
    return name_[0];
#endif
  }
  std::string deviceB() const {
#if TANDEMO_TEST_VCABLE
    return cable_.deviceB();
#else
    return name_[1];
#endif
  }

  void stop() {
#if TANDEMO_TEST_VCABLE
    cable_.stop();
#else
    run_ = false;
    if (relay_.joinable()) relay_.join();
    for (int i = 0; i < 2; ++i) {
      if (master_[i] >= 0) ::close(master_[i]);
      if (slave_[i] >= 0) ::close(slave_[i]);
      master_[i] = slave_[i] = -1;
    }
#endif
  }

#if TANDEMO_TEST_VCABLE
  vcable::Cable& cable() { return cable_; }
#endif

 private:
#if TANDEMO_TEST_VCABLE
  vcable::Cable cable_;
#else
  void relay() {
    unsigned char buf[4096];
    while (run_) {
      pollfd p[2] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(master_[i], buf, sizeof buf);
        for (ssize_t off = 0; n > 0 && off < n && run_;) {
          const ssize_t w = ::write(master_[1 - i], buf + off, static_cast<size_t>(n - off));
          if (w > 0) off += w;
          else ::usleep(1000);
        }
      }
    }
  }
  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};
  char name_[2][128] = {};
  std::atomic<bool> run_{false};
  std::thread relay_;
#endif
};

}  // namespace linktest
