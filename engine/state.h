// SPDX-License-Identifier: GPL-2.0-or-later
// engine/state.h - the state of the engine's group queue and of the work in hand.
//
// The group queue (a ring of 100 slots), the group in hand (tsendparms), the
// item in hand (doitcom), the small files in flight and those put off
// (inflight, deferred), the transfer thread's activity (t1isactive) and the
// open work list (sendliststrm). The other modules of the engine keep their
// own few values (the selection list's stream and long-name tables in
// sellist.cpp, the transfer threads in t1send.cpp); resetall() (session.h)
// resets them all. The window thread writes the queue's slots
// and inlbuf; the scheduler reads them and writes outlbuf and tsendparms
// while the transfer thread waits between groups; the transfer thread alone
// touches doitcom and sendliststrm. The exit and the communication-error
// Cancel read them through savetoretry (engine/retry.h), which takes the
// engine's lock first. resetengine() restores every start value (tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Directions of an item.
inline constexpr int LOCALSEND = 1;   // Local to Remote
inline constexpr int REMOTESEND = 2;  // Remote to Local

// Copy rules of the option record's copytype.
inline constexpr int COPYFORCE = 1;
inline constexpr int COPYNEWER = 2;
inline constexpr int COPYARCHIVE = 3;

inline constexpr int QUEUESLOTS = 100;

// One group: its list file, the two working directories and the options of
// the moment of its Copy.
struct GroupSlot {
  std::string listfile;
  std::string locwpath;
  std::string recwpath;
  int32_t copytype = COPYFORCE;
  int32_t copyeas = 1;
  int32_t copysubdirs = 1;
  int32_t idletime = 1;
};

// The item in hand: the work-list line as read (line feed included), the two
// paths taken from it, and its direction.
struct DoItCom {
  std::string line;
  std::string localpath;
  std::string remotepath;
  int direction = LOCALSEND;
};

extern GroupSlot lbuf[QUEUESLOTS];  // the ring of queued groups
extern std::atomic<int> inlbuf;     // next slot to fill
extern std::atomic<int> outlbuf;    // next slot to hand out; empty when equal
extern GroupSlot tsendparms;        // the group in hand
extern DoItCom doitcom;             // the item in hand
// The lines of the items sent as small files whose answers have not come
// yet (commands/xstream.h), in the order sent; under enginelock.
extern std::vector<std::string> inflight;
// The items asked for as small files that Remote sends the ordinary way,
// and those sent as small files that left the batch, copied so once the
// small files are in (engine/copydrv.h tsmalldrain).
extern std::vector<DoItCom> deferred;

// 0 no group in hand, 1 a group being prepared or between items, 2 an item
// being copied.
extern std::atomic<int> t1isactive;
extern std::atomic<int> t1started;  // 1 until the transfer threads exist
extern std::FILE* sendliststrm;     // the open work list, basedir\LOCREM.LST
// The work list of the group in hand has been read to its end (its last
// items may still be in flight or being fetched).
extern bool worklistread;
// Groups queued or in hand whose list files are still needed; the queue
// takes no more than the list numbers can keep apart.
extern std::atomic<int> groupsopen;
// Set once savetoretry has saved the pending work (the end is near).
extern std::atomic<bool> retrydone;

// Held by the transfer thread while it reads the work list or changes
// t1isactive, and by savetoretry, so that a line is never taken by both.
extern std::recursive_mutex enginelock;

void resetengine();
