/*
 * Runs a program as a child process and drives the other end of its link from inside the test
 * process. A child's two output pipes are drained by one background thread into strings under a
 * mutex, and the waiting methods poll those strings or the child's state until a deadline. The
 * local end opens a port, knocks until it is accepted, and on the way out sends a closing code
 * before it resets the link's process-wide state. A test calls makecable first, because the
 * arguments, environment and devices used afterwards depend on it.
 */
#include "tests/app/servefixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "link/ext.h"
#include <filesystem>
#include <fstream>
#include <random>

#include "commands/codes.h"
#include "commands/navcmds.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/lpt.h"
#include "platform/threads.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// Only text ended by a line feed counts: "a\nb" gives just "a", so a line still being written is
// not seen until it is complete.
std::vector<std::string> splitlines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(s.substr(at, nl - at));
  return out;
}
}  // namespace

// ---------------------------------------------------------------- Program

Program::~Program() {
  // The kill comes before the join: the reader ends only at end of file on both pipes, which a
  // running child holds open.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

bool Program::start(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                    const Env& env) {
  int outp[2], errp[2];
  // Close-on-exec keeps these descriptors out of other children; the copies that dup2 makes as 1
  // and 2 do not carry the flag.
  if (::pipe2(outp, O_CLOEXEC) != 0) return false;
  if (::pipe2(errp, O_CLOEXEC) != 0) return false;
  // The environment with env's variables replaced or added.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    // The "=" is part of the comparison, so a variable whose name merely begins with k is kept.
    for (const auto& [k, val] : env) replaced |= v.compare(0, k.size() + 1, k + "=") == 0;
    if (!replaced) envs.push_back(v);
  }
  for (const auto& [k, val] : env) envs.push_back(k + "=" + val);
  // These arrays point into the strings of args and envs, so neither vector may change before
  // posix_spawn returns.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  // The directory changes in the child before the exec, so a relative exe would be looked up from
  // dir.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  const int r = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The parent's write ends must close as well: with one left open, read would never report end of
  // file and readall would not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(outp[1]);
  ::close(errp[1]);
  outfd_ = outp[0];
  errfd_ = errp[0];
  if (r != 0) {
    // A failed spawn may leave any value here; -1 keeps signal, wait and the destructor from
    // acting on a foreign process.
    pid_ = -1;
    ::close(outfd_);
    ::close(errfd_);
    return false;
  }
  // Started last, since readall takes outfd_ and errfd_ without a lock.
  reader_ = std::thread([this] { readall(); });
  return true;
}

// One thread serves both pipes, so the child cannot stall on a full error pipe while only its
// output is being read.
void Program::readall() {
  pollfd fds[2] = {{outfd_, POLLIN, 0}, {errfd_, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data must reach the read
      // that returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> g(m_);
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
    }
  }
}

std::string Program::out() const {
  std::lock_guard<std::mutex> g(m_);
  return out_;
}

std::string Program::err() const {
  std::lock_guard<std::mutex> g(m_);
  return err_;
}

std::vector<std::string> Program::lines() const { return splitlines(out()); }

int Program::count(const std::string& line) const {
  int n = 0;
  for (const auto& l : lines()) n += l == line;
  return n;
}

// On a timeout the result is simply less than n, so callers must check it.
int Program::waitline(const std::string& line, int n, int ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (count(line) < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count(line);
}

void Program::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Exit status 3 gives 3 and death by SIGTERM gives -15. Once the child is reaped pid_ is -1, and
// later calls return the stored status at once.
int Program::wait(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (pid_ > 0) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    if (Clock::now() >= deadline) return STILLRUNNING;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joining here means out() and err() are complete when wait returns a result.
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return STILLRUNNING;
}

// ---------------------------------------------------------------- LocalEnd

std::string linkname(Link link) { return link == Link::Parallel ? "Parallel" : "Serial"; }

// open_ is set last, so close() releases only a port that opened successfully.
bool LocalEnd::open(Link link, const std::string& device, int speed) {
  close();
  resetpacket();
  resetconnect();
  curmode = LOCALMODE;
  link_ = link;
  if (link == Link::Parallel) {
    ::setenv("TANDEMO_LPT1", device.c_str(), 1);
    if (conpar(LPT1BASE) != 0) return false;
  } else {
    ::setenv("TANDEMO_COM1", device.c_str(), 1);
    speedflag = speed;
    if (initanycom("COM1") != 0) return false;
  }
  open_ = true;
  return true;
}

bool LocalEnd::knockwith(Link link, const std::string& device, const std::vector<uint8_t>& request,
                         std::vector<uint8_t>& answer, int ms) {
  if (!open(link, device, 2)) return false;
  uint8_t buf[RCVBUFSIZE];
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (sendconn(LO_CONNECT, 0, request.data(), static_cast<int16_t>(request.size())) != MTRUE) {
      plat::pause(20);
      continue;
    }
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvconn(cmd, value, buf, len) == MTRUE && cmd == RE_ACCEPT) {
      // A negative length is taken as 0 and gives an empty answer.
      answer.assign(buf, buf + std::max<int16_t>(len, 0));
      // doloconncom does not run here, so the connected state is set by hand; without it tell()
      // would send nothing.
      connected = MTRUE;
      locseq = 1;
      return true;
    }
  }
  return false;
}

