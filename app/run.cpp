// SPDX-License-Identifier: GPL-2.0-or-later
// app/run.cpp - tandemo run: Local without a window.
//
// Principles of operation
//   The start-up of Local (base directory = the current directory, the
//   options of TANDEMO.CFG, the logs), then the list file's lines, each
//   checked; a connection on the port asked for, knocking until Remote
//   accepts or the wait runs out; then the lines go through the real engine
//   as a group (startt1) and the run waits until the group is done. A
//   marked directory is expanded below the working directory it was marked
//   in, so directory lines marked in different directories travel as one
//   group per pair of working directories, in the order of the list.
//
//   "Communication Error" is answered Retry as often as --retries allows,
//   then Cancel, which takes the path of the window's Cancel: the pending
//   work goes to the retry file and the run ends. Ctrl-C and SIGTERM do the
//   same, and after one every later "Communication Error" is answered
//   Cancel, wherever it is asked.
//
//   Running the retry file itself: its lines stay in it until the run ends,
//   and new failures are appended behind them; at the end RETRY.TDB keeps
//   only what was appended (the failures, and on Cancel what was not done),
//   so at no moment is a line neither done nor in the file.
//
//   Standard error shows, on a terminal, one line for the whole job
//   (files i of N, bytes, rate, time left; refreshed in place as the engine
//   reports) and a line for each file done; otherwise one plain line per
//   file; each failure with its error-log line, its cause behind it (the
//   errno text of what failed here, or what Remote answered: "Local open
//   failed for file C:\X: No such file or directory"), and its retry line;
//   and a final tally.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/job.h"
#include "app/modes.h"
#include "app/progress.h"
#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/eastep.h"
#include "engine/expand.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "remote/fsprim.h"

namespace {

using Clock = std::chrono::steady_clock;

// The mode whose words the messages begin with.
std::string jobmode = "run";

// What the serial driver says of the port on Local (gone, back), on stderr.
void noteport(const std::string& text) {
  std::fprintf(stderr, "tandemo %s: %s\n", jobmode.c_str(), text.c_str());
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread of the run and
// taken here, as the main thread waits, or as any thread is asked
// "Communication Error": a signal only asks, and what it asks for (the
// pending work into the retry file) runs as ordinary code, never in a
// handler. (A handler could not be relied on anyway: the REXX interpreter
// of the attribute step installs its own.)
std::atomic<int> signalled{0};
// Waits up to ms for an end signal; true when one has come (now or before).
// Any thread may call it.
bool waitsignal(int ms) {
  if (signalled == 0) {
    if (const int s = plat::waitendsignal(ms); s > 0) signalled = s;
  }
  return signalled != 0;
}

// The port's name to whichconto; 0 for a name that is no port.
int portnumber(const std::string& name) {
  const std::string ports[] = {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};
  for (int i = 0; i < 7; ++i) {
    std::string up = name;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == ports[i]) return i + 1;
  }
  return 0;
}

std::string portname(int which) {
  return which <= 3 ? "LPT" + std::to_string(which) : "COM" + std::to_string(which - 3);
}

}  // namespace

bool parseengine(const std::string& mode, const std::vector<std::string>& args, ModeChoices& c,
                 std::vector<std::string>& words, int& status) {
  const CliMode m = modecli(mode, c, linkprefs);
  if (!commandline(m, args, words, status)) return false;
  if (!applyports(mode, c.pc, status)) return false;
  c.o.which = portnumber(c.pc.name);
  c.o.lowspeed = c.pc.lowspeed;
  // The code page of names, for the whole run, before any thread starts.
  plat::setcodepage(c.o.codepage);
  return true;
}

namespace {

// The windows' boxes, answered without a window: the "Communication Error"
// question Retry as often as allowed, then Cancel; every text on stderr.
// Once an end signal has come the question is answered Cancel at once,
// wherever it is asked (the groups, the last word to Remote, a job on the
// link): the main thread may be the one asking, on a line that is gone,
// and no Retry may outlast the signal.
class RunFacade : public pm::Facade {
 public:
  explicit RunFacade(int retries) : retries_(retries) {}
  void post(pm::Target, int) override {}
  int messagebox(const std::string& text) override {
    say(text);
    return MBID_OK;
  }
  int retrycancel(const std::string& text) override {
    std::lock_guard<std::mutex> l(m_);
    if (waitsignal(0)) {
      say(text + ": not retried, the run was stopped");
      return MBID_CANCEL;
    }
    if (asked_ < retries_) {
      ++asked_;
      say(text + ": retrying (" + std::to_string(asked_) + " of " + std::to_string(retries_) + ")");
      return MBID_RETRY;
    }
    say(text + ": giving up");
    return MBID_CANCEL;
  }
  void settext(pm::Field, const std::string&) override {}
  void logpane(const std::string&) override {}
  void showwait() override {}
  void clearremote() override {}
  void endprogram(int) override { ended_ = true; }
  bool ended() const { return ended_; }

