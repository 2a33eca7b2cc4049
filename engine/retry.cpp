// SPDX-License-Identifier: GPL-2.0-or-later
// engine/retry.cpp - pending work into the retry file (see retry.h).
#include "engine/retry.h"

#include <cstdio>
#include <string>

#include "config/logs.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "platform/fs.h"

namespace {

// Every line of an open list into the retry file, as read. No line is left
// behind, however many.
void savelines(std::FILE* f) {
  readlistlines(f, [](const std::string& line, bool toolong) {
    if (toolong) return;  // no list line; nothing a run could take back
    logit(RETRYLOG, line.back() == '\n' ? line : line + '\n');
  });
}

// The bytes of the file at from behind its first keep bytes into the file at to.
bool copytail(const std::string& from, int64_t keep, const std::string& to) {
  std::FILE* in = plat::fsopen(from, "rb");
  if (!in) return false;
  std::FILE* out = plat::fsopen(to, "wb");
  bool ok = out != nullptr && std::fseek(in, static_cast<long>(keep), SEEK_SET) == 0;
  char buf[4096];
  size_t n;
  while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
  if (std::ferror(in)) ok = false;
  std::fclose(in);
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

bool trimretry(int64_t keep) {
  return rewritelog(RETRYLOG, [keep](const std::string& path, const std::string& fresh) {
    return copytail(path, keep, fresh);
  });
}

bool retrysaved() { return retrydone; }

void savetoretry() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  if (retrydone) return;
  retrydone = true;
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
}
