// SPDX-License-Identifier: GPL-2.0-or-later
// platform/tty.cpp - termios serial port: exclusive open, raw 8N1, RTS/CTS,
// DTR, low latency, and the time-bounded read and write loops.
#include "platform/tty.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/stop.h"
#include "platform/threads.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait, so a stop request is seen within about 100 ms.
constexpr int SLICEMS = 100;

// The rates a step-up may ask of a port, ascending.
constexpr long HIGHRATES[] = {115200, 230400, 460800, 500000, 576000, 921600};

// Sets both speeds to sp with the settings t otherwise; true when the port
// reads back sp for both.
bool takesrate(int fd, termios t, speed_t sp) {
  if (::cfsetispeed(&t, sp) != 0 || ::cfsetospeed(&t, sp) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  termios back{};
  if (::tcgetattr(fd, &back) != 0) return false;
  return ::cfgetospeed(&back) == sp && ::cfgetispeed(&back) == sp;
}

// Waits until fd is ready for the given events, at most ms, in slices that
// watch for a stop request. Returns 1 ready, 0 timed out or stopped, -1 error.
int waitready(int fd, short events, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (stoprequested()) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left < SLICEMS ? left : SLICEMS));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      if (left == 0) return 0;
      continue;
    }
    if (p.revents & POLLNVAL) return -1;
    if (p.revents & (events | POLLERR | POLLHUP)) return 1;
  }
}

void lowlatency(int fd) {
  // Ask the driver not to hold small reads back; ptys and some adapters do
  // not know the call, which is fine.
  serial_struct ss{};
  if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
  }
}

// Descriptors of closed ports, kept allocated (pointing at /dev/null) until
// the next open, so that a thread still inside a read or write of a port that
// another thread closed never reaches a file that happened to get the same
// descriptor number meanwhile.
std::mutex retiredlock;
std::vector<int> retired;

void closeretired() {
  std::lock_guard<std::mutex> g(retiredlock);
  for (int fd : retired) ::close(fd);
  retired.clear();
}

}  // namespace

speed_t baudconst(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    default: return B0;
  }
}

int ttyopen(const std::string& path, int baud, bool rtscts) {
  closeretired();
  // Open an existing device only, never as controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!::isatty(fd)) {
    ::close(fd);
    errno = ENOTTY;
    return -1;
  }
  // Exclusive use: a second open of the device fails with EBUSY (for users
  // without CAP_SYS_ADMIN). A device already claimed by another refuses here.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    const int e = errno;
    ttyclose(fd);
    errno = e;
    return -1;
  }
  // Line control: raw, 8 data bits, no parity, one stop bit.
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // Flow control: RTS/CTS hardware handshake unless asked for none; never
  // software flow control.
  if (rtscts) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // Bit rate; an unsupported rate is left as the port has it.
  const speed_t sp = baudconst(baud);
  if (sp != B0) {
    (void)::cfsetispeed(&t, sp);
    (void)::cfsetospeed(&t, sp);
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errno;
    ttyclose(fd);
    errno = e;
    return -1;
  }
  // DTR on; a pty has no modem lines (ENOTTY), which is tolerated.
  (void)ttysetdtr(fd, true);
  lowlatency(fd);
  // Start clean: whatever was in the buffers before this session is not ours.
  (void)::tcflush(fd, TCIOFLUSH);
  return fd;
}

long ttyread(int fd, uint8_t* buf, size_t n, int timeout_ms) {
  size_t got = 0;
  while (got < n) {
    const int w = waitready(fd, POLLIN, timeout_ms);
    if (w < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (w == 0) break;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file or an error after a hang-up (a pty whose other end is
    // closed): a silent line to the caller. Wait out the time-out when
    // nothing came, as a real line would, so no caller spins on it.
    if (got == 0) (void)pause(timeout_ms);
    break;
  }
  return static_cast<long>(got);
}

long ttywrite(int fd, const uint8_t* buf, size_t n, int timeout_ms) {
  // The one write loop for ports: short writes continue, EINTR retries,
  // a full or held-back port is waited for until the time-out.
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, buf + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return done > 0 ? static_cast<long>(done) : -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    const int w = waitready(fd, POLLOUT, static_cast<int>(left));
    if (w < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (w == 0) break;
  }
  return static_cast<long>(done);
}

void ttyclose(int fd) {
  if (fd < 0) return;
  (void)::ioctl(fd, TIOCNXCL);
  // Release the port at once, but keep the number taken: /dev/null stands in
  // for the port until the next open (reads there see a silent line).
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0 && ::dup3(null, fd, O_CLOEXEC) == fd) {
    ::close(null);
    std::lock_guard<std::mutex> g(retiredlock);
    retired.push_back(fd);
    return;
  }
  if (null >= 0) ::close(null);
  ::close(fd);
}

std::vector<long> ttysteprates() { return {std::begin(HIGHRATES), std::end(HIGHRATES)}; }

std::vector<long> ttyrates(int fd) {
  std::vector<long> rates;
  termios orig{};
  if (fd < 0 || ::tcgetattr(fd, &orig) != 0) return rates;
  for (const long r : HIGHRATES)
    if (takesrate(fd, orig, baudconst(static_cast<int>(r)))) rates.push_back(r);
  // Back to the settings found.
  (void)::tcsetattr(fd, TCSANOW, &orig);
  return rates;
}

int ttysetrate(int fd, long baud) {
  const speed_t sp = baud > 0 && baud <= 921600 ? baudconst(static_cast<int>(baud)) : B0;
  if (sp == B0) {
    errno = EINVAL;
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return -1;
  // What was written goes out at the old rate first.
  while (::tcdrain(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  errno = 0;
  if (!takesrate(fd, t, sp)) {
    // A rate the driver kept otherwise: the port stays as it was.
    const int e = errno != 0 ? errno : EINVAL;
    (void)::tcsetattr(fd, TCSANOW, &t);
    errno = e;
    return -1;
  }
  return 0;
}

void ttydropinput(int fd) { (void)::tcflush(fd, TCIFLUSH); }

int ttysetdtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : 1;
}

}  // namespace plat
