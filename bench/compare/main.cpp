// SPDX-License-Identifier: GPL-2.0-or-later
// bench_compare - Tandemo against ZMODEM and Kermit on the same files over the
// same kind of virtual serial cable, and Tandemo over the simulated parallel cable.
//
//   bench_compare [--rates R,...] [--sets S,...] [--programs P,...] [--modes M,...]
//                 [--latencies MS,...] [--step-up] [--capture] [--quick] [--keep] ... (--help)
//
// Each file set goes from Local to Remote (from the sending to the receiving
// end) with each program, over a virtual cable of its own paced at each rate
// and delayed by each latency (one way, each direction, as a USB adapter's
// latency timer):
//   tandemo   tandemo run (one list file per set) against tandemo serve, in
//             each mode asked: extended (the link extensions on, the line
//             kept at the table's rate with --max-speed) and exact (--strict
//             at both ends)
//   zmodem    sz to rz -y (Debian lrzsz)
//   kermit    kermit sending to kermit receiving (Debian ckermit), script mode,
//             long packets, a sliding window, no control prefixing beyond
//             what the protocol requires, fixed packet timeouts
//   parallel  tandemo run against tandemo serve over the simulated parallel
//             cable (unpaced: the figure is bytes per second, not a fraction)
// The runs of one rate go at the same time, each on its own cable (a paced run
// waits on the line, not on the processor), beside one that measures the
// cable's line rate, the reference of the table. Every copy is compared byte
// for byte with its source; a failed copy is marked in the table. Each run's
// line lists the bytes its cable carried each way; with --capture the cable
// records the line, and the list adds when Local's first and last bytes
// crossed and how long Local's direction stood idle between them.
// --step-up adds Tandemo from 57600 bit/s without --max-speed (as high as
// both ends go) beside ZMODEM at the step-up's rate, set on both ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string w;
  while (std::getline(in, w, ',')) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

bool onpath(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::stringstream in(p ? p : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The whole file; empty when it cannot be read.
std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  return out.str();
}

void writeall(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string randombytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// ------------------------------------------------------------------ file sets

// The files of one set, side by side in one directory.
struct FileSet {
  std::string name;
  std::string what;                // how the set was made, for the heading
  std::string dir;                 // the source directory
  std::vector<std::string> files;  // names in dir, in the order sent
  unsigned long long bytes = 0;
  // The physical limit: the set's size packed as one solid stream (tar, then
  // zstd -19 --long); 0 when it could not be made.
  unsigned long long solid = 0;
};

struct Scale {
  size_t randombytes = 1048576;
  unsigned long long headerbytes = 300000;
  int smallcount = 1000;
  size_t shortbytes = 6144;
  std::string elf = "/usr/bin/bash";
};

// Builds the set `name` under root; false with why when it cannot.
bool makeset(const std::string& name, const Scale& sc, const std::string& root, FileSet& set,
             std::string& why) {
  set = FileSet{};
  set.name = name;
  set.dir = root + "/" + name;
  fs::create_directories(set.dir);
  auto add = [&](const std::string& file, const std::string& bytes) {
    writeall(set.dir + "/" + file, bytes);
    set.files.push_back(file);
    set.bytes += bytes.size();
  };
  if (name == "random") {
    std::mt19937 rng(1);
    add("random.bin", randombytes(sc.randombytes, rng));
    set.what = "random bytes (seeded)";
  } else if (name == "text") {
    const std::string src = "/usr/share/common-licenses/GPL-3";
    const std::string b = readall(src);
    if (b.empty()) {
      why = src + " cannot be read";
      return false;
    }
    add("GPL-3", b);
    set.what = src;
  } else if (name == "headers") {
    // The first files of /usr/include/*.h in byte order of their names, up to the size asked.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/include", ec)) {
      const std::string n = e.path().filename().string();
      if (e.is_regular_file() && !e.is_symlink() && n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0) {
        names.push_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (set.bytes >= sc.headerbytes) break;
      add(n, readall("/usr/include/" + n));
    }
    if (set.files.empty()) {
      why = "no C headers in /usr/include";
      return false;
    }
    set.what = "/usr/include/" + set.files.front() + " .. " + set.files.back() + " (sorted)";
  } else if (name == "tree") {
    // A source tree: every file in the subdirectories of /usr/include/linux
    // (hundreds of small headers in a few dozen directories), in byte order
    // of their paths.
    const fs::path top = "/usr/include/linux";
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(top, ec)) {
      if (!d.is_directory() || d.is_symlink()) continue;
      for (const auto& e : fs::recursive_directory_iterator(d.path(), ec)) {
        if (e.is_regular_file() && !e.is_symlink())
          paths.push_back(e.path().lexically_relative(top).string());
      }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& n : paths) {
      fs::create_directories(fs::path(set.dir + "/" + n).parent_path());
      add(n, readall((top / n).string()));
    }
    if (set.files.empty()) {
      why = "no subdirectories of headers in " + top.string();
      return false;
    }
    set.what = "the files in the subdirectories of " + top.string() + " (" + set.files.front() + " .. " +
               set.files.back() + ", sorted)";
  } else if (name == "manpages") {
    // Real text of about a megabyte: five long manual pages of the machine,
    // unpacked from their gzip files.
    for (const std::string page :
         {"man1/bash.1", "man5/proc.5", "man1/curl.1", "man5/systemd.exec.5", "man1/qemu-system.1"}) {
      const std::string src = "/usr/share/man/" + page + ".gz";
      std::string b;
      if (FILE* p = ::popen(("gzip -dc '" + src + "' 2>/dev/null").c_str(), "r")) {
        char buf[65536];
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) b.append(buf, got);
        if (::pclose(p) != 0) b.clear();
      }
      if (b.empty()) {
        why = src + " cannot be unpacked";
        return false;
      }
      add(fs::path(page).filename().string(), b);
    }
    set.what = "five manual pages of /usr/share/man (" + set.files.front() + " .. " + set.files.back() + ")";
  } else if (name == "short") {
    // A job of one short file: the fixed cost of a run beside its line time.
    const std::string src = "/usr/share/common-licenses/GPL-3";
    const std::string b = readall(src);
    if (b.size() < sc.shortbytes) {
      why = src + " cannot be read";
      return false;
    }
    add("GPL-3.head", b.substr(0, sc.shortbytes));
    set.what = "the first " + std::to_string(sc.shortbytes) + " bytes of " + src;
  } else if (name == "elf") {
    const std::string b = readall(sc.elf);
    if (b.size() < 4 || b.compare(0, 4,
                                  "\x7f"
                                  "ELF") != 0) {
      why = sc.elf + " is not a readable ELF file";
      return false;
    }
    add(fs::path(sc.elf).filename().string(), b);
    set.what = sc.elf;
  } else if (name == "small") {
    std::mt19937 rng(7);
    char n[16];
    for (int i = 0; i < sc.smallcount; ++i) {
      std::snprintf(n, sizeof n, "f%04d", i);
      add(n, randombytes(1024, rng));
    }
    set.what = "files of 1024 random bytes (seeded)";
  } else {
    why = "unknown file set " + name;
    return false;
  }
  return true;
}

