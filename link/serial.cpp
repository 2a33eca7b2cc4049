// SPDX-License-Identifier: GPL-2.0-or-later
// link/serial.cpp - the serial line driver over the ports of platform/port (a tty,
// a socket, FIFOs, a telnet COM-PORT-OPTION server).
#include "link/serial.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "config/logs.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/lpt.h"
#include "platform/pm.h"
#include "platform/port.h"
#include "platform/portlist.h"
#include "platform/tty.h"

int speedflag = 2;
std::atomic<bool> comrtscts{true};
std::atomic<int> xhand{-1};

namespace {

// The rate a step-up switched the open port to (0: speedflag's), and the
// rates above 57600 the port took when it was opened.
std::atomic<long> steprate{0};
std::mutex rateslock;
std::vector<long> openrates;

void setopenrates(std::vector<long> rates) {
  std::lock_guard<std::mutex> g(rateslock);
  openrates = std::move(rates);
}

const ComOps ttyops{plat::portread, plat::portwrite};
const ComOps* ops = &ttyops;

// Reads up to n bytes, waiting up to ms for each byte.
long readsome(uint8_t* buf, size_t n, int ms) {
  const long r = ops->read(xhand, buf, n, ms);
  return r > 0 ? r : 0;
}
long writeall(const uint8_t* buf, size_t n, int ms) { return ops->write(xhand, buf, n, ms); }

// The write time-out of a packet of n data bytes: the speed's, and with the
// extensions' long packets (and several of them queued before it) also the
// time the line takes for the packet and two more of the largest.
int writems(size_t n) {
  if (!linkext.on) return comwritems();
  const long rate = comrate();
  const long bytes = static_cast<long>(n + HEADERSIZE) + 2L * (HEADERSIZE + EXTMAXDATA);
  return comwritems() + static_cast<int>(bytes * 10 * 1000 / rate);
}

// The longest packet on the line: a header and the data of the extended
// protocol (the exact protocol's are shorter).
constexpr size_t FRAMEMAX = HEADERSIZE + EXTMAXDATA;

// Bytes read from the port and not yet handed over as a packet (or skipped
// as no packet): the receiver looks for packets in them one byte after the
// other. Held between calls, so that a packet read together with the one
// before it is not lost; dropped when the port or its byte movers change.
struct Pending {
  uint8_t b[2 * FRAMEMAX];
  size_t head = 0;  // first byte not yet examined
  size_t tail = 0;  // end of the bytes read
  size_t avail() const { return tail - head; }
  const uint8_t* at() const { return b + head; }
  void skip(size_t n) { head += n; }
  void clear() { head = tail = 0; }
  // Takes what has arrived, without waiting, as far as there is room.
  void takearrived() {
    if (head > 0) {
      std::memmove(b, b + head, avail());
      tail = avail();
      head = 0;
    }
    if (tail < sizeof b) tail += static_cast<size_t>(readsome(b + tail, sizeof b - tail, 0));
  }
  // Reads until want bytes are there or the line has been silent for ms;
  // true when they are there.
  bool fill(size_t want, int ms) {
    if (avail() >= want) return true;
    if (head + want > sizeof b) {
      std::memmove(b, b + head, avail());
      tail = avail();
      head = 0;
    }
    tail += static_cast<size_t>(readsome(b + tail, want - avail(), ms));
    return avail() >= want;
  }
};
Pending pending;

// Why the last opencom failed, in the system's words ("" when it did not).
std::string openerror;

// Writes held back: since when no write has got through (0: the last one
// did), and whether the CTS text was said for this open port.
using SteadyClock = std::chrono::steady_clock;
SteadyClock::time_point stalledsince{};
bool ctssaid = false;
int (*ctsprobe)(int) = plat::portctsoff;

// After a write: a whole one ends a stall; one held back since start counts
// towards it, and once it has lasted CTSSTALLMS with CTS off, says so once.
void notewrite(bool whole, SteadyClock::time_point start) {
  if (whole) {
    stalledsince = {};
    return;
  }
  if (stalledsince == SteadyClock::time_point{}) stalledsince = start;
  if (ctssaid || SteadyClock::now() - stalledsince < std::chrono::milliseconds(CTSSTALLMS)) return;
  if (ctsprobe(xhand) != 1) return;
  ctssaid = true;
  logit(EVENTLOG, std::string(CTSOFFTEXT) + "\n");
  if (curmode == REMOTEMODE) plotnott(std::string(CTSOFFTEXT) + "\n");
  else mymsgbox(CTSOFFTEXT);
}

// The header of the last frame passed over for its checksum, or cut short
// by a few bytes the line lost, since comdamaged() last took it.
bool damagedseen = false;
PacketHeader damagedhead;

// A header some sender could have built: a len the driver takes, a command
// code 1..255 (byte 3 is 0 from every sender) and a number 0..254. Twelve
// bytes that are not one (a run of zero bytes from a line break, say, would
// pass the checksum) are skipped like any other stray bytes.
// With the link extensions on, packets are longer and the stream packets
// carry the number 255.
bool isheader(const PacketHeader& h) {
  const int maxlen = linkext.on ? EXTMAXDATA : MAXPACK;
  const int maxseq = linkext.on ? 255 : 254;
  return h.len >= 0 && h.len <= maxlen && h.cmd >= 1 && h.cmd <= 0xFF && h.seq >= 0 && h.seq <= maxseq;
}

// ---- a port whose device goes away ------------------------------------------------
// The name the port was opened under, and when it was last tried again.
std::string openname;
SteadyClock::time_point lastreopen{};
bool gonesaid = false;
constexpr int REOPENMS = 1000;

void comsay(const std::string& text) {
  logit(EVENTLOG, text + "\n");
  if (curmode == REMOTEMODE) plotnott(text + "\n");
  else if (comnote != nullptr) comnote(text);
}

// True while the open port's device is gone: said once, then opened again
// at most once a second (waiting for that meanwhile, so that no caller
// spins), at the rate the link runs at. False once it is back (or never went).
bool stillgone() {
  if (xhand < 0 || !plat::portgone(xhand)) return false;
  const std::string dev = portdevice(openname);
  if (!gonesaid) {
    gonesaid = true;
    comsay(openname + " (" + dev + ") is gone; waiting for it");
  }
  const auto next = lastreopen + std::chrono::milliseconds(REOPENMS);
  if (SteadyClock::now() < next) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now()).count();
    if (!plat::pause(static_cast<int>(wait))) return true;
  }
  lastreopen = SteadyClock::now();
  std::string why;
  const int fd = plat::portopen(dev, speedflag == 1 ? 19200 : 57600, comrtscts, why);
  if (fd < 0) return !plat::portstillthere(xhand, dev);
  const int old = xhand;
  xhand = fd;
  plat::portclose(old);
  pending.clear();
  if (steprate > 0) (void)plat::portsetrate(fd, steprate);
  gonesaid = false;
  comsay(openname + " (" + dev + ") is back");
  return false;
}

}  // namespace