 private:
  // Each line of the text behind the mode's name.
  static void say(const std::string& text) {
    size_t from = 0;
    do {
      const size_t nl = text.find('\n', from);
      const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      std::fprintf(stderr, "tandemo %s: %s\n", jobmode.c_str(), shownname(line).c_str());
      from = nl == std::string::npos ? std::string::npos : nl + 1;
    } while (from != std::string::npos);
  }
  std::mutex m_;
  int retries_;
  int asked_ = 0;
  std::atomic<bool> ended_{false};
};

std::atomic<int> groupsdone{0};
void ongroupdone() { ++groupsdone; }

// Progress on standard error, and the figures of the tally. On a terminal
// one line for the whole job (files i of N, bytes, rate, time left), N and
// the bytes counted from each group's work list (LOCREM.LST) as its first
// file begins; the bytes of files from Remote are not known beforehand.
class Report {
 public:
  explicit Report(bool tty) : tty_(tty) {}
  void operator()(const Progress& p) {
    // A failure's notice: its lines are in the logs, and its end is reported.
    if (!p.finished && !p.ok) return;
    std::lock_guard<std::mutex> l(m_);
    // A file begins (a small file sent in a batch may report only its end).
    const bool endonly = p.finished && inhand_ != *p.localpath;
    if ((p.done == 0 && !p.finished) || endonly) {
      started_ = Clock::now();
      if (job_.file == 0) jobstarted_ = started_;
      ++job_.file;
      inhand_ = *p.localpath;
      if (countedfor_ != groupsdone.load()) {
        countedfor_ = groupsdone.load();
        countworklist();
      }
    }
    double secs = std::chrono::duration<double>(Clock::now() - started_).count();
    double bytes = static_cast<double>(p.done);
    if (endonly) {
      // Its own time is not known (the whole file came, or was answered,
      // at once): the rate of the files that ended so since the last one
      // that was timed (or since the link came up), or, with no time
      // between, of the whole job.
      batchbytes_ += p.done;
      bytes = static_cast<double>(batchbytes_);
      secs = std::chrono::duration<double>(Clock::now() - timedend_).count();
      if (secs < MINSECS) {
        bytes = static_cast<double>(finishedbytes_ + p.done);
        secs = std::chrono::duration<double>(Clock::now() - jobstarted_).count();
      }
    }
    const double rate = secs >= MINSECS ? bytes / secs : 0.0;
    const char* arrow = p.direction == LOCALSEND ? "->" : "<-";
    const std::string pct = p.size > 0 ? std::to_string(p.done * 100 / p.size) + "%" : "100%";
    if (p.finished) {
      inhand_.clear();
      if (!endonly) {
        timedend_ = Clock::now();
        batchbytes_ = 0;
      }
      finishedbytes_ += p.done;
      if (p.ok) {
        ++copied_;
        bytes_ += p.done;
      }
      std::fprintf(stderr, "%s%s %s %lld bytes %s %.0f B/s%s\n", tty_ ? "\r" : "", arrow,
                   shownname(*p.localpath).c_str(), static_cast<long long>(p.done), p.ok ? "done" : "FAILED",
                   rate, tty_ ? "\033[K" : "");
    } else if (tty_) {
      job_.done = finishedbytes_ + p.done;
      job_.seconds = std::chrono::duration<double>(Clock::now() - jobstarted_).count();
      job_.name = std::string(arrow) + " " + shownname(*p.localpath) + " " + pct;
      std::fprintf(stderr, "\r%s\033[K", progressline(job_).c_str());
    }
    std::fflush(stderr);
  }
  // The files begin to travel (the link is up): a first file seen only at
  // its end is timed from here.
  void begin() {
    std::lock_guard<std::mutex> l(m_);
    timedend_ = Clock::now();
  }
  // A line of its own, clear of the progress line on a terminal.
  void note(const std::string& text) {
    std::lock_guard<std::mutex> l(m_);
    std::fprintf(stderr, "%s%s%s\n", tty_ ? "\r" : "", shownname(text).c_str(), tty_ ? "\033[K" : "");
    std::fflush(stderr);
  }
  long copied() const { return copied_; }
  long long bytes() const { return bytes_; }

