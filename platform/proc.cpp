#include "platform/proc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace plat {

std::string selfdir() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  std::size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string() : buf.substr(0, slash == 0 ? 1 : slash);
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

}  // namespace plat
