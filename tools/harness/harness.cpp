// SPDX-License-Identifier: GPL-2.0-or-later
// tools/harness/harness.cpp - the two sides of the headless harness.
#include "tools/harness/harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "commands/xattrs.h"
#include "commands/xfer.h"
#include "commands/xstream.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/eastep.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/lpt.h"
#include "platform/pm.h"
#include "platform/threads.h"
#include "remote/fsprim.h"
#include "remote/loop.h"

// Handed to posix_spawn, so that the child gets Local's environment.
extern char** environ;

namespace harness {
namespace {

// Records every log-pane text and posted message to a file, one line each,
// flushed at once so that the Local side can read them while Remote runs.
class RecordFacade : public pm::Headless {
 public:
  // Opened for appending, so start removes an old record file first. When the open fails out_ is
  // null and write drops every line.
  explicit RecordFacade(const std::string& path) : out_(std::fopen(path.c_str(), "ab")) {}
  ~RecordFacade() override {
    if (out_) std::fclose(out_);
  }
  RecordFacade(const RecordFacade&) = delete;
  RecordFacade& operator=(const RecordFacade&) = delete;
  // A newline is added only where the text lacks one: "abc" and "abc\n" both become the line "P
  // abc". A text has to be free of inner newlines to stay one record, because readlines splits at
  // each of them.
  void logpane(const std::string& text) override {
    pm::Headless::logpane(text);
    write("P " + text + (text.empty() || text.back() != '\n' ? "\n" : ""));
  }
  void post(pm::Target to, int msg) override {
    pm::Headless::post(to, msg);
    write("M " + std::to_string(static_cast<int>(to)) + " " + std::to_string(msg) + "\n");
  }

