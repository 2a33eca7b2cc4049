// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/vcable.cpp - the relay of the virtual serial cable.
//
// All of a running cable's state is in Cable::Impl: the two ends (pty master,
// our own hold on the slave, the bit rate set and the one the line runs at),
// the two lanes (one per direction: bytes taken from the sender and waiting
// for the line, the outcome of the bytes off the line on their way to the
// receiver (in flight for the latency), bytes delivered and waiting for the
// receiver to take them, the line clock, the fault generator, the counts), the
// controls that other threads change (under `mu`), and the capture file. Only the relay thread touches the
// ends, the lanes and the capture while the cable runs; start() and stop() touch them before the thread
// starts and after it has ended.
#include "tools/vcable/vcable.h"

#include "tools/vcable/linerate.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace vcable {

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr auto kQuietAfterError = std::chrono::milliseconds(50);
constexpr auto kCaptureFlushEvery = std::chrono::milliseconds(100);
constexpr auto kDeliverySlice = std::chrono::milliseconds(1);
// Bytes a direction may have in flight (taken off the line, not yet delivered)
// before its line holds: above what a paced line at 921600 bit/s has in flight
// for the longest latency (92,160 bytes/s for 10 s), so it bounds only the
// memory of an unpaced line or of a faster one.
constexpr std::size_t kMaxInFlight = std::size_t(1) << 20;
constexpr int kMaxLatencyMs = 10000;

