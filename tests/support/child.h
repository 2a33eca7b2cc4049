// SPDX-License-Identifier: GPL-2.0-or-later
// tests/support/child.h - a program a test runs as a child process.
//
// Principles of operation
//   start() runs a program with its arguments (args[0] is the program, as
//   given or looked up on PATH) in a working directory, with this process's
//   environment plus the variables given (a variable given replaces one of
//   the same name). Each standard stream goes where the options say:
//   standard output and error by default into pipes that a thread of the
//   Child reads as they come (out(), err(), lines()); standard input can be
//   a pipe the test writes (send()). A file-size limit stands for a full disk.
//   The child is made by fork and exec; between them it only sets up its
//   streams, directory and limit, and a program that cannot be started is
//   reported by start() itself.
//
//   Every wait is bounded. Results of a wait: the exit status (0..255), -n
//   when signal n ended the child, or STILLRUNNING when it had not ended by
//   then (it is left running). The destructor kills a child that is still
//   running, and reaps it.
//
// Interface summary
//   start(args, options)         false when the program could not be started
//   pid() / running()
//   send(text) / closein()       its standard input, when it is a pipe
//   out() / err() / lines()      what came on its standard output and error so far
//   count(line) / waitline(line, n, ms) / waitfor(pred, ms)
//   signal(sig) / poll() / wait(ms) / kill()
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// Variables added to (or replacing those of) the child's environment.
using Env = std::vector<std::pair<std::string, std::string>>;

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind {
    inherit,  // this process's own
    pipe,     // input: written with send(); output: read by the Child's thread
    file,     // input: read from the file; output: the file, made anew
    fd,       // a descriptor of this process (the Child does not close it)
    null,     // /dev/null
  };
  Kind kind = Kind::inherit;
  std::string path;
  int fd = -1;
  static Stream inherit() { return {}; }
  static Stream pipe() { return {Kind::pipe, {}, -1}; }
  static Stream file(const std::string& p) { return {Kind::file, p, -1}; }
  static Stream descriptor(int d) { return {Kind::fd, {}, d}; }
  static Stream null() { return {Kind::null, {}, -1}; }
};

struct ChildOptions {
  std::string dir;          // its working directory ("" = this process's)
  Env env;                  // variables added or replaced
  bool searchpath = false;  // args[0] looked up on PATH when it has no '/'
  long fsizelimit = 0;      // > 0: files it writes cannot grow beyond this many bytes
  Stream in = Stream::inherit();
  Stream out = Stream::pipe();
  Stream err = Stream::pipe();
};

class Child {
 public:
  static constexpr int STILLRUNNING = -1000;

  Child() = default;
  explicit Child(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    start(args, options);
  }
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the program; false (and no child) when it could not be started.
  // One child per Child: a second start fails while the first is not reaped.
  bool start(const std::vector<std::string>& args, const ChildOptions& options = {});
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Writes to its standard input (a pipe); false when it could not take it all.
  bool send(const std::string& text);
  void closein();

  // Standard output and standard error so far; output split into lines
  // (without their line feeds; an unfinished last line is left out).
  std::string out() const;
  std::string err() const;
  std::vector<std::string> lines() const;
  // How often line is a whole line of its output so far.
  int count(const std::string& line) const;
  // Waits until line has come at least n times (at most ms, or until the
  // output ends); how often it has.
  int waitline(const std::string& line, int n = 1, int ms = 10000) const;
  // Waits until pred holds for the output so far (called with the lock held,
  // on each arrival); false when it did not within ms, or the output ended first.
  bool waitfor(const std::function<bool(const std::string& out)>& pred, int ms) const;

  void signal(int sig) const;
  // Reaps the child if it has ended: its result (see above) without waiting.
  int poll();
  // Waits at most ms for the child to end; its result. After the end, the
  // rest of its output is read before wait returns.
  int wait(int ms = 10000);
  // SIGKILL, reaped; its result.
  int kill();

 private:
  int reaped(int status);
  void readloop();
  void endreader(int ms);
  pid_t pid_ = -1;
  int result_ = STILLRUNNING;
  int infd_ = -1, outfd_ = -1, errfd_ = -1;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::string out_, err_;
  bool readerdone_ = true;
  std::atomic<bool> stopreader_{false};
  std::thread reader_;
};

}  // namespace testsupport
