// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/eahandle.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "commands/codes.h"
#include "commands/xfer.h"
#include "commands/xrecord.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/eastep.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/pm.h"

namespace {

// EAUTIL reads no larger hold file: a peer that goes on sending past it is
// not followed.
constexpr size_t HOLDLIMIT = 16u << 20;

// The causes of a failure beside the texts of the records.
const char* const QUOTED = "the path holds a double quote, which EAUTIL cannot take";
std::string errnowhy(int e, const char* what) { return e != 0 ? plat::errnotext(e) : what; }

// The exit code of a command that could not be found or started
// (plat::runwait); EAUTIL's own are 0, 1 and 2.
constexpr int NOTSTARTED = 127;
const char* const NOEAUTIL =
    "EAUTIL was not found or could not be started (beside the program, in its "
    "libexec directory or on PATH)";

// The failure records of the item in hand, as the copy driver writes them,
// so that its copy does not count as done.
void sendfailed(const std::string& localpath, const std::string& why) {
  failitem("Send EAs failed for file " + localpath + "\n", localpath, why);
}

void receivefailed(const std::string& localpath, const std::string& why) {
  failitem("Receive EAs " + localpath + " failed\n", localpath, why);
}

}  // namespace

int tstripsendeas(std::string& localpath, std::string& remotepath) {
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  postlocmsg(txmeth.load() == TXLPT ? 4 : 3);  // sending
  // Split the attributes off into the hold file. A split that failed (EAUTIL
  // missing, the attributes unreadable, a name the command line cannot
  // hold) is no file without attributes: the attributes did not travel.
  if (!eaexpressible(remotepath)) {
    sendfailed(localpath, QUOTED);
    return 1;
  }
  if (const int rc = earexx(localpath); rc != 0) {
    sendfailed(localpath, rc == NOTSTARTED ? NOEAUTIL : "EAUTIL could not split the attributes off");
    return 1;
  }
  std::FILE* hold = plat::fsopen(basefile("TEMP.EAS"), "rb");
  if (!hold) {
    logit(EVENTLOG, "No EAs for file " + localpath + "\n");
    return 1;
  }
  // Remote creates its hold file.
  if (const int r = losendeastart(remotepath); r != 0) {
    sendfailed(localpath, answerwhy(r, "Remote refused the hold file"));
    std::fclose(hold);
    return 1;
  }
  // The hold file in raw blocks, each answered before the next.
  std::array<uint8_t, XFERBLOCK> block{};
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), hold);
    if (n == 0) {
      const bool readfailed = std::ferror(hold) != 0;
      const int e = readfailed ? errno : 0;
      std::fclose(hold);
      if (readfailed) {
        // Remote is never told the end, so it joins no partial hold file.
        sendfailed(localpath, errnowhy(e, "the hold file could not be read"));
        return 1;
      }
      // The end: Remote closes its hold file and joins it.
      losendeaend();
      return 0;
    }
    if (const int r = losendeadata(block.data(), static_cast<int>(n)); r != 0) {
      sendfailed(localpath, answerwhy(r, "Remote refused a block of the hold file"));
      std::fclose(hold);
      return 1;
    }
  }
}

int trcvemeas(std::string& localpath, std::string& remotepath) {
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  postlocmsg(txmeth.load() == TXLPT ? 6 : 5);  // receiving
  const std::string holdpath = basefile("TEMP.EAS");
  if (!eaexpressible(localpath) || !eaexpressible(remotepath)) {
    receivefailed(localpath, QUOTED);
    return 1;
  }
  // Local's hold file; without one there is nowhere to write, so nothing is asked.
  if (!infile.openlocal(holdpath, "wb")) {
    receivefailed(localpath, errnowhy(errno, "the hold file could not be created"));
    return 1;
  }
  auto drop = [&] {
    infile.close();
    plat::deletefile(holdpath);
  };
  // Remote splits its file's attributes and opens its hold file.
  if (lorcveastart(remotepath) != 0) {
    drop();
    logit(EVENTLOG, "No EAs for received file " + localpath + "\n");
    return 1;
  }
  size_t total = 0;
  for (;;) {
    const int r = lorcveadata();
    if (r == XFEREOF) break;
    total += XFERBLOCK;
    if (r != 0 || total > HOLDLIMIT + XFERBLOCK) {
      // The failed write was the last call: its errno stands.
      const std::string why = r == LOCWRITEFAIL ? errnowhy(errno, "the hold file could not be written")
                              : r == BADBLOCK   ? "a damaged block came from Remote"
                              : r != 0          ? answerwhy(r, "Remote refused a block of the hold file")
                                                : "Remote's hold file is larger than EAUTIL reads";
      drop();
      receivefailed(localpath, why);
      return 1;
    }
  }
  const bool closed = infile.close();
  if (!closed) {
    receivefailed(localpath, errnowhy(errno, "the hold file could not be written"));
    return 1;
  }
  // The join, also of an empty hold file (Remote found no attributes).
  if (const int rc = combeas(localpath, holdpath); rc != 0) {
    receivefailed(localpath, rc == NOTSTARTED ? NOEAUTIL : "EAUTIL could not join the attributes");
    return 1;
  }
  return 0;
}
