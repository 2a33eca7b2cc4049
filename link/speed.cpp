// SPDX-License-Identifier: GPL-2.0-or-later
// link/speed.cpp - the step-up (see speed.h).
#include "link/speed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "config/logs.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "platform/stop.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bounds of the exchange, in milliseconds. Every wait on the line takes
// up to a read time-out more than its bound (comreadms, 1 s above 57600), as
// the driver's receive waits that long for a first byte.
//
//   SETTLEMS    Remote, between its answer to LO_XSPEED and its switch: the
//               answer's 12 bytes take 6 ms on the line at 19200, and a USB
//               adapter may still hold some after the kernel has let them go.
//   LOCSETTLEMS Local, between its switch and its first packet at the new
//               rate: Remote switches SETTLEMS after its answer, so this one
//               arrives after it.
//   OKANSWERMS  Local, for the answer to LO_XSPEEDOK at the new rate (the
//               packet is sent again after each read time-out without one).
//   OKWAITMS    Remote, for LO_XSPEEDOK at the new rate, from its switch.
//               Longer than OKANSWERMS with its overshoot, so that Remote is
//               still at the new rate whenever Local's packet at that rate
//               arrives; otherwise both have gone back by the time Local's
//               packet comes again at the old rate.
//   DONEWAITMS  Remote, for LO_XSPEEDDONE, from its last answer at the new
//               rate. Local stays at the new rate once it has that answer and
//               sends LO_XSPEEDDONE at once, again every 1.3 s while no answer
//               comes; the bound lets about three of them through. A new
//               packet of another command ends it early: Local took the
//               answer at the old rate (where it had gone back; a port that
//               never really switched hears it there) and went on, as a
//               Local at the new rate sends nothing but LO_XSPEEDDONE until
//               it is answered. When nothing comes, Remote cannot know
//               whether Local heard its answer (and stays at the new rate,
//               sending LO_XSPEEDDONE again) or not (and has gone back,
//               sending LO_XSPEEDOK again): it listens at both rates in
//               turn, as the link at rest does, from the old one, and stays
//               at the one where Local's next whole packet arrives.
//   BACKWAITMS  Remote, back at the old rate, for Local's LO_XSPEEDOK again:
//               Local sends it every 1.3 s until it hears an answer, and
//               gives up only after eight tries (about 10 s, the question
//               "Communication Error"), far longer than Remote's bounds.
// So both end at the same rate: when the line at the new rate carries
// LO_XSPEEDOK and its answer but then loses every LO_XSPEEDDONE for
// DONEWAITMS, Remote meets Local within one turn of listening at both rates.
constexpr int SETTLEMS = 30;
constexpr int LOCSETTLEMS = 80;
constexpr int OKANSWERMS = 2000;
constexpr int OKWAITMS = 4000;
constexpr int DONEWAITMS = 4000;
constexpr int BACKWAITMS = 3000;
//   YESWAITMS   Local, for the answer to LO_XSPEED, without sending it
//               again: when the yes is lost Remote has switched, and a
//               repetition at the old rate would reach it garbled. Longer
//               than Remote waits at the new rate for LO_XSPEEDOK
//               (OKWAITMS, with a read time-out's overshoot and the
//               settling), so that Remote is back at the old rate when the
//               repetition comes, and answers it with a no. A request lost
//               on its way costs the same wait once.
constexpr int YESWAITMS = OKWAITMS + 2000;

// The answer's value: 1 the switch is on (or confirmed), 0 not.
constexpr int16_t YES = 1;
constexpr int16_t NO = 0;

// The largest packet data the driver hands over, and its NUL.
constexpr int BUFSIZE = MAXPACK + 1;

std::string bits(long rate) { return std::to_string(rate) + " bit/s"; }

// One line to the event log and, on Remote, to its log pane.
void report(const std::string& line) {
  logit(EVENTLOG, line + "\n");
  if (curmode == REMOTEMODE) plotnott(line + "\n");
}

