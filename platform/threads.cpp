// SPDX-License-Identifier: GPL-2.0-or-later
// platform/threads.cpp - stop-aware threads, pause, event semaphores, owned mutex.
#include "platform/threads.h"

#include <chrono>

namespace plat {
namespace {
using Clock = std::chrono::steady_clock;
// How often a wait looks at its thread's stop flag: a thread asked to stop
// (the end of a job) is gone within this time.
constexpr int SLICEMS = 10;
}  // namespace

bool pause(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    // Tested before the time left, so a stop request wins even when the time is already up.
    if (stoprequested()) return false;
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(SLICEMS)));
  }
}

Thread::Thread(std::function<void()> body)
    : flag_(makestopflag()), done_(std::make_shared<std::atomic<bool>>(false)) {
  // The lambda holds its own shares of both flags and never this, so the Thread object can be
  // moved while the body runs.
  t_ = std::thread([f = flag_, d = done_, b = std::move(body)]() {
    StopScope scope(f);
    b();
    d->store(true);
  });
}

Thread::~Thread() {
  // Raised before the join, which would otherwise wait for a body nobody has asked to end.
  requeststop();
  join();
}

Thread::Thread(Thread&& o) noexcept
    : flag_(std::move(o.flag_)), done_(std::move(o.done_)), t_(std::move(o.t_)) {}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    // The old thread must be joined first: assigning over a joinable std::thread ends the program.
    requeststop();
    join();
    flag_ = std::move(o.flag_);
    done_ = std::move(o.done_);
    t_ = std::move(o.t_);
  }
  return *this;
}

void Thread::requeststop() {
  if (flag_) flag_->store(true);
}

void Thread::join() {
  // A thread cannot join itself, so a call from the body returns at once.
  if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
}

void EventSem::post() {
  {
    // Counting under the mutex keeps a post from slipping in between a waiter's test and its
    // sleep.
    std::lock_guard<std::mutex> g(m_);
    ++posts_;
  }
  cv_.notify_all();
}

bool EventSem::wait(int ms) {
  std::unique_lock<std::mutex> g(m_);
  const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    // The count is left as it is, so later waits also succeed until reset().
    if (posts_ > 0) return true;
    if (stoprequested()) return false;
    // Raising a stop flag does not notify cv_, hence the short slices: wait(25) looks again after
    // about 10, 20 and 25 ms.
    auto slice = Clock::now() + std::chrono::milliseconds(SLICEMS);
    if (ms >= 0) {
      if (Clock::now() >= end) return false;
      slice = std::min(slice, end);
    }
    cv_.wait_until(g, slice);
  }
}

int EventSem::reset() {
  std::lock_guard<std::mutex> g(m_);
  const int n = posts_;
  posts_ = 0;
  return n;
}

int EventSem::count() const {
  std::lock_guard<std::mutex> g(m_);
  return posts_;
}

void OwnedMutex::lock() { (void)trylock(-1); }

bool OwnedMutex::trylock(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    auto slice = Clock::now() + std::chrono::milliseconds(SLICEMS);
    // With ms 0 the slice has already ended, which leaves a single attempt.
    if (ms >= 0) slice = std::min(slice, end);
    if (m_.try_lock_until(slice)) {
      owner_.store(std::this_thread::get_id());
      return true;
    }
    if (stoprequested()) return false;
    if (ms >= 0 && Clock::now() >= end) return false;
  }
}

void OwnedMutex::unlock() {
  // Cleared while the mutex is still held; afterwards it could wipe out the id the next owner has
  // stored.
  owner_.store(std::thread::id{});
  m_.unlock();
}

}  // namespace plat
