// SPDX-License-Identifier: GPL-2.0-or-later
// bench/common/benchproc.h - what the benchmarks share: starting the
// programs they measure, and the line rate of a paced cable in the same run.
//
//   spawn(args, cwd, dev, errfile, env, logout)   start a program; its pid or -1
//   setrate(cable, rate)                          both ends raw at a standard bit rate
//   measureline(rate, seconds)                    bytes/s a paced cable carries
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/vcable/vcable.h"

// Starts args (searched on PATH) in cwd, with stdin and stdout on the device
// dev when given (else stdin from /dev/null and stdout to /dev/null, or to
// errfile when logout) and stderr appended to errfile; env adds NAME=VALUE
// words to this process's environment. The child's pid, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& dev,
            const std::string& errfile, const std::vector<std::string>& env = {}, bool logout = false);

// Both ends of a cable raw at the rate (9600 to 921600, the standard rates
// only), for programs that keep the rate they find; false for another rate.
bool setrate(const vcable::Cable& cable, unsigned rate);

// The cable's own rate in this run: raw bytes written at end A at the rate for
// about the seconds given, timed until the last arrives at end B; bytes per
// second, 0 on failure.
double measureline(unsigned rate, double seconds);