void (*comnote)(const std::string& text) = nullptr;

void setctsprobe(int (*probe)(int fd)) { ctsprobe = probe != nullptr ? probe : plat::portctsoff; }

void setcomops(const ComOps* o) {
  ops = o != nullptr ? o : &ttyops;
  pending.clear();
}

long combaserate() { return speedflag == 1 ? 19200 : 57600; }

long comrate() {
  const long r = steprate;
  return r > 0 ? r : speedflag == 1 ? 19200 : 57600;
}

int comreadms() { return comrate() <= 19200 ? 3000 : 1000; }
int comwritems() { return comrate() <= 19200 ? 2000 : 700; }

int comsetrate(long baud) {
  if (xhand < 0) return 1;
  if (plat::portsetrate(xhand, baud) != 0) return 1;
  steprate = baud;
  // What came in at the rate before is stale or garbage now.
  pending.clear();
  plat::portdropinput(xhand);
  return 0;
}

bool comknockwaiting() {
  if (xhand < 0) return false;
  pending.takearrived();
  // An intact connection request anywhere in what waits to be read.
  for (size_t k = pending.head; k + HEADERSIZE < pending.tail; ++k) {
    PacketHeader h = PacketHeader::frombytes(pending.b + k);
    if (h.cmd != LO_CONNECT || h.seq != 0 || h.len < 1 || h.len > MAXPACK) continue;
    const size_t size = HEADERSIZE + static_cast<size_t>(h.len);
    if (k + size > pending.tail || pending.b[k + HEADERSIZE] != '3') continue;
    if (chkcrc(h, pending.b + k + HEADERSIZE) == MTRUE) return true;
  }
  return false;
}

