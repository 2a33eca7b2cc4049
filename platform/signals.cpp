// SPDX-License-Identifier: GPL-2.0-or-later
// platform/signals.cpp - see platform/signals.h.
#include "platform/signals.h"

#include <signal.h>

#include <csignal>
#include <ctime>
#include <initializer_list>

namespace plat {
namespace {

// Blocking and waiting both build their set here, so every signal that is held back can also be
// taken.
sigset_t endsignals() {
  sigset_t ends;
  sigemptyset(&ends);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, s);
  return ends;
}

}  // namespace

void blockendsignals() {
  const sigset_t ends = endsignals();
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
}

int waitendsignal(int timeout_ms) {
  const sigset_t ends = endsignals();
  // The remainder keeps the nanoseconds below one second: 1500 ms gives 1 s and 500000000 ns.
  const timespec slice{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000 * 1000};
  const int s = sigtimedwait(&ends, nullptr, &slice);
  // A time-out and an interrupted wait both give -1, returned as 0.
  return s > 0 ? s : 0;
}

void ignorebrokenpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plat
