// SPDX-License-Identifier: GPL-2.0-or-later
// engine/retry.h - pending work into the retry file at the end.
//
// savetoretry writes, as list lines into RETRY.TDB, the item being copied,
// the rest of the group in hand's work list (or, while the group is still
// being prepared, its own list file) and every queued group's list file. It
// runs just before the program ends (exit, Cancel of "Communication Error")
// and holds the engine's lock, so no line is both skipped by the transfer
// thread and left unsaved.
#pragma once

#include <cstdint>
#include <string>

void savetoretry();

// Every line of a list file into the retry file, as read; a file that cannot
// be opened is passed over.
void savelistfile(const std::string& path);

// The retry file keeps only what was appended behind its first keep bytes
// (a run of the retry file itself: its own lines were taken, the failures
// were appended). The rest is written beside it and put in its place only
// when whole, so a failure leaves every line in the file, never fewer.
// False when the file stays as it was.
bool trimretry(int64_t keep);

// True once savetoretry has run: from then on the copy driver adds no line
// of its own, since the item in hand is already saved.
bool retrysaved();