void putrate(uint8_t* d, long rate) {
  const auto r = static_cast<uint32_t>(rate);
  for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(r >> (8 * i));
}

long getrate(const uint8_t* d, int16_t len) {
  if (d == nullptr || len != 4) return 0;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(d[i]) << (8 * i);
  return r <= 0x7FFFFFFF ? static_cast<long>(r) : 0;
}

bool takes(long rate) {
  const std::vector<long> mine = portrates();
  return std::find(mine.begin(), mine.end(), rate) != mine.end();
}

long long steadyms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Local: the answer to the packet just sent (numbered locseq), within ms.
// With resend, sends the retransmission copy again after every read that
// brought no usable answer. MTRUE with the answer (locseq moves on), MFALSE when none
// came in time or the thread was asked to stop. Never asks the user.
int locwait(int ms, int& cmd, int16_t& value, bool resend = true) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  uint8_t data[BUFSIZE];
  for (;;) {
    if (plat::stoprequested() || commended() || remoteexited() || xhand < 0) return MFALSE;
    PacketHeader h;
    const bool got = getcom(h, data) == MTRUE;
    if (got && linkext.on && h.seq == STREAMSEQ && h.cmd == RE_XEXITED && chkcrc(h, data) == MTRUE) {
      heardexited();
      return MFALSE;
    }
    if (got && h.seq == locseq && h.len < MAXDATA && h.cmd != NACK && h.cmd != LO_CONNECT &&
        h.cmd != RE_ACCEPT) {
      cmd = h.cmd & 0xFF;
      value = h.value;
      bumpseq();
      loheard();
      return MTRUE;
    }
    if (Clock::now() >= end) return MFALSE;
    if (resend) rtxpack();
  }
}

enum class Heard { Wanted, Repeat, Other, Nothing, Garbled };

// Remote: waits up to ms for the next numbered packet when it is `want`
// (Wanted: remseq moves on). Local's repetition of the packet accepted
// before is answered with the copy at once; with endonrepeat that ends the
// wait (Repeat), otherwise the wait starts over. A new packet of another
// command ends the wait untaken (Other): Local has left the step-up and
// sends it again to the command loop. Nothing: the time is up, the thread
// was asked to stop, or a new Local knocks. With fromold (the wait at the
// new rate for a Local that may not have heard the yes), bytes that form no
// packet, not even a damaged one, end the wait (Garbled: a Local at the old
// rate), and so does a repetition, unanswered here (Repeat).
Heard remwait(int ms, int want, bool endonrepeat, bool fromold = false) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  uint8_t data[BUFSIZE];
  for (;;) {
    if (plat::stoprequested() || newlocalknocks() || xhand < 0) return Heard::Nothing;
    if (Clock::now() >= end) return Heard::Nothing;
    PacketHeader h;
    const int r = getcom(h, data);
    PacketHeader damaged;
    if (r == MFALSE && fromold && !comdamaged(damaged)) return Heard::Garbled;
    if (r != MTRUE) continue;
    const int cmd = h.cmd & 0xFF;
    if (cmd == LO_CONNECT || cmd == RE_ACCEPT) {
      // A late request, unless a new Local keeps knocking.
      if (cmd == LO_CONNECT && remknock(steadyms())) return Heard::Nothing;
      continue;
    }
    if (h.len >= MAXDATA) continue;
    remnumbered();
    if (h.seq != remseq) {
      if (fromold) return Heard::Repeat;
      // Local did not hear the answer: it goes again.
      rtxpack();
      if (endonrepeat) return Heard::Repeat;
      end = Clock::now() + std::chrono::milliseconds(ms);
      continue;
    }
    if (cmd != want) return Heard::Other;
    bumpseq();
    return Heard::Wanted;
  }
}

void listenboth(long base, long up);

