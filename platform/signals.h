// SPDX-License-Identifier: GPL-2.0-or-later
// platform/signals.h - the signals that ask a program without a window to end.
//
// A headless mode takes SIGINT, SIGTERM and SIGHUP on its main thread alone:
// blockendsignals, called before any other thread starts, blocks them (every
// thread started afterwards inherits the mask), and waitendsignal takes one
// when it comes. ignorebrokenpipe lets a reader of standard output go away
// without ending the program: the write fails instead.
#pragma once

namespace plat {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread.
void blockendsignals();
// Waits up to timeout_ms for one of the three (blocked by blockendsignals)
// and takes it: its number, or 0 when none came.
int waitendsignal(int timeout_ms);
// A write to a pipe whose reader is gone fails with EPIPE instead of ending
// the program.
void ignorebrokenpipe();

}  // namespace plat
