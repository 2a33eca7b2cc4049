// engine/retry.h - pending work into the retry file at the end.
//
// savetoretry writes, as list lines into RETRY.TDB, the item being copied,
// the rest of the group in hand's work list (or, while the group is still
// being prepared, its own list file) and every queued group's list file. It
// runs just before the program ends (exit, Cancel of "Communication Error")
// and holds the engine's lock, so no line is both skipped by the transfer
// thread and left unsaved.
#pragma once

#include <string>

void savetoretry();

// Every line of a list file into the retry file, as read; a file that cannot
// be opened is passed over.
void savelistfile(const std::string& path);

// True once savetoretry has run: from then on the copy driver adds no line
// of its own, since the item in hand is already saved.
bool retrysaved();