// Remote: LO_XSPEED asks for the switch to the rate in its data.
int reswitch(const uint8_t* data, int16_t len) {
  const long from = comrate();
  const long to = getrate(data, len);
  // Only the rate agreed at the handshake, and only one this port takes.
  if (txmeth != TXCOM || to <= from || to != linkext.rate || !takes(to)) {
    remsendpk(ACK, NO, nullptr, 0);
    report("Link speed " + bits(to) + " refused; staying at " + bits(from));
    linkext.rate = 0;
    return 1;
  }
  // Answer at the old rate; switch once the answer has left. Whatever comes
  // of it, the link at rest listens at this rate too from now on: a Local
  // that did not hear Remote go back is still there.
  linkext.tried = to;
  remsendpk(ACK, YES, nullptr, 0);
  plat::pause(SETTLEMS);
  Heard h = Heard::Nothing;
  if (comsetrate(to) == 0) {
    // Only a damaged frame seen at the new rate says the ends meet there.
    PacketHeader before;
    (void)comdamaged(before);
    // The first exchange at the new rate: Local's LO_XSPEEDOK, answered.
    // LO_XSPEED again, or what forms no packet here, is Local still at the
    // old rate: it never heard the yes.
    h = remwait(OKWAITMS, LO_XSPEEDOK, false, true);
    if (h == Heard::Wanted) {
      remsendpk(ACK, YES, nullptr, 0);
      // Local heard the answer at the new rate: LO_XSPEEDDONE.
      h = remwait(DONEWAITMS, LO_XSPEEDDONE, false);
      if (h == Heard::Wanted) {
        remsendpk(ACK, YES, nullptr, 0);
        report("Link speed: " + bits(to));
        return 0;
      }
      if (h == Heard::Nothing && !plat::stoprequested() && !newlocalknocks()) {
        // Local may be at either rate: its next whole packet says which.
        listenboth(from, to);
        return 1;
      }
    }
    // Not confirmed (in time): back to the old rate.
    (void)comsetrate(from);
  }
  linkext.rate = 0;
  report("Link speed " + bits(to) + " failed; back to " + bits(from));
  // Unless Local's LO_XSPEEDOK came, the copy is still the yes to LO_XSPEED.
  // A Local that did not hear it sends LO_XSPEED again: it gets a no now,
  // and stays at the old rate, where this side is back.
  if (h != Heard::Wanted) {
    bphead.value = NO;
    bphead.crc = 0;
    compcrc(bphead, bthedata);
  }
  if (h == Heard::Repeat) {
    // That repetition came already and waits for its answer.
    rtxpack();
    return 1;
  }
  // Local sends LO_XSPEEDOK again at the old rate until it is answered,
  // unless it has gone on already.
  if (h != Heard::Other && !plat::stoprequested() && !newlocalknocks() &&
      remwait(BACKWAITMS, LO_XSPEEDOK, true) == Heard::Wanted)
    remsendpk(ACK, NO, nullptr, 0);
  return 1;
}

// ---- the link at rest ------------------------------------------------------------
// A stepped-up link whose Local has gone without a word (the line down, the
// program ended) would leave Remote at a rate no new Local knocks at. So
// Remote, after RESTMS without a packet either way (a frame with a bad
// checksum counts as one: a noisy line runs at one rate), listens at the rate the
// link connected at and at the rate it stepped up to in turn, SWAPMS at
// each, and stays at the one where the next whole packet arrives: a new
// Local's knock at the first rate, or the same Local's next request at the
// higher one (which it sends again after each read time-out until it gets
// through). Local changes nothing, so a line too noisy for any packet to get
// through for a while never leaves the two ends at different rates for good.
// 20 s: on a line that damages one byte in a thousand, 10 s without a whole
// frame came now and then while Local was still there; 20 s stays within
// the 30 s a new Local knocks for by default.
constexpr long long RESTMS = 20000;
constexpr long long SWAPMS = 2000;
// Bytes that keep coming and form no packet, not even a damaged one, are a
// sender at another rate (a Local that went back, or a new one knocking,
// while this side did not hear it): Local sends again after each read
// time-out of 1 s, so GARBLEMS of them, with no gap of more than GARBLEGAPMS
// between, start the listening at both rates at once, well before Local's
// eight tries are used up. On one rate even a line that damages one byte in
// a thousand carries a packet's header whole far more often than that.
constexpr long long GARBLEMS = 2500;
constexpr long long GARBLEGAPMS = 3000;

