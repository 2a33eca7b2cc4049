// SPDX-License-Identifier: GPL-2.0-or-later
// engine/copydrv.cpp - the copy driver (see copydrv.h).
#include "engine/copydrv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/handover.h"
#include "commands/resume.h"
#include "commands/srcwatch.h"
#include "commands/xattrs.h"
#include "commands/xfer.h"
#include "commands/xrecord.h"
#include "commands/xstream.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/pm.h"

namespace {

ProgressHook progresshook;

// The group's figures, kept from the reports of its files. A file is known
// by its local path; the small files' answers come while later files move,
// so several may be in hand at once.
class GroupTally {
 public:
  void start(long refused, long skipped) {
    std::lock_guard<std::mutex> l(m_);
    fig_ = GroupProgress{};
    fig_.failed = refused;
    fig_.skipped = skipped;
    begun_.clear();
    ended_.clear();
    moving_.clear();
    unsized_.clear();
    known_ = 0;
    endedbytes_ = 0;
    readlistfile(basefile("LOCREM.LST"), [this](const std::string& line, bool) {
      DoItCom it;
      if (bklist(line, it) != 0 || chknodisp(it.localpath)) return;
      ++fig_.files;
      if (it.direction == LOCALSEND) {
        plat::FileStatus3 fs;
        if (plat::querypathinfo(it.localpath, fs) == plat::NO_ERROR) known_ += fs.cbFile;
      } else if (const auto at = listed_.find(it.localpath); at != listed_.end()) {
        known_ += at->second;
      } else {
        unsized_.insert(it.localpath);
      }
    });
    settotal();
  }
  void listed(const std::string& path, int64_t size) {
    std::lock_guard<std::mutex> l(m_);
    // Kept for the groups still to come; a list that grows without end is
    // started afresh.
    if (listed_.size() >= 100000) listed_.clear();
    listed_[path] = size;
  }
  int64_t listedsize(const std::string& path) {
    std::lock_guard<std::mutex> l(m_);
    const auto at = listed_.find(path);
    return at == listed_.end() ? -1 : at->second;
  }
  // A report of one file: its figures into the group's.
  GroupProgress report(const std::string& path, int64_t done, int64_t size, bool finished, bool ok) {
    std::lock_guard<std::mutex> l(m_);
    begin(path);
    if (size >= 0) sized(path, size);
    if (ended_.count(path) == 0) {
      if (finished) {
        ended_.insert(path);
        moving_.erase(path);
        ++fig_.finished;
        if (ok) ++fig_.copied;
        // A file that ended short counts as gone through: the bar still
        // comes to its end.
        if (size < 0) sized(path, done);
        endedbytes_ += size >= 0 ? size : done;
      } else {
        moving_[path] = done;
      }
    }
    return figures();
  }
  // A file passed over by the copy rule (older, archive bit): ended, not copied.
  void passed(const std::string& path) {
    if (!chknodisp(path)) report(path, 0, -1, true, false);
  }
  // A failure's records were written.
  GroupProgress failed(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> l(m_);
    begin(path);
    ++fig_.failed;
    fig_.failure = text;
    return figures();
  }
  GroupProgress locked() {
    std::lock_guard<std::mutex> l(m_);
    return figures();
  }

 private:
  GroupProgress figures() const {
    GroupProgress g = fig_;
    g.done = endedbytes_;
    for (const auto& [p, d] : moving_) g.done += d;
    return g;
  }
  void begin(const std::string& path) {
    if (!begun_.insert(path).second) return;
    fig_.file = static_cast<long>(begun_.size());
    // A file not in the work list (a name shortened for a FAT drive).
    if (fig_.file > fig_.files) fig_.files = fig_.file;
  }
  void sized(const std::string& path, int64_t size) {
    if (unsized_.erase(path) == 0) return;
    known_ += size;
    settotal();
  }
  void settotal() { fig_.total = unsized_.empty() ? known_ : -1; }