// The size of the set as one solid stream, `tar | zstd -19 --long`: the
// fewest bytes a line could carry it in, and so the physical limit of any
// program's figure (file bytes per second over line bytes per second).
unsigned long long solidsize(const FileSet& set) {
  std::string cmd = "tar -cf - -C '" + set.dir + "'";
  for (const auto& f : set.files) cmd += " '" + f + "'";
  cmd += " 2>/dev/null | zstd -19 --long -q -c 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  unsigned long long n = 0;
  char buf[65536];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) n += got;
  return ::pclose(p) == 0 ? n : 0;
}

// Every file of the set byte for byte in dir.
bool sameas(const FileSet& set, const std::string& dir) {
  for (const auto& f : set.files) {
    if (readall(dir + "/" + f) != readall(set.dir + "/" + f)) return false;
  }
  return true;
}

// ------------------------------------------------------------------ processes

// Waits for pid until deadline, then kills it; its exit status, -1 when it
// was killed or did not exit normally.
int reap(pid_t pid, Clock::time_point deadline) {
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ------------------------------------------------------------------ the runs

struct Result {
  double secs = 0;
  bool ok = false;
  std::string note;  // why it failed
};

// How the line was used in a run, read back from its capture (--capture).
struct Trace {
  bool ok = false;
  double first = 0, last = 0;  // the first and the last byte from Local (A to B), seconds into the cable
  double idle = 0;             // Local's direction idle between them: their time less the bytes' line time
  int pauses = 0;              // idle stretches over PAUSEMS
  double pausesecs = 0;        // their sum
  double longest = 0, longestat = 0;  // the longest, and when it began
};
constexpr double PAUSEMS = 20;

struct Run {
  std::string program;  // tandemo zmodem kermit parallel
  std::string mode;     // tandemo and parallel: extended, exact (--strict) or stepup (no --max-speed)
  const FileSet* set = nullptr;
  unsigned rate = 0;  // 0 for the parallel cable
  int latency = 0;    // the cable's one-way delay, ms
  std::string work;   // a directory of its own
  Clock::duration limit;
  bool capture = false;  // record the line in work/line.cap
  Result result;
  vcable::Stats stats;   // the cable's counts at the end of the run
  unsigned toprate = 0;  // the highest bit rate both ends ran at together
  Trace trace;
};

// Samples the cable while a run goes on, for the highest rate both ends ran
// at while bytes crossed.
class RateWatch {
 public:
  explicit RateWatch(const vcable::Cable& cable) : cable_(cable), thread_([this] { watch(); }) {}
  ~RateWatch() { stop(); }
  unsigned stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
      }
      thread_.join();
    }
    return top_;
  }

 private:
  // A rate counts once bytes have crossed at it: the cable's own rate at
  // start, before the ends set theirs, does not.
  void watch() {
    std::uint64_t moved = 0;
    for (;;) {
      const vcable::Stats st = cable_.stats();
      const std::uint64_t now = st.aToB.taken + st.bToA.taken;
      if (now > moved && st.rateA == st.rateB) top_ = std::max(top_, st.rateA);
      moved = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(m_);
      if (done_) return;
    }
  }
  const vcable::Cable& cable_;
  std::mutex m_;
  bool done_ = false;
  unsigned top_ = 0;
  std::thread thread_;
};

// The options of a run's cable: paced, with its latency and capture.
vcable::Options cableoptions(const Run& r) {
  vcable::Options co;
  co.pace = true;
  co.latencyMs = r.latency;
  if (r.capture) co.capturePath = r.work + "/line.cap";
  return co;
}

