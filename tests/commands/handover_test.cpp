// The link hand-over between a transfer thread and a borrower.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/handover.h"
#include "platform/threads.h"

TEST(CmdHandover, BorrowerGetsTheLinkOnlyAtTheTransferThreadsSafePoint) {
  resethandover();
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
  resethandover();
}

TEST(CmdHandover, FreeLinkIsTakenWithoutAskingAnybody) {
  resethandover();
  grabacom();
  EXPECT_TRUE(mutcom.ownedbyme());
  EXPECT_EQ(checkgtom(), 1);
  EXPECT_EQ(semgotofme(), 1);
  releaseacom();
  EXPECT_FALSE(mutcom.ownedbyme());
  EXPECT_EQ(hevt1restart.count(), 0);  // no restart posted for a link nobody lent
}

TEST(CmdHandover, StaleRestartDoesNotEndTheNextLoanEarly) {
  resethandover();
  hevt1restart.post();  // left over from an earlier loan
  std::atomic<bool> borrowerhad{false};
  std::atomic<bool> holding{false};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    holding = true;
    while (checkgtom() != 0) plat::pause(1);
    givegettom();
    mutcom.unlock();
  });
  while (!holding) plat::pause(1);
  grabacom();
  borrowerhad = true;
  plat::pause(50);  // the transfer thread must still be waiting for its restart
  EXPECT_TRUE(mutcom.ownedbyme());
  releaseacom();
  transfer.join();
  EXPECT_TRUE(borrowerhad.load());
  resethandover();
}