 private:
  // The files of the group's work list and, when all go to Remote, their bytes.
  void countworklist() {
    bool known = job_.total >= 0 || job_.files == 0;
    int64_t bytes = 0;
    readlistfile(basefile("LOCREM.LST"), [&](const std::string& line, bool) {
      if (line.rfind("Local ", 0) != 0 || line.rfind("Local Dir ", 0) == 0 ||
          line.rfind("Local Drive ", 0) == 0)
        return;
      ++job_.files;
      // A file to Remote that is not there will fail: no bytes of it.
      const size_t to = line.find(" TO Remote ");
      plat::FileStatus3 st;
      if (to == std::string::npos) known = false;
      else if (plat::querypathinfo(line.substr(6, to - 6), st) == plat::NO_ERROR) bytes += st.cbFile;
    });
    job_.total = known ? (job_.total > 0 ? job_.total : 0) + bytes : -1;
  }

  std::mutex m_;
  bool tty_;
  JobProgress job_;
  std::string inhand_;  // the file begun and not yet ended
  int countedfor_ = -1;
  int64_t finishedbytes_ = 0;
  Clock::time_point jobstarted_ = Clock::now();
  Clock::time_point started_ = Clock::now();
  // The end of the last file whose start was seen (at first: the link up),
  // and the bytes of the files seen only at their end since then.
  Clock::time_point timedend_ = Clock::now();
  int64_t batchbytes_ = 0;
  // Less time than this says nothing of a rate.
  static constexpr double MINSECS = 0.001;
  long copied_ = 0;
  long long bytes_ = 0;
};

// What the connection step asks right after the accept: Remote's current
// directory, then its listing, whose drive entries say which of Remote's
// drives take only short names.
int runremstartdir() {
  std::string t;
  if (resendcmd(t, LO_CWD) != ACK) return 1;
  recwpath = t;
  return 0;
}
void runlisting() {
  resenddirlist("");
  learnremhpfs();
}

std::string parentof(const std::string& path) { return splitbase(path).first; }

// The files fetched from Remote's directory that the job's listing showed:
// their sizes, as the listing marked in a window gives them, so that a file
// larger than one packet is fetched the ordinary way at once. Names are
// matched exactly: case twins are two files.
void sizesfromlisting(const std::vector<ListItem>& items) {
  for (const ListItem& it : items) {
    DoItCom item;
    if (bklist(it.line, item) != 0 || item.direction != REMOTESEND) continue;
    const auto [dir, name] = splitbase(item.remotepath);
    if (dir != recwpath) continue;
    for (int i = 0; i < rcnt && static_cast<size_t>(i) < FindRem.size(); ++i) {
      const plat::FileFindBuf3& f = FindRem[static_cast<size_t>(i)];
      if (f.achName == name && (f.attrFile & plat::FILE_DIRECTORY) == 0) {
        listedsize(item.localpath, f.cbFile);
        break;
      }
    }
  }
}

}  // namespace

ListItem itemfor(const std::string& line, const std::string& localpath, const std::string& remotepath,
                 bool dir) {
  ListItem item;
  item.line = line;
  if (dir) {
    item.locparent = parentof(localpath);
    item.remparent = parentof(remotepath);
  }
  return item;
}

