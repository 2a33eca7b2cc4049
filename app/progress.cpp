// SPDX-License-Identifier: GPL-2.0-or-later
// app/progress.cpp - the one line of a job's progress.
#include "app/progress.h"

#include <cstdio>

// Turns a job's figures into text: bytestext scales a byte count by thousands, and progressline
// uses it for bytes done, total and rate, then fits the line to the width.
std::string bytestext(int64_t n) {
  char buf[32];
  if (n < 1000) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  const char* const units[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1000.0;
  size_t u = 0;
  // Compares with 999.95 because %.1f would round that up to 1000.0: 999950 bytes give 1.0 MB, not
  // 1000.0 kB.
  while (v >= 999.95 && u + 1 < sizeof units / sizeof units[0]) {
    v /= 1000.0;
    ++u;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

std::string progressline(const JobProgress& p, size_t width) {
  std::string line = std::to_string(p.file) + "/" +
                     (p.files > 0 ? std::to_string(p.files) : std::string("?")) + " files, " +
                     bytestext(p.done);
  if (p.total >= 0) line += " of " + bytestext(p.total);
  const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0.0;
  line += ", " + bytestext(static_cast<int64_t>(rate)) + "/s";
  if (p.total >= 0 && p.done > 0 && rate > 0) {
    // Rounded to the nearest second, and 0 once done passes total: 2800000 bytes left at 9600 B/s
    // give 292, shown as 4:52.
    const long left =
        static_cast<long>(static_cast<double>(p.total > p.done ? p.total - p.done : 0) / rate + 0.5);
    char buf[32];
    if (left >= 3600)
      std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", left / 60, left % 60);
    line += std::string(", ") + buf + " left";
  }
  line += ": " + p.name;
  // Too wide: the name gives way from its front, the figures stay.
  if (line.size() > width) {
    // The name ends the line, so the rest is fixed: with width 79 and fixed 60, its last 16
    // characters follow the dots.
    const size_t fixed = line.size() - p.name.size();
    if (fixed + 3 < width)
      line = line.substr(0, fixed) + "..." + p.name.substr(p.name.size() - (width - fixed - 3));
    else line.resize(width);
  }
  return line;
}
