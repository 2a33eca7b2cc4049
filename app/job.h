// SPDX-License-Identifier: GPL-2.0-or-later
// app/job.h - what the modes that drive the other machine share (run, ls,
// send, get): the options of a run of the engine, and one job from Local's
// start-up through the connection, the groups and the tally to the end.
//
// Principles of operation
//   runjob does Local's start-up in the working directory, reads
//   TANDEMO.CFG (the job's --rule and --subdirs over it, never written back),
//   opens the logs, knocks until Remote accepts or --wait runs out, then
//   either hands the link to the job's onlink (a listing) or queues the
//   job's list lines as groups through the real engine and waits for them,
//   and ends with the tally (files copied and failed, bytes, time) on
//   standard error. The job's hooks say where its list lines come from.
//
// Interface summary
//   ListItem        a list line and, for a directory line, its working directories
//   itemfor(line, localpath, remotepath, dir)   the ListItem of a line
//   parseengine(mode, args, c, words, status)
//                   the mode's options (modecli, app/cli.h) read into c
//   Job, runjob(job)   one job; the exit status (app/modes.h)
//   joinospath(given, cwd)   a path of the command line as a drive-letter path
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "engine/retry.h"

// One line of the list file and the working directories a directory line
// must be expanded in.
struct ListItem {
  std::string line;
  std::string locparent, remparent;  // empty for files and drives
  RetrySpan span;                    // where the line stands in its list file
};
ListItem itemfor(const std::string& line, const std::string& localpath, const std::string& remotepath,
                 bool dir);

// The command line of a mode that runs the engine (modecli's rows of run,
// ls, send or get), read into c, the port's number and speed into c.o;
// words gets the plain words. True to go on, else status is the one to end
// with (help, version, usage).
bool parseengine(const std::string& mode, const std::vector<std::string>& args, ModeChoices& c,
                 std::vector<std::string>& words, int& status);

struct Job {
  std::string mode;  // "run", "ls", ...: the messages begin "tandemo MODE:"
  RunOptions o;
  bool logs = true;  // open the logs (a listing leaves them as they are)
  // After the start-up, before TANDEMO.CFG is read: 0, or the status to end with.
  std::function<int()> prepare;
  // The items, before the connection and after it; each returns how many
  // items it refused (each already named on standard error).
  std::function<int(std::vector<ListItem>&)> before;
  std::function<int(std::vector<ListItem>&)> connected;
  // Instead of copying: the work on the link, holding it; its exit status.
  std::function<int()> onlink;
  // Running the retry file itself: its lines stay until the end, and only
  // those the run took leave it then (engine/retry.h).
  bool isretry = false;
};
int runjob(Job& job);

// A drive-letter path from a path given on the command line (drive-letter or
// Linux, "/" being C:\) and the drive-letter directory a relative one lies
// below: backslashes, no empty, "." or ".." component; a root keeps its
// backslash.
std::string joinospath(const std::string& given, const std::string& cwd);