 private:
  // The lock keeps a line whole when several of Remote's threads log or post at once.
  void write(const std::string& line) {
    std::lock_guard<std::mutex> lk(m_);
    if (!out_) return;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  std::mutex m_;
  std::FILE* out_;
};

// A file that does not exist yet gives an empty list, so polling early is harmless.
std::vector<std::string> readlines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string os2(const std::string& linuxpath) {
  std::string out;
  if (plat::toos2(linuxpath, out) != plat::NO_ERROR) return "";
  return out;
}

// ---------------------------------------------------------------- Remote's side

std::vector<std::string> remoteargs(const std::string& exe, const std::string& device, const RemoteOptions& o,
                                    const std::string& recordfile) {
  std::vector<std::string> a{exe, "remote", "--device", device, "--record", recordfile, "--base", o.base};
  if (o.link == Link::Parallel) a.insert(a.end(), {"--link", "lpt"});
  if (!o.startdir.empty()) a.insert(a.end(), {"--start", o.startdir});
  for (const auto& [letter, dir] : o.drives)
    a.insert(a.end(), {"--drive", std::string(1, letter) + "=" + dir});
  if (o.fsizelimit > 0) a.insert(a.end(), {"--fsize", std::to_string(o.fsizelimit)});
  if (o.eas) a.insert(a.end(), {"--eas", "1"});
  if (o.maxspeed > 0) a.insert(a.end(), {"--max-speed", std::to_string(o.maxspeed)});
  return a;
}

// Takes two arguments at a time; an odd one left over is caught by the size test at the end.
// Device and base are required, the record file is not. On false the outputs may already be partly
// filled.
bool parseremoteargs(const std::vector<std::string>& args, std::string& device, RemoteOptions& o,
                     std::string& recordfile) {
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    if (k == "--device") device = v;
    else if (k == "--record") recordfile = v;
    else if (k == "--base") o.base = v;
    else if (k == "--start") o.startdir = v;
    else if (k == "--drive" && v.size() > 2 && v[1] == '=') o.drives.emplace_back(v[0], v.substr(2));
    else if (k == "--fsize") o.fsizelimit = std::atol(v.c_str());
    else if (k == "--eas") o.eas = v == "1";
    else if (k == "--max-speed") o.maxspeed = std::atol(v.c_str());
    else if (k == "--link" && (v == "lpt" || v == "com")) o.link = v == "lpt" ? Link::Parallel : Link::Serial;
    else return false;
  }
  return args.size() % 2 == 0 && !device.empty() && !o.base.empty();
}

int runremote(const std::string& device, const RemoteOptions& o, const std::string& recordfile) {
  static RecordFacade* facade = new RecordFacade(recordfile);  // lives to the process's end
  pm::setfacade(facade);
  if (o.fsizelimit > 0) {
    // A file that cannot grow: writes beyond the limit fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{static_cast<rlim_t>(o.fsizelimit), static_cast<rlim_t>(o.fsizelimit)};
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  for (const auto& [letter, dir] : o.drives) plat::setdrivemap(letter, dir);
  curmode = REMOTEMODE;
  basedir = o.base;
  plat::setcurrentdir(o.startdir.empty() ? o.base : o.startdir);
  getcwdir();
  if (o.eas) createrxcmd();
  // Remote's start-up as the program's; its attribute step only when asked.
  startremote(o.eas);
  linkprefs.maxspeed = o.maxspeed;
  if (o.link == Link::Parallel) {
    setenv("TANDEMO_LPT1", device.c_str(), 1);
    if (initremlpt(LPT1BASE) != 0) return 2;
    const int rc = reparse();
    closepar();
    resetparallel();
    return rc;
  }
  setenv("TANDEMO_COM1", device.c_str(), 1);
  speedflag = 2;
  if (initremcom("COM1") != 0) return 2;
  const int rc = reparse();
  closecom();
  return rc;
}

// ---------------------------------------------------------------- Local's side

Session::~Session() {
  // The test matters: kill with -1 would signal every process this user may signal. A child is
  // still here when start failed after the spawn or stop was not called. waitpid then reaps it, so
  // no zombie stays behind.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, &status_, 0);
    child_ = -1;
  }
  closelocal();
}

// Runs in stop and again in the destructor, also for a session that never started, so each call in
// it must bear repetition.
void Session::closelocal() {
  if (link_ == Link::Parallel) {
    closepar();
    resetparallel();
    txmeth = 0;
  } else {
    closecom();
  }
  cable_.stop();
}

// Order: the cable, then Remote as a child, then Local's port and the knocking, with the port
// moved ahead of the child on an undelayed parallel link. A failure after the spawn leaves the
// child running; stop or the destructor ends it.
bool Session::start(const Options& o) {
  link_ = o.link;
  RemoteOptions remote = o.remote;
  remote.link = o.link;
  std::string device;
  curmode = LOCALMODE;
  if (o.link == Link::Parallel) {
    const std::string file = o.workdir + "/lpt1.cable";
    // A cable file left from an earlier session must not be taken for this one's.
    std::remove(file.c_str());
    device = plat::LPTSIMPREFIX + file;
    setenv("TANDEMO_LPT1", device.c_str(), 1);
  } else {
    vcable::Options co = o.cable;
    co.pace = o.pace;
    if (!cable_.start(co)) {
      error_ = "cable: " + cable_.error();
      return false;
    }
    device = cable_.deviceB();
  }
  // Local's port: LPT1 on its end of the simulated cable, or COM1 at
  // Hi-Speed on end A of the virtual cable.
  const auto openlocal = [&]() {
    if (o.link == Link::Parallel) {
      if (conpar(LPT1BASE) == 0) return true;
      error_ = "cannot open LPT1 (" + device + ")";
      return false;
    }
    setenv("TANDEMO_COM1", cable_.deviceA().c_str(), 1);
    speedflag = 2;
    if (initanycom("COM1") == 0) return true;
    error_ = "cannot open end A";
    return false;
  };
  // Without a delay Local opens the parallel port before Remote starts, so
  // the cable file is there before Remote looks for it.
  const bool first = o.link == Link::Parallel && o.knockdelayms <= 0;
  // In every other case the port is opened after the spawn: parallel with knockdelayms 500 starts
  // Remote, pauses 500 ms and only then opens LPT1. With connectthread the thread opens COM1
  // itself.
  if (first && !openlocal()) return false;
  record_ = o.workdir + "/remote.rec";
  std::remove(record_.c_str());
  const std::vector<std::string> args = remoteargs(o.exe, device, remote, record_);
  std::vector<char*> argv;
  // The pointers lead into args, which has to stay unchanged until posix_spawn returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns an error number and may leave child_ undefined on failure; -1 keeps the
  // destructor from killing some other process.
  if (posix_spawn(&child_, o.exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    child_ = -1;
    error_ = "cannot start " + o.exe;
    return false;
  }
  if (o.knockdelayms > 0) plat::pause(o.knockdelayms);
  if (o.connectthread && o.link == Link::Serial) {
    // COM1 from the Connect menu: the thread opens the port and knocks.
    setenv("TANDEMO_COM1", cable_.deviceA().c_str(), 1);
    speedflag = 2;
    thrgencmd(4);
    const auto deadline = Clock::now() + std::chrono::milliseconds(o.connectms);
    while (conntid.running() && Clock::now() < deadline) plat::pause(10);
    // The thread can end without a connection, so connected is tested as well. A thread still
    // running at the deadline counts as a failure even if connected is already set.
    if (conntid.running() || connected != MTRUE) {
      conntid = plat::Thread();
      error_ = "no connection";
      return false;
    }
    conntid = plat::Thread();
    return true;
  }
  if (!first && !openlocal()) return false;
  // Knock until Remote accepts.
  plat::Thread knock([] { doloconncom(); });
  const auto deadline = Clock::now() + std::chrono::milliseconds(o.connectms);
  while (connected != MTRUE && Clock::now() < deadline) plat::pause(10);
  // Stopped and joined on success and failure alike, so that no knock goes out among the caller's
  // first commands.
  knock.requeststop();
  knock.join();
  if (connected != MTRUE) {
    error_ = "no connection";
    return false;
  }
  return true;
}

// A child already reaped is answered from status_. Otherwise the result is its exit code, -1 when
// a signal ended it, or -2 when time ran out and it is still running; stop relies on telling these
// two apart.
int Session::waitchild(int ms) {
  if (child_ <= 0) return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (waitpid(child_, &status_, WNOHANG) == child_) {
      child_ = -1;
      return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    plat::pause(10);
  }
  return -2;
}

int Session::stop(bool exitcmd, int ms) {
  // On the parallel link a send waits for Remote's echoes, and one to a
  // Remote that has already ended would end in "Communication Error": tell
  // only a Remote that is still there.
  const bool gone = link_ == Link::Parallel && child_ > 0 && waitpid(child_, &status_, WNOHANG) == child_;
  // The child has been reaped, so its number may be given to another process and must not be
  // signalled. Its exit code stays in status_, where waitchild finds it.
  if (gone) child_ = -1;
  if (connected == MTRUE && child_ > 0) resendonly("", exitcmd ? LO_EXIT : LO_DISCONNECT);
  int rc = waitchild(ms);
  if (rc == -2) {
    kill(child_, SIGKILL);
    waitpid(child_, &status_, 0);
    child_ = -1;
    rc = -1;
  }
  // Closed only once Remote has ended, because it may need the link to finish its last command.
  closelocal();
  return rc;
}

std::vector<std::string> Session::records() const { return readlines(record_); }

// Drops the "P " mark and puts back the newline that getline took: "P abc" becomes "abc\n". Posted
// messages are left out.
std::vector<std::string> Session::pane() const {
  std::vector<std::string> out;
  for (const auto& l : readlines(record_))
    if (l.rfind("P ", 0) == 0) out.push_back(l.substr(2) + "\n");
  return out;
}

// The record file is read anew every 20 ms, so pred sees the whole list from the start each time.
// It is tested before the clock, and so at least once even with ms 0.
bool Session::waitpane(const std::function<bool(const std::vector<std::string>&)>& pred, int ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (pred(pane())) return true;
    if (Clock::now() >= deadline) return false;
    plat::pause(20);
  }
}

// ---------------------------------------------------------------- the per-file loops

namespace {

// The copy driver's outcome as a result of the loops: a file not copied
// without a failure's records was held back by the rule; one copied whose
// attributes could not follow it is no copy either.
int outcome(int r, long errorsbefore) {
  const bool failed = loglines(ERRORLOG) != errorsbefore;
  if (failed) return FAILED;
  return r == 0 ? COPIED : NOTWANTED;
}

// The copy driver works under the copy rule of the group in hand: this
// copy's rule for its time.
class Rule {
 public:
  explicit Rule(int rule) : keep_(tsendparms.copytype) { tsendparms.copytype = rule; }
  ~Rule() { tsendparms.copytype = keep_; }
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;

 private:
  int32_t keep_;
};

}  // namespace

int putfile(const std::string& localpath, const std::string& remotepath, int rule) {
  const Rule scope(rule);
  std::string local = localpath, remote = remotepath;
  const long errors = loglines(ERRORLOG);
  return outcome(tsendafile(local, remote), errors);
}

int getfile(const std::string& localpath, const std::string& remotepath, int rule) {
  const Rule scope(rule);
  std::string local = localpath, remote = remotepath;
  const long errors = loglines(ERRORLOG);
  return outcome(trcvafile(local, remote), errors);
}

}  // namespace harness
