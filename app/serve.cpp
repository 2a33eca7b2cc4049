// SPDX-License-Identifier: GPL-2.0-or-later
// app/serve.cpp - tandemo serve: Remote without a window.
//
// Principles of operation
//   Start-up is Remote's: the current directory becomes the base directory,
//   TRYEAS.CMD is written there, the options are loaded and the logs opened.
//   Then, as if the user had picked the port from Remote's Connect menu, the
//   port is opened ("Connecting COM1") and the command loop waits for Local
//   and serves it. When Local disconnects, the port is opened again and the
//   loop waits for the next Local. LO_EXIT ends the program with 0.
//
//   The log pane is standard output: each line is written and flushed as the
//   loop writes it (StdoutFacade), so a pipe or a terminal sees it at once.
//
//   The command loop runs on a thread of its own. The main thread keeps
//   SIGINT, SIGTERM and SIGHUP blocked (every thread inherits the mask) and
//   takes them with sigtimedwait; on one it asks the loop's thread to stop
//   (every wait of the link notices that within about 100 ms), joins it, and
//   ends as cleanly as after LO_EXIT: the port closed, a file still being
//   received closed as it stands, TRYEAS.CMD deleted, the logs flushed and
//   closed. The status is then 128 + the signal's number.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "commands/cmdstate.h"
#include "commands/navcmds.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/eastep.h"
#include "engine/startup.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/lpt.h"
#include "platform/pm.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "remote/fsprim.h"
#include "remote/loop.h"