// Local's direction of a captured line: when its first and last bytes came,
// and how long it stood idle between them at the rate the line ran end A.
Trace readtrace(const std::string& path) {
  Trace t;
  std::ifstream in(path);
  std::vector<vcable::CaptureRecord> recs;
  if (!in || !vcable::parseCapture(in, recs)) return t;
  double rate = 0;  // bytes per second
  double prev = -1;
  double busy = 0;  // the line time of the bytes after the first record
  for (const auto& c : recs) {
    if (c.channel == vcable::CaptureRecord::Channel::EndA && c.kind == "rate") {
      rate = static_cast<double>(c.number) / 10.0;
    }
    if (c.channel != vcable::CaptureRecord::Channel::AtoB || c.kind != "data" || c.bytes.empty()) continue;
    if (prev < 0) {
      t.first = c.time;
    } else if (rate > 0) {
      // The bytes of this record needed their line time after the record
      // before; more time than that is a pause. The relay delivers in turns,
      // so single gaps jitter by a few ms: the idle time is the whole span
      // less the bytes' line time.
      const double need = static_cast<double>(c.bytes.size()) / rate;
      busy += need;
      const double gap = c.time - prev - need;
      if (gap * 1000 > PAUSEMS) {
        ++t.pauses;
        t.pausesecs += gap;
        if (gap > t.longest) {
          t.longest = gap;
          t.longestat = prev;
        }
      }
    }
    prev = t.last = c.time;
  }
  t.ok = prev >= 0;
  t.idle = std::max(0.0, t.last - t.first - busy);
  return t;
}

// The options file of Local: the event log overwritten each run.
void writeconfig(const std::string& dir) {
  const int32_t rec[11] = {0, 0, 0, 0, 2, 1, 1, 1, 1, 1, 1};
  std::ofstream(dir + "/TANDEMO.CFG", std::ios::binary).write(reinterpret_cast<const char*>(rec), 44);
}

