// SPDX-License-Identifier: GPL-2.0-or-later
// link/parallel.cpp - the parallel nibble driver: port set-up, the
// synchronisation before every packet, and the nibble transfer of a packet in
// both directions over the crossed cable.
#include "link/parallel.h"

#include "link/ext.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "config/shared.h"
#include "link/connect.h"
#include "link/serial.h"
#include "platform/stop.h"

// ---- module state ----------------------------------------------------------
int curlpt = 0;
int rlooper = 30000;
int slooper = 30000;
int seolwait = 1;
int pardel = 1;
int parlongms = 250;
int parshortms = 200;
int parendms = 3;

namespace {

plat::LptPort parport;  // the open port; closed when curlpt is 0
int lastdata = 0x1F;    // the value last written to the data register

constexpr int STATUSMASK = 0xF8;
constexpr int SYNCREADS = 30000;  // reads allowed for the synchronisation pattern
constexpr int HANDSHAKE = 0x10;   // data bit 4, seen by the peer as status bit 7
constexpr int BUSY = 0x80;        // status bit 7: set while the peer's bit 4 is clear

using Clock = std::chrono::steady_clock;

// One bounded wait. With a time bound (ms > 0) it goes on until that time
// has passed, and then makes one last read, so an end that was held up
// longer than the bound (not scheduled) still sees an answer that came in
// the meantime. With ms 0 it counts reads instead, as the driver did when
// the counts alone bounded its waits (the tests use this to check them).
// It never goes on once a stop has been requested. The port decides how to
// pass the time between two reads (plat::LptOps::idle).
class PortWait {
 public:
  PortWait(int reads, int ms)
      : reads_(reads), timed_(ms > 0), end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool more() {
    if (plat::stoprequested()) return false;
    if (!timed_) return reads_-- > 0;
    if (Clock::now() < end_) return true;
    if (last_) return false;
    last_ = true;
    return true;
  }
  void idle() {
    if (parport.isopen()) parport.pause(polls_++);
  }

 private:
  long reads_;
  bool timed_;
  Clock::time_point end_;
  bool last_ = false;
  long polls_ = 0;
};

int rdstatus() { return lpt_in(curlpt + 1) & STATUSMASK; }

// stable_in within a wait: reads until two consecutive reads agree; every
// read after the second uses up one read of the wait. False when the wait
// ran out first.
bool stableread(PortWait& w, int& value) {
  int a = rdstatus();
  for (;;) {
    const int b = rdstatus();
    if (a == b) {
      value = b;
      return true;
    }
    if (!w.more()) return false;
    a = b;
  }
}

// Waits (stable reads) until the status satisfies pred; each stable value
// uses up one read of the wait. True with the value, false when it ran out.
template <class Pred>
bool waitstable(PortWait& w, Pred pred, int& value) {
  for (;;) {
    if (!w.more()) return false;
    if (!stableread(w, value)) return false;
    if (pred(value)) return true;
    w.idle();
  }
}

// The sender's wait for an echo: one single read, then up to slooper/10 more.
bool echoed(int expect) {
  if (rdstatus() == expect) return true;
  PortWait w(slooper / 10, parshortms);
  while (w.more()) {
    w.idle();
    if (rdstatus() == expect) return true;
  }
  return false;
}

// The synchronisation pattern: the peer shows 0x11, so bits 7 to 3 read 0 0 0 0 1.
bool syncpattern(int status) { return ((status >> 3) & 0x1F) == 1; }

// Waits for the peer's synchronisation pattern. With begun, the peer's
// handshake line going clear (status bit 7 set: it has put out the first
// high nibble of a packet) counts as well; see syncem.
bool waitsync(bool begun) {
  PortWait w(SYNCREADS, parlongms);
  while (w.more()) {
    const int s = rdstatus();
    if (syncpattern(s) || (begun && (s & BUSY) != 0)) return true;
    w.idle();
  }
  return false;
}

int imagesize(const uint8_t* image) {
  const auto len = static_cast<int16_t>(static_cast<uint16_t>(image[0] | (image[1] << 8)));
  return HEADERSIZE + len;
}

int lptnumber(int base) {
  switch (base) {
    case 0x378: return 1;
    case 0x278: return 2;
    case 0x37C: return 3;
    default: return 0;
  }
}

}  // namespace

