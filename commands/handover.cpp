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
}  // namespace

void settransferthread(std::thread::id id) {
  t1tid = id;
  transferid.store(id);
}

void grabacom() {
  const std::thread::id t1 = transferid.load();
  if (t1 != std::thread::id{} && mutcom.owner() == t1) {
    // The transfer thread holds the link: ask for it and wait for the loan.
    hevgimmecom.post();
    mutcom.lock();
    semgot = 0;
    return;
  }
  // A free link (or one another borrower holds): take it when it comes.
  mutcom.lock();
}

void releaseacom() {
  if (semgot == 0) {
    // Give the loan back and wake the transfer thread.
    mutcom.unlock();
    hevt1restart.post();
    semgot = 1;
    return;
  }
  if (mutcom.ownedbyme()) mutcom.unlock();
}

int checkgtom() { return hevgimmecom.count() != 0 ? 0 : 1; }

void givegettom() {
  // Lend the link: clear the request, let go, wait for the borrower's
  // restart, then take the link back.
  hevgimmecom.reset();
  hevt1restart.reset();  // a stale restart from an earlier loan must not count
  mutcom.unlock();
  hevt1restart.wait(-1);
  hevt1restart.reset();
  mutcom.lock();
}

int semgotofme() { return semgot; }

void resethandover() {
  hevgimmecom.reset();
  hevt1restart.reset();
  settransferthread(std::thread::id{});
  semgot = 1;
}
