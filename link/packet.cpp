// SPDX-License-Identifier: GPL-2.0-or-later
// link/packet.cpp - sending, accepting and retransmitting packets on both sides.
#include "link/packet.h"

#include <chrono>
#include <cstring>

#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/serial.h"
#include "link/speed.h"
#include "platform/pm.h"
#include "platform/stop.h"
#include "platform/threads.h"

#include "link/parallel.h"

// ---- module state -------------------------------------------------------
std::atomic<int> txmeth{0};
int locseq = 1;
int remseq = 1;
PacketHeader bphead;
uint8_t bthedata[RCVBUFSIZE];
SaveHook savetoretryhook = nullptr;
LinkPauses linkpauses;
std::atomic<long> rtxcount{0};

namespace {
std::atomic<bool> endedflag{false};

// Attempt counts before the question: serial 8 (asked at 9), parallel 48 (at 49).
constexpr int COMASKAT = 9;
constexpr int PARASKAT = 49;
// Remote answers a repeated packet again on every fourth repetition (serial),
// or at once with the repeats extension.
constexpr int DUPLIMIT = 3;
// Local, serial, with the link extensions: stale answers (the previous
// number's, a repetition's late copy) read past within one receive before
// they count as unusable answers again.
constexpr int STALEMOST = 8;
// Local, serial, with the link extensions: late answers of a stream that is
// over read past within one receive before they count as unusable answers.
// Far more than a stream leaves on its way (a window's answers and those of
// the packets sent again), so that only a peer that floods the line ever
// reaches it.
constexpr int STREAMMOST = 8 * EXTMAXWINDOW;

int parsend(const PacketHeader& h, const uint8_t* data) {
  if (syncem() != MTRUE) return MFALSE;
  return putpar(h, data);
}

// Builds and stamps a header and keeps it as the retransmission copy.
void buildcopy(int cmd, int16_t value, const uint8_t* data, int16_t len, int16_t seq) {
  bphead = stampedheader(cmd, value, data, len, seq);
  if (len > 0) std::memcpy(bthedata, data, static_cast<size_t>(len));
}

// What a received, intact packet is to the receiver.
// Stream: a packet of the link extensions' streams (seq STREAMSEQ), outside
// the numbering.
// Stale: Local, with the link extensions: an answer under the number before
// the one expected, which Remote sent again for a repetition whose first
// answer Local has already taken.
enum class Verdict { Accept, Unusable, Drop, Repeat, Stream, Stale };

// Checks an intact packet from the cable and hands its fields over
// (cmd, value and len at once, the NUL only when the size passes).
Verdict judge(const PacketHeader& h, int expect, bool local, int& cmd, int16_t& value, uint8_t* data,
              int16_t& len) {
  cmd = h.cmd & 0xFF;
  value = h.value;
  len = h.len;
  // Size test: up to 499 data bytes and the NUL (more with the extensions).
  if (h.len < 0 || h.len > extmaxlen()) return Verdict::Unusable;
  data[h.len] = 0;
  // byte 3 is 0 from every sender; a packet claiming more is not ours.
  if (h.cmd > 0xFF) return Verdict::Unusable;
  // Late connection packets are dropped without a word.
  if (h.cmd == LO_CONNECT || h.cmd == RE_ACCEPT) return Verdict::Drop;
  // Stream packets belong to no numbered exchange.
  if (linkext.on && h.seq == STREAMSEQ) return Verdict::Stream;
  // A NACK is no answer to Local.
  if (local && h.cmd == NACK) return Verdict::Unusable;
  if (h.seq == expect) return Verdict::Accept;
  if (local && linkext.on && h.seq == (expect <= 1 ? 254 : expect - 1)) return Verdict::Stale;
  return local ? Verdict::Unusable : Verdict::Repeat;
}

std::atomic<bool> exitedflag{false};

bool stopped() { return plat::stoprequested() || endedflag.load() || exitedflag.load(); }

// Remote: a header Local would send now: the number expected, the one
// before it (a repetition), a stream packet's or a connection request's.
bool fromlocal(const PacketHeader& h) {
  const int before = remseq <= 1 ? 254 : remseq - 1;
  return h.seq == remseq || h.seq == before || h.seq == STREAMSEQ || (h.seq == 0 && h.cmd == LO_CONNECT);
}

// Remote gives up its exchange when asked to stop and while a new Local
// waits to be accepted (link/connect.h).
bool remstopped() { return plat::stoprequested() || newlocalknocks(); }

long long steadyms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connection request Remote drops: true when it is a new Local's, whose
// request is kept for the acceptance.
bool newknock(int cmd, const uint8_t* data, int16_t len) {
  if (cmd != LO_CONNECT) return false;
  remlastknock(data, len);
  return remknock(steadyms());
}

// Whether a packet of len data bytes may be sent now: len within 0 and the
// largest data length of the link as it stands (extmaxlen()), and data there
// when len is not 0.
bool sendable(const uint8_t* data, int16_t len) {
  return len >= 0 && len <= extmaxlen() && (len == 0 || data != nullptr);
}

}  // namespace

