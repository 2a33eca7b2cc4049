// SPDX-License-Identifier: GPL-2.0-or-later
// engine/retry.cpp - pending work into the retry file (see retry.h).
#include "engine/retry.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/logs.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "platform/durable.h"
#include "platform/fs.h"

namespace {

// The lines of RETRY.TDB a run of the retry file has handed to the engine,
// under enginelock.
std::vector<RetrySpan> retrytaken;
long takengeneration = 0;  // the retry file's generation when they were taken

// Every line of an open list into the retry file, as read. No line is left
// behind, however many.
void savelines(std::FILE* f) {
  readlistlines(f, [](const std::string& line, bool toolong) {
    if (toolong) return;  // no list line; nothing a run could take back
    logit(RETRYLOG, line.back() == '\n' ? line : line + '\n');
  });
}

// The bytes of the file at from, less the ranges taken (in order, not
// overlapping), into the file at to, on the disk.
bool copyuntaken(const std::string& from, const std::vector<RetrySpan>& taken, const std::string& to) {
  std::FILE* in = plat::fsopen(from, "rb");
  if (!in) return false;
  std::FILE* out = plat::fsopen(to, "wb");
  bool ok = out != nullptr;
  int64_t at = 0;
  size_t next = 0;  // the first range not yet passed
  char buf[4096];
  while (ok) {
    while (next < taken.size() && taken[next].at + taken[next].len <= at) ++next;
    // Up to the next range's start, or past a range the reader stands in.
    size_t want = sizeof buf;
    if (next < taken.size()) {
      if (at >= taken[next].at) {
        at = taken[next].at + taken[next].len;
        ok = std::fseek(in, static_cast<long>(at), SEEK_SET) == 0;
        continue;
      }
      want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), taken[next].at - at));
    }
    const size_t n = std::fread(buf, 1, want, in);
    if (n == 0) break;
    ok = std::fwrite(buf, 1, n, out) == n;
    at += static_cast<int64_t>(n);
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (out && plat::syncstream(out, true) != 0) ok = false;
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

void savelistfile(const std::string& path) {
  if (std::FILE* f = plat::fsopen(path, "rb")) {
    savelines(f);
    std::fclose(f);
  }
}

bool trimretry(int64_t keep) { return dropretry({{0, keep}}); }

bool dropretry(std::vector<RetrySpan> taken) {
  std::sort(taken.begin(), taken.end(), [](const RetrySpan& a, const RetrySpan& b) { return a.at < b.at; });
  return rewritelog(RETRYLOG, [&taken](const std::string& path, const std::string& fresh) {
    return copyuntaken(path, taken, fresh);
  });
}

int64_t readretry(std::FILE* f, const RetryLineFn& each) {
  int64_t at = std::ftell(f);
  if (at < 0) at = 0;
  readlistlines(f, [&](const std::string& line, bool toolong) {
    const int64_t start = at;
    // A line too long to keep whole is still passed over whole.
    at = std::ftell(f);
    each(line, toolong, RetrySpan{start, at - start});
  });
  return at;
}

int64_t readretry(const std::string& path, const RetryLineFn& each) {
  std::FILE* f = plat::fsopen(path, "rb");
  if (!f) return -1;
  const int64_t size = readretry(f, each);
  std::fclose(f);
  return size;
}

bool retrysaved() { return retrydone; }

void takeretrylines(const std::vector<RetrySpan>& spans) {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  const long gen = loggeneration(RETRYLOG);
  if (retrytaken.empty() || gen != takengeneration) retrytaken.clear();
  takengeneration = gen;
  retrytaken.insert(retrytaken.end(), spans.begin(), spans.end());
}

bool retryrunning() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  return !retrytaken.empty();
}

bool endretryrun() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  if (retrytaken.empty()) return true;
  // Cleared meanwhile: none of the lines taken is in the file any more.
  const bool ok = loggeneration(RETRYLOG) != takengeneration || dropretry(retrytaken);
  retrytaken.clear();
  return ok;
}

void resetretry() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  retrytaken.clear();
}

void savetoretry() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  if (retrydone) return;
  retrydone = true;
  // Every line handed to the system as it goes, all on the disk at the end.
  LogBatch batch(RETRYLOG);
  const int active = t1isactive;
  // Files sent whose answers have not come count as not copied.
  for (const std::string& line : inflight) logit(RETRYLOG, line);
  inflight.clear();
  if (active == 2) logit(RETRYLOG, doitcom.line);
  if (active == 1 || active == 2) {
    if (sendliststrm) {
      savelines(sendliststrm);
      std::fclose(sendliststrm);
      sendliststrm = nullptr;
    } else if (!worklistread) {
      // The group is still being prepared: its work list does not exist yet,
      // so its own list file stands for it.
      savelistfile(tsendparms.listfile);
    }
  }
  while (outlbuf != inlbuf) {
    savelistfile(lbuf[outlbuf].listfile);
    outlbuf = (outlbuf + 1) % QUEUESLOTS;
  }
  // A run of the retry file: each line it took is now done, appended again
  // as a failure or appended just now as pending; it leaves the file.
  endretryrun();
}