std::atomic<long long> lastalive{0};
long long garblesince = 0;  // the first of the bytes forming no packet since the last that did
long long lastgarble = 0;
long long lastswap = 0;
bool alternating = false;  // Remote: listening at both rates in turn
long unconfirmed = 0;      // the rate of a step-up that was not confirmed, while alternating

long long nowms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Remote, a step-up answered at the new rate and never confirmed: listens at
// both rates in turn from now on, as after RESTMS without a packet, starting
// at the rate the link connected at, until a whole packet arrives.
void listenboth(long base, long up) {
  alternating = true;
  unconfirmed = up;
  lastalive = nowms() - RESTMS;
  lastswap = nowms();
  report("Link speed " + bits(up) + " not confirmed; listening at " + bits(base) + " and " + bits(up) +
         " in turn");
  (void)comsetrate(base);
}

}  // namespace

void linkalive() {
  lastalive = nowms();
  garblesince = 0;
  if (!alternating) return;
  alternating = false;
  const long up = unconfirmed;
  unconfirmed = 0;
  // After a step-up not confirmed, the line says how it ended.
  if (up > 0 && comrate() != up) report("Link speed " + bits(up) + " failed; back to " + bits(comrate()));
  else report("Link speed: " + bits(comrate()));
}

void remgarble() {
  const long long now = nowms();
  if (garblesince == 0 || now - lastgarble > GARBLEGAPMS) garblesince = now;
  lastgarble = now;
}

void remrest() {
  const long base = combaserate();
  const long up = std::max(linkext.rate, linkext.tried);
  if (txmeth != TXCOM || !linkext.on || up <= base) return;
  const long long now = nowms();
  const bool garbled = garblesince != 0 && now - garblesince >= GARBLEMS && now - lastgarble <= GARBLEGAPMS;
  if (now - lastalive < RESTMS && !garbled) return;
  if (!alternating) {
    alternating = true;
    lastswap = now;
    report("Link speed: listening at " + bits(base) + " and " + bits(up) + " in turn after " +
           (garbled && now - lastalive < RESTMS ? "bytes that form no packet"
                                                : std::to_string(RESTMS / 1000) + " s without a packet"));
    (void)comsetrate(base);
    return;
  }
  if (now - lastswap < SWAPMS) return;
  lastswap = now;
  (void)comsetrate(comrate() == base ? up : base);
}

