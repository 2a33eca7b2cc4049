// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/logs.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "config/options.h"
#include "config/shared.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/proc.h"

namespace {

// One log: its stream and the lock that keeps a close-and-reopen (clear,
// view) from meeting a line being written by another thread.
struct Log {
  const char* file;
  const char* vcopy;
  bool disk;  // each line waits until it is on the disk, not only with the system
  std::mutex lock;
  std::FILE* strm = nullptr;
  long lines = 0;       // lines written since the start of the process
  bool wanted = false;  // open as the options say (or since a clear or a view)
  // Overwrite mode of the retry file: the session's first line replaces the
  // file, so that the last session's lines stay until this one has its own.
  bool fresh = false;
  int openerr = 0;      // why the last opening failed (0: it did not)
  int batches = 0;      // LogBatch scopes open: lines wait for the disk at their end
  long failed = 0;      // lines that did not reach the file
  long generation = 0;  // raised each time the file's lines are all dropped (a clear)
};

// The three streams eventstrm1, errstrm1 and retrystrm1, by kind number.
Log logs[3] = {{"EVENT.LOG", "VEVENT.LOG", false, {}, nullptr},
               {"ERROR.LOG", "VERROR.LOG", false, {}, nullptr},
               {"RETRY.TDB", "VRETRY.TDB", true, {}, nullptr}};

Log* logof(int kind) { return kind >= 1 && kind <= 3 ? &logs[kind - 1] : nullptr; }

// (Re)opens a log's file with mode (the lock held); nullptr leaves it unopened.
void reopen(Log& log, const char* mode) {
  if (log.strm != nullptr) std::fclose(log.strm);
  log.strm = nullptr;
  log.wanted = mode != nullptr;
  log.openerr = 0;
  if (mode == nullptr) return;
  errno = 0;
  log.strm = plat::fsopen(basefile(log.file), mode);
  if (log.strm == nullptr) log.openerr = errno != 0 ? errno : EIO;
}

// Opens a log's file with mode "wb" (created or truncated) or "ab"
// (appended, created if missing); nullptr leaves the log unopened.
void openone(Log& log, const char* mode, bool fresh = false) {
  std::lock_guard<std::mutex> g(log.lock);
  reopen(log, mode);
  log.fresh = fresh && log.strm != nullptr;
}

void closeone(Log& log) {
  if (log.strm != nullptr) std::fclose(log.strm);
  log.strm = nullptr;
}

// Every byte of text on the stream and handed to the system (on the disk
// for the retry file). 0, or the errno of what failed.
int putline(Log& log, std::FILE* f, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    const int e = errno != 0 ? errno : EIO;
    std::clearerr(f);
    return e;
  }
  const int e = plat::syncstream(f, log.disk && log.batches == 0);
  if (e != 0) std::clearerr(f);
  return e;
}

// The first line of a session in overwrite mode: written with nothing else
// into a file beside the log, which then takes the log's place in one step.
// The old lines stay until the new one is on the disk.
int replacewith(Log& log, const std::string& text) {
  const std::string path = basefile(log.file);
  const std::string name = log.file;
  const std::string fresh = basefile(name.substr(0, name.find('.')) + ".NEW");
  errno = 0;
  std::FILE* f = plat::fsopen(fresh, "wb");
  if (f == nullptr) return errno != 0 ? errno : EIO;
  errno = 0;
  int e = std::fwrite(text.data(), 1, text.size(), f) == text.size() ? 0 : (errno != 0 ? errno : EIO);
  // On the disk before it takes the old file's place, batch or not.
  if (e == 0) e = plat::syncstream(f, log.disk);
  if (std::fclose(f) != 0 && e == 0) e = errno != 0 ? errno : EIO;
  if (e == 0 && plat::renamefile(fresh, path) != plat::NO_ERROR) e = errno != 0 ? errno : EIO;
  if (e != 0) {
    plat::deletefile(fresh);
    return e;
  }
  plat::syncparent(path);
  reopen(log, "ab");
  log.fresh = false;
  ++log.generation;
  return 0;
}

// One line into the log (its lock held): 0, or the errno of what failed.
// A log the options leave unopened takes nothing and fails nothing.
int writeline(Log& log, const std::string& text) {
  if (!log.wanted) return 0;
  if (log.strm == nullptr) return log.openerr != 0 ? log.openerr : EBADF;
  if (log.fresh) return replacewith(log, text);
  return putline(log, log.strm, text);
}

const char* twomodes(int32_t m) { return m == 1 ? "wb" : m == 2 ? "ab" : nullptr; }

LogFailHook failhook;

}  // namespace

std::string headerdate(std::time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", days[tm.tm_wday % 7],
                months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                (tm.tm_year + 1900) % 10000);
  return buf;
}

LogHook loghook;
void setloghook(LogHook hook) { loghook = std::move(hook); }
void setlogfailhook(LogFailHook hook) { failhook = std::move(hook); }

int logit(int kind, const std::string& text) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  if (loghook) loghook(kind, text);
  int err;
  {
    std::lock_guard<std::mutex> g(log->lock);
    err = writeline(*log, text);
    ++log->lines;
    if (err != 0) ++log->failed;
  }
  if (err != 0 && failhook) failhook(kind, text, err);
  return 0;
}

LogBatch::LogBatch(int kind) : kind_(kind) {
  Log* log = logof(kind);
  if (log == nullptr) return;
  std::lock_guard<std::mutex> g(log->lock);
  ++log->batches;
}