  std::mutex m_;
  GroupProgress fig_;
  std::set<std::string> begun_, ended_, unsized_;
  std::map<std::string, int64_t> moving_, listed_;
  int64_t known_ = 0;
  int64_t endedbytes_ = 0;
};
GroupTally tally;

// The end of a copy whose attribute step is still to come (awaitattrs).
struct HeldEnd {
  std::string path;  // "" when nothing is held back
  bool have = false;
  int direction = 0;
  int64_t done = 0, size = -1;
  bool ok = false;
  bool failed = false;  // a failure was recorded for path since
};
std::mutex heldlock;
HeldEnd held;

// One report to the hook, with the group's figures.
void tell(const std::string& path, int direction, int64_t done, int64_t size, bool finished, bool ok) {
  if (chknodisp(path)) return;
  if (finished) {
    std::lock_guard<std::mutex> l(heldlock);
    if (!held.path.empty() && held.path == path) {
      held.have = true;
      held.direction = direction;
      held.done = done;
      held.size = size;
      held.ok = ok;
      return;
    }
  }
  const GroupProgress g = tally.report(path, done, size, finished, ok);
  if (progresshook) progresshook(Progress{&path, direction, done, size, finished, ok, g});
}

// Progress of one file, reported at most five times a second between its
// start and its end.
class Meter {
 public:
  // The program's own work files move without a progress report.
  Meter(const std::string& path, int direction, int64_t size)
      : path_(path), dir_(direction), size_(size), quiet_(chknodisp(path) != 0) {
    report(false, true);
  }
  void add(int64_t n) {
    done_ += n;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(200)) report(false, true);
  }
  void finish(bool ok) { report(true, ok); }

 private:
  void report(bool finished, bool ok) {
    last_ = std::chrono::steady_clock::now();
    if (!quiet_) tell(path_, dir_, done_, size_, finished, ok);
  }
  const std::string& path_;
  int dir_;
  int64_t size_;
  bool quiet_;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The cause of the failure being recorded on this thread (failreason).
thread_local std::string recordingwhy;

// A failure's records: the text to the event log and the error log, and the
// item's line to the retry file; why, its cause, is failreason() meanwhile.
// The program's own work files have no item line of their own (the group's
// preparation reports their loss itself), and once the pending work has been
// saved at the end nothing is added twice.
void failrecords(const std::string& text, const std::string& localpath, const std::string& why,
                 const std::string& line = doitcom.line) {
  {
    const FailReason cause(why);
    logit(EVENTLOG, text);
    logit(ERRORLOG, text);
    if (!chknodisp(localpath) && !retrysaved()) logit(RETRYLOG, line);
  }
  if (chknodisp(localpath)) return;
  {
    std::lock_guard<std::mutex> l(heldlock);
    if (held.path == localpath) held.failed = true;
  }
  // Told at once: not every failure had a file moving to report it.
  std::string told = text;
  if (!told.empty() && told.back() == '\n') told.pop_back();
  if (!why.empty()) told += ": " + why;
  const GroupProgress g = tally.failed(localpath, told);
  if (progresshook) progresshook(Progress{&localpath, doitcom.direction, 0, -1, false, false, g});
}

// The causes. A local operation's errno, taken right after it failed (0:
// not known, as after a stream that did other calls since).
std::string localwhy(int e, const char* what) { return e != 0 ? plat::errnotext(e) : what; }
const char* const LINKLOST = "the link broke off";
const char* const UNREADABLE = "the local file could not be read";
const char* const UNWRITABLE = "the local file could not be written";
const char* const DAMAGED = "a damaged block came from Remote";
std::string remotewhy(int code, const char* refused) { return answerwhy(code, refused); }

bool parallel() { return txmeth == TXLPT; }

// Attributes inline: those of the file sent go before its end; a failure has
// the records of the attribute step, and the copy stands.
void sendattrs(const std::string& localpath) {
  if (const int r = losendattrs(localpath); r != 0)
    failrecords("Send EAs failed for file " + localpath + "\n", localpath,
                r == MFALSE ? "the attributes could not be read or sent"
                            : remotewhy(r, "Remote refused the attributes"));
}

// The file data travel as a stream (commands/xstream.h) on a serial link
// with the extensions on; otherwise one numbered packet per block.
bool streamed() { return linkext.on && txmeth == TXCOM; }

// The size of the next block of a numbered transfer: 480, or with the link
// extensions on as the line allows. A block whose exchange needed a resend
// shrinks the next ones.
class BlockSizer {
 public:
  // send: Local to Remote; each direction carries its size over to its next file.
  explicit BlockSizer(bool send)
      : sizer_(linkext.maxblock, send ? &linkstats.reachedput : &linkstats.reachedget) {}
  int size() const { return linkext.on ? sizer_.size() : XFERBLOCK; }
  void start() { resends_ = rtxcount.load(); }
  void done() {
    if (!linkext.on) return;
    if (rtxcount.load() != resends_) sizer_.lost(number_, number_ + 1);
    else sizer_.ok();
    ++number_;
  }

