// SPDX-License-Identifier: GPL-2.0-or-later
// engine/state.cpp - the transfer engine's state (see state.h).
#include "engine/state.h"

#include "engine/retry.h"

// Holds the state the engine's threads share; resetengine restores it without taking enginelock,
// so the transfer threads must have ended first.
GroupSlot lbuf[QUEUESLOTS];
std::atomic<int> inlbuf{0};
std::atomic<int> outlbuf{0};
GroupSlot tsendparms;
DoItCom doitcom;
std::vector<std::string> inflight;
std::vector<DoItCom> deferred;
std::atomic<int> t1isactive{0};
std::atomic<int> t1started{1};
std::FILE* sendliststrm = nullptr;
bool worklistread = false;
// Recursive because t1send holds it while calling getrd, which locks it again.
std::recursive_mutex enginelock;
std::atomic<int> groupsopen{0};
std::atomic<bool> retrydone{false};

void resetengine() {
  for (auto& s : lbuf) s = GroupSlot{};
  inlbuf = 0;
  outlbuf = 0;
  tsendparms = GroupSlot{};
  doitcom = DoItCom{};
  inflight.clear();
  deferred.clear();
  t1isactive = 0;
  // With 1 here, the next startt1 creates both threads and takes the first group itself.
  t1started = 1;
  if (sendliststrm) std::fclose(sendliststrm);
  sendliststrm = nullptr;
  worklistread = false;
  groupsopen = 0;
  retrydone = false;
  resetretry();
}
