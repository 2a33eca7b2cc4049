// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/logs.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "config/options.h"
#include "config/shared.h"
#include "platform/fs.h"
#include "platform/proc.h"

namespace {

// One log: its stream and the lock that keeps a close-and-reopen (clear,
// view) from meeting a line being written by another thread.
struct Log {
  const char* file;
  const char* vcopy;
  std::mutex lock;
  std::FILE* strm = nullptr;
  long lines = 0;  // lines written since the start of the process
};

// The three streams eventstrm1, errstrm1 and retrystrm1, by kind number.
Log logs[3] = {{"EVENT.LOG", "VEVENT.LOG", {}, nullptr},
               {"ERROR.LOG", "VERROR.LOG", {}, nullptr},
               {"RETRY.TDB", "VRETRY.TDB", {}, nullptr}};

Log* logof(int kind) { return kind >= 1 && kind <= 3 ? &logs[kind - 1] : nullptr; }

// Opens a log's file with mode "wb" (created or truncated) or "ab"
// (appended, created if missing); nullptr leaves the log unopened.
void openone(Log& log, const char* mode) {
  std::lock_guard<std::mutex> g(log.lock);
  if (log.strm != nullptr) std::fclose(log.strm);
  log.strm = mode ? plat::fsopen(basefile(log.file), mode) : nullptr;
}

void closeone(Log& log) {
  if (log.strm != nullptr) std::fclose(log.strm);
  log.strm = nullptr;
}

const char* twomodes(int32_t m) { return m == 1 ? "wb" : m == 2 ? "ab" : nullptr; }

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

int logit(int kind, const std::string& text) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  if (loghook) loghook(kind, text);
  std::lock_guard<std::mutex> g(log->lock);
  if (log->strm != nullptr) std::fwrite(text.data(), 1, text.size(), log->strm);
  ++log->lines;
  return 0;
}

long loglines(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return 0;
  std::lock_guard<std::mutex> g(log->lock);
  return log->lines;
}

void logopen() {
  int32_t m = myconfig.eventlog;
  openone(logs[0], m == 2 ? "wb" : m == 3 ? "ab" : nullptr);
  logit(EVENTLOG, headerdate(std::time(nullptr)) + "  Starting a new session\n");
}

void openlogs() {
  openone(logs[1], twomodes(myconfig.errorlog));
  logopen();
  openone(logs[2], twomodes(myconfig.retryfile));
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
  if (open) log->strm = plat::fsopen(path, "ab");
  return ok;
}

void delalog(int kind) {
  Log* log = logof(kind);
  if (log == nullptr) return;
  std::lock_guard<std::mutex> g(log->lock);
  closeone(*log);
  std::string path = basefile(log->file);
  plat::deletefile(path);
  // Open for appending whatever the mode: a cleared log is always open.
  log->strm = plat::fsopen(path, "ab");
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
    log->strm = plat::fsopen(path, "ab");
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
