// SPDX-License-Identifier: GPL-2.0-or-later
// app/progress.h - the one line of a job's progress on a terminal.
//
//   JobProgress            where the job stands: files, bytes, time, the file in hand
//   progressline(p, width) "3/10 files, 1.2 MB of 4.0 MB, 9.6 kB/s, 5:32 left: NAME",
//                          cut to width columns
#pragma once

#include <cstdint>
#include <string>

struct JobProgress {
  long file = 0;       // the file in hand, counted from 1
  long files = 0;      // files of the job known so far (0: not known)
  int64_t done = 0;    // bytes of the job done
  int64_t total = -1;  // bytes of the job, -1 when not known (files from Remote)
  double seconds = 0;  // since the first file began
  std::string name;    // the file in hand
};

// The line; the time left only when the job's bytes are known and some are done.
std::string progressline(const JobProgress& p, size_t width = 79);
// 999 B, 1.2 kB, 3.4 MB, 5.6 GB
std::string bytestext(int64_t n);
