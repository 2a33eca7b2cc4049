// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/stop.h"

namespace plat {
namespace {
thread_local StopFlag current;
}

// A thread with no flag installed reads as not stopped.
bool stoprequested() { return current && current->load(std::memory_order_relaxed); }

// Keeping the previous flag lets scopes nest; the destructor reinstates it.
StopScope::StopScope(StopFlag f) : prev_(std::move(current)) { current = std::move(f); }
StopScope::~StopScope() { current = std::move(prev_); }

}  // namespace plat