int lpt_in(int port) {
  if (!parport.isopen() || port != curlpt + 1) return 0xFF;
  return parport.status();
}

void lpt_out(int port, int value) {
  if (!parport.isopen()) return;
  const auto v = static_cast<uint8_t>(value & 0xFF);
  if (port == curlpt) {
    lastdata = v;
    parport.data(v);
  } else if (port == curlpt + 2) {
    parport.control(v);
  }
}

void lptoutp(int port, int value) { lpt_out(port, value); }

int stable_in(int port) {
  PortWait w(rlooper, parlongms);
  int a = lpt_in(port) & STATUSMASK;
  for (;;) {
    const int b = lpt_in(port) & STATUSMASK;
    if (a == b || !w.more()) return b;
    a = b;
  }
}

void dlay(int count) {
  if (count < 0) count = 1;
  volatile int sink = 0;
  for (int pass = 0; pass < count; ++pass) {
    for (int i = 0; i < pardel; ++i) sink = i;
  }
  (void)sink;
}

void setsyncval() {
  rlooper = 30000;
  slooper = 30000;
  seolwait = 1;
  pardel = 1;
}

namespace {
std::string openfailure;  // parfailure's text
}  // namespace

int openpar(int base) {
  plat::lptclose(parport);
  curlpt = 0;
  openfailure.clear();
  const int n = lptnumber(base);
  if (n == 0) return MFALSE;
  plat::LptPort port;
  const int side = curmode == LOCALMODE ? plat::LPTSIDE_LOCAL : plat::LPTSIDE_REMOTE;
  const std::string name = "LPT" + std::to_string(n);
  const std::string device = portdevice(name);
  if (plat::lptopen(device, side, port) != 0) {
    const int e = errno;
    openfailure = name + " (" + device + "): " + plat::lptreason(device, e);
    return MFALSE;
  }
  return openparport(base, port);
}

std::string parfailure() { return openfailure; }

int openparport(int base, plat::LptPort port) {
  if (parport.self != port.self) plat::lptclose(parport);
  parport = port;
  curlpt = base;
  // Initialise: all five lines high, printer initialisation active with
  // select-in set and interrupts off, then release initialisation.
  lpt_out(curlpt, 0x1F);
  lpt_out(curlpt + 2, 0x08);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  lpt_out(curlpt + 2, 0x0C);
  return 0;
}

// The peer's 0x11 can be on the lines for a moment only, and a side can
// take a stale 0x11 for the peer's:
// - Remote, about to send, sees Local's 0x11, shows its own and puts out its
//   first high nibble at once; Local may never see that 0x11. So Local also
//   counts Remote's first high nibble (handshake line clear) as Remote's
//   synchronisation: between packets that line is always set, and Remote
//   clears it only to begin a packet after synchronising.
// - When Remote's lines still show 0x11 from the packet before (the echo of
//   a last low nibble 1, or the end mark after a last low nibble 0xE), Local
//   takes that for Remote's synchronisation and starts sending; its own 0x11
//   may be gone before Remote looks. So Remote, while its own lines show
//   0x11, also counts Local's first high nibble as Local's synchronisation.
// In both cases the receive that follows reads that nibble.
int syncem() {
  setsyncval();
  if (!parport.isopen()) return MFALSE;
  if (curmode == LOCALMODE) {
    // Local: show the sync value, then wait for Remote's.
    lpt_out(curlpt, SYNCVAL);
    return waitsync(true) ? MTRUE : MFALSE;
  }
  // Remote: wait for Local's sync value, then answer with ours.
  if (!waitsync((lastdata & 0x1F) == SYNCVAL)) return MFALSE;
  lpt_out(curlpt, SYNCVAL);
  return MTRUE;
}

int parmaximage() { return linkext.on ? PAREXTIMAGE : PARMAXIMAGE; }

int putpar(const PacketHeader& h, const uint8_t* data) {
  if (h.len < 0 || h.len > parmaximage() - HEADERSIZE || (h.len > 0 && data == nullptr)) return MFALSE;
  // Build the image: the 12 header bytes, then the len data bytes.
  uint8_t image[PARBUFSIZE];
  h.tobytes(image);
  if (h.len > 0) std::memcpy(image + HEADERSIZE, data, static_cast<size_t>(h.len));
  return sendparpk(image);
}

