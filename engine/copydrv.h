// SPDX-License-Identifier: GPL-2.0-or-later
// engine/copydrv.h - the copy driver: one file between the two machines.
//
// tsendafile sends Local's file to Remote, trcvafile fetches Remote's file
// to Local, under the copy rule of the group in hand (tsendparms.copytype:
// 1 always, 2 newer only, 3 archive bit only). Both shorten names for FAT
// drives, post the transfer-state notice, move the blocks, lend the link to
// a waiting thread between two blocks, and record every outcome: an
// event-log line, and for a failure an error-log line and the item's line
// (doitcom.line) in the retry file. Both run on the thread that owns the
// link, and return 0 when the file was copied, 1 when it was not.
//
// A file counts as copied only when Remote acknowledged every block and the
// end (a full disk on Remote is a failure, never "done").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// ruled: the copy rule was applied already (the file first went as a small
// file, and the archive bit was cleared then).
int tsendafile(std::string& localpath, std::string& remotepath, bool ruled = false);
// With the link extensions' batches: sends the item in hand as a small file
// in one packet (commands/xstream.h) and returns true, its outcome recorded
// once its answer comes; false, having done nothing, when it must take
// tsendafile's way (too large, attributes of its own, the newer-only rule).
bool tsendsmall(std::string& localpath, std::string& remotepath);
// The same for the item in hand from Remote (the copy-all rule only): true
// when it was asked for as a small file; one Remote will not send that way
// is fetched the ordinary way when the small files are drained.
bool trcvsmall(std::string& localpath, std::string& remotepath);
// Waits for the answers to the small files sent and asked for, then fetches
// the ones Remote sent the ordinary way and sends the ones that left the
// batch (lost again and again on a line too poor for their packet); false
// when the link was given up (each unanswered one is then recorded as
// failed).
bool tsmalldrain();
int trcvafile(std::string& localpath, std::string& remotepath);

// The cause of the failure whose records are being written: the errno text
// of the local operation that failed, or what Remote answered ("Remote
// cannot find or open the file", "the link broke off"); "" when no failure
// is being recorded or its cause is not known. It is set on the thread that
// writes the records, while it writes them, so a log hook (config/logs.h)
// takes it beside the error log's line; the logs' texts stay as they are.
std::string failreason();
// Names why as failreason() on this thread while it lives: the attribute
// step's records of a failure are written within one.
class FailReason {
 public:
  explicit FailReason(const std::string& why);
  ~FailReason();
  FailReason(const FailReason&) = delete;
  FailReason& operator=(const FailReason&) = delete;
};
// The cause in Remote's answer to a request (0 ACK, MFALSE no answer, else
// its code): "the link broke off", "Remote cannot find or open the file",
// refused for the refusal 6, else the code.
std::string answerwhy(int code, const std::string& refused);

// Where the group in hand stands. Its files are the file lines of its work
// list; the bytes of a file fetched from Remote are known once it begins
// (Remote's answer names its size when resume is agreed) or once it ends.
struct GroupProgress {
  long file = 0;        // the file in hand, counted from 1
  long files = 0;       // the files of the group
  long finished = 0;    // files ended, copied or not
  long copied = 0;      // files copied
  long failed = 0;      // failures recorded, each with its ERROR.LOG line
  long skipped = 0;     // marked directories passed over: Copy Subdirectories is off
  int64_t done = 0;     // bytes of the files ended and of the file in hand
  int64_t total = -1;   // bytes of the group; -1 while a file's size is not known
  std::string failure;  // the last failure: its record's text and its cause
};

// The attribute step that follows a copy in the exact protocol (engine/t1send.h):
// between awaitattrs and attrsdone, the end of localpath's copy is held
// back, and attrsdone reports it copied only when no failure was recorded
// for localpath meanwhile (a file counts as copied only with its attributes).
// failitem records a failure of the item in hand as the copy driver does:
// its text to the event log and the error log, its line to the retry file,
// why as failreason() while they are written, and a notice to the tally.
void awaitattrs(const std::string& localpath);
void attrsdone();
void failitem(const std::string& text, const std::string& localpath, const std::string& why);

// Progress of the file in hand: called at its start (done 0), after blocks
// (at most every 200 ms) and at its end (done == size, or not, on failure),
// and once more for a failure when its records are written. size is -1 when
// unknown. ok: still going or copied. group: the group's figures after it.
struct Progress {
  const std::string* localpath;
  int direction;
  int64_t done;
  int64_t size;
  bool finished;
  bool ok;
  GroupProgress group{};
};
using ProgressHook = std::function<void(const Progress&)>;
void setprogresshook(ProgressHook hook);
// A new group begins (its work list LOCREM.LST just written): its files and
// their bytes counted afresh; refused and skipped are what its preparation
// refused (lines from Remote, failures) and passed over (directories).
void startgroup(long refused, long skipped);
// The figures of the group in hand, or of the last one once it is done.
GroupProgress groupprogress();
// The size Remote's listing showed for a file marked to come to localpath:
// its size until Remote's answer names one (the exact protocol never does).
void listedsize(const std::string& localpath, int64_t size);
