// SPDX-License-Identifier: GPL-2.0-or-later
// bench_files - many small files as one group.
//
//   bench_files files [COUNT [BYTES]]   (default 1000 files of 1024 bytes)
//       COUNT files of random bytes from Local to Remote over the virtual
//       cable paced at 57600 bit/s: tandemo run against tandemo serve, then ZMODEM
//       (sz to rz -y, Debian lrzsz) over the same kind of cable. Prints
//       files per second, milliseconds and bytes on the wire per file, and
//       the ratio of Tandemo to ZMODEM.
//   bench_files memory [COUNT...]       (default 1000 3000 10000)
//       A tree of COUNT small files copied by tandemo run over an unpaced
//       cable; prints the peak resident memory of tandemo run and of serve
//       for each size, and each against the smallest tree's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchproc.h"
#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The program measured: the build's, or another copy named by TANDEMO_EXE.
std::string tandemoexe() {
  const char* e = std::getenv("TANDEMO_EXE");
  return e && *e ? e : TANDEMO_EXE;
}

void writerandom(const std::string& path, size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << s;
}

// Waits for pid; its exit status and peak resident memory in KiB.
int reap(pid_t pid, long& maxrsskib) {
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  maxrsskib = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
  double secs = 0;
  unsigned long long wire = 0;
  long rssrun = 0, rssremote = 0;
  int status = -1;
};

// tandemo run of one directory line against tandemo serve; --exit-remote ends both.
Outcome runtandemo(const std::string& tmp, bool pace) {
  Outcome out;
  vcable::Cable cable;
  vcable::Options co;
  co.pace = pace;
  if (!cable.start(co)) return out;
  const pid_t remote = spawn({tandemoexe(), "serve"}, tmp + "/rbase", "", tmp + "/remote.err",
                             {"TANDEMO_COM1=" + cable.deviceB()});
  std::ofstream(tmp + "/lbase/job.lst", std::ios::binary)
      << "Local Dir " << harness::os2(tmp + "/local/T") << " TO Remote " << harness::os2(tmp + "/remote/T")
      << "\n";
  const auto t0 = Clock::now();
  const pid_t run = spawn({tandemoexe(), "run", "job.lst", "--exit-remote"}, tmp + "/lbase", "",
                          tmp + "/run.err", {"TANDEMO_COM1=" + cable.deviceA()});
  out.status = reap(run, out.rssrun);
  out.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  reap(remote, out.rssremote);
  const auto st = cable.stats();
  out.wire = st.aToB.taken + st.bToA.taken;
  cable.stop();
  return out;
}

