// SPDX-License-Identifier: GPL-2.0-or-later
// engine/retry.h - pending work into the retry file at the end.
//
// savetoretry writes, as list lines into RETRY.TDB, the item being copied,
// the rest of the group in hand's work list (or, while the group is still
// being prepared, its own list file) and every queued group's list file. It
// runs just before the program ends (exit, Cancel of "Communication Error",
// a signal to a run) and holds the engine's lock, so no line is both
// skipped by the transfer thread and left unsaved; the lines are on the
// disk when it returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

void savetoretry();

// Every line of a list file into the retry file, as read; a file that cannot
// be opened is passed over.
void savelistfile(const std::string& path);

// Running the retry file itself (Run Retry File, tandemo run RETRY.TDB):
// its lines are read with where each stands in the file; those handed to
// the engine are taken, every other line (one that cannot be run, or that
// the run never came to) stays. The taken lines stay in the file while the
// run goes on, and every copy that fails again is appended behind them; at
// the end dropretry removes only the taken lines. The rest is written beside
// the file and put in its place only when whole and on the disk, so at no
// moment is a line neither done nor in the file.
struct RetrySpan {
  int64_t at = 0;   // the line's first byte in the file
  int64_t len = 0;  // its bytes, line feed included
};
using RetryLineFn = std::function<void(const std::string& line, bool toolong, RetrySpan where)>;
// Every line of the retry file at path with its place; the file's size as
// read, or -1 when it cannot be opened.
int64_t readretry(const std::string& path, const RetryLineFn& each);
// The same from an open list file, from where it stands.
int64_t readretry(std::FILE* f, const RetryLineFn& each);
// The retry file without the taken lines; false when it stays as it was.
bool dropretry(std::vector<RetrySpan> taken);
// The retry file without its first keep bytes.
bool trimretry(int64_t keep);

// The engine keeps the lines a run of the retry file took: takeretrylines
// adds those of a group handed to the engine; endretryrun removes them all
// from the file once the groups are done (or saved: savetoretry calls it),
// false when the file could not be rewritten (it then keeps every line);
// retryrunning says whether any are taken. A retry file cleared meanwhile
// holds none of them: nothing is removed then.
void takeretrylines(const std::vector<RetrySpan>& spans);
bool endretryrun();
bool retryrunning();
void resetretry();

// True once savetoretry has run: from then on the copy driver adds no line
// of its own, since the item in hand is already saved.
bool retrysaved();
