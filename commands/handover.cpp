// SPDX-License-Identifier: GPL-2.0-or-later
// commands/handover.cpp - mutcom, the two hand-over events and their steps.
#include "commands/handover.h"

#include <atomic>

plat::OwnedMutex mutcom;
plat::EventSem hevgimmecom;
plat::EventSem hevt1restart;
std::thread::id t1tid{};

namespace {
std::atomic<std::thread::id> transferid{};
// 0 while this thread holds a borrowed link, 1 otherwise.
thread_local int semgot = 1;
// Threads between grabacom and releaseacom: waiting for the link or holding
// it. A lending transfer thread takes its link back only when none is left,
// so neither an ask left over from a finished borrower nor a restart left
// over from an earlier loan decides when a loan ends.
std::atomic<int> borrowers{0};
thread_local bool counted = false;
// How long one wait for the link lasts before the owner is looked at again.
constexpr int LOOKMS = 50;
}  // namespace

void settransferthread(std::thread::id id) {
  t1tid = id;
  transferid.store(id);
}

void grabacom() {
  if (!counted) {
    counted = true;
    borrowers.fetch_add(1);
  }
  bool asked = false;
  for (;;) {
    const std::thread::id t1 = transferid.load();
    if (t1 != std::thread::id{} && mutcom.owner() == t1) {
      // The transfer thread holds the link: ask for it and wait for the loan.
      // The ask is repeated while the transfer thread holds on (it may have
      // taken the link back between two borrowers, or at a group's start).
      hevgimmecom.post();
      asked = true;
    }
    if (mutcom.trylock(LOOKMS)) {
      // Borrowed when we asked for it; otherwise a free link (or one another
      // borrower held), taken without asking.
      if (asked) semgot = 0;
      return;
    }
    // Asked to stop while waiting: return without the link.
    if (plat::stoprequested()) return;
  }
}

void releaseacom() {
  const bool lent = semgot == 0;
  // Only a link this thread holds is let go.
  if (mutcom.ownedbyme()) mutcom.unlock();
  semgot = 1;
  if (counted) {
    counted = false;
    borrowers.fetch_sub(1);
  }
  // Give the loan back and wake the transfer thread.
  if (lent) hevt1restart.post();
}

int checkgtom() { return hevgimmecom.count() != 0 ? 0 : 1; }

void givegettom() {
  // Lend the link: clear the request, let go, wait until every thread that
  // wanted the link has had it and given it back, then take the link back.
  hevgimmecom.reset();
  mutcom.unlock();
  while (borrowers.load() > 0 && !plat::stoprequested()) {
    hevt1restart.wait(LOOKMS);  // a restart wakes us at once; the count decides
    hevt1restart.reset();
  }
  hevt1restart.reset();
  mutcom.lock();
}

int semgotofme() { return semgot; }

void resethandover() {
  borrowers.store(0);
  counted = false;
  hevgimmecom.reset();
  hevt1restart.reset();
  settransferthread(std::thread::id{});
  semgot = 1;
}
