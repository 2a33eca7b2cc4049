// SPDX-License-Identifier: GPL-2.0-or-later
// platform/durable.cpp - see platform/durable.h.
#include "platform/durable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace plat {
namespace {

int lockfd = -1;  // the held lock file, for the life of the process

// Every byte of text at offset 0 of fd; 0 or the errno.
int writeall(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    at += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int syncstream(std::FILE* f, bool disk) {
  if (f == nullptr) return EBADF;
  if (std::fflush(f) != 0) return errno != 0 ? errno : EIO;
  if (disk && fdatasync(fileno(f)) != 0) return errno;
  return 0;
}

int syncparent(const std::string& ospath) {
  std::string lx;
  if (tolinux(ospath, lx) != NO_ERROR) return ENOENT;
  const size_t slash = lx.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : lx.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int r = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // A directory that cannot be synced (some file systems refuse) has still
  // been written; only a failure of the data counts.
  return r == EINVAL ? 0 : r;
}

int holddir(const std::string& lockpath, const std::string& who, std::string& holder) {
  holder.clear();
  std::string lx;
  if (tolinux(lockpath, lx) != NO_ERROR) return ENOENT;
  // A process that holds a directory already gives it up first (the lock
  // of a second descriptor on the same file would meet its own).
  releasedir();
  const int fd = open(lx.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    char buf[256];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      holder.assign(buf, static_cast<size_t>(n));
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
    }
    close(fd);
    return e;
  }
  // The holder's words, on the disk: this also shows that the directory
  // takes a write now (a full disk refuses it).
  const std::string text = std::to_string(getpid()) + " " + who + "\n";
  int e = ftruncate(fd, 0) == 0 ? writeall(fd, text) : errno;
  if (e == 0 && fdatasync(fd) != 0) e = errno;
  if (e != 0) {
    close(fd);
    return e;
  }
  lockfd = fd;
  return 0;
}

void releasedir() {
  if (lockfd >= 0) close(lockfd);
  lockfd = -1;
}

}  // namespace plat