// sz of every file to rz -y; timed until the last file is whole.
Outcome runzmodem(const std::string& tmp, int count, size_t bytes) {
  Outcome out;
  vcable::Cable cable;
  vcable::Options co;
  co.pace = true;
  if (!cable.start(co)) return out;
  fs::create_directories(tmp + "/zrecv");
  std::vector<std::string> args{"sz", "-q"};
  for (int i = 0; i < count; ++i) args.push_back("f" + std::to_string(i));
  // Both ends at 57600 bit/s, as the cable paces by the sender's rate.
  if (!setrate(cable, 57600)) return out;
  const auto t0 = Clock::now();
  const pid_t rz = spawn({"rz", "-y", "-q"}, tmp + "/zrecv", cable.deviceB(), tmp + "/rz.err");
  const pid_t sz = spawn(args, tmp + "/local/T", cable.deviceA(), tmp + "/sz.err");
  // rz may linger after the last file: watch the files, not rz.
  const std::string last = tmp + "/zrecv/f" + std::to_string(count - 1);
  while (Clock::now() - t0 < std::chrono::minutes(30)) {
    std::error_code ec;
    if (fs::exists(last) && fs::file_size(last, ec) == bytes) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(sz, SIGKILL);
  kill(rz, SIGKILL);
  long ignore = 0;
  reap(sz, ignore);
  reap(rz, ignore);
  int whole = 0;
  for (int i = 0; i < count; ++i) {
    std::error_code ec;
    whole += fs::file_size(tmp + "/zrecv/f" + std::to_string(i), ec) == bytes;
  }
  out.status = whole == count ? 0 : 1;
  const auto st = cable.stats();
  out.wire = st.aToB.taken + st.bToA.taken;
  cable.stop();
  return out;
}

std::string fresh() {
  char tmpl[] = "/tmp/tdbenchfiles-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  const std::string tmp = tmpl;
  for (const char* d : {"lbase", "rbase", "local/T", "remote"}) fs::create_directories(tmp + "/" + d);
  // The event log as users keep it: overwritten each run.
  const int32_t rec[11] = {0, 0, 0, 0, 2, 1, 1, 1, 1, 1, 1};
  std::ofstream(tmp + "/lbase/TANDEMO.CFG", std::ios::binary).write(reinterpret_cast<const char*>(rec), 44);
  return tmp;
}

int files(int count, size_t bytes) {
  const std::string tmp = fresh();
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) writerandom(tmp + "/local/T/f" + std::to_string(i), bytes, rng);
  std::printf("%d files of %zu random bytes, Local to Remote, virtual cable paced at 57600 bit/s\n", count,
              bytes);
  std::printf("%-8s %9s %9s %10s %12s %s\n", "program", "seconds", "files/s", "ms/file", "wire B/file",
              "status");
  const Outcome t = runtandemo(tmp, true);
  std::printf("%-8s %9.1f %9.2f %10.1f %12.0f %d\n", "tandemo", t.secs, count / t.secs, 1000 * t.secs / count,
              static_cast<double>(t.wire) / count, t.status);
  std::fflush(stdout);
  const Outcome z = runzmodem(tmp, count, bytes);
  std::printf("%-8s %9.1f %9.2f %10.1f %12.0f %d\n", "zmodem", z.secs, count / z.secs, 1000 * z.secs / count,
              static_cast<double>(z.wire) / count, z.status);
  std::printf("tandemo / zmodem, files per second: %.3f\n", z.secs / t.secs);
  fs::remove_all(tmp);
  return t.status == 0 && z.status == 0 ? 0 : 1;
}

int memory(const std::vector<int>& sizes) {
  std::printf("%8s %9s %12s %12s %10s %10s\n", "files", "seconds", "run KiB", "remote KiB", "run x",
              "remote x");
  long base_run = 0, base_remote = 0;
  int bad = 0;
  for (int n : sizes) {
    const std::string tmp = fresh();
    std::mt19937 rng(static_cast<unsigned>(n));
    // 100 files a directory, ten directories a level.
    for (int i = 0; i < n; ++i) {
      const std::string dir =
          tmp + "/local/T/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10);
      fs::create_directories(dir);
      writerandom(dir + "/f" + std::to_string(i), 64, rng);
    }
    const Outcome o = runtandemo(tmp, false);
    if (!base_run) {
      base_run = o.rssrun;
      base_remote = o.rssremote;
    }
    bad += o.status != 0;
    std::printf("%8d %9.1f %12ld %12ld %10.2f %10.2f%s\n", n, o.secs, o.rssrun, o.rssremote,
                static_cast<double>(o.rssrun) / static_cast<double>(base_run),
                static_cast<double>(o.rssremote) / static_cast<double>(base_remote),
                o.status == 0 ? "" : "  (run FAILED)");
    std::fflush(stdout);
    fs::remove_all(tmp);
  }
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "files";
  if (mode == "files") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const size_t bytes = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 1024;
    return files(count, bytes);
  }
  if (mode == "memory") {
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 3000, 10000};
    return memory(sizes);
  }
  std::fprintf(stderr, "usage: bench_files files [COUNT [BYTES]] | bench_files memory [COUNT...]\n");
  return 64;
}