void comdropqueued() {
  if (xhand < 0) return;
  pending.clear();
  plat::portdropqueued(xhand);
}

std::vector<long> comrates() {
  std::lock_guard<std::mutex> g(rateslock);
  return openrates;
}

namespace {
// The devices chosen for the seven ports ("" none), COM1..COM4, LPT1..LPT3.
std::mutex chosenmutex;
std::string chosen[7];
int portslot(const std::string& name) {
  if (name.size() != 4 || name[3] < '1') return -1;
  const int n = name[3] - '0';
  const std::string prefix = name.substr(0, 3);
  if (prefix == "COM" && n <= 4) return n - 1;
  if (prefix == "LPT" && n <= 3) return 3 + n;
  return -1;
}
}  // namespace

std::string envportdevice(const std::string& name) {
  // Only the seven names of the Connect menus are ports.
  const int slot = portslot(name);
  if (slot < 0) return {};
  if (slot >= 4) return plat::lptdevice(slot - 3);
  const int n = slot + 1;
  const std::string fallback = "/dev/ttyS" + std::to_string(n - 1);
  const std::string given = plat::deviceoverride(name);
  if (!given.empty()) return given;
  const std::string var = "TANDEMO_" + name;
  const char* env = std::getenv(var.c_str());
  if (env != nullptr && *env != '\0') return env;
  return fallback;
}

std::string portdevice(const std::string& name) {
  const int slot = portslot(name);
  if (slot < 0) return {};
  {
    std::lock_guard<std::mutex> g(chosenmutex);
    if (!chosen[slot].empty()) return chosen[slot];
  }
  return envportdevice(name);
}

void setportdevice(const std::string& name, const std::string& device) {
  const int slot = portslot(name);
  if (slot < 0) return;
  std::lock_guard<std::mutex> g(chosenmutex);
  chosen[slot] = device;
}

int opencom(const std::string& name) {
  // Open the device exclusively (an existing device only); the line settings
  // (bit rate, 8N1, DTR, RTS/CTS) are applied by the port layer.
  if (xhand >= 0) {
    plat::portclose(xhand);
    xhand = -1;
  }
  pending.clear();
  const std::string dev = portdevice(name);
  openerror.clear();
  if (dev.empty()) return 1;
  steprate = 0;
  setopenrates({});
  std::string why;
  stalledsince = {};
  ctssaid = false;
  openname = name;
  gonesaid = false;
  lastreopen = {};
  xhand = plat::portopen(dev, speedflag == 1 ? 19200 : 57600, comrtscts, why);
  if (xhand < 0) {
    openerror = why;
    return 1;
  }
  // Which higher rates the port takes, asked while the line is still quiet;
  // those beyond 921600 only of an adapter known to take them, or when the
  // user allows them (a pty takes every rate, whatever is behind it).
  const bool fast = linkprefs.maxspeed > 921600 || plat::fastdriver(plat::ttydriver(dev));
  setopenrates(plat::portrates(xhand, fast));
  return 0;
}

