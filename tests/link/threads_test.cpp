// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/threads_test.cpp - threads asked to stop, event semaphores, the owned mutex.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Threads, StopRequestEndsAPauseAndJoins) {
  // Starts true, so a false at the end can only have been stored by a pause that was cut short.
  std::atomic<bool> fullsleep{true};
  plat::Thread t([&] { fullsleep = plat::pause(60000); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(t.running());
  const auto start = Clock::now();
  t.requeststop();
  t.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(fullsleep);
  EXPECT_FALSE(t.running());
  EXPECT_TRUE(plat::pause(1)) << "an unflagged thread sleeps its time";
}

TEST(Threads, DestructorStopsTheThread) {
  std::atomic<int> ended{0};
  {
    // Nothing here calls requeststop, so the loop can end only if leaving the scope raises the
    // request. The destructor must also join: otherwise ended could still be 0 at the check, and
    // the thread would use a dead local.
    plat::Thread t([&] {
      while (!plat::stoprequested()) plat::pause(10);
      ended = 1;
    });
  }
  EXPECT_EQ(ended, 1);
}

TEST(Threads, EventSemaphoreCountsPosts) {
  plat::EventSem e;
  EXPECT_FALSE(e.wait(10));
  e.post();
  e.post();
  // A successful wait takes nothing from the count: after two posts it still reads 2, and only
  // reset clears it, returning what it cleared.
  EXPECT_TRUE(e.wait(0));
  EXPECT_EQ(e.count(), 2);
  EXPECT_EQ(e.reset(), 2);
  EXPECT_EQ(e.reset(), 0);
  EXPECT_FALSE(e.wait(0));
  // A waiter is woken by a post from another thread.
  std::atomic<bool> woke{false};
  plat::Thread t([&] { woke = e.wait(30000); });
  std::this_thread::sleep_for(50ms);
  e.post();
  t.join();
  EXPECT_TRUE(woke);
  // A waiter without limit still ends on a stop request.
  e.reset();
  // -1 tells a thread that never stored a result from a wait that returned false.
  std::atomic<int> result{-1};
  plat::Thread u([&] { result = e.wait(-1) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  u.requeststop();
  u.join();
  EXPECT_EQ(result, 0);
}

TEST(Threads, MutexKnowsItsOwner) {
  plat::OwnedMutex m;
  EXPECT_EQ(m.owner(), std::thread::id{});
  m.lock();
  EXPECT_TRUE(m.ownedbyme());
  std::atomic<int> got{-1};
  // Not atomic: the join before the check orders the thread's write ahead of this thread's read.
  std::thread::id seen;
  plat::Thread t([&] {
    seen = m.owner();
    got = m.trylock(50) ? 1 : 0;
  });
  t.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(seen, std::this_thread::get_id());
  m.unlock();
  EXPECT_EQ(m.owner(), std::thread::id{});
  plat::Thread v([&] {
    got = m.trylock(1000) ? 1 : 0;
    if (got) m.unlock();
  });
  v.join();
  EXPECT_EQ(got, 1);
}

}  // namespace
