// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/child.cpp - a program run as a child process.
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Runs a program through fork and exec and collects what it prints. start() prepares arguments,
// environment and descriptors, forks, and learns through a close-on-exec pipe whether the exec
// worked. A reader thread then moves the output pipes into out_ and err_, which together with
// readerdone_ are guarded by m_; each change is announced on cv_, where waitfor() sleeps. The
// process itself is reaped by poll() or kill(), which pass the status to reaped(). The thread is
// ended apart from that by endreader(), so a reaped child may still have a reader to join.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Only lines ended by a line feed count, and they must match whole: in "two\ntw" the line "two"
// counts once and "tw" not at all.
int countlines(const std::string& s, const std::string& line) {
  int n = 0;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    n += s.compare(at, nl - at, line) == 0 && nl - at == line.size();
  return n;
}

// The program's path: as given, or the first executable of that name on PATH.
std::string locate(const std::string& exe, bool searchpath) {
  if (!searchpath || exe.find('/') != std::string::npos) return exe;
  // This is the PATH of this process; one given in the options reaches the child but does not
  // steer the search.
  const char* p = std::getenv("PATH");
  std::string path = p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    const size_t colon = path.find(':', at);
    // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
    const std::string dir = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + exe;
    if (::access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string::npos) return "";
    at = colon + 1;
  }
}

void closefd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Closing the input first lets a reader of it see its end. The last call matters for a child
// already reaped by poll(): its reader may still be joinable, and destroying a joinable
// std::thread ends the process.
Child::~Child() {
  closein();
  if (pid_ > 0) kill();
  endreader(0);
}

bool Child::start(const std::vector<std::string>& args, const ChildOptions& o) {
  if (pid_ > 0 || args.empty()) return false;
  // A child reaped by poll() can leave its reader behind; it must be joined before the buffers are
  // cleared and reader_ is assigned again.
  endreader(0);
  {
    std::lock_guard<std::mutex> g(m_);
    out_.clear();
    err_.clear();
  }
  result_ = STILLRUNNING;
  const std::string exe = locate(args[0], o.searchpath);
  if (exe.empty()) return false;

  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe in a copy of a process with threads.
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    // The '=' has to follow the name directly, so a given "PATH" replaces "PATH=/bin" but leaves
    // "PATHX=1" alone.
    bool replaced = false;
    for (const auto& [k, val] : o.env)
      replaced |= v.size() > k.size() && v.compare(0, k.size(), k) == 0 && v[k.size()] == '=';
    if (!replaced) envs.push_back(v);
  }
  for (const auto& [k, val] : o.env) {
    std::string e = k;
    e += '=';
    e += val;
    envs.push_back(std::move(e));
  }
  // These arrays point into args and envs, so neither may change from here until the fork.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child's end of each stream (-1: inherited), the parent's end of each
  // pipe, and the descriptors opened here, closed after the fork.
  const Stream* streams[3] = {&o.in, &o.out, &o.err};
  int childfd[3] = {-1, -1, -1};
  int parentfd[3] = {-1, -1, -1};
  std::vector<int> opened;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    const Stream& s = *streams[i];
    const bool input = i == 0;
    switch (s.kind) {
      case Stream::Kind::inherit: break;
      case Stream::Kind::pipe: {
        int p[2];
        // Close-on-exec keeps these ends out of the programs started; a stray copy of a write end
        // would keep the reader from seeing the end of output.
        if (::pipe2(p, O_CLOEXEC) != 0) {
          ok = false;
          break;
        }
        childfd[i] = input ? p[0] : p[1];
        parentfd[i] = input ? p[1] : p[0];
        opened.push_back(childfd[i]);
        break;
      }
      case Stream::Kind::file:
      case Stream::Kind::null: {
        const char* name = s.kind == Stream::Kind::null ? "/dev/null" : s.path.c_str();
        const int fd = input ? ::open(name, O_RDONLY | O_CLOEXEC)
                             : ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          ok = false;
          break;
        }
        childfd[i] = fd;
        opened.push_back(fd);
        break;
      }
      case Stream::Kind::fd: childfd[i] = s.fd; break;
    }
  }
  int report[2] = {-1, -1};
  if (ok && ::pipe2(report, O_CLOEXEC) != 0) ok = false;
  if (!ok) {
    for (int fd : opened) ::close(fd);
    for (int& fd : parentfd) closefd(fd);
    return false;
  }

  const char* dir = o.dir.empty() ? nullptr : o.dir.c_str();
  const long limit = o.fsizelimit;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int err = 0;
    if (dir != nullptr && ::chdir(dir) != 0) err = errno;
    if (err == 0 && limit > 0) {
      // Files it writes cannot grow beyond the limit: a disk that is full.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) err = errno;
    }
    for (int i = 0; i < 3 && err == 0; ++i) {
      if (childfd[i] < 0) continue;
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared by hand. A real dup2 yields a copy without it.
      if (childfd[i] == i) {
        if (::fcntl(i, F_SETFD, 0) != 0) err = errno;
      } else if (::dup2(childfd[i], i) < 0) {
        err = errno;
      }
    }
    if (err == 0) {
      ::execve(exe.c_str(), argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends, or the reads below and in the reader
  // would never come to an end of file.
  for (int fd : opened) ::close(fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    for (int& fd : parentfd) closefd(fd);
    return false;
  }
  // The report pipe closes at the exec; an errno comes through it when the
  // child could not get that far.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // The child only had _exit left to do, so this wait is short. It is reaped here because pid_ is
  // not set yet and nothing else would do it.
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int& fd : parentfd) closefd(fd);
    return false;
  }
  pid_ = pid;
  infd_ = parentfd[0];
  outfd_ = parentfd[1];
  errfd_ = parentfd[2];
  if (outfd_ >= 0 || errfd_ >= 0) {
    {
      // Set before the thread exists: a waitfor() right after start() would otherwise find the old
      // true and give up at once.
      std::lock_guard<std::mutex> g(m_);
      readerdone_ = false;
    }
    stopreader_ = false;
    reader_ = std::thread([this] { readloop(); });
  }
  return true;
}