int putcom(const PacketHeader& h, const uint8_t* data) {
  if (xhand < 0) return MFALSE;
  if (stillgone()) return MFALSE;
  // Write the 12 header bytes; fewer is a failure.
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  const int ms = writems(h.len > 0 ? static_cast<size_t>(h.len) : 0);
  const auto start = SteadyClock::now();
  if (writeall(raw, HEADERSIZE, ms) != HEADERSIZE) {
    notewrite(false, start);
    return MFALSE;
  }
  // Write the data; only an error counts, a short count is the receiver's to catch.
  const long n = h.len > 0 ? writeall(data, static_cast<size_t>(h.len), ms) : 0;
  notewrite(n == h.len, start);
  if (n < 0) return MFALSE;
  return MTRUE;
}

int getcom(PacketHeader& h, uint8_t* data) {
  if (xhand < 0) return TWAITING;
  if (stillgone()) return TWAITING;
  // The first byte may take the read time-out; nothing at all is a silent line.
  if (pending.avail() == 0 && !pending.fill(1, comreadms())) return TWAITING;
  const auto start = std::chrono::steady_clock::now();
  const auto bound = std::chrono::milliseconds(comreadms());
  // Within a packet the bytes follow each other closely: once the line has
  // been silent for the gap time-out, no more are coming for what was read.
  bool silent = false;
  for (;;) {
    const bool whole = silent ? pending.avail() >= HEADERSIZE : pending.fill(HEADERSIZE, COMGAPMS);
    if (!whole) {
      // A piece of a header and then silence: not a packet, and nothing
      // read so far begins one.
      pending.clear();
      return MFALSE;
    }
    const PacketHeader c = PacketHeader::frombytes(pending.at());
    if (isheader(c)) {
      const size_t size = HEADERSIZE + static_cast<size_t>(c.len);
      if (!silent && !pending.fill(size, COMGAPMS)) silent = true;
      if (pending.avail() >= size) {
        PacketHeader k = c;
        if (chkcrc(k, pending.at() + HEADERSIZE) == MTRUE) {
          h = c;
          if (c.len > 0) std::memcpy(data, pending.at() + HEADERSIZE, static_cast<size_t>(c.len));
          pending.skip(size);
          return MTRUE;
        }
        damagedseen = true;
        damagedhead = c;
      } else if (silent && size - pending.avail() <= 2 + size / 64) {
        // Nearly all of it came, then silence: a frame that lost a byte or
        // a few on the line, read at the rate it was sent at (at another
        // rate the count of bytes would be far off), so a damaged one.
        damagedseen = true;
        damagedhead = c;
      }
    }
    // No packet begins here (stray bytes, a packet that lost a byte or was
    // cut short, garbage): look for one a byte further on in what was read.
    pending.skip(1);
    if (pending.avail() == 0 && (silent || !pending.fill(1, COMGAPMS))) return MFALSE;
    // Bytes that keep coming without a packet among them: give the caller
    // its answer after about a read time-out, keeping them for the next call.
    if (std::chrono::steady_clock::now() - start > bound) return MFALSE;
  }
}

std::string comopenerror() { return openerror; }

std::string comfailure(const std::string& name) {
  if (openerror.empty()) return {};
  return name + " (" + portdevice(name) + "): " + openerror;
}

bool comdamaged(PacketHeader& h) {
  if (!damagedseen) return false;
  damagedseen = false;
  h = damagedhead;
  return true;
}

int closecom() {
  plat::portclose(xhand);
  pending.clear();
  xhand = -1;
  steprate = 0;
  setopenrates({});
  connected = MFALSE;
  return 0;
}

void resetserial() {
  ctsprobe = plat::portctsoff;
  if (xhand >= 0) plat::portclose(xhand);
  comrtscts = true;
  xhand = -1;
  pending.clear();
  damagedseen = false;
  steprate = 0;
  setopenrates({});
  speedflag = 2;
}