 private:
  Sizer sizer_;
  long resends_ = 0;
  long number_ = 0;
};

// A partial copy goes on: said in the event log.
void continuing(const std::string& localpath, int64_t from) {
  if (!chknodisp(localpath))
    logit(EVENTLOG, "Continuing " + localpath + " from byte " + std::to_string(from) + "\n");
}

int64_t filesize(const std::string& path) {
  plat::FileStatus3 fs;
  if (plat::querypathinfo(path, fs) != plat::NO_ERROR) return -1;
  return fs.cbFile;
}

}  // namespace

void setprogresshook(ProgressHook hook) { progresshook = std::move(hook); }
void startgroup(long refused, long skipped) { tally.start(refused, skipped); }
GroupProgress groupprogress() { return tally.locked(); }
void listedsize(const std::string& localpath, int64_t size) { tally.listed(localpath, size); }

std::string failreason() { return recordingwhy; }

void awaitattrs(const std::string& localpath) {
  std::lock_guard<std::mutex> l(heldlock);
  held = HeldEnd{};
  held.path = localpath;
}

void attrsdone() {
  HeldEnd h;
  {
    std::lock_guard<std::mutex> l(heldlock);
    h = held;
    held = HeldEnd{};
  }
  if (h.have) tell(h.path, h.direction, h.done, h.size, true, h.ok && !h.failed);
}

void failitem(const std::string& text, const std::string& localpath, const std::string& why) {
  failrecords(text, localpath, why);
}

FailReason::FailReason(const std::string& why) { recordingwhy = why; }
FailReason::~FailReason() { recordingwhy.clear(); }

std::string answerwhy(int code, const std::string& refused) {
  if (code == MFALSE) return LINKLOST;
  if (code == PATHTOOLONG)
    return linkext.on ? "the path is longer than a packet holds"
                      : "the path is longer than a packet of the exact protocol holds";
  if (code == RE_NOFILE) return "Remote cannot find or open the file";
  if (code == REFUSAL) return refused;
  return "Remote answered code " + std::to_string(code);
}

