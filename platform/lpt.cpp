// SPDX-License-Identifier: GPL-2.0-or-later
// platform/lpt.cpp - the two port implementations: Linux ppdev and the
// simulated crossed cable in a shared memory-mapped file.
#include "platform/lpt.h"

#include "platform/port.h"
#include "platform/tty.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace plat {
namespace {

// How both ports pass time while a wait polls: the peer usually answers
// within microseconds when it has a processor of its own, so the first reads
// spin; then the processor is given away between reads, so two ends sharing
// one processor let each other run; a wait that goes on longer than that
// naps between reads, which costs little on a wait that long and lets a
// sleeping end be woken ahead of programs that merely compute.
constexpr long SPINPOLLS = 300;
constexpr long YIELDPOLLS = 3000;
constexpr long NAPNS = 50000;

void pollidle(void*, long polls) {
  if (polls < SPINPOLLS) return;
  if (polls < SPINPOLLS + YIELDPOLLS) {
    sched_yield();
    return;
  }
  timespec t{0, NAPNS};
  (void)nanosleep(&t, nullptr);
}

// ---- ppdev ---------------------------------------------------------------

struct PpdevPort {
  int fd = -1;
};

uint8_t ppstatus(void* self) {
  unsigned char v = lptcable(0xFF);  // a failed read looks like an idle, unplugged line
  (void)::ioctl(static_cast<PpdevPort*>(self)->fd, PPRSTATUS, &v);
  return v;
}

void ppdata(void* self, uint8_t value) {
  unsigned char v = value;
  (void)::ioctl(static_cast<PpdevPort*>(self)->fd, PPWDATA, &v);
}

void ppcontrol(void* self, uint8_t value) {
  unsigned char v = value;
  (void)::ioctl(static_cast<PpdevPort*>(self)->fd, PPWCONTROL, &v);
}

void pprelease(void* self) {
  auto* p = static_cast<PpdevPort*>(self);
  (void)::ioctl(p->fd, PPRELEASE);
  ::close(p->fd);
  delete p;
}

constexpr LptOps ppdevops{ppstatus, ppdata, ppcontrol, pollidle, pprelease};

int openppdev(const std::string& path, LptPort& port) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // Exclusive use: no other parport client may drive the lines while we
  // claim them. A kernel that refuses exclusivity still lets us claim.
  (void)::ioctl(fd, PPEXCL);
  if (::ioctl(fd, PPCLAIM) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // The data lines drive the cable (forward direction).
  int forward = 0;
  (void)::ioctl(fd, PPDATADIR, &forward);
  port.ops = &ppdevops;
  port.self = new PpdevPort{fd};
  return 0;
}

// ---- simulated crossed cable ---------------------------------------------

// The first 12 bytes of a cable file: magic, layout version, reserved.
constexpr unsigned char SIMHEAD[LPTSIMDATA] = {'T', 'D', 'L', 'P', 'T', 'S', 'I', 'M', 1, 0, 0, 0};

struct SimPort {
  uint8_t* map = nullptr;
  int side = 0;
};

uint8_t& simreg(SimPort* p, int offset) { return p->map[offset]; }

uint8_t simstatus(void* self) {
  auto* p = static_cast<SimPort*>(self);
  const uint8_t peer =
      std::atomic_ref<uint8_t>(simreg(p, LPTSIMDATA + (1 - p->side))).load(std::memory_order_acquire);
  return lptcable(peer);
}

void simdata(void* self, uint8_t value) {
  auto* p = static_cast<SimPort*>(self);
  std::atomic_ref<uint8_t>(simreg(p, LPTSIMDATA + p->side)).store(value, std::memory_order_release);
}

void simcontrol(void* self, uint8_t value) {
  auto* p = static_cast<SimPort*>(self);
  std::atomic_ref<uint8_t>(simreg(p, LPTSIMCONTROL + p->side)).store(value, std::memory_order_release);
}

void simrelease(void* self) {
  auto* p = static_cast<SimPort*>(self);
  ::munmap(p->map, LPTSIMSIZE);
  delete p;
}

constexpr LptOps simops{simstatus, simdata, simcontrol, pollidle, simrelease};

// Writes the whole buffer at offset, retrying short writes and EINTR.
bool writeall(int fd, const unsigned char* buf, size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, buf, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

// Makes fd a cable file: an empty file gets the head and its registers
// (zero), a cable file is accepted as it is, anything else is refused.
// Runs under an exclusive lock so two ends starting at once agree.
bool preparesimfile(int fd) {
  if (::flock(fd, LOCK_EX) != 0) return false;
  bool ok = false;
  int e = EINVAL;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
    // Both data registers start as an idle, unplugged line (all high), so
    // an end that is not there yet reads like one.
    unsigned char image[LPTSIMSIZE] = {};
    std::memcpy(image, SIMHEAD, sizeof SIMHEAD);
    image[LPTSIMDATA] = image[LPTSIMDATA + 1] = 0xFF;
    ok = writeall(fd, image, sizeof image, 0);
    e = errno;
  } else if (S_ISREG(st.st_mode) && st.st_size == LPTSIMSIZE) {
    unsigned char head[sizeof SIMHEAD] = {};
    ok = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, SIMHEAD, sizeof head) == 0;
  }
  (void)::flock(fd, LOCK_UN);
  errno = e;
  return ok;
}

int opensim(const std::string& file, int side, LptPort& port) {
  if ((side != LPTSIDE_LOCAL && side != LPTSIDE_REMOTE) || file.empty()) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (!preparesimfile(fd)) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  void* m = ::mmap(nullptr, LPTSIMSIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int e = errno;
  ::close(fd);  // the mapping keeps the file
  if (m == MAP_FAILED) {
    errno = e;
    return -1;
  }
  port.ops = &simops;
  port.self = new SimPort{static_cast<uint8_t*>(m), side};
  return 0;
}

}  // namespace

std::string lptdevice(int n) {
  if (n < 1 || n > 3) return {};
  const std::string given = deviceoverride("LPT" + std::to_string(n));
  if (!given.empty()) return given;
  const std::string var = "TANDEMO_LPT" + std::to_string(n);
  const char* v = std::getenv(var.c_str());
  if (v && *v) return v;
  return "/dev/parport" + std::to_string(n - 1);
}

int lptopen(const std::string& device, int side, LptPort& port) {
  port = LptPort{};
  const std::string prefix = LPTSIMPREFIX;
  if (device.compare(0, prefix.size(), prefix) == 0) return opensim(device.substr(prefix.size()), side, port);
  if (device.empty()) {
    errno = ENOENT;
    return -1;
  }
  return openppdev(device, port);
}

std::string lptreason(const std::string& device, int err) {
  if (err == ENOTTY || err == EINVAL) return "not a parallel port (no ppdev)";
  return ttyreason(device, err);
}

void lptclose(LptPort& port) {
  if (port.ops && port.ops->release) port.ops->release(port.self);
  port = LptPort{};
}

}  // namespace plat