// ---- numbering ------------------------------------------------------------
void bumpseq() {
  int& s = curmode == REMOTEMODE ? remseq : locseq;
  s = s >= 254 ? 1 : s + 1;
}

int getremseq() { return remseq <= 1 ? 254 : remseq - 1; }

int rtxpack() {
  ++rtxcount;
  if (curmode != REMOTEMODE) losent();
  // Send the retransmission copy unchanged.
  if (txmeth == TXCOM) return putcom(bphead, bthedata);
  if (txmeth == TXLPT) return parsend(bphead, bthedata);
  return MFALSE;
}

// ---- the user's question ---------------------------------------------------
bool askcommerror() {
  const int answer = mymsgcancel("Communication Error");
  // A thread asked to stop while the question was open (Cancel of a
  // connection attempt) unwinds; that is not the user's Cancel here.
  if (plat::stoprequested()) return false;
  if (answer == MBID_RETRY) return true;
  // Cancel: save what is still to be copied, then end the program with 0.
  endedflag.store(true);
  if (savetoretryhook != nullptr) savetoretryhook();
  endprogram(0);
  return false;
}

bool commended() { return endedflag.load(); }

// ---- Remote's word that it exits ----------------------------------------------
ExitedHook remoteexitedhook = nullptr;

int sendexited() {
  if (connected != MTRUE || !linkext.on || txmeth != TXCOM) return MFALSE;
  return putcom(stampedheader(RE_XEXITED, 0, nullptr, 0, STREAMSEQ), nullptr);
}

bool remoteexited() { return exitedflag.load(); }

void forgetexited() { exitedflag.store(false); }

void heardexited() {
  if (!exitedflag.exchange(true) && remoteexitedhook != nullptr) remoteexitedhook();
}

// ---- sending ------------------------------------------------------------
int sendpk(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  return curmode == REMOTEMODE ? remsendpk(cmd, value, data, len) : locsendpk(cmd, value, data, len);
}

namespace {

// Local, serial: writes the copy; while that fails, asks, and on Retry writes again.
int putcopy() {
  while (putcom(bphead, bthedata) != MTRUE) {
    if (plat::stoprequested() || !askcommerror()) return MFALSE;
  }
  losent();
  return MTRUE;
}

// Local, serial: LO_EXIT or LO_DISCONNECT, which Remote answers only on a
// stepped-up link. An owed keep-alive goes first (Remote may not have it,
// and would take the word for a repetition); a stepped-up link sends the
// word again until that answer comes, or, to a Remote that may be at rest,
// both again at the other rate, where it may be listening.
int lastword(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  const std::lock_guard<std::mutex> g(alivelock());
  PacketHeader owed;
  const bool owes = takeowed(owed);
  if (owes) (void)putcom(owed, nullptr);
  buildcopy(cmd, value, data, len, static_cast<int16_t>(locseq));
  if (putcopy() != MTRUE) return MFALSE;
  lastwordsent(owes ? &owed : nullptr);
  return MTRUE;
}

}  // namespace