namespace {

// Remote's windows without windows: the log pane is standard output, boxes
// go to standard error, and the close request of LO_EXIT is remembered.
class StdoutFacade : public pm::Facade {
 public:
  void post(pm::Target to, int msg) override {
    if (to == pm::Target::Remote && msg == WM_CLOSE) closeasked_ = true;
  }
  int messagebox(const std::string& text) override {
    errline(text);
    return MBID_OK;
  }
  // Remote never asks; should anything ask, nobody is there to retry.
  int retrycancel(const std::string& text) override {
    errline(text);
    return MBID_CANCEL;
  }
  void settext(pm::Field, const std::string&) override {}
  void logpane(const std::string& text) override {
    std::lock_guard<std::mutex> g(m_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void showwait() override {}
  void clearremote() override {}
  void endprogram(int) override { closeasked_ = true; }

  bool closeasked() const { return closeasked_; }

 private:
  void errline(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    std::fprintf(stderr, "tandemo serve: %s\n", text.c_str());
  }
  std::mutex m_;
  std::atomic<bool> closeasked_{false};
};

StdoutFacade facade;

// --base DIR; "" the working directory.
std::string basearg;

// Its command line: 0 to go on, else the status to end with (help, version, bad usage).
int parseargs(const std::vector<std::string>& args, PortChoice& pc, int& codepage, bool& goon) {
  ModeChoices c;
  const CliMode m = modecli("serve", c, linkprefs);
  std::vector<std::string> words;
  int status = 0;
  goon = commandline(m, args, words, status) && applyports("serve", c.pc, status);
  pc = c.pc;
  codepage = c.o.codepage;
  basearg = c.o.base;
  return status;
}

// Lines of the logs that could not be written (each said on standard error).
std::atomic<long> lostlines{0};

// Remote's start-up, as when the user picks Remote in the role dialog, in
// a base directory this process holds alone and can write.
bool startup() {
  curmode = REMOTEMODE;
  getmyenv();
  if (!takebase("serve", basearg)) return false;
  if (const std::string why = holdbase("tandemo serve"); !why.empty()) {
    std::fprintf(stderr, "tandemo serve: %s\n", why.c_str());
    return false;
  }
  createrxcmd();
  startremote();
  // A line that does not reach its log is said; the first of each log with
  // its reason, and the status at the end is not 0.
  setlogfailhook([](int kind, const std::string&, int err) {
    static std::atomic<bool> said[4];
    ++lostlines;
    static const char* const names[] = {"", "EVENT.LOG", "ERROR.LOG", "RETRY.TDB"};
    if (!said[kind].exchange(true))
      std::fprintf(stderr, "tandemo serve: cannot write %s: %s\n", names[kind], plat::errnotext(err).c_str());
  });
  getconfig();
  if (const std::string why = logopenerror(); !why.empty()) {
    std::fprintf(stderr, "tandemo serve: %s\n", why.c_str());
    stopall();
    closelogs();
    doneremoveem();
    return false;
  }
  pm::setfacade(&facade);
  return true;
}

// Opens the port as Remote's Connect menu does.
bool openport(const PortChoice& pc) {
  if (pc.parallel()) return initremlpt(pc.lptbase()) == 0;
  speedflag = pc.lowspeed ? 1 : 2;
  return initremcom(pc.name) == 0;
}

std::string devicename(const PortChoice& pc) {
  return pc.parallel() ? plat::lptdevice(pc.name[3] - '0') : portdevice(pc.name);
}

// The thread's body: one wait and one connection after another, until
// LO_EXIT, a port that will not open, or a stop request. The exit status,
// or -1 when stopped.
int serveloop(const PortChoice& pc) {
  for (;;) {
    errno = 0;
    if (!openport(pc)) {
      const int e = errno;
      // Why, with the remedy.
      const std::string why = !pc.parallel() ? comopenerror()
                              : e != 0       ? plat::lptreason(devicename(pc), e)
                                             : "";
      std::fprintf(stderr, "tandemo serve: cannot open %s (%s)%s%s\n", pc.name.c_str(),
                   devicename(pc).c_str(), why.empty() ? "" : ": ", why.c_str());
      return EXIT_NOCONNECTION;
    }
    plotnott("Connecting " + pc.name + "\n");
    reparse();
    if (plat::stoprequested()) return -1;
    if (facade.closeasked()) return 0;
    // LO_DISCONNECT has dropped the link; after anything else it is dropped
    // here, and a file Local left unfinished is closed as it stands.
    if (txmeth != 0) redisconn();
    resetcmdstate();
  }
}

// The end, after LO_EXIT, a signal or a port that would not open.
void shutdown() {
  // The port is given back; Local hears nothing, as when Remote's window closes.
  if (txmeth == TXLPT) {
    closepar();
    resetparallel();  // closepar leaves the port claimed; this gives it up
  }
  if (txmeth == TXCOM) closecom();
  txmeth = 0;
  connected = MFALSE;
  resetcmdstate();
  stopall();
  doneremoveem();
  closelogs();
  std::fflush(stdout);
  pm::setfacade(nullptr);
}

}  // namespace

int servemain(const std::vector<std::string>& args) {
  PortChoice pc;
  int codepage = 0;
  bool goon = false;
  if (const int r = parseargs(args, pc, codepage, goon); !goon) return r;
  // The code page of names, before any thread starts.
  plat::setcodepage(codepage);

  // Blocked here, before any thread starts, so that only waitendsignal below
  // takes them. A reader of standard output that goes away ends nothing.
  plat::blockendsignals();
  plat::ignorebrokenpipe();

  if (!startup()) return EXIT_SOMEFAILED;

  std::atomic<int> status{-2};
  plat::Thread loop([&] { status = serveloop(pc); });
  int signo = 0;
  while (loop.running()) {
    const int s = plat::waitendsignal(100);
    if (s > 0) {
      signo = s;
      break;
    }
  }
  loop.requeststop();
  loop.join();
  shutdown();
  setlogfailhook(nullptr);
  if (signo != 0) return 128 + signo;
  if (lostlines > 0) {
    std::fprintf(stderr, "tandemo serve: %ld log lines could not be written\n", lostlines.load());
    if (status == 0) return EXIT_SOMEFAILED;
  }
  return status >= 0 ? status.load() : EXIT_NOCONNECTION;
}