namespace {

// Checks each line; good ones are kept, each bad one is named by its number.
int readlist(std::FILE* f, const std::string& shown, std::vector<ListItem>& items) {
  int bad = 0, n = 0;
  readretry(f, [&](const std::string& line, bool toolong, RetrySpan span) {
    ++n;
    std::string body = line;
    stripcr(body);
    if (body.empty()) return;  // a blank line is no item
    DoItCom it;
    int kind = 0;
    const std::string why = checklistline(body, toolong, it, kind);
    const bool dir = kind == 10;
    if (!why.empty()) {
      ++bad;
      if (bad <= 20)
        std::fprintf(stderr, "tandemo %s: %s:%d: %s\n", jobmode.c_str(), shown.c_str(), n, why.c_str());
      logit(ERRORLOG, "List file " + shown + " line " + std::to_string(n) + ": " + why + "\n");
      return;
    }
    items.push_back(itemfor(body + "\n", it.localpath, it.remotepath, dir));
    items.back().span = span;
  });
  if (bad > 20)
    std::fprintf(stderr, "tandemo %s: %s: %d more lines like these\n", jobmode.c_str(), shown.c_str(),
                 bad - 20);
  if (bad > 0 && items.empty())
    std::fprintf(stderr, "tandemo %s: %s is not a list file\n", jobmode.c_str(), shown.c_str());
  return bad;
}

// Queues the items: the first group holds every file and drive line and the
// directory lines of the first pair of working directories; each further
// pair gets a group of its own. The number of groups queued, or -1 (a
// signal or a Cancel while the queue was full, or the engine's pending
// work already saved by a Cancel); taken gets the items of the
// groups queued (and, running the retry file, the engine their lines).
int queueitems(const std::vector<ListItem>& items, bool retryfile, std::vector<const ListItem*>& taken) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& it : items)
    if (!it.locparent.empty()) {
      const std::pair<std::string, std::string> p{it.locparent, it.remparent};
      bool known = false;
      for (const auto& q : pairs) known = known || q == p;
      if (!known) pairs.push_back(p);
    }
  if (pairs.empty()) pairs.push_back({locwpath, recwpath});
  int groups = 0;
  for (size_t g = 0; g < pairs.size(); ++g) {
    for (const auto& it : items) {
      const bool mine =
          it.locparent.empty() ? g == 0 : (it.locparent == pairs[g].first && it.remparent == pairs[g].second);
      if (mine && liststrm) std::fwrite(it.line.data(), 1, it.line.size(), liststrm);
    }
    locwpath = pairs[g].first;
    recwpath = pairs[g].second;
    // A full queue takes the group once an earlier one is done. Once the
    // engine has saved its pending work (a Cancel) it takes no group: the
    // group would be neither copied nor saved; its items stay the run's.
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> lock(enginelock);
        if (retrysaved()) return -1;
        if (startt1() == 0) break;
      }
      if (waitsignal(100) || commended()) return -1;
    }
    // The group's lines are the engine's now: it copies them or saves them.
    std::vector<RetrySpan> spans;
    for (const auto& it : items) {
      const bool mine =
          it.locparent.empty() ? g == 0 : (it.locparent == pairs[g].first && it.remparent == pairs[g].second);
      if (mine) {
        taken.push_back(&it);
        spans.push_back(it.span);
      }
    }
    if (retryfile) takeretrylines(spans);
    ++groups;
  }
  return groups;
}

}  // namespace

