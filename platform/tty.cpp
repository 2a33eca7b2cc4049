// SPDX-License-Identifier: GPL-2.0-or-later
// platform/tty.cpp - termios serial port: exclusive open, raw 8N1, RTS/CTS,
// DTR, low latency, and the time-bounded read and write loops.
#include "platform/tty.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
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
// Beyond those, the rates of the USB adapters that go further (FTDI, CP210x).
// Asked only when told to: a pty takes every rate and would step up to the
// highest, where a real UART behind it may not follow.
constexpr long FASTRATES[] = {1000000, 1500000, 2000000, 3000000};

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
// watch for a stop request. Returns 1 ready, 2 hung up (the device gone or
// its other end closed), 0 timed out or stopped, -1 error.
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
    if (p.revents & (POLLERR | POLLHUP)) return 2;
    if (p.revents & events) return 1;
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

// Ports whose device has gone (a USB adapter unplugged, the other end of a
// pty closed): a read or write there got EIO, ENODEV or a hang-up.
std::mutex gonelock;
std::vector<int> gonefds;

void markgone(int fd) {
  std::lock_guard<std::mutex> g(gonelock);
  if (std::find(gonefds.begin(), gonefds.end(), fd) == gonefds.end()) gonefds.push_back(fd);
}
void cleargone(int fd) {
  std::lock_guard<std::mutex> g(gonelock);
  std::erase(gonefds, fd);
}
bool isgoneerror(int e) { return e == EIO || e == ENODEV || e == ENXIO; }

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

// ---- locks -------------------------------------------------------------------
// Every tty opened is claimed twice over, so that no other program shares it
// whatever its owner: flock(LOCK_EX) on the descriptor (which root cannot
// pass either, unlike TIOCEXCL), and where the lock directory is writable a
// UUCP lock file LCK..NAME holding the process id, which terminal programs
// look for. The lock file goes when the port is closed.

// The lock directories, in the order they are tried.
const char* const LOCKDIRS[] = {"/var/lock", "/run/lock"};

// Lock files this process made, by descriptor.
std::mutex lockslock;
std::map<int, std::string> lockfiles;

// The program name of a process ("" when it cannot be read).
std::string programof(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string inuseby(long pid) {
  const std::string prog = programof(pid);
  return "in use by " + (prog.empty() ? std::string("another program") : prog) + " (pid " +
         std::to_string(pid) + ")";
}

// The process holding an flock on the device, from /proc/locks; 0 when none is found.
long flockholder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, kind, mode, access, pid, where;
    f >> slot;
    if (slot == "->") f >> slot;  // a waiter
    f >> kind >> mode >> access >> pid >> where;
    // A process of another pid namespace shows a number this one cannot
    // see; the first holder this process can see is named.
    const long p = std::atol(pid.c_str());
    if (kind == "FLOCK" && where == id && p > 0 && !programof(p).empty()) return p;
  }
  return 0;
}

// A process other than this one that has the device open (found among the
// open descriptors in /proc); 0 when none can be seen.
long openerof(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return 0;
  const long me = static_cast<long>(::getpid());
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::atol(name.c_str());
    if (pid == me) continue;
    std::error_code fe;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fe)) {
      std::error_code le;
      if (std::filesystem::read_symlink(fd.path(), le).string() == real) return pid;
    }
  }
  return 0;
}

// LCK..NAME of a device: its real path below /dev, '/' made '_' (pts/3 -> pts_3).
std::string lockname(const std::string& path) {
  char real[PATH_MAX];
  std::string p = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
  if (p.compare(0, 5, "/dev/") == 0) p = p.substr(5);
  else p = p.substr(p.rfind('/') + 1);
  for (char& c : p)
    if (c == '/') c = '_';
  return "LCK.." + p;
}

// The process whose id a lock file holds (ASCII, HDB UUCP style); 0 when none.
long lockfilepid(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid > 0 ? pid : 0;
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Makes the device's lock file in the first writable lock directory. ""
// when it is made (or no directory is writable); else who holds it.
std::string makelockfile(int fd, const std::string& path) {
  for (const char* dir : LOCKDIRS) {
    if (::access(dir, W_OK) != 0) continue;
    const std::string file = std::string(dir) + "/" + lockname(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int l = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (l >= 0) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
        const bool ok = ::write(l, text, static_cast<size_t>(n)) == n;
        ::close(l);
        if (!ok) {
          (void)::unlink(file.c_str());
          return {};
        }
        std::lock_guard<std::mutex> g(lockslock);
        lockfiles[fd] = file;
        return {};
      }
      if (errno != EEXIST) return {};
      // Held by a process that still runs (this one too): in use. A lock
      // file whose process has ended is stale and taken over.
      // This process's own (its device went and came back as a new one:
      // flock keeps this process from opening one device twice) is kept.
      const long pid = lockfilepid(file);
      if (pid == static_cast<long>(::getpid())) {
        std::lock_guard<std::mutex> g(lockslock);
        lockfiles[fd] = file;
        return {};
      }
      if (alive(pid)) return inuseby(pid);
      (void)::unlink(file.c_str());
    }
    return {};
  }
  return {};
}