namespace {
// A packet given up in its middle: the lines go back to the idle state of an
// open port, all high. Left as they are, they could show the handshake line
// clear, which the peer's synchronisation takes for a packet beginning: the
// peer would then start receiving at once, forever, and never show its own
// synchronisation to this side again.
int abandon() {
  lpt_out(curlpt, 0x1F);
  return MFALSE;
}
}  // namespace

int sendparpk(const uint8_t* image) {
  if (!parport.isopen() || image == nullptr) return MFALSE;
  const int size = imagesize(image);
  if (size < HEADERSIZE || size > parmaximage()) return MFALSE;
  for (int i = 0; i < size; ++i) {
    const int b = image[i];
    // Put the high nibble out, handshake line clear; wait for its echo.
    lpt_out(curlpt, b >> 4);
    if (!echoed(((b & 0xF0) >> 1) | BUSY)) return abandon();
    // Put the low nibble out, handshake line set; wait for its echo.
    lpt_out(curlpt, b | HANDSHAKE);
    if (!echoed((b << 3) & 0x78)) return abandon();
  }
  // End mark: the complement of the last low nibble, handshake line set; no echo.
  lpt_out(curlpt, ((image[size - 1] | HANDSHAKE) ^ 0x0F) | HANDSHAKE);
  dlay(seolwait);
  return MTRUE;
}

int getparpk(uint8_t* image) {
  if (!parport.isopen() || image == nullptr) return MFALSE;
  int size = HEADERSIZE;
  int lastlow = 0;
  for (int i = 0; i < size; ++i) {
    int v = 0;
    // High nibble: wait for the handshake line to go clear (status bit 7 set);
    // the first nibble of a packet may take rlooper reads, every other rlooper/10.
    PortWait whigh = i == 0 ? PortWait(rlooper, parlongms) : PortWait(rlooper / 10, parshortms);
    // Nothing at all is no packet begun; a packet that stops after its first
    // echo is one given up.
    if (!waitstable(
            whigh, [](int s) { return (s & BUSY) != 0; }, v))
      return i == 0 ? MFALSE : abandon();
    const int high = (v << 1) & 0xF0;
    // Echo the high nibble, handshake line clear.
    lpt_out(curlpt, (v >> 3) & 0x0F);
    // Low nibble: wait for the handshake line to be set (status bit 7 clear).
    PortWait wlow(rlooper / 10, parshortms);
    if (!waitstable(
            wlow, [](int s) { return (s & BUSY) == 0; }, v))
      return abandon();
    const int low = (v >> 3) & 0x0F;
    // Echo the low nibble, handshake line set.
    lpt_out(curlpt, low | HANDSHAKE);
    image[i] = static_cast<uint8_t>(high | low);
    lastlow = v;
    // After the header's len: the packet's size is known; refuse what cannot be.
    if (i == 1) {
      size = imagesize(image);
      if (size > parmaximage() || size < HEADERSIZE) return abandon();
    }
  }
  // End mark: the sender's complemented last nibble (lastlow ^ 0x78); a
  // missing one is no failure. The wait also ends as soon as the lines show
  // anything else than the last nibble: the sender has then left the packet
  // (it may already be synchronising for the next one), and the end mark
  // will not come any more.
  PortWait wend(rlooper / 10, parendms);
  int v = 0;
  (void)waitstable(
      wend, [lastlow](int s) { return s != lastlow; }, v);
  return MTRUE;
}

int getpar(PacketHeader& h, uint8_t* data) {
  uint8_t image[PARBUFSIZE];
  if (getparpk(image) != MTRUE) return MFALSE;
  // Hand over the header; the data only when they fit the caller's buffer.
  h = PacketHeader::frombytes(image);
  if (h.len > extmaxlen()) return MFALSE;
  if (h.len > 0 && data != nullptr) std::memcpy(data, image + HEADERSIZE, static_cast<size_t>(h.len));
  return MTRUE;
}

int closepar() {
  connected = MFALSE;
  return 0;
}

void resetparallel() {
  plat::lptclose(parport);
  curlpt = 0;
  lastdata = 0x1F;
  setsyncval();
  parlongms = 250;
  parshortms = 200;
  parendms = 3;
}
