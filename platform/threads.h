// SPDX-License-Identifier: GPL-2.0-or-later
// platform/threads.h - threads that are asked to stop, event semaphores,
// and a mutex that knows its owner.
//
// Principles of operation
//   No thread is ever killed. A Thread starts its body on a std::thread with
//   a StopFlag of its own installed (platform/stop.h); requeststop() raises the
//   flag and every blocking call of the link notices it within about 100 ms
//   and returns, so the body unwinds by itself and join() then returns.
//   pause(ms) is the program's sleep: it ends early, within 10 ms, when the
//   calling thread has been asked to stop.
//
//   EventSem is an event semaphore with a post count: post() sets it and
//   counts the posts since the last reset; wait(ms) returns once it is set;
//   reset() clears it and returns the count. OwnedMutex is a mutex whose owner
//   thread can be asked for (owner(), ownedbyme()), as the link hand-over needs.
//
// Interface summary
//   Thread(body) / requeststop() / join() / joinable() / id()
//   pause(ms)              stop-aware sleep; true when it slept the full time
//   EventSem: post, wait(ms), reset, count
//   OwnedMutex: lock, trylock(ms), unlock, owner, ownedbyme
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/stop.h"

namespace plat {

// Sleeps ms milliseconds, in slices of at most 10 ms, and returns early when
// the calling thread has been asked to stop. True when the full time passed.
bool pause(int ms);

class Thread {
 public:
  Thread() = default;
  // Starts body on a new thread with a fresh StopFlag installed for it.
  explicit Thread(std::function<void()> body);
  ~Thread();  // asks the thread to stop and joins it
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void requeststop();  // raise the flag; never blocks
  void join();         // wait for the body to return (no-op when not joinable)
  bool joinable() const { return t_.joinable(); }
  bool running() const { return done_ && !done_->load(); }
  std::thread::id id() const { return t_.get_id(); }
  StopFlag flag() const { return flag_; }

 private:
  StopFlag flag_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread t_;
};

class EventSem {
 public:
  // Sets the semaphore and counts the post; wakes every waiter.
  void post();
  // Waits until the semaphore is set, at most ms (negative: without limit,
  // but still ending on a stop request). True when it is set.
  bool wait(int ms);
  // Clears the semaphore; returns the number of posts since the last reset.
  int reset();
  int count() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int posts_ = 0;
};

class OwnedMutex {
 public:
  void lock();
  // Tries for at most ms (negative: without limit, but ending on a stop
  // request). True when the calling thread now owns the mutex.
  bool trylock(int ms);
  void unlock();
  std::thread::id owner() const { return owner_.load(); }
  bool ownedbyme() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::timed_mutex m_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace plat
