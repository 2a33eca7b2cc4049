// SPDX-License-Identifier: GPL-2.0-or-later
// tools/soak/soak.cpp - tandemo run against tandemo serve over a faulty
// virtual cable, for a bounded time, and the checks of what came through.
//
// Principles of operation
//   One tandemo serve runs for the whole soak on end B of a virtual cable
//   that corrupts, drops and inserts bytes at the rates asked and stalls the
//   line now and then. Each round makes a fresh group of files on both
//   sides (a directory tree and a single file each way) and copies it with
//   one tandemo run on end A, which answers "Communication Error" with Retry
//   (--retries). After each run the soak checks:
//     - every file is byte-identical at its destination, or its line (or the
//       line of the directory that holds it) is in RETRY.TDB;
//     - Remote carried out no command twice: for every file, the lines of
//       serve's log pane that start a transfer of it ("Receiving file X",
//       "Sending file X") are at most as many as the copies of it Local
//       started (its "Sending"/"Receiving" lines in EVENT.LOG), and serve
//       finished no more receptions than it started;
//     - run ended with 0 or 1 within its time limit, and serve is still up.
//   At the end the faults are switched off and one clean round runs against
//   the same serve: it must copy everything with exit status 0 and without a
//   single "Communication Error"; its line bytes per file byte are the
//   figure the faulty rounds' excess is measured against. serve must then
//   end cleanly on SIGTERM (143).
//
//   Every file is written by appending each block in the order of the file
//   (the numbered exchange writes each packet behind the last; the windowed
//   stream holds a block that arrives ahead of a gap and writes nothing
//   twice), so a block written twice or out of order leaves a file that
//   differs from its source: the byte-for-byte comparison is also the check
//   that no block was written twice or out of order.
//
//   Both sides speak the link extensions unless --strict is given, when both
//   run with --strict and speak the exact protocol. In extended mode every
//   run that ended must print its "Link:" line (and none in exact mode);
//   the soak sums the counts of the faulty runs' lines: blocks sent, resent,
//   held (a block that came ahead of a gap on Local) and duplicates (an
//   answer to a block already answered), and the times the block size was
//   made smaller and larger. These are Local's counts only: Remote's own
//   held blocks and duplicates stay in serve.
//
//   With at least one fault per 1,000 bytes, an extended soak must show the
//   block size shrinking and growing back on the line: over the faulty runs
//   the block size was made smaller at least once, and at least one block
//   (or request for one) went out larger than the one before it after a
//   block of the same file had gone out smaller than the one before it
//   ("grown back" in the "Link:" line). That counts the packets on the line,
//   not the block size chosen: a file's first window of blocks goes out
//   before any answer can change it. So the check holds only when some file
//   is larger than a window of blocks at the starting size of 1024 bytes
//   (16 KB for a window of 16: --group-kb above 64).
//
//   The tallies go to standard output; the exit status is 0 when every check
//   held, 1 when one failed, 64 on bad usage.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
  double seconds = 180;
  double per = 1000;  // one fault per this many bytes (0: none)
  bool pace = false;
  long retries = 1000000;
  std::uint64_t seed = 1;
  unsigned stallevery = 15;  // seconds between stalls (0: none)
  unsigned stallms = 1500;
  std::size_t groupkb = 64;  // file bytes of a round, both ways together
  std::string exe = TANDEMO_EXE;
  bool keep = false;
  std::string kinds = "cdn";  // c corrupt, d drop, n noise
  bool strict = false;        // both sides in the exact protocol
};

const char* USAGE =
    "usage: soak [--seconds S] [--per N] [--faults KINDS] [--pace] [--retries N] [--seed N]\n"
    "            [--stall-every S] [--stall-ms MS] [--group-kb KB] [--strict] [--tandemo PATH] [--keep]\n"
    "  --seconds S      start no round after S seconds (default 180)\n"
    "  --per N          one fault per N bytes on the line, shared equally by corrupt,\n"
    "                   drop and noise (default 1000; 0 for none)\n"
    "  --faults KINDS   which of them: letters c (corrupt), d (drop), n (noise); default cdn\n"
    "  --pace           pace the cable at the ends' bit rate (57600); default unpaced\n"
    "  --retries N      run's answers Retry to \"Communication Error\" (default 1000000)\n"
    "  --stall-every S  stall the line every S seconds (default 15; 0 for never)\n"
    "  --stall-ms MS    for MS milliseconds (default 1500)\n"
    "  --group-kb KB    file bytes copied a round, both ways together (default 64)\n"
    "  --strict         run and serve in the exact protocol (default: the link extensions)\n"
    "  --seed N         the seed of the files and of the cable's faults (default 1)\n"
    "  --tandemo PATH   the tandemo to soak (default the one built beside this soak)\n"
    "  --keep           keep the work directory\n";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Lines of text equal to line (which ends in its line feed).
