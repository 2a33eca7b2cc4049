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
  std::string line;
  for (;;) {
    const int r = readlistline(f, line);
    if (r == 1) return;
    if (r == 2) continue;  // no list line; nothing a run could take back
    if (line.back() != '\n') line.push_back('\n');
    logit(RETRYLOG, line);
  }
}

}  // namespace

void savelistfile(const std::string& path) {
  if (std::FILE* f = plat::fsopen(path, "rb")) {
    savelines(f);
    std::fclose(f);
  }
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