int tsendafile(std::string& localpath, std::string& remotepath, bool ruled) {
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  postlocmsg(parallel() ? 4 : 3);

  if (ruled) {
    // The rule was applied when the file first went, in one packet.
  } else if (tsendparms.copytype == COPYNEWER) {
    plat::FDATE d;
    plat::FTIME t;
    if (const int r = logetremdate(remotepath, d, t); r != 0) {
      failrecords("Receive remote date failed for file " + localpath + "\n", localpath,
                  remotewhy(r, "Remote refused the date"));
      return 1;
    }
    if (chklocdate(localpath, d, t) == 1) {
      logit(EVENTLOG, localpath + " was older; not sent\n");
      tally.passed(localpath);
      return 1;
    }
  } else if (tsendparms.copytype == COPYARCHIVE) {
    if (chkarch(localpath) == 1) {
      logit(EVENTLOG, localpath + " archive bit not set; file not sent\n");
      tally.passed(localpath);
      return 1;
    }
    // Cleared before anything is sent; it stays cleared if the copy fails.
    updfilearch(localpath);
  }

  if (!chknodisp(localpath)) logit(EVENTLOG, "Sending " + localpath + "\n");
  std::FILE* f = plat::fsopen(localpath, "rb");
  if (!f) {
    const int e = errno;
    failrecords("Local open failed for file " + localpath + "\n", localpath, localwhy(e, UNREADABLE));
    return 1;
  }
  const std::string sendfail = "Local send failed for file " + localpath + "\n";
  // The file as it was opened: what goes must still be the file at the end.
  SourceWatch watch;
  watch.begin(f, localpath);
  // With resume agreed the start names the source, and a partial copy of it
  // on Remote goes on from where it stopped.
  uint8_t id[RESUMEID];
  const bool resume = resumeon() && sourceid(localpath, id);
  int64_t from = 0;
  if (const int r = losendfilestart(remotepath, resume ? id : nullptr); r != 0) {
    std::fclose(f);
    failrecords(sendfail, localpath, remotewhy(r, "Remote refused to create the file"));
    return 1;
  }
  if (resume && loputfrom(f, startanswer(), from) != 0) {
    std::fclose(f);
    failrecords(sendfail, localpath, "the partial copy on Remote could not be continued");
    return 1;
  }
  if (from > 0) watch.resumed(from);
  Meter meter(localpath, LOCALSEND, filesize(localpath));
  if (from > 0) {
    continuing(localpath, from);
    meter.add(from);
  }
  // At the end: false when the file changed under the copy, its records
  // then written. No end goes, so Remote never closes the copy as whole.
  uint8_t stamp[STAMPSIZE];
  auto stillthesame = [&]() {
    if (watch.whole() && watch.stamp(stamp)) return true;
    std::fclose(f);
    meter.finish(false);
    failrecords(sendfail, localpath, CHANGEDWHY);
    return false;
  };
  bool failed = false;
  if (streamed()) {
    const int r = xputfile(
        f, [&meter](int64_t n) { meter.add(n); }, static_cast<uint64_t>(from), &watch);
    if (r == XS_LINK) {
      // No answer: the link is gone, as when a block cannot be sent.
      std::fclose(f);
      meter.finish(false);
      failrecords(sendfail, localpath, LINKLOST);
      return 1;
    }
    failed = r != XS_OK;
    if (!failed && !stillthesame()) return 1;
    std::string why = r == XS_READ ? UNREADABLE : failed ? "Remote refused a block" : "";
    std::fclose(f);
    if (!failed) sendattrs(localpath);
    if (const int end = losendfileend(localpath, failed ? nullptr : stamp); end != 0) {
      failed = true;
      if (why.empty()) why = remotewhy(end, "Remote could not write or close the file");
    }
    meter.finish(!failed);
    if (failed) {
      failrecords(sendfail, localpath, why);
      return 1;
    }
    return 0;
  }
  std::array<uint8_t, EXTMAXBLOCK> block{};
  BlockSizer sizer(true);

  // Send the first block; compress each next one while the previous one is
  // answered. A block Remote did not take (its disk is full, say) ends the
  // file there: Remote closes what it has and the copy has failed.
  std::string why;
  // A read that failed: its errno at once, before other calls overwrite it.
  auto readfailed = [&why, f](size_t got) {
    if (got == 0 && std::ferror(f) && why.empty()) why = localwhy(errno, UNREADABLE);
  };
  int64_t at = from;  // the offset of the next block read
  auto readblock = [&]() {
    const size_t got = std::fread(block.data(), 1, static_cast<size_t>(sizer.size()), f);
    readfailed(got);
    watch.sent(at, block.data(), got);
    at += static_cast<int64_t>(got);
    return got;
  };
  size_t n = readblock();
  if (n > 0) {
    int csize = 0;
    beginfilepack();
    const uint8_t* out = packfileblock(block.data(), static_cast<int>(n), csize);
    sizer.start();
    // A block that cannot be packed must not go as the empty end block.
    if (out == nullptr || losendfiledata(out, csize, static_cast<int>(n)) != MTRUE) {
      std::fclose(f);
      meter.finish(false);
      failrecords(sendfail, localpath, out == nullptr ? "a block could not be packed" : LINKLOST);
      return 1;
    }
    // logetanack tells no refusal from a lost answer.
    const char* const untaken = "Remote did not take a block";
    for (;;) {
      const size_t sent = n;
      n = readblock();
      if (n == 0) {
        if (logetanack() != 0) {
          failed = true;
          if (why.empty()) why = untaken;
        } else {
          meter.add(static_cast<int64_t>(sent));
        }
        break;
      }
      out = packfileblock(block.data(), static_cast<int>(n), csize);
      if (logetanack() != 0) {
        failed = true;
        why = untaken;
        break;
      }
      sizer.done();
      meter.add(static_cast<int64_t>(sent));
      // Safe point: no request waits for its answer.
      if (checkgtom() == 0) givegettom();
      sizer.start();
      if (out == nullptr || losendfiledata(out, csize, static_cast<int>(n)) != MTRUE) {
        std::fclose(f);
        meter.finish(false);
        failrecords(sendfail, localpath, out == nullptr ? "a block could not be packed" : LINKLOST);
        return 1;
      }
    }
  }
  // A file that could not be read to its end is not a copy either.
  if (std::ferror(f)) {
    failed = true;
    if (why.empty()) why = UNREADABLE;
  }
  if (!failed && !stillthesame()) return 1;
  std::fclose(f);
  if (!failed) sendattrs(localpath);
  if (const int end = losendfileend(localpath, failed ? nullptr : stamp); end != 0) {
    failed = true;
    if (why.empty()) why = remotewhy(end, "Remote could not write or close the file");
  }
  meter.finish(!failed);
  if (failed) {
    failrecords(sendfail, localpath, why);
    return 1;
  }
  return 0;
}