std::size_t countlines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

// The block size a stream of the link extensions starts with.
constexpr std::size_t STARTBLOCK = 1024;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

// Half the files are random bytes, half a text that compresses.
std::string content(Rng& r, std::size_t n) {
  std::string s;
  s.reserve(n);
  if (r.below(2) == 0) {
    while (s.size() < n) s.push_back(static_cast<char>(r.next() >> 56));
  } else {
    static const char* words[] = {"copy ",   "the ",   "file ",  "line ", "cable ",
                                  "Remote ", "Local ", "block ", "\r\n"};
    while (s.size() < n) s += words[r.below(9)];
    s.resize(n);
  }
  return s;
}

// A child process with its working directory, environment additions and
// standard output and error in files.
struct Child {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& args, const std::string& cwd, const std::string& device,
             const std::string& outfile, const std::string& errfile) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      setenv("TANDEMO_COM1", device.c_str(), 1);
      const int out = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) dup2(out, 1);
      const int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }
  // The exit status (128 + signal when killed by one), -2 while it runs.
  int poll() {
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, WNOHANG) != pid) return -2;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // The exit status, or -1 when it was still running after ms, or when
  // moved() stayed the same for quietms, and was ended.
  template <class Moved>
  int wait(long ms, long quietms, Moved moved) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto last = moved();
    auto lastchange = Clock::now();
    while (Clock::now() < end && Clock::now() - lastchange < std::chrono::milliseconds(quietms)) {
      const int r = poll();
      if (r != -2) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = moved();
      if (now != last) {
        last = now;
        lastchange = Clock::now();
      }
    }
    // Asked to end first, so that what it logged reaches its files.
    if (pid > 0) kill(pid, SIGTERM);
    for (int i = 0; i < 500 && poll() == -2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return -1;
  }
  int wait(long ms) {
    return wait(ms, ms, [] { return 0; });
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// One file of a round: where it starts, where it must arrive, the lines
// of RETRY.TDB that account for it, and its direction.
struct Item {
  std::string from, to;            // Linux paths
  std::string localos, remoteos;   // the paths of its own list line
  std::vector<std::string> lines;  // its own line and the line of its directory, if any
  bool up = true;                  // Local to Remote
  std::size_t size = 0;
};

// The counts of run's "Link:" line, summed over runs.
struct LinkCounts {
  long lines = 0;
  long sent = 0, resent = 0, held = 0, duplicates = 0, smaller = 0, larger = 0, grownback = 0;
  int smallest = 0, largest = 0;  // over the runs (0: none)
  int window = 0;                 // the largest window agreed

  // Adds the "Link:" line of a run's standard error; false when it has none
  // or it does not read as one.
  bool add(const std::string& err) {
    std::size_t at = err.rfind("\nLink: ");
    if (at == std::string::npos) return false;
    const std::string line = err.substr(at + 1, err.find('\n', at + 1) - at - 1);
    const std::size_t semi = line.find("; blocks ");
    if (semi == std::string::npos) return false;
    long n[7] = {};
    int lo = 0, hi = 0, w = 0;
    if (std::sscanf(line.c_str(), "Link: window %d", &w) == 1) window = std::max(window, w);
    if (std::sscanf(
            line.c_str() + semi,
            "; blocks %ld sent, %ld resent, %ld held, %ld duplicates; block size %d to %d, %ld smaller, "
            "%ld larger, %ld grown back",
            &n[0], &n[1], &n[2], &n[3], &lo, &hi, &n[4], &n[5], &n[6]) != 9)
      return false;
    ++lines;
    sent += n[0], resent += n[1], held += n[2], duplicates += n[3];
    smaller += n[4], larger += n[5], grownback += n[6];
    if (lo > 0 && (smallest == 0 || lo < smallest)) smallest = lo;
    largest = std::max(largest, hi);
    return true;
  }
};

struct Tally {
  long rounds = 0, runs = 0;
  std::map<int, long> statuses;
  std::uint64_t filebytes = 0, movedbytes = 0;
  long files = 0, identical = 0, inretry = 0, lost = 0;
  long questions = 0, duplicates = 0, crashes = 0, hangs = 0;
  std::uint64_t linebytes = 0;  // taken by the cable in the faulty rounds, both ways
  // Of the faulty rounds that ended: their line bytes, and those of the same
  // jobs run again on a clean line.
  std::uint64_t pairline = 0, refline = 0;
  LinkCounts link, cleanlink;
  std::size_t biggest = 0;  // the largest file of the faulty rounds  // of the faulty runs, and of the same
                            // jobs on a clean line
  std::vector<std::string> failures;
};

class Soak {
 public:
  explicit Soak(const Settings& s) : s_(s), rng_{s.seed} {}

  int main() {
    char tmpl[] = "/tmp/tdsoak-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      std::perror("soak: mkdtemp");
      return 1;
    }
    root_ = tmpl;
    fs::create_directories(root_ + "/lbase");
    fs::create_directories(root_ + "/rbase");
    // Event log overwritten each run, error log and retry file begun anew.
    const std::int32_t rec[11] = {0, 0, 0, 0, 2, 1, 1, 1, 1, 1, 1};
    std::string img;
    for (std::int32_t v : rec)
      for (int i = 0; i < 4; ++i) img.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    put(root_ + "/lbase/TANDEMO.CFG", img);

    vcable::Options co;
    co.pace = s_.pace;
    co.seed = s_.seed;
    if (!cable_.start(co)) {
      std::fprintf(stderr, "soak: %s\n", cable_.error().c_str());
      return 1;
    }
    std::vector<std::string> serveargs = {s_.exe, "serve"};
    if (s_.strict) serveargs.push_back("--strict");
    if (!serve_.start(serveargs, root_ + "/rbase", cable_.deviceB(), root_ + "/serve.out",
                      root_ + "/serve.err")) {
      std::fprintf(stderr, "soak: cannot start %s\n", s_.exe.c_str());
      return 1;
    }

    std::atomic<bool> stop{false};
    std::uint64_t stalls0 = 0;
    std::thread staller([&] {
      if (s_.stallevery == 0) return;
      auto next = Clock::now() + std::chrono::seconds(s_.stallevery);
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now() >= next && faults_) {
          cable_.stall(s_.stallms);
          next = Clock::now() + std::chrono::seconds(s_.stallevery);
        }
      }
    });

    setfaults(true);
    const auto t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < s_.seconds) {
      if (!round(false)) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    setfaults(false);
    const vcable::Stats faulty = cable_.stats();
    stop = true;
    staller.join();
    (void)stalls0;
    cable_.restore();

    // A file whose blocks all go out in its first window, at the size a
    // stream starts with, cannot show a change of size on the line.
    const bool resizable = t_.biggest > static_cast<std::size_t>(t_.link.window) * STARTBLOCK;
    if (!s_.strict && s_.per > 0 && s_.per <= 1000 && resizable &&
        (t_.link.smaller == 0 || t_.link.grownback == 0))
      t_.failures.push_back("with a fault every " + std::to_string(static_cast<long>(s_.per)) +
                            " bytes the block size did not shrink and grow back (" +
                            std::to_string(t_.link.smaller) + " smaller, " +
                            std::to_string(t_.link.grownback) + " grown back)");

    // The clean round: the link must be usable after all that.
    const Tally before = t_;
    bool clean = round(true);
    clean = clean && t_.questions == before.questions && t_.failures.size() == before.failures.size();
    if (!clean) t_.failures.push_back("the clean round after the faults did not copy everything cleanly");

    kill(serve_.pid, SIGTERM);
    const int st = serve_.wait(10000);
    if (st != 143) {
      t_.failures.push_back("serve ended with " + std::to_string(st) + " on SIGTERM, not 143");
      if (st == -1) ++t_.hangs;
      else ++t_.crashes;
    }
    cable_.stop();

    report(faulty, elapsed, clean);
    if (s_.keep || !t_.failures.empty()) {
      std::printf("work directory: %s\n", root_.c_str());
    } else {
      fs::remove_all(root_);
    }
    return t_.failures.empty() ? 0 : 1;
  }

 private:
  void setfaults(bool on) {
    faults_ = on;
    const bool c = s_.kinds.find('c') != std::string::npos, d = s_.kinds.find('d') != std::string::npos,
               n = s_.kinds.find('n') != std::string::npos;
    const int k = c + d + n;
    const double p = on && s_.per > 0 && k > 0 ? 1.0 / s_.per / k : 0.0;
    cable_.setCorrupt(c ? p : 0);
    cable_.setDrop(d ? p : 0);
    cable_.setNoise(n ? p : 0);
  }

  void fail(const std::string& what) {
    if (t_.failures.size() < 50) t_.failures.push_back("round " + std::to_string(t_.rounds) + ": " + what);
    else if (t_.failures.size() == 50) t_.failures.push_back("(more failures not shown)");
  }

  // Makes a tree of files under dir totalling about bytes; one file in a
  // subdirectory, one empty.
  void maketree(const std::string& from, const std::string& to, std::size_t bytes, bool up,
                const std::string& dirline, std::vector<Item>& items) {
    std::size_t left = bytes;
    for (int i = 0; left > 0 || i < 2; ++i) {
      std::size_t n = i == 0 ? 0 : std::min(left, 1 + rng_.below(std::max<std::size_t>(bytes / 3, 2)));
      left -= n;
      const std::string rel = (i % 3 == 2 ? "sub/" : "") + std::string("f") + std::to_string(i) + ".dat";
      Item it;
      it.from = from + "/" + rel;
      it.to = to + "/" + rel;
      it.up = up;
      it.size = n;
      put(it.from, content(rng_, n));
      setos(it);
      it.lines = {ownline(it), dirline};
      items.push_back(it);
    }
  }
  static void setos(Item& it) {
    it.localos = harness::os2(it.up ? it.from : it.to);
    it.remoteos = harness::os2(it.up ? it.to : it.from);
  }
  static std::string ownline(const Item& it) {
    return "Local " + it.localos + (it.up ? " TO" : " FROM") + " Remote " + it.remoteos + "\n";
  }

  // tandemo run on job.lst with more arguments, in the soak's mode.
  std::vector<std::string> runargs(const std::vector<std::string>& more) const {
    std::vector<std::string> a = {s_.exe, "run", "job.lst", "--wait", "60"};
    if (s_.strict) a.push_back("--strict");
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  // A run that ended prints its "Link:" line in extended mode, and none in
  // exact mode; its counts go to sum (when not null).
  void checklink(const std::string& err, LinkCounts* sum) {
    LinkCounts one;
    const bool has = one.add(err);
    if (s_.strict && err.find("\nLink: ") != std::string::npos)
      fail("tandemo run --strict printed a \"Link:\" line");
    if (!s_.strict && !has)
      fail("tandemo run printed no \"Link:\" line that reads: the link extensions were not on");
    if (has && sum != nullptr) sum->add(err);
  }

  // One round; false when the soak cannot go on (serve gone, run hung).
  bool round(bool clean) {
    ++t_.rounds;
    const std::string r = root_ + "/r" + std::to_string(t_.rounds) + (clean ? "-clean" : "");
    const std::string L = r + "/local", R = r + "/remote";
    const std::size_t share = s_.groupkb * 1024 / 4;
    std::vector<Item> items;
    std::string list;
    const std::string updir =
        "Local Dir " + harness::os2(L + "/up") + " TO Remote " + harness::os2(R + "/up") + "\n";
    const std::string downdir =
        "Local Dir " + harness::os2(L + "/down") + " FROM Remote " + harness::os2(R + "/down") + "\n";
    maketree(L + "/up", R + "/up", share, true, updir, items);
    maketree(R + "/down", L + "/down", share, false, downdir, items);
    for (bool up : {true, false}) {
      Item it;
      it.up = up;
      it.from = up ? L + "/one-up.bin" : R + "/one-down.bin";
      it.to = up ? R + "/one-up.bin" : L + "/one-down.bin";
      it.size = share;
      put(it.from, content(rng_, share));
      setos(it);
      it.lines = {ownline(it)};
      items.push_back(it);
    }
    fs::create_directories(R);
    fs::create_directories(L);
    list = updir + ownline(items[items.size() - 2]) + downdir + ownline(items.back());
    put(root_ + "/lbase/job.lst", list);

    const std::string serveout0 = slurp(root_ + "/serve.out");
    const vcable::Stats st0 = cable_.stats();
    std::size_t bytes = 0;
    for (const auto& it : items) bytes += it.size;
    // A run that moves no byte on the line for a minute hangs; one that
    // moves but does not end within ten times the line time of its bytes,
    // ten seconds a fault and two minutes, counts as hung as well.
    const long faults = s_.per > 0 ? static_cast<long>(static_cast<double>(bytes) / s_.per) : 0;
    const long limit = 120000 + static_cast<long>(bytes) * 100 * 1000 / 57600 + 10000L * faults;
    Child run;
    ++t_.runs;
    if (!run.start(runargs({"--retries", std::to_string(s_.retries)}), root_ + "/lbase", cable_.deviceA(),
                   r + "/run.out", r + "/run.err")) {
      fail("cannot start tandemo run");
      return false;
    }
    const int status = run.wait(limit, 60000, [this] {
      const vcable::Stats st = cable_.stats();
      return st.aToB.taken + st.bToA.taken;
    });
    ++t_.statuses[status];
    const vcable::Stats st1 = cable_.stats();
    if (!clean) t_.linebytes += st1.aToB.taken + st1.bToA.taken - st0.aToB.taken - st0.bToA.taken;
    const std::string err = slurp(r + "/run.err");
    const std::size_t asked = count(err, "Communication Error");
    t_.questions += static_cast<long>(asked);
    if (status == -1) {
      ++t_.hangs;
      fail("tandemo run hung (no end within " + std::to_string(limit / 1000) +
           " s, or a minute without a byte on the line)");
    } else if (status != 0 && status != 1) {
      if (status >= 128) ++t_.crashes;
      fail("tandemo run ended with " + std::to_string(status) + ": " +
           err.substr(err.size() > 600 ? err.size() - 600 : 0));
    }
    if (clean && status != 0) fail("the clean round ended with " + std::to_string(status));
    if (status == 0 || status == 1) checklink(err, clean ? nullptr : &t_.link);

    // Give serve's pane a moment to show the end of the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string pane = slurp(root_ + "/serve.out").substr(serveout0.size());
    const std::string events = slurp(root_ + "/lbase/EVENT.LOG");
    const std::string retry = slurp(root_ + "/lbase/RETRY.TDB");
    put(r + "/serve.out", pane);
    put(r + "/EVENT.LOG", events);
    put(r + "/RETRY.TDB", retry);
    put(r + "/ERROR.LOG", slurp(root_ + "/lbase/ERROR.LOG"));
    for (const auto& it : items) {
      const bool same = fs::exists(it.to) && slurp(it.to) == slurp(it.from);
      bool listed = false;
      for (const auto& l : it.lines) listed = listed || countlines(retry, l) > 0;
      // The clean round's files are checked, not counted with the faulty ones.
      if (clean) {
        if (!same) fail(it.from + " not copied in the clean round");
      } else {
        ++t_.files;
        t_.filebytes += it.size;
        t_.biggest = std::max(t_.biggest, it.size);
        if (same) ++t_.identical, t_.movedbytes += it.size;
        else if (listed) ++t_.inretry;
      }
      if (!same && !listed) {
        ++t_.lost;
        fail(it.from + " neither arrived whole nor is in RETRY.TDB");
      }
      // Remote started no transfer of the file more often than Local asked.
      const std::size_t local =
          countlines(events, std::string(it.up ? "Sending " : "Receiving ") + it.localos + "\n");
      const std::size_t remote =
          countlines(pane, std::string(it.up ? "Receiving file " : "Sending file ") + it.remoteos + "\n");
      if (remote > local) {
        ++t_.duplicates;
        fail("Remote started " + std::to_string(remote) + " transfers of " + it.remoteos + " for " +
             std::to_string(local) + " copies Local started");
      }
      if (same && remote == 0) fail(it.remoteos + " arrived, but serve's pane never named it");
    }
    const std::size_t started =
        count(pane, "\nReceiving file ") + (pane.rfind("Receiving file ", 0) == 0 ? 1 : 0);
    const std::size_t done = countlines(pane, "Receive file DONE\n");
    if (done > started) {
      ++t_.duplicates;
      fail("Remote finished " + std::to_string(done) + " receptions of " + std::to_string(started) +
           " begun");
    }
    if (!clean && status != -1) {
      // The same job again on a clean line: it must copy everything without
      // a question, and its line bytes are what the faulty run would have
      // cost without faults.
      setfaults(false);
      cable_.restore();
      const vcable::Stats c0 = cable_.stats();
      Child again;
      ++t_.runs;
      if (!again.start(runargs({}), root_ + "/lbase", cable_.deviceA(), r + "/again.out", r + "/again.err")) {
        fail("cannot start tandemo run");
        return false;
      }
      const int st2 = again.wait(limit, 60000, [this] {
        const vcable::Stats st = cable_.stats();
        return st.aToB.taken + st.bToA.taken;
      });
      ++t_.statuses[st2];
      const vcable::Stats c1 = cable_.stats();
      setfaults(true);
      const std::string err2 = slurp(r + "/again.err");
      put(r + "/again.ERROR.LOG", slurp(root_ + "/lbase/ERROR.LOG"));
      put(r + "/again.RETRY.TDB", slurp(root_ + "/lbase/RETRY.TDB"));
      put(r + "/again.EVENT.LOG", slurp(root_ + "/lbase/EVENT.LOG"));
      if (st2 == -1) ++t_.hangs;
      else if (st2 >= 128) ++t_.crashes;
      if (st2 == 0 || st2 == 1) checklink(err2, &t_.cleanlink);
      if (st2 != 0 || count(err2, "Communication Error") != 0)
        fail("the same job on a clean line ended with " + std::to_string(st2) + ": " +
             err2.substr(err2.size() > 600 ? err2.size() - 600 : 0));
      for (const auto& it : items)
        if (!fs::exists(it.to) || slurp(it.to) != slurp(it.from))
          fail(it.from + " not copied on a clean line");
      t_.pairline += st1.aToB.taken + st1.bToA.taken - st0.aToB.taken - st0.bToA.taken;
      t_.refline += c1.aToB.taken + c1.bToA.taken - c0.aToB.taken - c0.bToA.taken;
      if (st2 == -1) return false;
    }
    if (serve_.poll() != -2 || serve_.pid <= 0) {
      ++t_.crashes;
      fail("tandemo serve ended during the round");
      return false;
    }
    if (!s_.keep && t_.failures.empty()) fs::remove_all(r);
    const std::uint64_t garbled = st1.aToB.garbled + st1.bToA.garbled - st0.aToB.garbled - st0.bToA.garbled;
    std::fprintf(stderr, "soak: round %ld: status %d, %zu questions, %zu bytes, %llu garbled\n", t_.rounds,
                 status, asked, bytes, static_cast<unsigned long long>(garbled));
    return status != -1;
  }

  void report(const vcable::Stats& f, double elapsed, bool clean) {
    const double mb = static_cast<double>(t_.movedbytes) / 1e6;
    std::printf("soak: %s, %.0f s, one fault per %.0f bytes (%s equally), %s, stall %u ms every %u s\n",
                s_.strict ? "exact protocol" : "link extensions", elapsed, s_.per, s_.kinds.c_str(),
                s_.pace ? "paced at 57600 bit/s" : "unpaced", s_.stallms, s_.stallevery);
    std::printf("rounds with faults       %ld, each run again on a clean line; then a clean round\n",
                t_.rounds - 1);
    std::printf("run exit statuses       ");
    for (const auto& [k, v] : t_.statuses) std::printf(" %d:%ld", k, v);  // -1: did not end in time
    std::printf("\n");
    std::printf("files                    %ld (identical %ld, in RETRY.TDB %ld, lost %ld)\n", t_.files,
                t_.identical, t_.inretry, t_.lost);
    std::printf("bytes moved              %llu of %llu file bytes\n",
                static_cast<unsigned long long>(t_.movedbytes),
                static_cast<unsigned long long>(t_.filebytes));
    std::printf(
        "line bytes               %llu in the faulty runs; the cable carried A->B %llu, B->A %llu in all\n",
        static_cast<unsigned long long>(t_.linebytes), static_cast<unsigned long long>(f.aToB.taken),
        static_cast<unsigned long long>(f.bToA.taken));
    std::printf(
        "faults injected          corrupted %llu, dropped %llu, noise %llu, stalls %llu, garbled %llu, cut "
        "%llu\n",
        static_cast<unsigned long long>(f.aToB.corrupted + f.bToA.corrupted),
        static_cast<unsigned long long>(f.aToB.dropped + f.bToA.dropped),
        static_cast<unsigned long long>(f.aToB.noise + f.bToA.noise),
        static_cast<unsigned long long>(f.stalls),
        static_cast<unsigned long long>(f.aToB.garbled + f.bToA.garbled),
        static_cast<unsigned long long>(f.aToB.cutLost + f.bToA.cutLost));
    std::printf(
        "resent                   about %lld line bytes: %llu with faults, %llu for the same jobs clean\n",
        static_cast<long long>(t_.pairline) - static_cast<long long>(t_.refline),
        static_cast<unsigned long long>(t_.pairline), static_cast<unsigned long long>(t_.refline));
    if (!s_.strict) {
      const LinkCounts& l = t_.link;
      std::printf(
          "link extensions          on; %ld faulty runs: blocks %ld sent, %ld resent, %ld held, %ld "
          "duplicates\n",
          l.lines, l.sent, l.resent, l.held, l.duplicates);
      const bool resizable = t_.biggest > static_cast<std::size_t>(l.window) * STARTBLOCK;
      std::printf("block size               %d to %d, %ld smaller, %ld larger, %ld grown back%s\n",
                  l.smallest, l.largest, l.smaller, l.larger, l.grownback,
                  s_.per > 0 && s_.per <= 1000
                      ? (resizable ? " (checked)" : " (not checked: no file outgrows a window)")
                      : "");
      const LinkCounts& c = t_.cleanlink;
      std::printf(
          "same jobs on a clean line blocks %ld sent, %ld resent; block size %d to %d, %ld smaller, %ld "
          "larger\n",
          c.sent, c.resent, c.smallest, c.largest, c.smaller, c.larger);
    } else {
      std::printf("link extensions          off (--strict)\n");
    }
    std::printf("questions asked          %ld \"Communication Error\", %.3f per MB moved\n", t_.questions,
                mb > 0 ? static_cast<double>(t_.questions) / mb : 0.0);
    std::printf("commands run twice       %ld\n", t_.duplicates);
    std::printf("crashes %ld, hangs %ld\n", t_.crashes, t_.hangs);
    std::printf("clean round afterwards   %s\n", clean ? "ok" : "FAILED");
    for (const auto& w : t_.failures) std::printf("FAILED: %s\n", w.c_str());
    std::printf("%s\n", t_.failures.empty() ? "soak: every check held" : "soak: checks failed");
  }

  Settings s_;
  Rng rng_;
  Tally t_;
  std::string root_;
  vcable::Cable cable_;
  Child serve_;
  std::atomic<bool> faults_{false};
};

bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double v = 0;
    auto value = [&](double& out) { return i + 1 < argc && number(argv[++i], out); };
    if (a == "--pace") s.pace = true;
    else if (a == "--strict") s.strict = true;
    else if (a == "--keep") s.keep = true;
    else if (a == "--seconds" && value(v)) s.seconds = v;
    else if (a == "--per" && value(v)) s.per = v;
    else if (a == "--retries" && value(v)) s.retries = static_cast<long>(v);
    else if (a == "--seed" && value(v)) s.seed = static_cast<std::uint64_t>(v);
    else if (a == "--stall-every" && value(v)) s.stallevery = static_cast<unsigned>(v);
    else if (a == "--stall-ms" && value(v)) s.stallms = static_cast<unsigned>(v);
    else if (a == "--group-kb" && value(v) && v >= 1) s.groupkb = static_cast<std::size_t>(v);
    else if (a == "--faults" && i + 1 < argc) s.kinds = argv[++i];
    else if (a == "--tandemo" && i + 1 < argc) s.exe = argv[++i];
    else {
      std::fputs(a == "--help" ? USAGE : "soak: bad usage (see soak --help)\n",
                 a == "--help" ? stdout : stderr);
      return a == "--help" ? 0 : 64;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return Soak(s).main();
}