// ---- Local's keep-alive -----------------------------------------------------------
namespace {

// The keep-alive's answer is waited for this long (sent again after each
// read time-out without one).
constexpr int ALIVEWAITMS = 2000;
// Between the copies of a last word at the two rates: longer than Remote
// takes to give up a packet it could not read (COMGAPMS), far shorter than
// it listens at one rate (SWAPMS), so that whichever rate it is at, or
// changes to once, one copy comes while it listens there.
constexpr int LASTWORDGAPMS = 300;

// Remote answered at most this long ago: it cannot be at rest yet (it
// begins only RESTMS after its last packet), so it hears a last word at the
// rate the link runs at. Shorter than RESTMS by more than the time a packet
// takes to reach Remote and its answer to come back.
constexpr long long HEARDMS = RESTMS - 5000;

// Local waits this long for the answer to its last word on a stepped-up
// link, sending the word again after each read time-out: three copies.
constexpr int FAREWELLMS = 2500;
// Remote, having answered the last word, listens this long for a
// repetition of it (Local did not hear the answer and sends the word again
// a read time-out after the last) before it leaves the rate.
constexpr int LINGERMS = 1400;

std::atomic<long long> lastsent{0};
std::atomic<long long> lastheard{0};
std::atomic<bool> owed{false};
// After a last word nothing more goes until the next connection.
std::atomic<bool> silenced{false};
std::mutex exchlock;
LinkTake taker = nullptr;
LinkGive giver = nullptr;
plat::Thread alivethread;

// A connected Local on the serial link with the extensions on, no connect
// thread at work (the step-up, the first questions), and nothing sent for ALIVEMS.
bool aliveneeded() {
  return curmode == LOCALMODE && connected == MTRUE && linkext.on && txmeth == TXCOM && comconnecting == 1 &&
         lptconnecting == 1 && !commended() && !remoteexited() && !silenced && nowms() - lastsent >= ALIVEMS;
}

// One keep-alive exchange, or the owed one again; never asks the user.
void keepalive() {
  if (owed) {
    rtxpack();
  } else if (sendpk(LO_XSPEEDDONE, 0, nullptr, 0) != MTRUE) {
    return;
  }
  int cmd = 0;
  int16_t value = 0;
  owed = locwait(ALIVEWAITMS, cmd, value) != MTRUE;
}

void aliveloop() {
  while (plat::pause(200)) {
    if (!aliveneeded() || taker == nullptr || !taker()) continue;
    {
      const std::lock_guard<std::mutex> g(exchlock);
      if (aliveneeded()) keepalive();
    }
    giver();
  }
}

}  // namespace

void startkeepalive(LinkTake take, LinkGive give) {
  alivethread = plat::Thread();
  taker = take;
  giver = give;
  owed = false;
  if (take != nullptr && give != nullptr) alivethread = plat::Thread(aliveloop);
}

void stopkeepalive() {
  alivethread = plat::Thread();
  taker = nullptr;
  giver = nullptr;
}

void losent() { lastsent = nowms(); }

void loheard() { lastheard = nowms(); }

bool aliveowed() { return owed; }

int payalive() {
  rtxpack();
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0;
  int16_t len = 0;
  const int r = rcvpk(cmd, value, buf, len);
  if (r == MTRUE) owed = false;
  return r;
}

void forgetalive() {
  owed = false;
  silenced = false;
  lastsent = nowms();
  lastheard = nowms();
}

bool takeowed(PacketHeader& h) {
  silenced = true;
  if (!owed) return false;
  // The keep-alive is the copy still: nothing numbered went out after it.
  h = bphead;
  bumpseq();
  owed = false;
  return true;
}

std::mutex& alivelock() { return exchlock; }

void lastwordsent(const PacketHeader* owedhead) {
  const long base = combaserate();
  const long up = comrate();
  if (txmeth != TXCOM || up <= base) return;
  if (nowms() - lastheard < HEARDMS) {
    // Remote runs at this rate and answers the word: sent again after each
    // read time-out until the answer comes (a word lost on the line would
    // leave Remote connected here, deaf to the next Local's knocks).
    int cmd = 0;
    int16_t value = 0;
    // Heard: a keep-alive numbered next, unanswered, tells Remote so, and
    // it leaves the rate at once instead of waiting for a repetition (which
    // a next Local's knocks at the first rate would meet garbled). Twice,
    // as nothing answers it: the second is passed over.
    if (locwait(FAREWELLMS, cmd, value) == MTRUE && sendpk(LO_XSPEEDDONE, 0, nullptr, 0) == MTRUE) rtxpack();
    return;
  }
  for (const long r : {base, up, base}) {
    plat::pause(LASTWORDGAPMS);
    if (comsetrate(r) != 0) continue;
    if (owedhead != nullptr) (void)putcom(*owedhead, nullptr);
    rtxpack();
  }
}