int locsendpk(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  // A packet no receiver accepts (len outside 0..499) is not sent at all.
  if (!sendable(data, len)) return MFALSE;
  if (stopped()) return MFALSE;
  if (txmeth == TXCOM && (cmd == LO_EXIT || cmd == LO_DISCONNECT)) return lastword(cmd, value, data, len);
  // A keep-alive whose answer has not come is answered first: the numbering
  // goes on from it.
  if (txmeth == TXCOM && aliveowed() && payalive() != MTRUE) return MFALSE;
  // Header with seq = locseq, stamped, kept as the copy.
  buildcopy(cmd, value, data, len, static_cast<int16_t>(locseq));
  if (txmeth == TXCOM) return putcopy();
  if (txmeth == TXLPT) {
    // Attempts at once up to 5 failures, then the question; Retry counts from 1.
    int count = 0;
    for (;;) {
      if (plat::stoprequested()) return MFALSE;
      ++count;
      if (parsend(bphead, bthedata) == MTRUE) return MTRUE;
      if (count > 5) {
        if (!askcommerror()) return MFALSE;
        count = 1;
      }
    }
  }
  return MFALSE;
}

int remsendpk(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  if (!sendable(data, len)) return MFALSE;
  if (newlocalknocks()) return MFALSE;
  // Header with the number Remote accepted last; sent once, never repeated here.
  buildcopy(cmd, value, data, len, static_cast<int16_t>(getremseq()));
  linkalive();
  if (txmeth == TXCOM) return putcom(bphead, bthedata);
  if (txmeth == TXLPT) return parsend(bphead, bthedata);
  return MFALSE;
}

// ---- stream packets ---------------------------------------------------------
int sendstream(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  if (!linkext.on || txmeth != TXCOM || !sendable(data, len)) return MFALSE;
  if (curmode == REMOTEMODE ? newlocalknocks() : stopped()) return MFALSE;
  if (curmode == REMOTEMODE) linkalive();
  else losent();
  return putcom(stampedheader(cmd, value, data, len, STREAMSEQ), data);
}

int rcvstream(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  if (stopped()) return MFALSE;
  if (!linkext.on || txmeth != TXCOM) return MFALSE;
  PacketHeader h;
  if (getcom(h, data) != MTRUE || chkcrc(h, data) != MTRUE) return TWAITING;
  // Only a stream packet is an answer here; a late numbered one is not.
  if (h.seq != STREAMSEQ || h.len < 0 || h.len > extmaxlen()) return TWAITING;
  if ((h.cmd & 0xFF) == RE_XEXITED && curmode != REMOTEMODE) {
    heardexited();
    return MFALSE;
  }
  cmd = h.cmd & 0xFF;
  value = h.value;
  len = h.len;
  data[h.len] = 0;
  loheard();
  return MTRUE;
}

// ---- receiving ------------------------------------------------------------
int rcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  return curmode == REMOTEMODE ? remrcvpk(cmd, value, data, len) : locrcvpk(cmd, value, data, len);
}

int locrcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  if (txmeth == TXCOM) return locrcvpkcom(cmd, value, data, len);
  if (txmeth == TXLPT) return locrcvpkpar(cmd, value, data, len);
  return MFALSE;
}

int remrcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  if (txmeth == TXCOM) return remrcvpkcom(cmd, value, data, len);
  if (txmeth == TXLPT) return remrcvpkpar(cmd, value, data, len);
  return MFALSE;
}

int locrcvpkcom(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  int count = 0;
  int stale = 0;
  int streams = 0;
  for (;;) {
    if (stopped()) return MFALSE;
    // Count the attempt; the ninth is the question instead.
    if (++count == COMASKAT) {
      if (!askcommerror()) return MFALSE;
      count = 1;
      continue;
    }
    PacketHeader h;
    const int r = getcom(h, data);
    Verdict v = Verdict::Unusable;
    if (r == MTRUE && chkcrc(h, data) == MTRUE) v = judge(h, locseq, true, cmd, value, data, len);
    switch (v) {
      case Verdict::Accept:
        bumpseq();
        loheard();
        return MTRUE;
      case Verdict::Drop:
        // A late connection packet: next attempt at once.
        break;
      case Verdict::Stream:
        if (cmd == RE_XEXITED) {
          heardexited();
          return MFALSE;
        }
        // A late answer of a stream that is over uses up no attempt, up
        // to STREAMMOST; beyond, they are answers that cannot be used.
        if (++streams <= STREAMMOST) {
          --count;
          break;
        }
        rtxpack();
        plat::pause(linkpauses.loc);
        break;
      case Verdict::Stale:
        // The answer asked for may still come behind it: read on without
        // sending again, which would only bring one more stale answer.
        if (++stale <= STALEMOST) {
          --count;
          break;
        }
        rtxpack();
        plat::pause(linkpauses.loc);
        break;
      case Verdict::Unusable:
      case Verdict::Repeat:
        // No usable answer: resend the copy, pause, next attempt.
        rtxpack();
        plat::pause(linkpauses.loc);
        break;
    }
  }
}