int runjob(Job& job) {
  RunOptions& o = job.o;
  jobmode = job.mode;
  const std::string me = "tandemo " + job.mode;
  const auto t0 = Clock::now();

  // Blocked before any thread starts, so that every thread inherits the mask
  // and only this one takes them (waitsignal).
  plat::blockendsignals();
  signalled = 0;

  // Local's start-up in the current directory; the base directory (--base,
  // else the working directory) this run holds alone.
  curmode = LOCALMODE;
  getmyenv();
  if (!takebase(job.mode, o.base)) return EXIT_USAGE;
  if (const std::string why = holdbase(me); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", me.c_str(), why.c_str());
    return EXIT_SOMEFAILED;
  }
  createrxcmd();
  if (job.prepare) {
    if (const int r = job.prepare(); r != 0) {
      doneremoveem();
      return r;
    }
  }

  loadconfig();
  if (job.isretry) myconfig.retryfile = 2;
  // This run's flags; never written back.
  if (o.rule) myconfig.copytype = o.rule;
  if (o.subdirs >= 0) myconfig.copysubdirs = o.subdirs;
  // A line of a log that does not reach its file is said at once (a retry
  // line with its text, so that it is not lost), and the run does not end with 0.
  std::atomic<long> lostlines{0};
  std::mutex saidmutex;
  bool said[4] = {false, false, false, false};
  setlogfailhook([&](int kind, const std::string& text, int err) {
    ++lostlines;
    static const char* const names[] = {"", "EVENT.LOG", "ERROR.LOG", "RETRY.TDB"};
    std::lock_guard<std::mutex> l(saidmutex);
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (kind == RETRYLOG && !t.empty()) {
      std::fprintf(stderr, "%s: cannot write RETRY.TDB (%s); not saved: %s\n", me.c_str(),
                   plat::errnotext(err).c_str(), t.c_str());
    } else if (!said[kind]) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", me.c_str(), names[kind],
                   plat::errnotext(err).c_str());
    }
    said[kind] = true;
  });
  if (job.logs) {
    openlogs();
    if (const std::string why = logopenerror(); !why.empty()) {
      std::fprintf(stderr, "%s: %s\n", me.c_str(), why.c_str());
      setlogfailhook(nullptr);
      closelogs();
      doneremoveem();
      return EXIT_SOMEFAILED;
    }
  }

  std::vector<ListItem> items;
  int badlines = job.before ? job.before(items) : 0;

  RunFacade facade(o.retries);
  pm::setfacade(&facade);
  const bool tty = plat::isterminal(stderr);
  Report report(tty);
  // The list items the engine took (copied, failed again or saved).
  std::vector<const ListItem*> taken;

  comnote = noteport;
  auto finish = [&](int status) {
    stopall();
    comnote = nullptr;
    setloghook(nullptr);
    pm::setfacade(nullptr);
    // Running the retry file: the lines the run took leave it; the others
    // (never reached, or not runnable) stay, and so does what was appended.
    if (!endretryrun())
      std::fprintf(stderr, "%s: RETRY.TDB could not be rewritten; it still holds the lines it was run with\n",
                   me.c_str());
    if (job.logs) {
      flushlogs();
      closelogs();
    }
    setlogfailhook(nullptr);
    doneremoveem();
    if (lostlines > 0) {
      std::fprintf(stderr, "%s: %ld log lines could not be written\n", me.c_str(), lostlines.load());
      if (status == EXIT_ALLCOPIED) status = EXIT_SOMEFAILED;
    }
    return status;
  };

  // Connect: knock until Remote accepts, at most --wait seconds.
  LocalHooks hooks;
  hooks.remstartdir = runremstartdir;
  hooks.listing = runlisting;
  hooks.progress = [&report](const Progress& p) { report(p); };
  hooks.groupdone = ongroupdone;
  startlocal(hooks);
  speedflag = o.lowspeed ? 1 : 2;
  thrgencmd(o.which);
  const auto deadline = Clock::now() + std::chrono::seconds(o.waitsecs);
  // The connect thread ends once Remote has accepted and answered the first
  // questions, or when the port does not open.
  while (conntid.running() && Clock::now() < deadline && !waitsignal(20)) {
  }
  if (connected != MTRUE || conntid.running()) {
    const bool stopped = signalled != 0;
    const bool timedout = conntid.running();
    // A socket port that never reached its peer says why (read before the
    // port is closed).
    const std::string problem = timedout && xhand >= 0 ? plat::portproblem(xhand) : std::string();
    cancelconn();
    conntid = plat::Thread();
    if (stopped) return finish(EXIT_CANCELLED);
    std::string why = timedout ? " within " + std::to_string(o.waitsecs) + " s" : "";
    if (!problem.empty()) why += " (" + portdevice(portname(o.which)) + ": " + problem + ")";
    std::fprintf(stderr, "%s: no connection on %s%s\n", me.c_str(), portname(o.which).c_str(), why.c_str());
    logit(ERRORLOG, "No connection on " + portname(o.which) + "\n");
    return finish(EXIT_NOCONNECTION);
  }
  conntid = plat::Thread();
  report.begin();

  // A job of the link alone (a listing): it, then the last word to Remote.
  if (job.onlink) {
    endt1send();
    grabacom();
    const int status = job.onlink();
    releaseacom();
    if (o.exitremote && connected == MTRUE && !commended()) losendexit();
    else if (connected == MTRUE && !commended()) lodisconn();
    return finish(status);
  }
  if (job.connected) badlines += job.connected(items);
  sizesfromlisting(items);

  // Each failure as it happens: what the error log says with its cause
  // behind it, and its line in the retry file.
  setloghook([&report, &me](int kind, const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    const std::string why = kind == ERRORLOG ? failreason() : std::string();
    if (!why.empty()) t += ": " + why;
    if (kind == ERRORLOG) report.note(me + ": " + t);
    else if (kind == RETRYLOG) report.note(me + ": in RETRY.TDB: " + t);
  });
  const long retrybefore = loglines(RETRYLOG);
  const long linksbefore = linksskipped.load();
  const long refusedbefore = remotelinesrefused();
  // A signal during the job's own start (get's listing) queues nothing: the
  // items go to the retry file below.
  const int groups = waitsignal(0) ? -1 : queueitems(items, job.isretry, taken);
  bool cancelled = false;
  while (groups >= 0 && groupsdone < groups) {
    if (facade.ended() || commended()) {
      cancelled = true;
      break;
    }
    if (waitsignal(10)) break;
  }
  if (signalled != 0 || cancelled || groups < 0) {
    // Wherever the run stands (the groups being queued, expanded, copied, a
    // "Communication Error" being retried, or answered Cancel, for the
    // signal or after the retries), the engine's lock keeps the transfer
    // thread and this saving apart; what was saved once is not saved again.
    if (signalled != 0)
      std::fprintf(stderr, "\n%s: stopped; what was not copied is in RETRY.TDB\n", me.c_str());
    savetoretry();
    // Items of groups the full queue had not taken yet. A run of the retry
    // file leaves them where they are.
    if (!job.isretry) {
      LogBatch batch(RETRYLOG);
      for (const auto& it : items)
        if (std::find(taken.begin(), taken.end(), &it) == taken.end()) logit(RETRYLOG, it.line);
    }
    cancelled = true;
  }
  // The transfer thread and the scheduler end first, so the link is this
  // thread's for the last word to Remote.
  endt1send();
  // The link's counts, taken before the last word to Remote ends the connection they belong to.
  const std::string linkline = linkext.on ? linkstatsline() : std::string();
  if (!cancelled && o.exitremote) losendexit();
  else if (connected == MTRUE && !commended()) lodisconn();
  const long failed = loglines(RETRYLOG) - retrybefore + badlines + (remotelinesrefused() - refusedbefore);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Symbolic links the expansions skipped (each said in an event log).
  const long links = linksskipped.load() - linksbefore;
  const std::string skipped = links > 0 ? ", " + std::to_string(links) + " links skipped" : "";
  std::fprintf(stderr, "%s: %ld copied, %ld failed%s, %lld bytes in %.1f s, %.0f bytes/s\n", me.c_str(),
               report.copied(), failed, skipped.c_str(), report.bytes(), secs,
               secs > 0 ? static_cast<double>(report.bytes()) / secs : 0.0);
  if (!linkline.empty()) std::fprintf(stderr, "%s\n", linkline.c_str());
  if (cancelled) return finish(EXIT_CANCELLED);
  return finish(failed > 0 ? EXIT_SOMEFAILED : EXIT_ALLCOPIED);
}