LogBatch::~LogBatch() {
  Log* log = logof(kind_);
  if (log == nullptr) return;
  int err = 0;
  {
    std::lock_guard<std::mutex> g(log->lock);
    if (--log->batches == 0 && log->disk && log->strm != nullptr) err = plat::syncstream(log->strm, true);
    if (err != 0) ++log->failed;
  }
  if (err != 0 && failhook) failhook(kind_, "", err);
}

long loglines(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  std::lock_guard<std::mutex> g(log->lock);
  return log->lines;
}

long logfailures(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  std::lock_guard<std::mutex> g(log->lock);
  return log->failed;
}

std::string logopenerror() {
  for (Log& log : logs) {
    std::lock_guard<std::mutex> g(log.lock);
    if (log.wanted && log.strm == nullptr)
      return std::string("cannot open ") + log.file + ": " +
             plat::errnotext(log.openerr != 0 ? log.openerr : EIO);
  }
  return "";
}

long loggeneration(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  std::lock_guard<std::mutex> g(log->lock);
  return log->generation;
}

void keeplog(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return;
  std::lock_guard<std::mutex> g(log->lock);
  log->fresh = false;
}

void logopen() {
  int32_t m = myconfig.eventlog;
  openone(logs[0], m == 2 ? "wb" : m == 3 ? "ab" : nullptr);
  logit(EVENTLOG, headerdate(std::time(nullptr)) + "  Starting a new session\n");
}

void openlogs() {
  for (Log& log : logs) {
    std::lock_guard<std::mutex> g(log.lock);
    log.failed = 0;
  }
  openone(logs[1], twomodes(myconfig.errorlog));
  logopen();
  // Overwrite mode empties the retry file when this session writes its
  // first line, not now: until then it holds the last session's lines,
  // which Run Retry File and a run of RETRY.TDB take.
  const int32_t r = myconfig.retryfile;
  openone(logs[2], r == 1 || r == 2 ? "ab" : nullptr, r == 1);
}

void flushlogs() {
  for (Log& log : logs) {
    std::lock_guard<std::mutex> g(log.lock);
    if (log.strm) std::fflush(log.strm);
  }
}

void closelogs() {
  for (Log& log : logs) {
    std::lock_guard<std::mutex> g(log.lock);
    closeone(log);
    log.wanted = false;
    log.fresh = false;
  }
}

bool rewritelog(int kind, const std::function<bool(const std::string&, const std::string&)>& write) {
  Log* log = logof(kind);
  if (log == nullptr) return false;
  std::lock_guard<std::mutex> g(log->lock);
  const bool open = log->strm != nullptr;
  closeone(*log);
  const std::string path = basefile(log->file);
  const std::string name = log->file;
  const std::string fresh = basefile(name.substr(0, name.find('.')) + ".NEW");
  const bool ok = write(path, fresh) && plat::renamefile(fresh, path) == plat::NO_ERROR;
  if (!ok) plat::deletefile(fresh);
  if (open) reopen(*log, "ab");
  if (ok) log->fresh = false;
  return ok;
}

void delalog(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return;
  std::lock_guard<std::mutex> g(log->lock);
  closeone(*log);
  std::string path = basefile(log->file);
  plat::deletefile(path);
  ++log->generation;
  // Open for appending whatever the mode: a cleared log is always open.
  reopen(*log, "ab");
  log->fresh = false;
}

namespace {

// Every byte of from into to, opened with mode ("wb" replaces it, "a+b"
// appends to it); 0 when all were written.
int copybytes(const std::string& from, const std::string& to, const char* mode) {
  std::FILE* in = plat::fsopen(from, "rb");
  if (in == nullptr) return 1;
  std::FILE* out = plat::fsopen(to, mode);
  if (out == nullptr) {
    std::fclose(in);
    return 1;
  }
  unsigned char block[79];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok ? 0 : 1;
}

}  // namespace

int copyafile(const std::string& from, const std::string& to) { return copybytes(from, to, "wb"); }

int catafile(const std::string& to, const std::string& from) { return copybytes(from, to, "a+b"); }

void prepview(int kind, std::string& arg) {
  Log* log = logof(kind);
  if (log == nullptr) return;
  {
    // Close (which writes out what the stream still buffers), copy, and
    // reopen for appending, all under the log's lock.
    std::lock_guard<std::mutex> g(log->lock);
    closeone(*log);
    std::string path = basefile(log->file);
    copyafile(path, basefile(log->vcopy));
    reopen(*log, "ab");
  }
  arg = basefile(log->vcopy) + " " + std::to_string(kind);
}

int startViewer(int kind) {
  if (logof(kind) == nullptr) return 1;
  std::string arg;
  prepview(kind, arg);
  copyafile(basefile("TANDEMO.CFG"), basefile("TDVIEW.CFG"));

  // The base directory's VIEWER.EXE when there is one, else our own viewer
  // beside this program's executable or in its helper directory.
  std::string viewer;
  std::string candidate;
  if (plat::tolinux(basefile("VIEWER.EXE"), candidate) == 0 && plat::isexecutable(candidate)) {
    viewer = candidate;
  } else {
    // Beside the program in the build tree, in its helper directory once
    // installed.
    for (const std::string& dir : {plat::selfdir(), plat::libexecdir()}) {
      const std::string own = dir + "/tandemo-viewer";
      if (!dir.empty() && plat::isexecutable(own)) {
        viewer = own;
        break;
      }
    }
  }
  if (viewer.empty()) return 1;
  std::string vcopy = arg.substr(0, arg.size() - 2);
  return plat::startsession(viewer, {viewer, vcopy, std::to_string(kind)});
}