bool tsendsmall(std::string& localpath, std::string& remotepath) {
  if (!streamed() || !linkext.batch || !linkext.xattrs || tsendparms.copytype == COPYNEWER) return false;
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  if (chknodisp(localpath)) return false;
  // The whole file, read before anything else is done; one larger than a
  // block, or with attributes of its own, goes the ordinary way.
  plat::FileStatus3 fs;
  if (plat::querypathinfo(localpath, fs) != plat::NO_ERROR || (fs.attrFile & plat::FILE_DIRECTORY) ||
      !xbatchfits(remotepath, static_cast<int>(std::min<int64_t>(fs.cbFile, FULLMAX + 1))))
    return false;
  std::vector<uint8_t> record;
  if (!attrrecord(localpath, record) || !record.empty()) return false;
  std::FILE* f = plat::fsopen(localpath, "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(FULLMAX) + 1);
  // A file that changes while it is read goes the ordinary way.
  SourceWatch watch;
  watch.begin(f, localpath);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  watch.sent(0, bytes.data(), n);
  const bool read = !std::ferror(f) && watch.whole();
  std::fclose(f);
  if (!read || !xbatchpacks(remotepath, bytes.data(), static_cast<int>(n))) return false;

  postlocmsg(3);
  if (tsendparms.copytype == COPYARCHIVE) {
    if (chkarch(localpath) == 1) {
      logit(EVENTLOG, localpath + " archive bit not set; file not sent\n");
      tally.passed(localpath);
      return true;
    }
    updfilearch(localpath);
  }
  logit(EVENTLOG, "Sending " + localpath + "\n");
  uint8_t stamp[STAMPSIZE];
  const bool stamped = linkext.stamps && watch.stamp(stamp);
  DoItCom item = doitcom;
  item.localpath = localpath;
  item.remotepath = remotepath;
  const std::string line = doitcom.line;
  const std::string path = localpath;
  const auto size = static_cast<int64_t>(n);
  tell(path, LOCALSEND, 0, size, false, true);
  {
    // In flight from here: the saving at the end finds it there, not in hand.
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    inflight.push_back(line);
    t1isactive = 1;
  }
  auto landed = [item, line, path, size](int status) {
    if (status == ORDINARY) {
      // Still in flight: sent the ordinary way once the small files are in.
      deferred.push_back(item);
      return;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(enginelock);
      const auto it = std::find(inflight.begin(), inflight.end(), line);
      if (it != inflight.end()) inflight.erase(it);
    }
    const bool ok = status == XS_OK;
    if (!ok)
      failrecords("Local send failed for file " + path + "\n", path,
                  status == XS_LINK ? LINKLOST : "Remote refused the file", line);
    tell(path, LOCALSEND, ok ? size : 0, size, true, ok);
  };
  const int r = xbatchput(remotepath, bytes.data(), static_cast<int>(n), stamped ? stamp : nullptr, landed);
  // Not sent at all: the link was given up before it, or it could not be packed.
  if (r != XS_OK && !retrysaved()) {
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    if (std::find(inflight.begin(), inflight.end(), line) != inflight.end()) landed(XS_LINK);
  }
  return true;
}

bool trcvsmall(std::string& localpath, std::string& remotepath) {
  if (!streamed() || !linkext.batch || !linkext.xattrs || tsendparms.copytype != COPYFORCE) return false;
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  if (chknodisp(localpath)) return false;
  // Known from the listing it was marked in to be larger than one packet
  // takes: asked as a small file it would only be answered ORDINARY, a round
  // trip for nothing. A size that has changed since costs no data: the
  // ordinary way takes a file of any size.
  if (tally.listedsize(localpath) > xbatchgetmost()) return false;
  postlocmsg(5);
  DoItCom item = doitcom;
  item.localpath = localpath;
  item.remotepath = remotepath;
  tell(item.localpath, REMOTESEND, 0, -1, false, true);
  {
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    inflight.push_back(item.line);
    t1isactive = 1;
  }
  auto landed = [item](int status, const uint8_t* bytes, int n, const uint8_t* stamp) {
    if (status == ORDINARY) {
      // Still in flight: fetched the ordinary way once the small files are in.
      deferred.push_back(item);
      return;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(enginelock);
      const auto it = std::find(inflight.begin(), inflight.end(), item.line);
      if (it != inflight.end()) inflight.erase(it);
    }
    const std::string& path = item.localpath;
    const std::string rcvfail = "Receive " + path + " failed\n";
    if (status != XS_OK) {
      failrecords(rcvfail, path, status == BADBLOCK ? DAMAGED : LINKLOST, item.line);
      tell(path, REMOTESEND, 0, -1, true, false);
      return;
    }
    logit(EVENTLOG, "Receiving " + path + "\n");
    // Into its temporary file, which replaces the file of its name once whole.
    const std::string stage = plat::stagingpath(path);
    std::FILE* f = plat::fsopenstage(path, "wb");
    if (!f) {
      const int e = errno;
      failrecords("Local open failed for file " + path + "\n", path, localwhy(e, UNWRITABLE), item.line);
      tell(path, REMOTESEND, 0, -1, true, false);
      return;
    }
    bool whole = n == 0 || std::fwrite(bytes, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    int e = whole ? 0 : errno;
    if (std::fclose(f) != 0) {
      if (whole) e = errno;
      whole = false;
    }
    // As at the end of any copy: Remote's attributes (it has none of its
    // own) and its stamp, then it takes the place of the file of its name.
    if (whole) {
      clearuserattrs(stage);
      if (stamp != nullptr) setstamp(stage, stamp);
      // A small file has no attribute record: with modes agreed, mode 0644.
      if (plat::commitstage(stage, path, recvmode() < 0 ? -1 : 0644) != plat::NO_ERROR) {
        e = errno;
        whole = false;
      }
    }
    if (!whole) {
      plat::deletefile(stage);
      failrecords(rcvfail, path, localwhy(e, UNWRITABLE), item.line);
      tell(path, REMOTESEND, 0, -1, true, false);
      return;
    }
    tell(path, REMOTESEND, n, n, true, true);
  };
  const int r = xbatchget(item.remotepath, landed);
  // A path too long to go beside a number: the ordinary way, which says why.
  if (r == XS_READ) {
    landed(ORDINARY, nullptr, 0, nullptr);
  } else if (r != XS_OK && !retrysaved()) {
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    if (std::find(inflight.begin(), inflight.end(), item.line) != inflight.end())
      landed(XS_LINK, nullptr, 0, nullptr);
  }
  return true;
}

bool tsmalldrain() {
  const bool ok = xbatchdrain() == XS_OK;
  if (deferred.empty()) return ok;
  // The item in hand stays what it was for the caller.
  const DoItCom keep = doitcom;
  const int active = t1isactive;
  while (!deferred.empty()) {
    DoItCom it = deferred.front();
    deferred.erase(deferred.begin());
    {
      std::lock_guard<std::recursive_mutex> lock(enginelock);
      const auto at = std::find(inflight.begin(), inflight.end(), it.line);
      if (at == inflight.end()) continue;  // saved to the retry file already
      inflight.erase(at);
      doitcom = it;
      t1isactive = 2;
    }
    if (it.direction == LOCALSEND) tsendafile(it.localpath, it.remotepath, true);
    else trcvafile(it.localpath, it.remotepath);
  }
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  doitcom = keep;
  t1isactive = active;
  return ok;
}

int trcvafile(std::string& localpath, std::string& remotepath) {
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  postlocmsg(parallel() ? 6 : 5);

  const int start = tsendparms.copytype == COPYNEWER     ? lorcvnewerstart(localpath, remotepath)
                    : tsendparms.copytype == COPYARCHIVE ? lorcvarchstart(remotepath)
                                                         : lorcvfilestart(remotepath);
  if (start == RE_OLDER) {
    logit(EVENTLOG, "Local " + localpath + " newer; file not received\n");
    tally.passed(localpath);
    return 1;
  }
  if (start == RE_NOARCH) {
    logit(EVENTLOG, "Remote " + localpath + " archive bit not set; file not received\n");
    tally.passed(localpath);
    return 1;
  }
  const std::string rcvfail = "Receive " + localpath + " failed\n";
  if (start != 0) {
    failrecords(rcvfail, localpath, remotewhy(start, "Remote refused to send the file"));
    return 1;
  }
  if (!chknodisp(localpath)) logit(EVENTLOG, "Receiving " + localpath + "\n");
  // With resume agreed Remote's answer names its file: a partial copy of it
  // here goes on from where it stopped, and a new copy is marked until whole.
  const bool resume = resumeon() && startanswer().size() == RESUMEID;
  const std::vector<uint8_t> id = startanswer();
  int64_t from = 0;
  if (resume && logetfrom(localpath, id, from) != 0) {
    failrecords(rcvfail, localpath, "the partial copy here could not be continued");
    return 1;
  }
  // The copy is written into its temporary file beside localpath, which it
  // replaces only once whole: a copy broken off leaves the file as it was.
  int e = 0;
  if (!infile.openstaged(localpath, from > 0 ? "r+b" : "wb")) {
    e = errno;
  } else if (from > 0 && !cutfile(infile.stream, from)) {
    e = errno;
    infile.drop(false);
  }
  if (!infile.stream) {
    failrecords("Local open failed for file " + localpath + "\n", localpath, localwhy(e, UNWRITABLE));
    return 1;
  }
  const std::string stage = infile.stage;
  if (resume) markpartial(stage, id.data());
  // With resume agreed Remote's answer names the file's size, else the
  // listing it was marked in may have.
  Meter meter(localpath, REMOTESEND,
              resume ? static_cast<int64_t>(get64(id.data())) : tally.listedsize(localpath));
  if (from > 0) {
    continuing(localpath, from);
    meter.add(from);
  }
  clearrecvstamp();
  bool whole = false;
  // A copy broken off by the link keeps its partial file with the mark.
  bool broken = false;
  std::string why;
  // What a request for the data ended with, when it is no success.
  auto datawhy = [](int r) -> std::string {
    if (r == LOCWRITEFAIL) return UNWRITABLE;
    if (r == BADBLOCK) return DAMAGED;
    if (r == RE_NOFILE) return "Remote could not read the file";
    if (r == RE_CHANGED) return CHANGEDWHY;
    if (r == XS_LINK) return LINKLOST;
    return remotewhy(r, "Remote refused a block");
  };
  if (streamed()) {
    // With sizes (or resume) agreed Remote's answer gave the file's size.
    const uint64_t size = linkext.sizes && id.size() == RESUMEID ? get64(id.data()) : UINT64_MAX;
    const int r = xgetfile(
        infile.stream, [&meter](int64_t n) { meter.add(n); }, static_cast<uint64_t>(from), size);
    // Remote closes the file it sent whole; after a failure the next
    // transfer closes it.
    if (r == XS_OK) lorcvfileend(remotepath);
    whole = r == XS_OK;
    broken = r == XS_LINK;
    // Other calls came after the write that failed: its errno is gone.
    if (!whole) why = datawhy(r);
  } else {
    BlockSizer sizer(false);
    beginfileunpack();
    for (;;) {
      if (checkgtom() == 0) givegettom();
      const long before = std::ftell(infile.stream);
      sizer.start();
      const int r = lorcvfiledata(sizer.size());
      sizer.done();
      if (r == 0) {
        const long after = std::ftell(infile.stream);
        if (after > before) meter.add(after - before);
        continue;
      }
      whole = r == XFEREOF;
      // No answer came; a block this side could not write (LOCWRITEFAIL) is
      // a failure of the copy, not of the link. The failed write was the
      // last call: its errno stands.
      broken = r == MFALSE;
      if (!whole) why = r == LOCWRITEFAIL ? localwhy(errno, UNWRITABLE) : datawhy(r);
      break;
    }
  }
  // With resume agreed Remote's answer announced the file's size: an end
  // before it is no copy, unless the end carries another stamp than the
  // announced one (the file was cut on Remote before the copy came to that
  // point, and what came is the file as it is now).
  if (whole && resume) {
    const off_t got = ftello(infile.stream);
    const bool cutthere = infile.havestamp && std::memcmp(infile.stamp, id.data() + 8, STAMPSIZE) != 0;
    if (got < 0 || (static_cast<uint64_t>(got) < get64(id.data()) && !cutthere)) {
      whole = false;
      why = "Remote ended the file before the size it announced";
    }
  }
  // The file counts as received only when it was closed whole.
  const bool closed = infile.close();
  if (!closed && why.empty()) why = localwhy(errno, UNWRITABLE);
  if (whole && closed) {
    if (resume) unmarkpartial(stage);
    const int r = lofinishrecv(stage);
    if (!infile.commit(recvmode())) {
      const int ce = errno;
      meter.finish(false);
      failrecords(rcvfail, localpath, localwhy(ce, UNWRITABLE));
      return 1;
    }
    if (r != 0)
      failrecords("Receive EAs " + localpath + " failed\n", localpath,
                  r == MFALSE ? "the attributes could not be received or set"
                              : remotewhy(r, "Remote refused the attributes"));
    meter.finish(true);
    return 0;
  }
  // A partial copy is kept (marked, beside the file) only when the link
  // broke it off; the file it was to replace stays as it was either way.
  infile.drop(resume && broken && closed);
  meter.finish(false);
  failrecords(rcvfail, localpath, why);
  return 1;
}