// Ten bit times (start, eight data, stop) at `rate` bit/s.
Nanos byteTime(unsigned rate) { return Nanos(static_cast<std::int64_t>(10'000'000'000ULL / rate)); }

// One draw: true with probability p. Draws whenever p > 0, so the sequence of
// draws depends only on the options and the bytes, never on the outcome.
bool hit(std::mt19937_64& rng, double p) {
  if (p <= 0.0) return false;
  return static_cast<double>(rng() >> 11) * 0x1p-53 < p;
}

// A mask with one to eight bits set: XOR with it always changes the byte.
std::uint8_t flipMask(std::mt19937_64& rng) { return static_cast<std::uint8_t>(1 + rng() % 255); }

void appendHex(std::string& s, std::uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  s.push_back(digits[b >> 4]);
  s.push_back(digits[b & 15]);
}

void setFlags(int fd, bool nonblock) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && nonblock) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int fdfl = fcntl(fd, F_GETFD);
  if (fdfl >= 0) fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The text of errno with a prefix.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

struct End {
  const char* name = "";
  int master = -1;
  int slave = -1;        // our own hold on the slave
  std::string path;      // the slave's path
  std::string link;      // the symbolic link we made ("" = none)
  unsigned rate = 0;     // bit rate the line runs this end at
  unsigned setRate = 0;  // bit rate last read from the master (differs above the limit)
  bool rateKnown = false;
  unsigned limit = 0;              // highest rate the end can switch to (0 = none)
  Clock::time_point quietUntil{};  // after an error, not polled until then
};

// What the line did to one byte, as the receiving end will see it: each step
// is counted and captured when it is delivered.
enum class Step : std::uint8_t { Data, Drop, Cut, Corrupt, Garble, Noise };

struct Outcome {
  Step step;
  std::uint8_t byte;  // Data: the byte delivered; Drop, Cut, Corrupt, Garble: the original
};

// The outcome of the bytes that left the line in one turn of the relay, due
// at the receiving end `latency` after that turn.
struct Flight {
  Clock::time_point due;
  std::vector<Outcome> steps;
  std::size_t bytes = 0;  // bytes taken from the sender that it carries
};

struct Lane {
  End* from = nullptr;
  End* to = nullptr;
  const char* name = "";
  std::vector<std::uint8_t> queue;  // taken from the sender, waiting for the line
  std::size_t head = 0;
  std::deque<Flight> flights;     // off the line, on their way to the receiver
  std::size_t inFlight = 0;       // bytes taken from the sender in `flights`
  std::vector<std::uint8_t> out;  // delivered, waiting for the receiver to take them
  std::size_t outPos = 0;
  Clock::time_point lineFree{};  // the line is busy until then
  std::mt19937_64 rng;
  DirStats st;
  std::string recKind;  // capture record being built ("" = none)
  std::string recHex;

  std::size_t queued() const { return queue.size() - head; }
  bool outPending() const { return outPos < out.size(); }
  bool flightDue(Clock::time_point now) const { return !flights.empty() && flights.front().due <= now; }
};

struct Controls {
  bool pace = true;
  double corrupt = 0, drop = 0, noise = 0;
  bool cut = false;
  Clock::time_point stallUntil{};
};

double clamp01(double p) {
  if (!(p > 0.0)) return 0.0;  // also NaN
  return p > 1.0 ? 1.0 : p;
}

bool makeLink(const std::string& link, const std::string& target, std::string& err) {
  struct stat sb {};
  if (lstat(link.c_str(), &sb) == 0 && !S_ISLNK(sb.st_mode)) {
    err = link + " exists and is not a symbolic link";
    return false;
  }
  // Replace an old link in one step: make the new one aside, then rename it over.
  std::string tmp = link + ".vcable-" + std::to_string(getpid());
  ::unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) {
    err = sysError("cannot make link " + link);
    return false;
  }
  if (std::rename(tmp.c_str(), link.c_str()) != 0) {
    err = sysError("cannot make link " + link);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Removes the link only while it still points to our device.
void removeLink(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = 0;
  if (target == buf) ::unlink(link.c_str());
}

// A pty's number is given out again as soon as it is free. A program that
// was killed while it held one of the cable's ends leaves its UUCP lock file
// behind (LCK..pts_N, or LCK..N as some programs name it), and once its
// process id has gone to another process that file holds the next device of
// that number too. A device the cable has just made, or is about to close,
// is nobody else's: its lock files go.
void dropLockFiles(const std::string& device) {
  if (device.compare(0, 5, "/dev/") != 0) return;
  std::string below = device.substr(5);
  std::replace(below.begin(), below.end(), '/', '_');
  const std::string base = device.substr(device.rfind('/') + 1);
  for (const char* dir : {"/var/lock/LCK..", "/run/lock/LCK.."})
    for (const std::string& name : {below, base}) ::unlink((dir + name).c_str());
}

}  // namespace

struct Cable::Impl {
  Options opt;
  std::string err;
  End a, b;
  Lane ab, ba;
  int wake = -1;  // eventfd: a control changed, or stop
  std::FILE* cap = nullptr;
  bool capDirty = false;
  Clock::time_point t0{}, lastFlush{};
  Clock::time_point stamp{};  // time stamp of the capture records of this turn of the relay
  std::thread relay;
  std::atomic<bool> stopping{false};
  bool running = false;

  mutable std::mutex mu;  // guards everything below
  Controls ctl;
  std::vector<std::string> events;  // line events waiting to be captured
  Stats published;

  // --- set-up and tear-down (no relay thread running) ---
  bool open();
  void close();

  // --- the relay thread ---
  void loop();
  void readRate(End& e);
  void advance(Lane& l, const Controls& c, bool stalled, Clock::time_point now);
  void put(Flight& f, Lane& l, const Controls& c, std::uint8_t byte, bool garble, bool down);
  void deliver(Lane& l, Clock::time_point now);
  void take(Lane& l, Clock::time_point now);
  void flushOut(Lane& l);
  void publish();
  void publishLocked();  // publish() with mu already held
  void nudge();

  // --- capture ---
  void capLine(Clock::time_point t, const char* chan, const std::string& rest);
  void recAdd(Lane& l, const char* kind, std::optional<std::uint8_t> byte, bool merge);
  void recFlush(Lane& l, Clock::time_point t);
  void capFlush(Clock::time_point now);
};

// --- capture ------------------------------------------------------------------

void Cable::Impl::capLine(Clock::time_point t, const char* chan, const std::string& rest) {
  if (!cap) return;
  double secs = std::chrono::duration<double>(t - t0).count();
  if (std::fprintf(cap, "%.6f %s %s\n", secs, chan, rest.c_str()) < 0) {
    std::fclose(cap);
    cap = nullptr;
    std::lock_guard<std::mutex> lk(mu);
    published.captureFailed = true;
    return;
  }
  capDirty = true;
}

// Adds one byte (or none, for noise) to the lane's record of `kind`. Records of
// the same kind merge when `merge` says so (data, drop, cut); corrupt, garble
// and noise stand alone, each followed by the data record that starts with the
// byte actually delivered.
void Cable::Impl::recAdd(Lane& l, const char* kind, std::optional<std::uint8_t> byte, bool merge) {
  if (!cap) return;
  if (!(merge && l.recKind == kind)) {
    recFlush(l, stamp);
    l.recKind = kind;
  }
  if (byte) appendHex(l.recHex, *byte);
  if (!merge) recFlush(l, stamp);
}

void Cable::Impl::recFlush(Lane& l, Clock::time_point t) {
  if (l.recKind.empty()) return;
  std::string rest = l.recKind;
  if (!l.recHex.empty()) rest += " " + l.recHex;
  capLine(t, l.name, rest);
  l.recKind.clear();
  l.recHex.clear();
}

void Cable::Impl::capFlush(Clock::time_point now) {
  lastFlush = now;
  if (!cap || !capDirty) return;
  capDirty = false;
  if (std::fflush(cap) != 0) {
    std::fclose(cap);
    cap = nullptr;
    std::lock_guard<std::mutex> lk(mu);
    published.captureFailed = true;
  }
}

// --- set-up ---------------------------------------------------------------------

bool Cable::Impl::open() {
  // Raw 8N1 with the receiver on as a start; each end sets its own line.
  struct termios raw {};
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&raw, B38400);
  cfsetospeed(&raw, B38400);
  End* ends[2] = {&a, &b};
  for (End* e : ends) {
    char name[256] = {};
    if (openpty(&e->master, &e->slave, name, &raw, nullptr) != 0) {
      err = sysError("cannot open a pty");
      return false;
    }
    setFlags(e->master, true);
    setFlags(e->slave, false);
    e->path = name;
    dropLockFiles(e->path);
    e->rate = 0;
    e->setRate = 0;
    e->rateKnown = false;
    e->quietUntil = {};
  }
  a.limit = opt.rateLimitA;
  b.limit = opt.rateLimitB;
  if (!opt.linkA.empty()) {
    if (!makeLink(opt.linkA, a.path, err)) return false;
    a.link = opt.linkA;
  }
  if (!opt.linkB.empty()) {
    if (!makeLink(opt.linkB, b.path, err)) return false;
    b.link = opt.linkB;
  }
  wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    err = sysError("cannot make an eventfd");
    return false;
  }
  t0 = Clock::now();
  lastFlush = t0;
  if (!opt.capturePath.empty()) {
    cap = std::fopen(opt.capturePath.c_str(), "w");
    if (!cap) {
      err = sysError("cannot open capture file " + opt.capturePath);
      return false;
    }
    char when[64] = "?";
    std::time_t now = std::time(nullptr);
    struct tm tmv {};
    if (gmtime_r(&now, &tmv)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tmv);
    std::fprintf(cap, "# tandemo-vcable capture 1\n# started %s\n# A %s\n# B %s\n", when, a.path.c_str(),
                 b.path.c_str());
    capDirty = true;
  }
  Lane* lanes[2] = {&ab, &ba};
  ab.from = &a;
  ab.to = &b;
  ab.name = "A>B";
  ba.from = &b;
  ba.to = &a;
  ba.name = "B>A";
  ab.rng.seed(opt.seed);
  ba.rng.seed(opt.seed ^ 0x9E3779B97F4A7C15ULL);
  for (Lane* l : lanes) {
    l->queue.clear();
    l->head = 0;
    l->flights.clear();
    l->inFlight = 0;
    l->out.clear();
    l->outPos = 0;
    l->lineFree = t0;
    l->st = DirStats{};
    l->recKind.clear();
    l->recHex.clear();
  }
  // The rates the ends start at, read before any end can change them, so
  // that a first change above a limit is held like any later one.
  stamp = t0;
  for (End* e : ends) {
    readRate(*e);
    if (e->limit != 0) capLine(t0, e->name, "limit " + std::to_string(e->limit));
  }
  if (opt.latencyMs > 0) capLine(t0, "--", "latency " + std::to_string(opt.latencyMs));
  return true;
}