void Child::readloop() {
  // poll() skips negative descriptors, so a stream without a pipe simply keeps its slot, and index
  // 0 always means standard output.
  pollfd fds[2] = {{outfd_, POLLIN, 0}, {errfd_, POLLIN, 0}};
  int open = (outfd_ >= 0) + (errfd_ >= 0);
  char buf[4096];
  while (open > 0 && !stopreader_) {
    // The 50 ms limit is what lets a silent pipe's reader notice stopreader_.
    const int r = ::poll(fds, 2, 50);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hangup included: what is left in the pipe is drained first,
      // then read returns 0 and the stream is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> g(m_);
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  std::lock_guard<std::mutex> g(m_);
  readerdone_ = true;
  cv_.notify_all();
}

// Gives the output up to ms to end by itself, then tells the reader to stop and joins it. The
// descriptors are only forgotten here, since readloop() has closed them.
void Child::endreader(int ms) {
  if (!reader_.joinable()) return;
  {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return readerdone_; });
  }
  stopreader_ = true;
  reader_.join();
  outfd_ = errfd_ = -1;
}

// A pipe may take less than asked, so the rest is offered again. Without an open input pipe the
// result is false, even for empty text.
bool Child::send(const std::string& text) {
  size_t done = 0;
  while (infd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(infd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return infd_ >= 0;
}

void Child::closein() { closefd(infd_); }

std::string Child::out() const {
  std::lock_guard<std::mutex> g(m_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard<std::mutex> g(m_);
  return err_;
}

std::vector<std::string> Child::lines() const {
  const std::string s = out();
  std::vector<std::string> v;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    v.push_back(s.substr(at, nl - at));
  return v;
}

int Child::count(const std::string& line) const {
  std::lock_guard<std::mutex> g(m_);
  return countlines(out_, line);
}

bool Child::waitfor(const std::function<bool(const std::string&)>& pred, int ms) const {
  std::unique_lock<std::mutex> l(m_);
  bool held = false;
  // The predicate is tried before readerdone_ is looked at, so output that arrives last still
  // counts. With no reader running it is tried once and the wait ends.
  cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
    held = pred(out_);
    return held || readerdone_;
  });
  return held;
}

// Counted afresh after the wait, so the result may be above n, or below it on a timeout.
int Child::waitline(const std::string& line, int n, int ms) const {
  waitfor([&](const std::string& s) { return countlines(s, line) >= n; }, ms);
  return count(line);
}

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Exit status 3 gives 3, and SIGKILL (9) gives -9. pid_ is cleared because the system may reuse a
// reaped number, which signal() must not hit.
int Child::reaped(int status) {
  pid_ = -1;
  if (WIFEXITED(status)) {
    result_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_ = -WTERMSIG(status);
  }
  return result_;
}

int Child::poll() {
  if (pid_ <= 0) return result_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) return reaped(status);
  return STILLRUNNING;
}

int Child::wait(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // A short program is reaped within a millisecond or two; a long one is
  // looked at every 10 ms.
  auto nap = std::chrono::microseconds(250);
  // poll() also answers STILLRUNNING when no child was ever started; the pid_ test keeps that case
  // from looping.
  while (poll() == STILLRUNNING && pid_ > 0) {
    if (Clock::now() >= deadline) return STILLRUNNING;
    std::this_thread::sleep_for(nap);
    // The naps run 250, 500, 1000, 2000, 4000, 8000 and then 10000 microseconds.
    nap = std::min(nap * 2, std::chrono::microseconds(10000));
  }
  // What it wrote before it ended, whole (a grandchild that keeps the pipe
  // open is not waited for long).
  endreader(5000);
  return result_;
}

int Child::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
      reaped(status);
    } else {
      // No status could be had, so the child is given up and result_ keeps its earlier value.
      pid_ = -1;
    }
  }
  endreader(1000);
  return result_;
}

}  // namespace testsupport
