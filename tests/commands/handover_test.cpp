// SPDX-License-Identifier: GPL-2.0-or-later
// The link hand-over between a transfer thread and a borrower.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/handover.h"
#include "engine/session.h"
#include "platform/threads.h"

TEST(CmdHandover, BorrowerGetsTheLinkOnlyAtTheTransferThreadsSafePoint) {
  resetall();
  std::atomic<int> step{0};
  std::atomic<bool> borrowedinside{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> go{false};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    // Work between safe points: the borrower must wait through it.
    for (int block = 0; block < 200; ++block) {
      if (go && checkgtom() == 0) {
        step = 1;  // the loan starts here
        givegettom();
        borrowedinside = step == 2;  // the borrower ran while we waited
      }
      plat::pause(1);
    }
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  go = true;
  grabacom();
  EXPECT_EQ(step.load(), 1);  // granted by givegettom, not by the end of the work
  EXPECT_TRUE(mutcom.ownedbyme());
  EXPECT_EQ(semgotofme(), 0);
  step = 2;
  releaseacom();
  EXPECT_EQ(semgotofme(), 1);
  transfer.join();
  EXPECT_TRUE(borrowedinside.load());
  resetall();
}

TEST(CmdHandover, FreeLinkIsTakenWithoutAskingAnybody) {
  resetall();
  grabacom();
  EXPECT_TRUE(mutcom.ownedbyme());
  EXPECT_EQ(checkgtom(), 1);
  EXPECT_EQ(semgotofme(), 1);
  releaseacom();
  EXPECT_FALSE(mutcom.ownedbyme());
  EXPECT_EQ(hevt1restart.count(), 0);  // no restart posted for a link nobody lent
}

TEST(CmdHandover, TransferThreadResumesOnlyAfterTheBorrowerHadTheLink) {
  resetall();
  hevt1restart.post();  // left over from an earlier loan
  std::atomic<bool> borrowerhad{false};
  std::atomic<bool> sawborrower{false};
  std::atomic<bool> holding{false};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    while (checkgtom() != 0) plat::pause(1);
    givegettom();
    sawborrower = borrowerhad.load();  // the loan came before we went on
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  grabacom();
  borrowerhad = true;
  plat::pause(50);
  EXPECT_TRUE(mutcom.ownedbyme());
  releaseacom();
  transfer.join();
  EXPECT_TRUE(sawborrower.load());
  resetall();
}

// A borrower asks just as the transfer thread lets the link go without
// lending it (at the end of a group); it gets the link then. The ask it
// left behind must not make the transfer thread wait at its next safe point
// for a loan nobody will give back.
TEST(CmdHandover, AskLeftOverFromAnEarlierBorrowerDoesNotStopTheTransferThread) {
  resetall();
  std::atomic<bool> holding{false};
  std::atomic<bool> borrowerdone{false};
  std::atomic<bool> resumed{false};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    while (hevgimmecom.count() == 0) plat::pause(1);
    mutcom.unlock();  // the group is over: the link goes, nothing is lent
    while (!borrowerdone) plat::pause(1);
    mutcom.lock();  // the next group
    if (checkgtom() == 0) givegettom();
    resumed = true;
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  grabacom();
  releaseacom();
  borrowerdone = true;
  for (int i = 0; i < 1000 && !resumed; ++i) plat::pause(10);
  EXPECT_TRUE(resumed.load()) << "the transfer thread waits for a restart nobody posts";
  hevt1restart.post();  // unstick it so that it can be joined
  transfer.join();
  resetall();
}

// Two threads ask at once (the window thread and a listing thread): both are
// served at the transfer thread's safe points, neither waits for the group's end.
TEST(CmdHandover, TwoBorrowersAtOnceAreBothServedWhileTheTransferRuns) {
  resetall();
  std::atomic<bool> holding{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> working{true};
  std::atomic<int> served{0};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    for (int block = 0; block < 20000 && !stop; ++block) {
      if (checkgtom() == 0) givegettom();
      plat::pause(1);
    }
    working = false;
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  auto borrow = [&] {
    grabacom();
    plat::pause(20);
    ++served;
    releaseacom();
  };
  plat::Thread w(borrow);
  plat::Thread l(borrow);
  for (int i = 0; i < 1000 && served < 2; ++i) plat::pause(10);
  EXPECT_EQ(served.load(), 2);
  EXPECT_TRUE(working.load()) << "a borrower waited for the end of the transfer";
  stop = true;
  w.join();
  l.join();
  transfer.join();
  resetall();
}

// A thread asked to stop while it waits for the link returns without it,
// and its release neither takes nor frees the link the transfer thread holds.
TEST(CmdHandover, BorrowerStoppedWhileWaitingLeavesTheTransferThreadsLink) {
  resetall();
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread::id tid;
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    while (!release) plat::pause(1);  // never at a safe point
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  tid = transfer.id();
  std::atomic<bool> got{true};
  std::atomic<bool> back{false};
  plat::Thread borrower([&] {
    grabacom();
    got = mutcom.ownedbyme();
    releaseacom();
    back = true;
  });
  plat::pause(100);
  borrower.requeststop();
  for (int i = 0; i < 500 && !back; ++i) plat::pause(10);
  EXPECT_TRUE(back.load());
  EXPECT_FALSE(got.load());
  EXPECT_EQ(mutcom.owner(), tid);
  release = true;
  borrower.join();
  transfer.join();
  resetall();
}