void refarewell() {
  if (txmeth != TXCOM || !linkext.on || comrate() <= combaserate()) return;
  remsendpk(ACK, YES, nullptr, 0);
  auto end = Clock::now() + std::chrono::milliseconds(LINGERMS);
  uint8_t data[BUFSIZE];
  while (Clock::now() < end && !plat::stoprequested() && xhand >= 0) {
    PacketHeader h;
    const int r = getcom(h, data);
    PacketHeader damaged;
    // Bytes that form no packet come at another rate: a new Local knocks.
    if (r == MFALSE && !comdamaged(damaged)) return;
    if (r != MTRUE) continue;
    // Anything but the word again ends the wait (Local's keep-alive
    // numbered next: it heard the answer); the word is answered again.
    if ((h.cmd & 0xFF) == LO_CONNECT || (h.cmd & 0xFF) == RE_ACCEPT || h.seq == remseq) return;
    rtxpack();
    end = Clock::now() + std::chrono::milliseconds(LINGERMS);
  }
}

std::vector<long> portrates() {
  std::vector<long> rates = comrates();
  const long cap = linkprefs.maxspeed;
  if (cap > 0) std::erase_if(rates, [cap](long r) { return r > cap; });
  return rates;
}

int stepup() {
  const long from = comrate();
  const long to = linkext.rate;
  if (txmeth != TXCOM || !linkext.on || to <= from) return 1;
  if (!takes(to)) {
    report("Link speed " + bits(to) + " refused; staying at " + bits(from));
    linkext.rate = 0;
    return 1;
  }
  uint8_t rate[4];
  putrate(rate, to);
  uint8_t buf[MAXDATA];
  int cmd = 0;
  int16_t value = 0;
  int16_t len = 0;
  // Announce the switch at the old rate; its answer is waited for without
  // a repetition until Remote, had it switched, is back.
  if (sendpk(LO_XSPEED, 0, rate, 4) != MTRUE) return 1;
  if (locwait(YESWAITMS, cmd, value, false) != MTRUE && rcvpk(cmd, value, buf, len) != MTRUE) return 1;
  if (cmd != ACK || value != YES) {
    report("Link speed " + bits(to) + " refused; staying at " + bits(from));
    linkext.rate = 0;
    return 1;
  }
  // Remote switches once its answer has left; follow, then the first
  // exchange at the new rate.
  bool heard = false;
  if (comsetrate(to) == 0) {
    plat::pause(LOCSETTLEMS);
    if (sendpk(LO_XSPEEDOK, 0, rate, 4) != MTRUE) return 1;
    heard = locwait(OKANSWERMS, cmd, value) == MTRUE;
    if (heard && value == YES) {
      // Both heard each other at the new rate: it stays.
      if (sendpk(LO_XSPEEDDONE, 0, rate, 4) != MTRUE || rcvpk(cmd, value, buf, len) != MTRUE) return 0;
      report("Link speed: " + bits(to));
      return 0;
    }
    // Back to the old rate (an answer 0 came from a Remote already there).
    (void)comsetrate(from);
  } else if (sendpk(LO_XSPEEDOK, 0, rate, 4) != MTRUE) {
    return 1;
  }
  linkext.rate = 0;
  report("Link speed " + bits(to) + " failed; back to " + bits(from));
  if (heard) return 1;
  // The same packet again at the old rate, until Remote, back there too,
  // answers it.
  rtxpack();
  if (rcvpk(cmd, value, buf, len) != MTRUE || cmd != ACK || value != YES) return 1;
  // Remote heard it at the old rate while it took itself to be at the new
  // one (its port never really switched), and waits for LO_XSPEEDDONE: a
  // new packet of another kind there sends it back now.
  if (sendpk(LO_XSPEEDOK, 0, rate, 4) == MTRUE) (void)rcvpk(cmd, value, buf, len);
  return 1;
}

int rexspeed(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  (void)value;
  if (cmd == LO_XSPEED) return reswitch(data, len);
  // LO_XSPEEDOK or LO_XSPEEDDONE outside a switch: Local did not hear this
  // side at the new rate, and this side is at the old one.
  remsendpk(ACK, NO, nullptr, 0);
  return 1;
}
