// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/eahandle.h"

#include <array>
#include <cstdio>

#include "commands/xrecord.h"
#include "commands/codes.h"
#include "commands/xfer.h"
#include "config/logs.h"
#include "config/shared.h"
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

void sendfailed(const std::string& localpath) {
  const std::string text = "Send EAs failed for file " + localpath + "\n";
  logit(EVENTLOG, text);
  logit(ERRORLOG, text);
  logit(RETRYLOG, doitcom.line);
}

void receivefailed(const std::string& localpath) {
  const std::string text = "Receive EAs " + localpath + " failed\n";
  logit(EVENTLOG, text);
  logit(ERRORLOG, text);
  logit(RETRYLOG, doitcom.line);
}

}  // namespace

int tstripsendeas(std::string& localpath, std::string& remotepath) {
  chkfathpfs(localpath, 1);
  chkfathpfs(remotepath, 2);
  postlocmsg(txmeth.load() == TXLPT ? 4 : 3);  // sending
  // Split the attributes off into the hold file. A split that failed (EAUTIL
  // missing, the attributes unreadable, a name the command line cannot
  // hold) is no file without attributes: the attributes did not travel.
  if (!eaexpressible(remotepath) || earexx(localpath) != 0) {
    sendfailed(localpath);
    return 1;
  }
  std::FILE* hold = plat::fsopen(basefile("TEMP.EAS"), "rb");
  if (!hold) {
    logit(EVENTLOG, "No EAs for file " + localpath + "\n");
    return 1;
  }
  // Remote creates its hold file.
  if (losendeastart(remotepath) != 0) {
    sendfailed(localpath);
    std::fclose(hold);
    return 1;
  }
  // The hold file in raw blocks, each answered before the next.
  std::array<uint8_t, XFERBLOCK> block{};
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), hold);
    if (n == 0) {
      const bool readfailed = std::ferror(hold) != 0;
      std::fclose(hold);
      if (readfailed) {
        // Remote is never told the end, so it joins no partial hold file.
        sendfailed(localpath);
        return 1;
      }
      // The end: Remote closes its hold file and joins it.
      losendeaend();
      return 0;
    }
    if (losendeadata(block.data(), static_cast<int>(n)) != 0) {
      sendfailed(localpath);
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
    receivefailed(localpath);
    return 1;
  }
  // Local's hold file; without one there is nowhere to write, so nothing is asked.
  if (!infile.openlocal(holdpath, "wb")) {
    receivefailed(localpath);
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
      drop();
      receivefailed(localpath);
      return 1;
    }
  }
  const bool closed = infile.close();
  // The join, also of an empty hold file (Remote found no attributes).
  if (!closed || combeas(localpath, holdpath) != 0) {
    receivefailed(localpath);
    return 1;
  }
  return 0;
}