void Cable::Impl::close() {
  if (cap) {
    recFlush(ab, Clock::now());
    recFlush(ba, Clock::now());
    if (std::fclose(cap) != 0) {
      std::lock_guard<std::mutex> lk(mu);
      published.captureFailed = true;
    }
    cap = nullptr;
  }
  End* ends[2] = {&a, &b};
  for (End* e : ends) {
    removeLink(e->link, e->path);
    e->link.clear();
    // While the device is still the cable's: once closed, its number may
    // belong to another at once.
    if (e->master >= 0) dropLockFiles(e->path);
    closeFd(e->master);
    closeFd(e->slave);
    e->path.clear();
  }
  closeFd(wake);
}

// --- the relay ------------------------------------------------------------------

void Cable::Impl::nudge() {
  if (wake < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

void Cable::Impl::publish() {
  std::lock_guard<std::mutex> lk(mu);
  publishLocked();
}

void Cable::Impl::publishLocked() {
  published.aToB = ab.st;
  published.bToA = ba.st;
  published.rateA = a.rate;
  published.rateB = b.rate;
  published.setRateA = a.setRate;
  published.setRateB = b.setRate;
}

// Reads the bit rate the end has set from its master (shared with the slave)
// and records a change in the capture. A change to a rate above the end's
// limit is recorded as held, and the line keeps the end at its rate.
void Cable::Impl::readRate(End& e) {
  unsigned r = 0;
  if (!detail::lineRate(e.master, r)) return;
  if (e.rateKnown && r == e.setRate) return;
  const bool first = !e.rateKnown;
  e.rateKnown = true;
  e.setRate = r;
  if (!first && e.limit != 0 && r > e.limit) {
    capLine(stamp, e.name, "held " + std::to_string(r));
    return;
  }
  if (!first && r == e.rate) return;  // back from a held rate to the one the line kept
  e.rate = r;
  capLine(stamp, e.name, "rate " + std::to_string(r));
}

// Takes what the sender has written, up to the hold limit.
void Cable::Impl::take(Lane& l, Clock::time_point now) {
  if (l.head > 0 && l.head == l.queue.size()) {
    l.queue.clear();
    l.head = 0;
  } else if (l.head > 0 && l.head >= l.queue.size() / 2) {
    l.queue.erase(l.queue.begin(), l.queue.begin() + static_cast<std::ptrdiff_t>(l.head));
    l.head = 0;
  }
  std::size_t room = opt.holdLimit > l.queued() ? opt.holdLimit - l.queued() : 0;
  if (room == 0) return;
  std::uint8_t buf[4096];
  std::size_t want = std::min(room, sizeof buf);
  ssize_t n = ::read(l.from->master, buf, want);
  if (n > 0) {
    // An idle line banks no time: the first byte after a pause starts now.
    if (l.queued() == 0) l.lineFree = std::max(l.lineFree, now);
    l.queue.insert(l.queue.end(), buf, buf + n);
    l.st.taken += static_cast<std::uint64_t>(n);
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // EIO: no one holds the slave open (cannot happen while we hold it);
    // look again a little later instead of spinning on the hang-up.
    l.from->quietUntil = now + kQuietAfterError;
  }
}

// Puts one byte on the line: the line faults decide what the receiver will get.
void Cable::Impl::put(Flight& f, Lane& l, const Controls& c, std::uint8_t byte, bool garble, bool down) {
  ++f.bytes;
  if (c.cut || down) {
    f.steps.push_back({Step::Cut, byte});
    return;
  }
  if (hit(l.rng, c.drop)) {
    f.steps.push_back({Step::Drop, byte});
    return;
  }
  std::uint8_t got = byte;
  if (garble) {
    got = static_cast<std::uint8_t>(byte ^ flipMask(l.rng));
    f.steps.push_back({Step::Garble, byte});
  } else if (hit(l.rng, c.corrupt)) {
    got = static_cast<std::uint8_t>(byte ^ flipMask(l.rng));
    f.steps.push_back({Step::Corrupt, byte});
  }
  f.steps.push_back({Step::Data, got});
  if (hit(l.rng, c.noise)) {
    f.steps.push_back({Step::Noise, 0});
    f.steps.push_back({Step::Data, static_cast<std::uint8_t>(l.rng() & 0xff)});
  }
}

// Moves every byte whose line time has come from the queue onto the line; what
// the line made of them is due at the receiver after the latency.
void Cable::Impl::advance(Lane& l, const Controls& c, bool stalled, Clock::time_point now) {
  if (l.queued() == 0) return;
  if (stalled || l.outPending() || l.inFlight >= kMaxInFlight) {
    // The line holds (stall, or a receiver that does not read): its clock
    // does not run meanwhile.
    l.lineFree = std::max(l.lineFree, now);
    return;
  }
  const unsigned sr = l.from->rate, rr = l.to->rate;
  const bool down = sr == 0 || rr == 0;
  const bool garble = opt.garbleOnRateMismatch && sr != rr;
  Flight f;
  f.due = now + std::chrono::milliseconds(opt.latencyMs);
  if (!c.pace || down) {
    while (l.queued() > 0) put(f, l, c, l.queue[l.head++], garble, down);
    l.lineFree = now;
  } else {
    const Nanos bt = byteTime(sr);
    while (l.queued() > 0) {
      Clock::time_point due = l.lineFree + bt;
      if (due > now) break;
      l.lineFree = due;
      put(f, l, c, l.queue[l.head++], garble, down);
    }
  }
  if (f.bytes == 0) return;
  l.inFlight += f.bytes;
  l.flights.push_back(std::move(f));
}

// Delivers the flights that are due: the receiver gets their bytes, and each
// step is counted and captured now, at its time of delivery. Waits while the
// receiver has not taken what it was given before.
void Cable::Impl::deliver(Lane& l, Clock::time_point now) {
  if (l.outPending()) return;
  while (l.flightDue(now)) {
    const Flight& f = l.flights.front();
    for (const Outcome& o : f.steps) {
      switch (o.step) {
        case Step::Data:
          l.out.push_back(o.byte);
          recAdd(l, "data", o.byte, true);
          break;
        case Step::Drop:
          ++l.st.dropped;
          recAdd(l, "drop", o.byte, true);
          break;
        case Step::Cut:
          ++l.st.cutLost;
          recAdd(l, "cut", o.byte, true);
          break;
        case Step::Corrupt:
          ++l.st.corrupted;
          recAdd(l, "corrupt", o.byte, false);
          break;
        case Step::Garble:
          ++l.st.garbled;
          recAdd(l, "garble", o.byte, false);
          break;
        case Step::Noise:
          ++l.st.noise;
          recAdd(l, "noise", std::nullopt, false);
          break;
      }
    }
    l.inFlight -= f.bytes;
    l.flights.pop_front();
  }
  recFlush(l, stamp);
}

// Hands the bytes off the line to the receiving end, as far as it takes them.
void Cable::Impl::flushOut(Lane& l) {
  while (l.outPending()) {
    // The counts are published together with the write, so a reader that
    // has the bytes at the far end never sees counts from before them.
    std::unique_lock<std::mutex> lk(mu);
    ssize_t n = ::write(l.to->master, l.out.data() + l.outPos, l.out.size() - l.outPos);
    if (n > 0) {
      l.outPos += static_cast<std::size_t>(n);
      l.st.delivered += static_cast<std::uint64_t>(n);
      publishLocked();
      continue;
    }
    lk.unlock();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // the receiver's pty is full: POLLOUT later
    // Anything else: the receiving side is gone; these bytes are lost.
    l.st.cutLost += l.out.size() - l.outPos;
    l.outPos = l.out.size();
    l.to->quietUntil = Clock::now() + kQuietAfterError;
  }
  l.out.clear();
  l.outPos = 0;
}

void Cable::Impl::loop() {
  Lane* lanes[2] = {&ab, &ba};
  End* ends[2] = {&a, &b};
  Lane* fromEnd[2] = {&ab, &ba};  // the lane each end sends into
  Lane* toEnd[2] = {&ba, &ab};    // the lane each end receives from
  while (!stopping.load(std::memory_order_acquire)) {
    Clock::time_point now = Clock::now();
    stamp = now;
    Controls c;
    std::vector<std::string> ev;
    {
      std::lock_guard<std::mutex> lk(mu);
      c = ctl;
      ev.swap(events);
    }
    for (const std::string& e : ev) capLine(now, "--", e);
    readRate(a);
    readRate(b);
    const bool stalled = now < c.stallUntil;
    for (Lane* l : lanes) {
      advance(*l, c, stalled, now);
      deliver(*l, now);
      flushOut(*l);
    }
    publish();

    // What to wait for: input from an end whose lane has room, output room
    // at an end that has bytes waiting, the next byte's line time.
    struct pollfd fds[3] = {};
    fds[0].fd = wake;
    fds[0].events = POLLIN;
    std::optional<Clock::time_point> wakeAt;
    auto wakeBy = [&](Clock::time_point t) {
      if (!wakeAt || t < *wakeAt) wakeAt = t;
    };
    for (int i = 0; i < 2; ++i) {
      fds[i + 1].fd = ends[i]->master;
      fds[i + 1].events = 0;
      if (now < ends[i]->quietUntil) {
        wakeBy(ends[i]->quietUntil);
        continue;
      }
      if (fromEnd[i]->queued() < opt.holdLimit) fds[i + 1].events |= POLLIN;
      if (toEnd[i]->outPending()) fds[i + 1].events |= POLLOUT;
    }
    for (Lane* l : lanes) {
      if (l->outPending()) continue;
      if (!l->flights.empty()) wakeBy(l->flights.front().due);
      if (l->queued() == 0 || l->inFlight >= kMaxInFlight) continue;
      if (stalled) wakeBy(c.stallUntil);
      else if (!c.pace || l->from->rate == 0 || l->to->rate == 0) wakeBy(now);
      else {
        // Wake for the next byte, but deliver a long burst in slices of
        // about a millisecond (as a UART's FIFO does); the last byte
        // queued is always delivered on time.
        const Nanos bt = byteTime(l->from->rate);
        const auto next = l->lineFree + bt;
        const auto last = l->lineFree + bt * static_cast<std::int64_t>(l->queued());
        wakeBy(std::min(last, std::max(next, now + kDeliverySlice)));
      }
    }
    if (capDirty) {
      if (!wakeAt) capFlush(now);  // about to sleep with nothing due: flush now
      else if (now - lastFlush >= kCaptureFlushEvery) capFlush(now);
      else wakeBy(lastFlush + kCaptureFlushEvery);
    }
    struct timespec ts {};
    struct timespec* tsp = nullptr;
    if (wakeAt) {
      Nanos d = std::max(Nanos(0), std::chrono::duration_cast<Nanos>(*wakeAt - now));
      ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
      tsp = &ts;
    }
    int r = ppoll(fds, 3, tsp, nullptr);
    if (r < 0) continue;  // EINTR
    now = Clock::now();
    if (fds[0].revents & POLLIN) {
      std::uint64_t v = 0;
      [[maybe_unused]] ssize_t n = ::read(wake, &v, sizeof v);
    }
    for (int i = 0; i < 2; ++i) {
      short rev = fds[i + 1].revents;
      if (rev & POLLIN) take(*fromEnd[i], now);
      else if (rev & (POLLHUP | POLLERR | POLLNVAL)) ends[i]->quietUntil = now + kQuietAfterError;
    }
  }
  // The rates as the ends left them, for the last counts.
  stamp = Clock::now();
  readRate(a);
  readRate(b);
  publish();
}

// --- the public face ---------------------------------------------------------------

Cable::Cable() : impl_(std::make_unique<Impl>()) {
  impl_->a.name = "A";
  impl_->b.name = "B";
}

Cable::~Cable() { stop(); }

bool Cable::start(const Options& options) {
  Impl& m = *impl_;
  if (m.running) {
    m.err = "the cable already runs";
    return false;
  }
  for (double p : {options.corrupt, options.drop, options.noise}) {
    if (!(p >= 0.0 && p <= 1.0)) {
      m.err = "a probability must lie between 0 and 1";
      return false;
    }
  }
  if (!options.linkA.empty() && options.linkA == options.linkB) {
    m.err = "the two links must have different paths";
    return false;
  }
  if (options.holdLimit == 0) {
    m.err = "the hold limit must be at least one byte";
    return false;
  }
  if (options.latencyMs < 0 || options.latencyMs > kMaxLatencyMs) {
    m.err = "the latency must lie between 0 and " + std::to_string(kMaxLatencyMs) + " ms";
    return false;
  }
  m.opt = options;
  m.err.clear();
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.ctl = Controls{};
    m.ctl.pace = options.pace;
    m.ctl.corrupt = options.corrupt;
    m.ctl.drop = options.drop;
    m.ctl.noise = options.noise;
    m.events.clear();
    m.published = Stats{};
  }
  if (!m.open()) {
    std::string why = m.err;
    m.close();
    m.err = why;
    return false;
  }
  m.stopping.store(false);
  m.running = true;
  m.relay = std::thread([&m] { m.loop(); });
  return true;
}

const std::string& Cable::error() const { return impl_->err; }
std::string Cable::deviceA() const { return impl_->running ? impl_->a.path : std::string(); }
std::string Cable::deviceB() const { return impl_->running ? impl_->b.path : std::string(); }
bool Cable::running() const { return impl_->running; }

void Cable::stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  m.stopping.store(true, std::memory_order_release);
  m.nudge();
  if (m.relay.joinable()) m.relay.join();
  m.close();
  m.running = false;
}

