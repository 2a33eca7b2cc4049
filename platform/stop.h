// SPDX-License-Identifier: GPL-2.0-or-later
// platform/stop.h - asking a thread to stop instead of killing it.
//
// Where the program once killed a thread (a connection attempt the user
// cancels), it now asks it to stop: a StopFlag is shared between the asking
// thread and the worker, the worker installs it for itself (StopScope), and
// every blocking call of the link polls stoprequested() at least every 100 ms
// and gives up when it is true.
#pragma once

#include <atomic>
#include <memory>

namespace plat {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag makestopflag() { return std::make_shared<std::atomic<bool>>(false); }

// True when the calling thread's installed flag has been raised.
bool stoprequested();

// Installs a flag for the calling thread for the scope's lifetime.
class StopScope {
 public:
  explicit StopScope(StopFlag f);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  StopFlag prev_;
};

}  // namespace plat