int runmain(const std::vector<std::string>& args) {
  Job job;
  job.mode = "run";
  ModeChoices c;
  std::vector<std::string> words;
  int usage = 0;
  if (!parseengine("run", args, c, words, usage)) return usage;
  job.o = c.o;
  RunOptions& o = job.o;
  if (words.empty()) return usageerror("run", "the list file is missing");
  o.listfile = words[0];

  // The list file, through the file layer like every file the program reads.
  std::FILE* lf = nullptr;
  job.prepare = [&]() {
    std::string listos;
    std::error_code ec;
    const std::filesystem::path listabs = std::filesystem::absolute(o.listfile, ec);
    if (!ec && plat::toos2(listabs.lexically_normal().string(), listos) == plat::NO_ERROR)
      lf = plat::fsopen(listos, "rb");
    if (!lf) {
      std::fprintf(stderr, "tandemo run: cannot read the list file %s\n", o.listfile.c_str());
      return EXIT_USAGE;
    }
    // Is it this base directory's retry file? Then its lines stay in it until
    // they are done, whatever the retry file's mode says.
    job.isretry = plat::samefile(listos, basefile("RETRY.TDB"));
    return 0;
  };
  job.before = [&](std::vector<ListItem>& items) {
    const int bad = readlist(lf, o.listfile, items);
    std::fclose(lf);
    return bad;
  };
  return runjob(job);
}