bool LocalEnd::connect(Link link, const std::string& device, int ms, int speed) {
  if (!open(link, device, speed)) return false;
  // Knock until Remote accepts.
  plat::Thread knock([] { doloconncom(); });
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (connected != MTRUE && Clock::now() < deadline) plat::pause(10);
  // The knocking thread must be gone before the caller uses the link. connected is read again
  // after the join, so a late acceptance still counts.
  knock.requeststop();
  knock.join();
  return connected == MTRUE;
}

void LocalEnd::tell(int code) {
  if (open_ && connected == MTRUE) resendonly("", code);
  close();
}

void LocalEnd::disconnect() { tell(LO_DISCONNECT); }
void LocalEnd::exitremote() { tell(LO_EXIT); }

// Harmless to repeat, which lets the destructor run after disconnect or exitremote.
void LocalEnd::close() {
  if (!open_) return;
  if (link_ == Link::Parallel) {
    closepar();
    resetparallel();
  } else {
    closecom();
  }
  txmeth = 0;
  connected = MFALSE;
  open_ = false;
}

// ---------------------------------------------------------------- ServeTest

void ServeTest::SetUp() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
  char tmpl[] = "/tmp/tdserve-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tmp_ = tmpl;
  for (const char* d : {"base", "local"}) std::filesystem::create_directory(lx(d));
  // serve's own behaviour is shown in the exact protocol: the Local of
  // these cases offers no link extension.
  linkprefs.strict = true;
}

void ServeTest::TearDown() {
  // linkprefs outlives the test object, so the defaults are put back for whichever test runs next.
  linkprefs = LinkPrefs{};
  cable_.stop();
  std::error_code ec;
  std::filesystem::remove_all(tmp_, ec);
}

void ServeTest::makecable(Link link, bool pace) {
  if (link == Link::Parallel) {
    // Both sides open the same file here, while a serial cable has a device for each end; pace has
    // no effect on this link.
    servedev_ = localdev_ = plat::LPTSIMPREFIX + lx("lpt1.cable");
    return;
  }
  vcable::Options o;
  o.pace = pace;
  ASSERT_TRUE(cable_.start(o)) << cable_.error();
  servedev_ = cable_.deviceB();
  localdev_ = cable_.deviceA();
}

std::vector<std::string> ServeTest::serveargs(Link link) const {
  return {TANDEMO_EXE, "serve", "--port", link == Link::Parallel ? "LPT1" : "COM1"};
}

Env ServeTest::serveenv(Link link) const {
  return {{link == Link::Parallel ? "TANDEMO_LPT1" : "TANDEMO_COM1", servedev_}};
}

void ServeTest::startserve(Program& p, Link link, std::vector<std::string> extra) {
  std::vector<std::string> args = serveargs(link);
  args.insert(args.end(), extra.begin(), extra.end());
  ASSERT_TRUE(p.start(TANDEMO_EXE, args, lx("base"), serveenv(link)));
  const std::string first = std::string("Connecting ") + (link == Link::Parallel ? "LPT1" : "COM1");
  // Exactly one such line must have appeared; a timeout gives 0 and shows the child's standard
  // error.
  ASSERT_EQ(p.waitline(first), 1) << p.err();
}

// A file that cannot be opened reads as empty, just like an empty one.
std::vector<uint8_t> readbytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writebytes(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The same seed gives the same bytes on every run, so a failing case can be repeated.
std::vector<uint8_t> randombytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}
