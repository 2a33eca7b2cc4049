// SPDX-License-Identifier: GPL-2.0-or-later
// engine/startup.cpp - the start-up of each role (see startup.h).
#include "engine/startup.h"

#include <cerrno>

#include "commands/handover.h"
#include "commands/navcmds.h"
#include "commands/xfer.h"
#include "config/shared.h"
#include "engine/eahandle.h"
#include "engine/eastep.h"
#include "engine/expand.h"
#include "engine/sellist.h"
#include "link/packet.h"
#include "link/speed.h"
#include "platform/durable.h"
#include "platform/fs.h"

void startlocal(const LocalHooks& hooks) {
  // The first list file, and Cancel of "Communication Error" saves the
  // pending work before the end.
  initt1send();
  // Each copied file's extended attributes follow it.
  seteasteps(tstripsendeas, trcvemeas);
  learnlochpfs();
  getremstartdirhook = hooks.remstartdir;
  thrshowrehook = hooks.listing;
  setshowrelist(hooks.showlisting);
  setprogresshook(hooks.progress);
  setgroupdonehook(hooks.groupdone);
  // A link with nothing to say is kept alive (link/speed.h) by a thread that
  // takes it only when no other holds it.
  startkeepalive([] { return mutcom.owner() == std::thread::id{} && mutcom.trylock(0); },
                 [] { mutcom.unlock(); });
}

void startremote(bool eas) {
  // Remote's half of a copy group: the expansion of the directories marked
  // on it, run on LO_DIRCURSE.
  setrerecursdir(rerecursdir);
  // Remote's extended-attribute join and split, run by EAUTIL beside the program.
  if (eas) installeahooks();
}

void stopall() {
  stopkeepalive();
  endt1send();
  getremstartdirhook = nullptr;
  thrshowrehook = nullptr;
  setshowrelist(nullptr);
  setprogresshook(nullptr);
  setgroupdonehook(nullptr);
  seteasteps(nullptr, nullptr);
  savetoretryhook = nullptr;
  setrerecursdir(nullptr);
  seteahooks(nullptr, nullptr);
}

std::string holdbase(const std::string& who, std::string* heldby) {
  std::string holder;
  const int e = plat::holddir(basefile(LOCKFILE), who, holder);
  if (e == 0) return "";
  if (e != EWOULDBLOCK) return "cannot write the base directory " + basedir + ": " + plat::errnotext(e);
  // What the holder wrote: its process id, then who it is.
  const size_t blank = holder.find(' ');
  std::string by = "another process";
  if (heldby != nullptr)
    *heldby = blank != std::string::npos && blank + 1 < holder.size() ? holder.substr(blank + 1) : by;
  if (!holder.empty() && blank != std::string::npos && blank > 0)
    by = "process " + holder.substr(0, blank) + " (" + holder.substr(blank + 1) + ")";
  else if (!holder.empty()) by = "process " + holder;
  return "the base directory " + basedir + " is in use by " + by;
}
