// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

extern char** environ;

#ifndef TANDEMO_LIBEXEC_FROM_BIN
#define TANDEMO_LIBEXEC_FROM_BIN "../libexec/tandemo"
#endif

namespace plat {

std::string selfdir() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  std::size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string() : buf.substr(0, slash == 0 ? 1 : slash);
}

std::string libexecdir() {
  const std::string self = selfdir();
  return self.empty() ? std::string() : self + "/" + TANDEMO_LIBEXEC_FROM_BIN;
}

bool isexecutable(const std::string& linuxpath) {
  struct stat st {};
  return stat(linuxpath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(linuxpath.c_str(), X_OK) == 0;
}

int startsession(const std::string& linuxpath, const std::vector<std::string>& args) {
  // Everything the children need is built before fork: between fork and exec
  // only async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(linuxpath.c_str()));
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);

  // A pipe closed on exec tells whether the grandchild's exec succeeded.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;

  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return 1;
  }
  if (child == 0) {
    // Intermediate child: new session, start the program, leave at once so
    // the program is re-parented and reaped by init.
    setsid();
    pid_t grand = fork();
    if (grand == 0) {
      close(fds[0]);
      execv(linuxpath.c_str(), argv.data());
      int err = errno;
      ssize_t w = write(fds[1], &err, sizeof err);
      (void)w;
      _exit(127);
    }
    _exit(grand < 0 ? 1 : 0);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t r;
  do {
    r = read(fds[0], &err, sizeof err);
  } while (r < 0 && errno == EINTR);
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  return r == static_cast<ssize_t>(sizeof err) ? 1 : 0;
}

std::string commandpath() {
  std::string path = selfdir();
  const std::string helpers = libexecdir();
  if (!helpers.empty()) path += ":" + helpers;
  const char* env = std::getenv("PATH");
  if (env && *env) path += (path.empty() ? "" : ":") + std::string(env);
  return path;
}

namespace {

// The program a command's first word names: itself when it holds a slash,
// else the first executable of that name on the search path.
std::string findprogram(const std::string& name, const std::string& search) {
  if (name.find('/') != std::string::npos) return isexecutable(name) ? name : std::string();
  size_t from = 0;
  while (from <= search.size()) {
    size_t to = search.find(':', from);
    if (to == std::string::npos) to = search.size();
    std::string dir = search.substr(from, to - from);
    if (dir.empty()) dir = ".";
    const std::string cand = dir + "/" + name;
    if (isexecutable(cand)) return cand;
    from = to + 1;
  }
  return {};
}

}  // namespace

int runwait(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return -1;
  const std::string search = commandpath();
  const std::string prog = findprogram(args[0], search);
  if (prog.empty()) return 127;

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment as it is, with PATH replaced and the drive map as this
  // program has it, so that a tool of ours reads OS/2 paths as we do.
  const std::string pathvar = "PATH=" + search;
  std::string drives = "TANDEMO_DRIVES=";
  for (char l = 'A'; l <= 'Z'; ++l) {
    const std::string dir = drivedir(l);
    if (dir.empty() || dir.find(';') != std::string::npos) continue;
    if (drives.back() != '=') drives += ';';
    drives += std::string(1, l) + "=" + dir;
  }
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "TANDEMO_DRIVES=", 15) != 0) envp.push_back(*e);
  envp.push_back(const_cast<char*>(pathvar.c_str()));
  envp.push_back(const_cast<char*>(drives.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return 127;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Standard output may carry this program's own lines (serve's log pane):
  // what the command prints goes to standard error.
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  // Ports, logs and the files being received stay this program's own.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The signals a mode keeps blocked for its main thread to take (a run, a
  // serve) are the command's own again: Ctrl-C reaches it as usual.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return 127;
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace plat