void droplockfile(int fd) {
  std::string file;
  {
    std::lock_guard<std::mutex> g(lockslock);
    const auto it = lockfiles.find(fd);
    if (it == lockfiles.end()) return;
    file = it->second;
    lockfiles.erase(it);
    // Another descriptor of this process holds it still.
    for (const auto& [other, f] : lockfiles)
      if (f == file) return;
  }
  if (lockfilepid(file) == static_cast<long>(::getpid())) (void)::unlink(file.c_str());
}

}  // namespace

std::string ttyreason(const std::string& path, int err) {
  switch (err) {
    case EACCES:
    case EPERM: {
      // The group that may open the device, and this user's name.
      struct stat st {};
      std::string grp;
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        if (const struct group* g = ::getgrgid(st.st_gid)) grp = g->gr_name;
      }
      if (grp.empty() || grp == "root") return "Permission denied";
      const passwd* pw = ::getpwuid(::geteuid());
      const std::string user = pw != nullptr ? pw->pw_name : "USER";
      return "Permission denied: add your user to the group " + grp + " (sudo usermod -aG " + grp + " " +
             user + ") and log in again";
    }
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device: is the adapter plugged in? `tandemo ports` lists what is there";
    case EBUSY: {
      const long pid = flockholder(path);
      if (pid > 0) return inuseby(pid);
      for (const char* dir : LOCKDIRS) {
        const long lpid = lockfilepid(std::string(dir) + "/" + lockname(path));
        if (alive(lpid)) return inuseby(lpid);
      }
      // The lock's own process has gone (its children keep the lock) or
      // the device is claimed otherwise: whoever has it open.
      if (const long opener = openerof(path); opener > 0) return inuseby(opener);
      return "in use by another program";
    }
    case ENOTTY: return "not a serial port (no tty)";
    default: return std::strerror(err);
  }
}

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
    case 1000000: return B1000000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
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
  // Locked first (the claim below is the tty's, not this descriptor's, and
  // must not be left on a port another holds): flock holds against root too,
  // the lock file against programs that look for one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    errno = EBUSY;
    return -1;
  }
  if (const std::string held = makelockfile(fd, path); !held.empty()) {
    ::close(fd);
    errno = EBUSY;
    return -1;
  }
  // Exclusive use: a second open of the device fails with EBUSY (for users
  // without CAP_SYS_ADMIN).
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int e = errno;
    droplockfile(fd);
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
  cleargone(fd);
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
    // closed, an adapter unplugged): the device has gone, and the line is
    // silent to the caller. Wait out the time-out when nothing came, as a
    // real line would, so no caller spins on it.
    // (A raw read may also give 0 with nothing there; only a hang-up says
    // the device went.)
    if ((r == 0 && w == 2) || (r < 0 && isgoneerror(errno))) markgone(fd);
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
    if (r < 0 && errno != EAGAIN) {
      if (isgoneerror(errno)) markgone(fd);
      return done > 0 ? static_cast<long>(done) : -1;
    }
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
  droplockfile(fd);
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

bool fastdriver(const std::string& driver) { return driver == "ftdi_sio" || driver == "cp210x"; }

std::vector<long> ttyrates(int fd, bool fast) {
  std::vector<long> rates;
  termios orig{};
  if (fd < 0 || ::tcgetattr(fd, &orig) != 0) return rates;
  std::vector<long> asked(std::begin(HIGHRATES), std::end(HIGHRATES));
  if (fast) asked.insert(asked.end(), std::begin(FASTRATES), std::end(FASTRATES));
  for (const long r : asked)
    if (takesrate(fd, orig, baudconst(static_cast<int>(r)))) rates.push_back(r);
  // Back to the settings found.
  (void)::tcsetattr(fd, TCSANOW, &orig);
  return rates;
}

int ttysetrate(int fd, long baud) {
  const speed_t sp = baud > 0 && baud <= 3000000 ? baudconst(static_cast<int>(baud)) : B0;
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

bool ttystillthere(int fd, const std::string& path) {
  struct stat now {
  }, mine{};
  if (::stat(path.c_str(), &now) != 0 || ::fstat(fd, &mine) != 0) return false;
  if (now.st_rdev != mine.st_rdev || now.st_ino != mine.st_ino || now.st_dev != mine.st_dev) return false;
  cleargone(fd);
  return true;
}

bool ttygone(int fd) {
  std::lock_guard<std::mutex> g(gonelock);
  return std::find(gonefds.begin(), gonefds.end(), fd) != gonefds.end();
}

void ttydropinput(int fd) { (void)::tcflush(fd, TCIFLUSH); }

int ttyctsoff(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0 || (t.c_cflag & CRTSCTS) == 0) return -1;
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CTS) != 0 ? 0 : 1;
}

void ttydropqueued(int fd) { (void)::tcflush(fd, TCIOFLUSH); }

int ttysetdtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : 1;
}

}  // namespace plat
