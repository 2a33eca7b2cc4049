// SPDX-License-Identifier: GPL-2.0-or-later
// tests/vcable/port.h - one end of the virtual cable as the tests drive it:
// the device opened raw 8N1 at a bit rate, with a send that waits out a full
// line and a receive bounded by a time limit. Plus a seeded data generator.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/random.h"

namespace vcabletest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline Bytes randomBytes(std::size_t n, std::uint32_t seed) { return testsupport::randombytes(n, seed); }

class Port {
 public:
  Port() = default;
  explicit Port(const std::string& path, speed_t speed = B57600) { open(path, speed); }
  ~Port() { close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Opens the device; sets it raw at `speed` unless speed is kKeepLine.
  static constexpr speed_t kKeepLine = static_cast<speed_t>(-1);
  bool open(const std::string& path, speed_t speed = B57600) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    return speed == kKeepLine || setSpeed(speed);
  }
  bool setSpeed(speed_t speed) {
    struct termios t {};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool isOpen() const { return fd_ >= 0; }

  // Writes everything, waiting while the line holds back; false after `limit`.
  bool send(const Bytes& data, milliseconds limit = milliseconds(60000)) {
    auto end = Clock::now() + limit;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() > end) return false;
      struct pollfd p = {fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    return true;
  }

  // Reads until `want` bytes have come or `limit` has passed.
  Bytes receive(std::size_t want, milliseconds limit = milliseconds(60000)) {
    Bytes got;
    auto end = Clock::now() + limit;
    std::uint8_t buf[4096];
    while (got.size() < want) {
      auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace vcabletest
