// tools/harness/harness.h - Remote's loop in one process, Local's routines in
// another, over the virtual cable, without windows.
//
// Principles of operation
//   A Session (in the calling process, which plays Local) starts a virtual
//   cable, starts the harness program as a child process that plays Remote on
//   end B (runremote: its own base directory, drive map and start directory,
//   Remote's command loop on a thread, every log-pane line and posted message
//   appended to a record file), opens end A as COM1 at Hi-Speed and makes the
//   connection. Local's routines of commands/ then run in the calling process
//   against the real Remote over the real link; putfile and getfile are the
//   per-file loops of the copy driver (without its logs) that tests and
//   benchmarks use. stop() sends LO_EXIT (or LO_DISCONNECT), waits for the
//   child and stops the cable.
//
//   The link's state is process-wide, so one Session per process.
//
// Interface summary
//   runremote(device, options, recordfile)   the child's side; its exit code
//   Session::start(options) / stop() / pane() / waitpane() / cable()
//   putfile(local, remote, rule), getfile(local, remote, rule)
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tools/vcable/vcable.h"

namespace harness {

struct RemoteOptions {
  std::string base;      // Remote's base directory (an OS/2 path)
  std::string startdir;  // Remote's current directory at start ("" = base)
  // Drive letters mapped to Linux directories (C: is "/" unless given here).
  std::vector<std::pair<char, std::string>> drives;
  long fsizelimit = 0;   // > 0: files Remote writes cannot grow beyond this many bytes
};

// Runs Remote on the serial device until its command loop ends; appends one
// record per log-pane line ("P " + text) and per posted message ("M " +
// target + " " + message + "\n") to recordfile. Returns reparse's result, or
// 2 when the port could not be opened.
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
    std::string exe;         // the harness program (tandemo-harness)
    std::string workdir;     // a Linux directory of this session's own (record file, ...)
    bool pace = false;       // pace the cable at the line rate
    RemoteOptions remote;
    int connectms = 20000;   // how long connecting may take
  };
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Cable, child, COM1 on end A, connection. False with error() on failure.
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
  vcable::Cable& cable() { return cable_; }

 private:
  vcable::Cable cable_;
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
inline constexpr int NOTWANTED = 1;   // held back by the newer-only or archive-only rule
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
