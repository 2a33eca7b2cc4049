// SPDX-License-Identifier: GPL-2.0-or-later
// tools/harness/harness.h - Remote's loop in one process, Local's routines in
// another, over the virtual serial cable or the simulated parallel cable,
// without windows.
//
// Principles of operation
//   A Session (in the calling process, which plays Local) starts the harness
//   program as a child process that plays Remote (runremote: its own base
//   directory, drive map and start directory, Remote's command loop on a
//   thread, every log-pane line and posted message appended to a record
//   file) and makes the connection over one of two links:
//   - serial (the default): a virtual cable; Remote on end B as COM1, Local
//     on end A as COM1, both at Hi-Speed;
//   - parallel: the simulated crossed cable in a file of the session's work
//     directory, named to both processes as LPT1 ("sim:FILE"); Local opens
//     its end (conpar) before Remote starts, Remote opens its own
//     (initremlpt) and waits.
//   Either way Local then knocks (doloconncom) until Remote accepts. Local's
//   routines of commands/ then run in the calling process against the real
//   Remote over the real link; putfile and getfile are the per-file loops of
//   the copy driver (without its logs) that tests and benchmarks use. stop()
//   sends LO_EXIT (or LO_DISCONNECT), waits for the child and closes the link.
//
//   The link's state is process-wide, so one Session per process.
//
// Interface summary
//   runremote(device, options, recordfile)   the child's side; its exit code
//   Session::start(options) / stop() / pane() / waitpane() / cable() / link()
//   putfile(local, remote, rule), getfile(local, remote, rule)
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vcable/vcable.h"

namespace harness {

// The link a session runs over.
enum class Link { Serial, Parallel };

struct RemoteOptions {
  std::string base;      // Remote's base directory (an OS/2 path)
  std::string startdir;  // Remote's current directory at start ("" = base)
  // Drive letters mapped to Linux directories (C: is "/" unless given here).
  std::vector<std::pair<char, std::string>> drives;
  long fsizelimit = 0;       // > 0: files Remote writes cannot grow beyond this many bytes
  Link link = Link::Serial;  // serial: device is a tty; parallel: LPT1's device ("sim:FILE")
  bool eas = false;          // Remote splits and joins extended attributes (engine/eastep.h)
  long maxspeed = 0;         // > 0: the highest bit rate of a step-up Remote allows (linkprefs.maxspeed)
};

// Runs Remote on the device (COM1 or LPT1, as options.link says) until its
// command loop ends; appends one record per log-pane line ("P " + text) and
// per posted message ("M " + target + " " + message + "\n") to recordfile.
// Returns reparse's result, or 2 when the port could not be opened.
int runremote(const std::string& device, const RemoteOptions& options, const std::string& recordfile);

// Argument list for the harness program's "remote" mode.
std::vector<std::string> remoteargs(const std::string& exe, const std::string& device,
                                    const RemoteOptions& options, const std::string& recordfile);
// Parses that list (argv from index 2 on) back; false on a bad argument.
bool parseremoteargs(const std::vector<std::string>& args, std::string& device, RemoteOptions& options,
                     std::string& recordfile);

class Session {
 public:
  struct Options {
    std::string exe;           // the harness program (tandemo-harness)
    std::string workdir;       // a Linux directory of this session's own (record file, ...)
    Link link = Link::Serial;  // the link of both sides (remote.link follows it)
    bool pace = false;         // pace the serial cable at the line rate
    vcable::Options cable;     // the serial cable's other options (its pace is the one above)
    RemoteOptions remote;
    int connectms = 20000;  // how long connecting may take
    // > 0: Local opens its port and knocks only this long after Remote has
    // started, so that Remote is already waiting.
    int knockdelayms = 0;
    // Serial: connect as the Connect menu's COM1 does, on Local's connect
    // thread (thrgencmd), which also steps the link up when the handshake
    // agreed on a higher rate; the window facade in place is told as the
    // windows would be.
    bool connectthread = false;
  };
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Link, child, Local's port, connection. False with error() on failure.
  bool start(const Options& options);
  const std::string& error() const { return error_; }
  // Ends the connection with LO_EXIT (exitcmd true) or LO_DISCONNECT, waits
  // for the child (at most ms) and stops the cable. The child's exit code,
  // or -1 when it had to be killed.
  int stop(bool exitcmd = true, int ms = 10000);
  // Waits for the child to end by itself (after ABORT_FX, say); its exit code or -1.
  int waitchild(int ms);

  // Remote's log-pane texts so far, one per plotnott call.
  std::vector<std::string> pane() const;
  // Every record so far ("P text" and "M target message").
  std::vector<std::string> records() const;
  // Waits until pred holds for the pane texts, at most ms.
  bool waitpane(const std::function<bool(const std::vector<std::string>&)>& pred, int ms) const;
  // The virtual serial cable (not started on a parallel session).
  vcable::Cable& cable() { return cable_; }
  Link link() const { return link_; }

 private:
  // Closes Local's port of whichever link is open, and the serial cable.
  void closelocal();
  vcable::Cable cable_;
  Link link_ = Link::Serial;
  pid_t child_ = -1;
  int status_ = -1;
  std::string record_;
  std::string error_;
};

// Copy rules of the per-file loops.
inline constexpr int RULE_FORCE = 1;
inline constexpr int RULE_NEWER = 2;
inline constexpr int RULE_ARCHIVE = 3;

// Results of the per-file loops.
inline constexpr int COPIED = 0;
inline constexpr int NOTWANTED = 1;  // held back by the newer-only or archive-only rule
inline constexpr int FAILED = 2;

// Local to Remote: the copy driver's loop (rule checks, start, blocks with
// the hand-over point between them, end) over commands/xfer.h. Any answer
// other than ACK to a block or to the end fails the copy.
int putfile(const std::string& localpath, const std::string& remotepath, int rule = RULE_FORCE);
// Remote to Local: start by rule, blocks into rcvfile with the hand-over
// point before each request; a failed copy leaves no local file.
int getfile(const std::string& localpath, const std::string& remotepath, int rule = RULE_FORCE);

// The OS/2 path (C:\...) of a Linux path, through the file-system layer.
std::string os2(const std::string& linuxpath);

}  // namespace harness