// tandemo run of the set's list file against tandemo serve, over the paced
// serial cable (rate != 0) or the simulated parallel cable.
void runtandemo(Run& r) {
  const FileSet& set = *r.set;
  const std::string dst = r.work + "/dst";
  for (const char* d : {"lbase", "rbase", "dst"}) fs::create_directories(r.work + "/" + d);
  writeconfig(r.work + "/lbase");
  // One line for a set of one file, one Dir line for a directory of files.
  std::ofstream list(r.work + "/lbase/set.lst", std::ios::binary);
  // Fetched: the same copy asked for from the other end (Remote sends).
  if (r.mode == "fetched" && set.files.size() == 1) {
    fs::create_directories(dst + "/" + set.name);
    list << "Local " << harness::os2(dst + "/" + set.name + "/" + set.files[0]) << " FROM Remote "
         << harness::os2(set.dir + "/" + set.files[0]) << "\n";
  } else if (r.mode == "fetched") {
    list << "Local Dir " << harness::os2(dst + "/" + set.name) << " FROM Remote " << harness::os2(set.dir)
         << "\n";
  } else if (set.files.size() == 1) {
    fs::create_directories(dst + "/" + set.name);
    list << "Local " << harness::os2(set.dir + "/" + set.files[0]) << " TO Remote "
         << harness::os2(dst + "/" + set.name + "/" + set.files[0]) << "\n";
  } else {
    list << "Local Dir " << harness::os2(set.dir) << " TO Remote " << harness::os2(dst + "/" + set.name)
         << "\n";
  }
  list.close();

  vcable::Cable cable;
  std::vector<std::string> serve{tandemoexe(), "serve"}, run{tandemoexe(), "run", "set.lst", "--exit-remote"};
  std::vector<std::string> envremote, envlocal;
  // Exact: neither end offers an extension. Extended: the extensions on, and
  // the line kept at the rate of the run; stepup: as high as both ends go.
  for (auto* a : {&serve, &run}) {
    if (r.mode == "exact") {
      a->push_back("--strict");
    } else if ((r.mode == "extended" || r.mode == "fetched") && r.rate) {
      a->insert(a->end(), {"--max-speed", std::to_string(r.rate)});
    }
  }
  if (r.rate) {
    if (!cable.start(cableoptions(r))) {
      r.result.note = "cable: " + cable.error();
      return;
    }
    envremote = {"TANDEMO_COM1=" + cable.deviceB()};
    envlocal = {"TANDEMO_COM1=" + cable.deviceA()};
    if (r.rate == 19200) {
      serve.push_back("--low-speed");
      run.push_back("--low-speed");
    }
  } else {
    envremote = envlocal = {"TANDEMO_LPT1=sim:" + r.work + "/lpt"};
    for (auto* a : {&serve, &run}) a->insert(a->end(), {"--port", "LPT1"});
  }
  const auto t0 = Clock::now();
  std::unique_ptr<RateWatch> watch;
  if (r.rate) watch = std::make_unique<RateWatch>(cable);
  const pid_t remote = spawn(serve, r.work + "/rbase", "", r.work + "/serve.err", envremote);
  // Local starts once Remote's port is at the line's rate: a knock sent
  // before would be garbled and repeated a second later, a race of the two
  // starts on this machine, not of the protocol. Remote's start still counts.
  if (r.rate) {
    const speed_t want = r.rate == 19200 ? B19200 : B57600;
    const int fd = ::open(cable.deviceB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const auto until = Clock::now() + std::chrono::seconds(10);
    termios t{};
    while (fd >= 0 && Clock::now() < until && !(tcgetattr(fd, &t) == 0 && cfgetospeed(&t) == want)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) ::close(fd);
  }
  const pid_t local = spawn(run, r.work + "/lbase", "", r.work + "/run.err", envlocal);
  const int st = reap(local, t0 + r.limit);
  r.result.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const int rst = reap(remote, Clock::now() + std::chrono::seconds(10));
  if (watch) r.toprate = watch->stop();
  if (r.rate) r.stats = cable.stats();
  cable.stop();
  if (r.capture) r.trace = readtrace(r.work + "/line.cap");
  r.result.ok = st == 0 && sameas(set, dst + "/" + set.name);
  if (!r.result.ok) {
    r.result.note = st != 0 ? "tandemo run ended with " + std::to_string(st) : "copies differ";
    if (rst != 0) r.result.note += ", serve with " + std::to_string(rst);
  }
}

// A foreign program's run: its destination made, its cable started with both
// ends at the run's rate (which the programs keep); false, with the note, when
// the cable would not start.
bool startforeign(Run& r, const std::string& dst, vcable::Cable& cable) {
  fs::create_directories(dst);
  if (cable.start(cableoptions(r)) && setrate(cable, r.rate)) return true;
  r.result.note = "cable: " + cable.error();
  return false;
}

// sz of the set's files to rz -y. rz may linger after the last file, so the
// run is timed until every file is whole at the destination.
void runzmodem(Run& r) {
  const FileSet& set = *r.set;
  const std::string dst = r.work + "/dst/" + set.name;
  vcable::Cable cable;
  if (!startforeign(r, dst, cable)) return;
  std::vector<std::string> args{"sz", "-q"};
  for (const auto& f : set.files) args.push_back(f);
  const auto t0 = Clock::now();
  const pid_t rz = spawn({"rz", "-y", "-q"}, dst, cable.deviceB(), r.work + "/rz.err");
  const pid_t sz = spawn(args, set.dir, cable.deviceA(), r.work + "/sz.err");
  auto whole = [&](const std::string& f) {
    std::error_code ec;
    const auto n = fs::file_size(dst + "/" + f, ec);
    return !ec && n == fs::file_size(set.dir + "/" + f);
  };
  bool done = false;
  while (!done && Clock::now() - t0 < r.limit) {
    // sz sends in the order given: the last file first, then all of them.
    if (whole(set.files.back())) done = std::all_of(set.files.begin(), set.files.end(), whole);
    if (!done) {
      int status = 0;
      if (waitpid(sz, &status, WNOHANG) == sz) {
        // sz gave up; whatever arrived is what there is.
        r.result.note = "sz ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  r.result.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // sz ends its session; give it a moment, then end both.
  const int szst = reap(sz, Clock::now() + std::chrono::seconds(5));
  kill(rz, SIGKILL);
  reap(rz, Clock::now());
  r.stats = cable.stats();
  r.toprate = r.rate;
  cable.stop();
  if (r.capture) r.trace = readtrace(r.work + "/line.cap");
  r.result.ok = done && sameas(set, dst);
  if (!r.result.ok && r.result.note.empty()) {
    r.result.note = done ? "copies differ" : "not whole after the time limit";
  }
  (void)szst;
}

// The settings both Kermits use: the line, its rate, binary files under their
// own names, 4096-byte packets, a window of 32, no control prefixing beyond
// the protocol's own, CRC block checks, no hang-up at exit (the cable would
// take it as the line going down while the last answer is still on it).
// Kermit's dynamic timeouts, learnt from the short packets that start each
// file, fire while a long packet is still on a 19200 bit/s line (the pty
// queues far more than a UART would), and each costs a retransmission; a
// fixed timeout of a few packet times avoids that.
// Kermit's packet length and window size, the same at both ends.
int kermitpacket = 4096;
int kermitwindow = 32;
int kermittimeout = 15;  // seconds, fixed; 0: Kermit's own dynamic timeouts

std::string kermitscript(const std::string& device, unsigned rate, const std::string& dir, bool sending) {
  std::ostringstream s;
  s << "set line " << device << "\n"
    << "set speed " << rate << "\n"
    << "set flow none\n"
    << "set carrier-watch off\n"
    << "set exit hangup off\n"
    << "set parity none\n"
    << "set delay 0\n"
    << "set file type binary\n"
    << "set transfer mode manual\n"
    << "set file names literal\n"
    << "set send pathnames off\n"
    << "set receive pathnames off\n"
    << "set file collision overwrite\n"
    << "set receive packet-length " << kermitpacket << "\n"
    << "set send packet-length " << kermitpacket << "\n"
    << "set window " << kermitwindow << "\n";
  if (kermittimeout > 0) s << "set send timeout " << kermittimeout << " fixed\n";
  s << "set prefixing none\n"
    << "set block-check 3\n"
    << "set transfer display none\n"
    << "cd " << dir << "\n"
    << (sending ? "send *\n" : "receive\n") << "if fail exit 1\n";
  if (sending) s << "statistics /verbose\n";
  s << "exit 0\n";
  return s.str();
}

// One kermit sends the set's directory, the other receives it; timed until both have ended.
void runkermit(Run& r) {
  const FileSet& set = *r.set;
  const std::string dst = r.work + "/dst/" + set.name;
  vcable::Cable cable;
  if (!startforeign(r, dst, cable)) return;
  writeall(r.work + "/send.ksc", kermitscript(cable.deviceA(), r.rate, set.dir, true));
  writeall(r.work + "/receive.ksc", kermitscript(cable.deviceB(), r.rate, dst, false));
  // -Y: no initialisation file; -H: no greeting; -B: no terminal.
  const auto t0 = Clock::now();
  const pid_t rx = spawn({"kermit", r.work + "/receive.ksc", "-Y", "-H", "-B"}, r.work, "",
                         r.work + "/receive.log", {}, true);
  const pid_t tx =
      spawn({"kermit", r.work + "/send.ksc", "-Y", "-H", "-B"}, r.work, "", r.work + "/send.log", {}, true);
  const int txst = reap(tx, t0 + r.limit);
  // The receiver ends on the sender's last packet; one that waits on is stuck.
  const int rxst = reap(rx, Clock::now() + std::chrono::seconds(10));
  r.result.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  r.stats = cable.stats();
  r.toprate = r.rate;
  cable.stop();
  if (r.capture) r.trace = readtrace(r.work + "/line.cap");
  r.result.ok = txst == 0 && rxst == 0 && sameas(set, dst);
  if (!r.result.ok) {
    r.result.note = txst != 0 || rxst != 0 ? "kermit ended with " + std::to_string(txst) + " (sending), " +
                                                 std::to_string(rxst) + " (receiving)"
                                           : "copies differ";
  }
}

void runone(Run& r) {
  if (r.program == "zmodem") {
    runzmodem(r);
  } else if (r.program == "kermit") {
    runkermit(r);
  } else {
    runtandemo(r);
  }
}

// ------------------------------------------------------------------ the table

// What a run is called in the tables.
std::string title(const std::string& program, const std::string& mode = "") {
  if (program == "tandemo" || program == "parallel") {
    if (mode == "exact") return "Exact";
    if (mode == "stepup") return "Step-up";
    if (mode == "fetched") return "Fetched";
    return program == "tandemo" ? "Tandemo" : "Parallel";
  }
  if (program == "zmodem") return "ZMODEM";
  if (program == "kermit") return "Kermit";
  return program;
}

// One column of a rate's table: a program, and for Tandemo its mode.
struct Column {
  std::string program, mode;
};

// A figure with the digits asked, or FAILED for a failed copy.
std::string cell(const Result* r, double value, int digits) {
  if (!r) return "";
  if (!r->ok) return "FAILED";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, value);
  return b;
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: bench_compare [OPTION]...\n"
               "  --rates      bit rates of the serial cable (57600,19200)\n"
               "  --sets       random,text,headers,elf,small,short (all), and tree (a source\n"
               "               tree of a few hundred files in directories; Tandemo only), and\n"
               "               manpages (five long manual pages of the machine, about 1.2 MB)\n"
               "  --programs   tandemo,zmodem,kermit,parallel (all)\n"
               "  --modes      Tandemo's modes, each a column of its own (extended):\n"
               "               extended  the link extensions on (the default of tandemo),\n"
               "                         the line kept at the rate of the table\n"
               "               exact     both ends --strict: the exact protocol\n"
               "               fetched   as extended, the set fetched from Remote (Remote sends)\n"
               "  --latencies  the cable's one-way delay in ms, each a row of its own (0);\n"
               "               every serial program runs at each\n"
               "  --step-up    also Tandemo extended from 57600 bit/s with no --max-speed (as\n"
               "               high as both ends go), beside ZMODEM at the rate of --step-up-rate,\n"
               "               for each latency\n"
               "  --step-up-rate R\n"
               "               ZMODEM's and the reference line's rate for --step-up (921600)\n"
               "  --capture    record each serial run's line (work directory, line.cap) and print\n"
               "               when Local's first and last bytes crossed and the pauses between\n"
               "  --quick      smaller sets for a quick check (64 KiB random, 32 KB of headers,\n"
               "               /usr/bin/cat, 50 small files)\n"
               "  --elf PATH   the ELF binary of the elf set (/usr/bin/bash)\n"
               "  --kermit-packet N, --kermit-window N\n"
               "  --kermit-timeout S\n"
               "               Kermit's packet length (4096), window size (32), and fixed\n"
               "               packet timeout in seconds (15; 0 for its dynamic timeouts)\n"
               "  --keep       keep the work directory (logs of every run)\n"
               "Needs sz and rz (Debian lrzsz) for zmodem, kermit (Debian ckermit) for kermit.\n");
}

// The runs of one batch at once, each on a cable of its own, beside one that
// measures the line rate at rate; that rate (0 when it could not be measured).
double runbatch(std::vector<Run>& runs, unsigned rate) {
  double line = 0;
  std::vector<std::thread> threads;
  threads.emplace_back([&] { line = measureline(rate, 10); });
  for (auto& r : runs) threads.emplace_back([&r] { runone(r); });
  for (auto& t : threads) t.join();
  return line;
}

// The list of a batch: one line per run.
void printruns(const std::vector<Run>& runs, double ref, bool traced) {
  std::printf("%-8s %5s %-8s %7s %9s %10s %7s %10s %9s", "set", "ms", "program", "bit/s", "seconds",
              "bytes/s", "of line", "A>B bytes", "B>A bytes");
  if (traced) std::printf(" %9s %9s %7s %8s %9s", "1st byte", "last", "idle s", "pauses", "longest");
  std::printf("\n");
  for (const auto& r : runs) {
    const double bps = static_cast<double>(r.set->bytes) / r.result.secs;
    std::printf("%-8s %5d %-8s %7u %9.1f %10s %7s %10llu %9llu", r.set->name.c_str(), r.latency,
                title(r.program, r.mode).c_str(), r.toprate, r.result.secs, cell(&r.result, bps, 0).c_str(),
                cell(&r.result, bps / ref, 3).c_str(),
                static_cast<unsigned long long>(r.stats.aToB.delivered),
                static_cast<unsigned long long>(r.stats.bToA.delivered));
    if (traced && r.trace.ok) {
      char p[32];
      std::snprintf(p, sizeof p, "%d/%.2f", r.trace.pauses, r.trace.pausesecs);
      std::printf(" %9.3f %9.3f %7.3f %8s %5.3f@%.1f", r.trace.first, r.trace.last, r.trace.idle, p,
                  r.trace.longest, r.trace.longestat);
    }
    std::printf("%s\n", r.result.ok ? "" : ("  (" + r.result.note + ")").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> rates{57600, 19200};
  std::vector<std::string> sets{"random", "text", "headers", "elf", "small", "short"};
  std::vector<std::string> programs{"tandemo", "zmodem", "kermit", "parallel"};
  std::vector<std::string> modes{"extended"};
  std::vector<int> latencies{0};
  bool stepup = false;
  unsigned stepuprate = 921600;
  bool capture = false;
  Scale scale;
  bool keep = false;
  std::string elf;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasvalue = i + 1 < argc;
    if (a == "--rates" && hasvalue) {
      rates.clear();
      for (const auto& r : split(argv[++i])) {
        const unsigned v = static_cast<unsigned>(std::atoi(r.c_str()));
        if (v != 57600 && v != 19200) {
          std::fprintf(stderr, "bench_compare: the cable's rates are 57600 and 19200, not %s\n", r.c_str());
          return 64;
        }
        rates.push_back(v);
      }
    } else if (a == "--sets" && hasvalue) {
      sets = split(argv[++i]);
    } else if (a == "--programs" && hasvalue) {
      programs = split(argv[++i]);
      for (const auto& p : programs) {
        if (p != "tandemo" && p != "zmodem" && p != "kermit" && p != "parallel") {
          std::fprintf(stderr, "bench_compare: unknown program %s\n", p.c_str());
          return 64;
        }
      }
    } else if (a == "--modes" && hasvalue) {
      modes = split(argv[++i]);
      for (const auto& m : modes) {
        if (m != "extended" && m != "exact" && m != "fetched") {
          std::fprintf(stderr, "bench_compare: Tandemo's modes are extended, exact and fetched, not %s\n",
                       m.c_str());
          return 64;
        }
      }
      if (modes.empty()) {
        std::fprintf(stderr, "bench_compare: --modes needs extended, exact or both\n");
        return 64;
      }
    } else if (a == "--latencies" && hasvalue) {
      latencies.clear();
      for (const auto& l : split(argv[++i])) {
        const int v = std::atoi(l.c_str());
        if (l.find_first_not_of("0123456789") != std::string::npos || v < 0 || v > 10000) {
          std::fprintf(stderr, "bench_compare: a latency is 0 to 10000 ms, not %s\n", l.c_str());
          return 64;
        }
        latencies.push_back(v);
      }
      if (latencies.empty()) {
        std::fprintf(stderr, "bench_compare: --latencies needs at least one figure\n");
        return 64;
      }
    } else if (a == "--step-up") {
      stepup = true;
    } else if (a == "--step-up-rate" && hasvalue) {
      stepuprate = static_cast<unsigned>(std::atoi(argv[++i]));
      if (stepuprate != 115200 && stepuprate != 230400 && stepuprate != 460800 && stepuprate != 921600) {
        std::fprintf(stderr, "bench_compare: --step-up-rate is 115200, 230400, 460800 or 921600\n");
        return 64;
      }
    } else if (a == "--capture") {
      capture = true;
    } else if (a == "--elf" && hasvalue) {
      elf = argv[++i];
    } else if (a == "--kermit-packet" && hasvalue) {
      kermitpacket = std::atoi(argv[++i]);
      if (kermitpacket < 20 || kermitpacket > 9024) {
        std::fprintf(stderr, "bench_compare: Kermit's packets are 20 to 9024 bytes long\n");
        return 64;
      }
    } else if (a == "--kermit-window" && hasvalue) {
      kermitwindow = std::atoi(argv[++i]);
      if (kermitwindow < 1 || kermitwindow > 32) {
        std::fprintf(stderr, "bench_compare: Kermit's window is 1 to 32 packets\n");
        return 64;
      }
    } else if (a == "--kermit-timeout" && hasvalue) {
      kermittimeout = std::atoi(argv[++i]);
    } else if (a == "--quick") {
      scale.randombytes = 65536;
      scale.headerbytes = 32000;
      scale.smallcount = 50;
      scale.elf = "/usr/bin/cat";
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      usage(stderr);
      return 64;
    }
  }
  if (!elf.empty()) scale.elf = elf;
  auto wants = [&](const char* p) {
    return std::find(programs.begin(), programs.end(), p) != programs.end();
  };

  // The peers are given files side by side; a tree of directories is Tandemo's alone.
  if (std::find(sets.begin(), sets.end(), "tree") != sets.end() &&
      (wants("zmodem") || wants("kermit") || stepup)) {
    std::fprintf(stderr, "bench_compare: the tree set goes with --programs tandemo,parallel only\n");
    return 64;
  }
  // A missing peer is named before anything runs.
  const struct {
    const char* program;
    const char* exe;
    const char* package;
  } peers[] = {{"zmodem", "sz", "lrzsz"}, {"zmodem", "rz", "lrzsz"}, {"kermit", "kermit", "ckermit"}};
  for (const auto& p : peers) {
    if ((wants(p.program) || (stepup && std::strcmp(p.program, "zmodem") == 0)) && !onpath(p.exe)) {
      std::fprintf(stderr,
                   "bench_compare: %s is not installed (Debian package %s); install it, or leave %s out with "
                   "--programs\n",
                   p.exe, p.package, p.program);
      return 2;
    }
  }
  if (::access(tandemoexe().c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_compare: %s cannot be run\n", tandemoexe().c_str());
    return 2;
  }

  char tmpl[] = "/tmp/tdcompare-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("bench_compare: mkdtemp");
    return 1;
  }
  const std::string tmp = tmpl;
  std::vector<FileSet> filesets(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    std::string why;
    if (!makeset(sets[i], scale, tmp + "/src", filesets[i], why)) {
      std::fprintf(stderr, "bench_compare: %s\n", why.c_str());
      fs::remove_all(tmp);
      return 64;
    }
    filesets[i].solid = solidsize(filesets[i]);
  }
  std::printf("File sets, each copied from Local to Remote (sender to receiver):\n");
  for (const auto& s : filesets) {
    std::printf("  %-8s %5zu files %9llu bytes, %8llu solid  %s\n", s.name.c_str(), s.files.size(), s.bytes,
                s.solid, s.what.c_str());
  }
  std::printf(
      "Kermit: %d-byte packets, window %d, prefixing none, block check 3, binary, %s, no streaming.\n",
      kermitpacket, kermitwindow,
      kermittimeout > 0 ? ("fixed " + std::to_string(kermittimeout) + " s timeouts").c_str()
                        : "dynamic timeouts");
  std::printf("Tandemo: the link extensions on, the line kept at the table's rate (--max-speed)%s.\n",
              std::find(modes.begin(), modes.end(), "exact") != modes.end()
                  ? "; Exact: Tandemo with --strict at both ends, the exact protocol"
                  : "");
  std::printf(
      "ms: the cable's one-way latency each way. bit/s: the highest rate both ends ran at.\n"
      "A>B, B>A bytes: what the cable carried from Local (sender) and from Remote (receiver).\n"
      "Limit: the set's bytes over its size after tar | zstd -19 --long (solid), the figure a line\n"
      "carrying nothing but that stream would reach; Tandemo/Limit: Tandemo's figure against it.\n\n");
  std::fflush(stdout);

  int failed = 0;
  std::vector<Column> columns;
  if (wants("tandemo")) {
    for (const auto& m : modes) columns.push_back({"tandemo", m});
  }
  for (const char* p : {"zmodem", "kermit"}) {
    if (wants(p)) columns.push_back({p, ""});
  }
  // Generous limits: a stuck run ends and is marked, it does not hold up the table.
  auto limitfor = [](const FileSet& s, unsigned rate) {
    const double linesecs = rate ? static_cast<double>(s.bytes) / (rate / 10.0) : 0;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(120 + 3 * linesecs + 2.0 * static_cast<double>(s.files.size())));
  };
  auto workdir = [&](unsigned rate, const std::string& program, const std::string& mode, int latency,
                     const FileSet& s) {
    return tmp + "/" + std::to_string(rate) + "-" + program + (mode.empty() ? "" : "-" + mode) + "-" +
           std::to_string(latency) + "ms-" + s.name;
  };

  // The parallel cable first, one run at a time: unpaced, its runs are bound by the processor.
  if (wants("parallel")) {
    std::printf("Tandemo over the simulated parallel cable (unpaced), one run at a time\n");
    std::printf("%-8s %-8s %6s %10s %9s %12s\n", "set", "mode", "files", "bytes", "seconds", "bytes/s");
    for (const auto& s : filesets) {
      for (const auto& m : modes) {
        Run r;
        r.program = "parallel";
        r.mode = m;
        r.set = &s;
        r.work = tmp + "/parallel-" + m + "-" + s.name;
        r.limit = limitfor(s, 5760);
        runone(r);
        failed += !r.result.ok;
        std::printf("%-8s %-8s %6zu %10llu %9.2f %12s%s\n", s.name.c_str(), m.c_str(), s.files.size(),
                    s.bytes, r.result.secs,
                    cell(&r.result, static_cast<double>(s.bytes) / r.result.secs, 0).c_str(),
                    r.result.ok ? "" : ("  (" + r.result.note + ")").c_str());
        std::fflush(stdout);
      }
    }
    std::printf("\n");
  }

  // Bytes per second of every serial run, for the step-up's comparison.
  std::map<std::tuple<unsigned, std::string, int, std::string>, double> bytespersec;
  for (unsigned rate : rates) {
    if (columns.empty()) break;
    std::vector<Run> runs;
    for (const auto& s : filesets) {
      for (int lat : latencies) {
        for (const auto& c : columns) {
          Run r;
          r.program = c.program;
          r.mode = c.mode;
          r.set = &s;
          r.rate = rate;
          r.latency = lat;
          r.work = workdir(rate, c.program, c.mode, lat, s);
          r.limit = limitfor(s, rate);
          r.capture = capture;
          runs.push_back(std::move(r));
        }
      }
    }
    std::printf("Serial cable paced at %u bit/s: %zu runs at once, each on a cable of its own...\n", rate,
                runs.size());
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const double line = runbatch(runs, rate);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double nominal = rate / 10.0;
    const double ref = line > 0 ? line : nominal;
    std::printf(
        "line rate %.0f bytes/s nominal, %.1f bytes/s measured on a cable of this run (the reference);"
        " %.0f s for all runs\n",
        nominal, line, wall);
    printruns(runs, ref, capture);
    std::map<std::tuple<std::string, int, std::string, std::string>, const Run*> byname;
    for (const auto& r : runs) {
      byname[{r.set->name, r.latency, r.program, r.mode}] = &r;
      failed += !r.result.ok;
      if (r.result.ok) {
        bytespersec[{rate, r.set->name, r.latency, r.program}] =
            static_cast<double>(r.set->bytes) / r.result.secs;
      }
    }
    std::printf("\nFile bytes per second as a fraction of the line rate, %u bit/s\n", rate);
    std::printf("%-8s %5s %9s", "set", "ms", "Limit");
    for (const auto& c : columns) std::printf(" %9s", title(c.program, c.mode).c_str());
    for (const auto& t : columns) {
      if (t.program == "tandemo") std::printf("  %14s", (title(t.program, t.mode) + "/Limit").c_str());
    }
    for (const auto& t : columns) {
      if (t.program != "tandemo") continue;
      for (const auto& c : columns) {
        if (c.program != "tandemo")
          std::printf("  %14s", (title(t.program, t.mode) + "/" + title(c.program)).c_str());
      }
    }
    std::printf("\n");
    for (const auto& s : filesets) {
      for (int lat : latencies) {
        const double limit = s.solid ? static_cast<double>(s.bytes) / static_cast<double>(s.solid) : 0;
        std::printf("%-8s %5d %9.3f", s.name.c_str(), lat, limit);
        for (const auto& c : columns) {
          const Run* r = byname[{s.name, lat, c.program, c.mode}];
          std::printf(" %9s",
                      cell(&r->result, static_cast<double>(s.bytes) / r->result.secs / ref, 3).c_str());
        }
        for (const auto& c : columns) {
          if (c.program != "tandemo") continue;
          const Run* r = byname[{s.name, lat, c.program, c.mode}];
          std::printf(
              "  %14s",
              limit > 0
                  ? cell(&r->result, static_cast<double>(s.bytes) / r->result.secs / ref / limit, 3).c_str()
                  : "-");
        }
        for (const auto& tc : columns) {
          if (tc.program != "tandemo") continue;
          const Run* t = byname[{s.name, lat, tc.program, tc.mode}];
          for (const auto& c : columns) {
            if (c.program == "tandemo") continue;
            const Run* r = byname[{s.name, lat, c.program, c.mode}];
            const bool both = t->result.ok && r->result.ok;
            std::printf("  %14s", both ? cell(&t->result, r->result.secs / t->result.secs, 3).c_str() : "-");
          }
        }
        std::printf("\n");
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  // The step-up: Tandemo from 57600 bit/s as high as both ends go, ZMODEM at the step-up's rate.
  if (stepup) {
    std::vector<Run> runs;
    for (const auto& s : filesets) {
      for (int lat : latencies) {
        for (const char* p : {"tandemo", "zmodem"}) {
          Run r;
          r.program = p;
          r.mode = r.program == "tandemo" ? "stepup" : "";
          r.set = &s;
          r.rate = r.program == "tandemo" ? 57600 : stepuprate;
          r.latency = lat;
          r.work = workdir(r.rate, r.program, r.mode, lat, s);
          r.limit = limitfor(s, 57600);
          r.capture = capture;
          runs.push_back(std::move(r));
        }
      }
    }
    std::printf(
        "Step-up: Tandemo from 57600 bit/s with no --max-speed, ZMODEM at %u bit/s: %zu runs at once...\n",
        stepuprate, runs.size());
    std::fflush(stdout);
    const double line = runbatch(runs, stepuprate);
    const double nominal = stepuprate / 10.0;
    const double ref = line > 0 ? line : nominal;
    std::printf("line rate at %u bit/s %.0f bytes/s nominal, %.1f bytes/s measured on a cable of this run\n",
                stepuprate, nominal, line);
    printruns(runs, ref, capture);
    std::printf("\nStep-up, file bytes per second (ZMODEM at 57600 bit/s from the table above)\n");
    const std::string zhigh = "ZMODEM " + std::to_string(stepuprate);
    std::printf("%-8s %5s %9s %9s %12s %14s %16s %16s\n", "set", "ms", "bit/s", "Step-up", "ZMODEM 57600",
                zhigh.c_str(), "/ZMODEM 57600", ("/" + zhigh).c_str());
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
      const Run& t = runs[i];
      const Run& z = runs[i + 1];
      failed += !t.result.ok + !z.result.ok;
      const double tb = static_cast<double>(t.set->bytes) / t.result.secs;
      const double zb = static_cast<double>(z.set->bytes) / z.result.secs;
      const auto low = bytespersec.find({57600, t.set->name, t.latency, "zmodem"});
      const bool haslow = low != bytespersec.end();
      std::printf("%-8s %5d %9u %9s %12s %14s %16s %16s\n", t.set->name.c_str(), t.latency, t.toprate,
                  cell(&t.result, tb, 0).c_str(), haslow ? cell(&t.result, low->second, 0).c_str() : "-",
                  cell(&z.result, zb, 0).c_str(), haslow ? cell(&t.result, tb / low->second, 3).c_str() : "-",
                  z.result.ok ? cell(&t.result, tb / zb, 3).c_str() : "-");
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  if (keep || capture) {
    std::printf("work directory kept: %s\n", tmp.c_str());
  } else {
    fs::remove_all(tmp);
  }
  if (failed) std::printf("%d copies FAILED\n", failed);
  return failed ? 1 : 0;
}