int remrcvpkcom(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  int dups = 0;
  for (;;) {
    if (remstopped()) return MFALSE;
    PacketHeader h;
    const int r = getcom(h, data);
    if (r == TWAITING) {
      // Nothing arrived: an idle Remote does not spin, and a stepped-up
      // one listens at both rates in turn after a long silence.
      remrest();
      plat::pause(linkpauses.rem);
      continue;
    }
    // A packet's frame came in: the two ends run at one rate, whatever its
    // checksum says (what comes in at another rate forms no frame). A
    // damaged one counts when its number is one Local would send now.
    PacketHeader d;
    if (r == MTRUE || (comdamaged(d) && fromlocal(d))) linkalive();
    else if (r == MFALSE) remgarble();
    // A read error or a bad checksum: read again at once.
    if (r != MTRUE || chkcrc(h, data) != MTRUE) {
      remrest();
      continue;
    }
    switch (judge(h, remseq, false, cmd, value, data, len)) {
      case Verdict::Accept:
        remnumbered();
        bumpseq();
        return MTRUE;
      case Verdict::Repeat:
        remnumbered();
        // Local repeats a packet already accepted: answer again every fourth
        // time, or every time when Local reads past the copies it no longer
        // needs (repeats).
        if (++dups > DUPLIMIT || linkext.repeats) {
          dups = 0;
          rtxpack();
        }
        break;
      case Verdict::Drop:
        // A late connection request, unless a new Local keeps knocking.
        if (newknock(cmd, data, len)) return MFALSE;
        break;
      case Verdict::Stream:
        // A stream packet goes to the loop as it is; its own exchange
        // answers it, and the numbering stays where it is.
        remnumbered();
        return MTRUE;
      case Verdict::Unusable:
      case Verdict::Stale: break;
    }
  }
}

int locrcvpkpar(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  int count = 0;
  for (;;) {
    if (stopped()) return MFALSE;
    if (++count == PARASKAT) {
      if (!askcommerror()) return MFALSE;
      count = 1;
      continue;
    }
    // A failed synchronisation uses up the attempt, nothing is resent.
    if (syncem() != MTRUE) continue;
    PacketHeader h;
    if (getpar(h, data) != MTRUE) {
      rtxpack();
      continue;
    }
    Verdict v = Verdict::Unusable;
    if (chkcrc(h, data) == MTRUE) v = judge(h, locseq, true, cmd, value, data, len);
    switch (v) {
      case Verdict::Accept: bumpseq(); return MTRUE;
      case Verdict::Drop:
      case Verdict::Stream: break;
      case Verdict::Unusable:
      case Verdict::Repeat:
      case Verdict::Stale: rtxpack(); break;
    }
  }
}

int remrcvpkpar(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  for (;;) {
    if (remstopped()) return MFALSE;
    // Synchronise first; a failure pauses 20 ms and starts over.
    if (syncem() != MTRUE) {
      plat::pause(linkpauses.rem);
      continue;
    }
    PacketHeader h;
    if (getpar(h, data) != MTRUE || chkcrc(h, data) != MTRUE) continue;
    switch (judge(h, remseq, false, cmd, value, data, len)) {
      case Verdict::Accept:
        remnumbered();
        bumpseq();
        return MTRUE;
      case Verdict::Repeat:
        remnumbered();
        // Every repetition is answered again at once.
        rtxpack();
        break;
      case Verdict::Drop:
        // A late connection request, unless a new Local keeps knocking.
        if (newknock(cmd, data, len)) return MFALSE;
        break;
      case Verdict::Stream:
        // A stream packet goes to the loop as it is; its own exchange
        // answers it, and the numbering stays where it is.
        remnumbered();
        return MTRUE;
      case Verdict::Unusable:
      case Verdict::Stale: break;
    }
  }
}

void resetpacket() {
  txmeth = 0;
  locseq = 1;
  remseq = 1;
  bphead = PacketHeader{};
  std::memset(bthedata, 0, sizeof bthedata);
  savetoretryhook = nullptr;
  endedflag.store(false);
  linkpauses = LinkPauses{};
  rtxcount = 0;
}
