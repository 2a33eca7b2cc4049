// SPDX-License-Identifier: GPL-2.0-or-later
// ui/worker.cpp - one thread, a queue of jobs.
#include "ui/worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/stop.h"
#include "platform/threads.h"

namespace ui {
namespace {

// The module's state: the queue, whether a job is running, the thread.
std::mutex m;
std::condition_variable cv;
std::deque<std::function<void()>> jobs;
// Stays true until body next finds the queue empty, so remoteidle cannot report idle while the
// last job, already popped, still runs.
bool busy = false;
plat::Thread thread;

void body() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(m);
      while (jobs.empty()) {
        busy = false;
        cv.notify_all();
        if (plat::stoprequested()) return;
        // The time limit makes the loop recheck for a stop request even if nothing notifies cv.
        cv.wait_for(g, std::chrono::milliseconds(100));
      }
      job = std::move(jobs.front());
      jobs.pop_front();
      busy = true;
    }
    // Runs with m released, so remotejob can queue more meanwhile.
    job();
  }
}

}  // namespace

void remotejob(std::function<void()> job) {
  std::lock_guard<std::mutex> g(m);
  jobs.push_back(std::move(job));
  busy = true;
  if (!thread.joinable()) thread = plat::Thread(body);
  cv.notify_all();
}

bool remoteidle(int ms) {
  std::unique_lock<std::mutex> g(m);
  return cv.wait_for(g, std::chrono::milliseconds(ms), [] { return jobs.empty() && !busy; });
}

void stopworker() {
  {
    std::lock_guard<std::mutex> g(m);
    // body checks for a stop only once the queue is empty, so waiting jobs must go first; m is
    // released before the join because body needs it to return.
    jobs.clear();
  }
  thread.requeststop();
  thread.join();
  thread = plat::Thread();
  std::lock_guard<std::mutex> g(m);
  busy = false;
}

}  // namespace ui
