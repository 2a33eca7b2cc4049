// SPDX-License-Identifier: GPL-2.0-or-later
// config/logs.h - the event log, the error log, the retry file, and the viewer.
//
// Principles of operation
//   Three text files in the base directory: EVENT.LOG (kind 1), ERROR.LOG
//   (kind 2) and RETRY.TDB (kind 3). They are opened once at start as the
//   option record says (logopen for the event log, with its session header),
//   written one whole line per call (logit), cleared (delalog) and copied for
//   the viewer (prepview, startViewer). A log that is not open swallows its
//   lines. Lines are buffered by the stream and reach the file when the
//   buffer fills, at a clear or a view, or at the end of the process.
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
// How many lines logit has taken for a kind since the process started.
long loglines(int kind);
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