void Cable::stall(unsigned ms) {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.ctl.stallUntil = Clock::now() + std::chrono::milliseconds(ms);
    ++m.published.stalls;
    m.events.push_back("stall " + std::to_string(ms));
  }
  m.nudge();
}

void Cable::cut() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    if (!m.ctl.cut) ++m.published.cuts;
    m.ctl.cut = true;
    m.events.push_back("cut");
  }
  m.nudge();
}

void Cable::restore() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.ctl.cut = false;
    m.ctl.stallUntil = {};
    m.events.push_back("restore");
  }
  m.nudge();
}

void Cable::setCorrupt(double p) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->ctl.corrupt = clamp01(p);
  }
  impl_->nudge();
}
void Cable::setDrop(double p) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->ctl.drop = clamp01(p);
  }
  impl_->nudge();
}
void Cable::setNoise(double p) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->ctl.noise = clamp01(p);
  }
  impl_->nudge();
}
void Cable::setPace(bool on) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->ctl.pace = on;
  }
  impl_->nudge();
}

Stats Cable::stats() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->published;
}

std::string describe(const Stats& s) {
  std::ostringstream o;
  auto dir = [&o](const char* name, const DirStats& d) {
    o << name << ": " << d.taken << " bytes taken, " << d.delivered << " delivered, " << d.corrupted
      << " corrupted, " << d.garbled << " garbled (rates differed), " << d.dropped << " dropped, "
      << d.cutLost << " lost on a cut line, " << d.noise << " noise bytes inserted\n";
  };
  dir("A>B", s.aToB);
  dir("B>A", s.bToA);
  auto held = [&o](unsigned set, unsigned rate) {
    if (set != 0 && set != rate) o << " (set " << set << ", above its limit)";
  };
  o << "line: " << s.stalls << " stalls, " << s.cuts << " cuts; last bit rates A " << s.rateA;
  held(s.setRateA, s.rateA);
  o << ", B " << s.rateB;
  held(s.setRateB, s.rateB);
  o << "\n";
  if (s.captureFailed) o << "capture: writing the capture file failed; the record is incomplete\n";
  return o.str();
}

}  // namespace vcable
