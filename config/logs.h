// SPDX-License-Identifier: GPL-2.0-or-later
// config/logs.h - the event log, the error log, the retry file, and the viewer.
//
// Principles of operation
//   Three text files in the base directory: EVENT.LOG (kind 1), ERROR.LOG
//   (kind 2) and RETRY.TDB (kind 3). They are opened once at start as the
//   option record says (logopen for the event log, with its session header),
//   written one whole line per call (logit), cleared (delalog) and copied for
//   the viewer (prepview, startViewer). A log the options leave unopened
//   swallows its lines.
//
//   Each line is written through before logit returns: the event log's and
//   the error log's are handed to the system (a crash of the program loses
//   none), the retry file's also wait until they are on the disk (a power
//   cut loses none). A line that cannot be written (the disk is full, the
//   file could not be opened) is counted and shown to the failure hook, so
//   that the mode can say so and end with a status that says so.
//
//   The retry file in overwrite mode is not emptied at start: the session's
//   first line replaces it (written beside it, then put in its place), so
//   until then it holds the last session's lines for Run Retry File and a
//   run of RETRY.TDB, and a first line that cannot be written leaves them.
//
//   Any thread may call logit while the window thread clears or views the
//   same log: each log's stream is guarded by its own lock, so a line goes to
//   the old file or to the new one, never to a closed stream, and is never lost.
//
// Interface summary
//   openlogs()             open all three as myconfig says (called by getconfig)
//   logopen()              open the event log and write the session header
//   logit(kind, text)      one line to log 1, 2 or 3; returns 0
//   delalog(kind)          clear a log; it is open for appending afterwards
//   prepview(kind, arg)    refresh the V-copy; arg = its path, a blank, the kind digit
//   startViewer(kind)      show a log in the viewer; 0 when started, 1 when not
//   flushlogs()            write out what the streams hold
//   closelogs()            flush and close all three (end of process, tests)
//   rewritelog(kind, write) replace a log's file with what write makes of it
//   setloghook(hook)       every line logit takes is shown to hook too (a headless run's stderr)
//   setlogfailhook(hook)   every line that could not be written is shown to hook
//   logfailures(kind)      how many lines of a log could not be written
//   logopenerror()         why a log the options open could not be opened, or ""
//   keeplog(kind)          the log's present lines are this session's: no replacing
//   loggeneration(kind)    raised when the file's lines are all dropped (a clear)
#pragma once

#include <ctime>
#include <functional>
#include <string>

inline constexpr int EVENTLOG = 1;
inline constexpr int ERRORLOG = 2;
inline constexpr int RETRYLOG = 3;

int logit(int kind, const std::string& text);
// Called with each line logit takes, whether the log is open or not, outside
// the log's lock; an empty hook is not called. Set before the threads that log start.
using LogHook = std::function<void(int kind, const std::string& text)>;
void setloghook(LogHook hook);
// Called with each line that could not be written and the errno of the
// failure, outside the log's lock. Set before the threads that log start.
using LogFailHook = std::function<void(int kind, const std::string& text, int err)>;
void setlogfailhook(LogFailHook hook);
// How many lines logit has taken for a kind since the process started.
long loglines(int kind);
// How many lines of that log did not reach the file since openlogs.
long logfailures(int kind);
// After openlogs: "cannot open ERROR.LOG: Permission denied" for the first
// log the options open that could not be opened, or "" when all are open.
std::string logopenerror();
// While one lives, the lines of that log are handed to the system each but
// wait for the disk together when it ends (the pending work saved in one
// go: thousands of lines, one wait).
class LogBatch {
 public:
  explicit LogBatch(int kind);
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

 private:
  int kind_;
};
// Raised each time a log's lines are all dropped (a clear; the retry
// file's replacement by the session's first line): a place taken in the
// file before no longer names the same line.
long loggeneration(int kind);
// The retry file's present lines become this session's own (the session
// runs them: Run Retry File, a run of RETRY.TDB): its next line is appended
// even in overwrite mode, never put in their place.
void keeplog(int kind);
void openlogs();
void logopen();
void delalog(int kind);
void prepview(int kind, std::string& arg);
int startViewer(int kind);
void closelogs();
// Replaces a log's file, under its lock, so that no line written meanwhile
// is lost: what the stream holds is written out, write(path, fresh) writes
// the new contents into the file fresh, and only when it returns true is
// fresh put in the log's place; a stream that was open is open for
// appending to the new file afterwards. False when the file stays as it was.
bool rewritelog(int kind,
                const std::function<bool(const std::string& path, const std::string& fresh)>& write);
// Writes what the three streams hold to their files (a headless run's end,
// tests); the files stay open.
void flushlogs();

// The 24-character date of the session header: "Tue Dec 22 01:46:02 2026".
std::string headerdate(std::time_t t);
// copyafile: byte copy in blocks of 79 bytes; a source that cannot be opened
// creates no target. Returns 0 when copied, 1 otherwise.
int copyafile(const std::string& from, const std::string& to);
// catafile: the same, appending from to the end of to (created if missing).
int catafile(const std::string& to, const std::string& from);
