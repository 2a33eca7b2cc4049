// SPDX-License-Identifier: GPL-2.0-or-later
// link/speed.h - the step-up: after the handshake, two Tandemo instances
// switch both serial ports to the highest bit rate both accept.
//
// Principles of operation
//   The capability record carries the rates each end's port takes
//   (portrates); Remote's answer names the rate chosen (linkext.rate), the
//   highest both take and linkprefs.maxspeed allows on both sides. Local then
//   runs stepup(): the switch happens at an agreed numbered exchange, and an
//   exchange at the new rate must confirm it within a bounded time; when it
//   does not, both ends go back to the rate they started at, and the event
//   log (and Remote's log pane) says what happened. Remote's command loop
//   hands the step-up's packets to rexspeed.
//
//   The exchange, all packets numbered as any other (data: the new rate,
//   4 bytes, least significant first):
//     LO_XSPEED      at the old rate, Local's ordinary exchange. Remote
//                    answers ACK 1 and switches once the answer has left
//                    (ACK 0: not that rate; both stay).
//     LO_XSPEEDOK    at the new rate; Local waits a bounded time, sending it
//                    again, and never asks the user. Remote waits for it a
//                    bounded time and answers ACK 1. Local, on that answer,
//                    stays at the new rate.
//     LO_XSPEEDDONE  at the new rate; Remote, on it, stays at the new rate
//                    and answers ACK.
//   A side that does not hear the next step in time goes back to the old
//   rate: Local then sends LO_XSPEEDOK again there until Remote, back too,
//   answers it (ACK 0). Remote, having answered LO_XSPEEDOK, cannot tell
//   from a silence which rate Local is at: it then listens at both in turn
//   until Local's next whole packet. The bounds, and why they keep both ends
//   at one rate, are in speed.cpp.
//
// Interface summary
//   portrates()                the bit rates above 57600 the open serial port takes, ascending,
//                              none above linkprefs.maxspeed (when set)
//   stepup()                   Local, after the handshake: 0 at the new rate, 1 back at the old
//   linkalive / remrest / remgarble   the link at rest (below)
//   startkeepalive / stopkeepalive   Local's keep-alive, which keeps a Remote
//                              that is still served from taking the link for one at rest
//   lastwordsent(owed)         Local: LO_EXIT or LO_DISCONNECT again until answered, or at the other rate
//   refarewell()               Remote: the answer to that word on a stepped-up link
//   rexspeed(cmd, v, d, n)     Remote: one packet of the step-up (LO_XSPEED, LO_XSPEEDOK,
//                              LO_XSPEEDDONE); 0 at the new rate, 1 otherwise
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "link/frame.h"

// The command codes of the step-up, numbered packets (the full table is
// commands/codes.h).
inline constexpr int LO_XSPEED = 244;      // both switch to the rate named
inline constexpr int LO_XSPEEDOK = 245;    // the first exchange at the new rate
inline constexpr int LO_XSPEEDDONE = 246;  // Local heard Remote at the new rate

std::vector<long> portrates();
int stepup();
// The link at rest (speed.cpp): after a silence a stepped-up Remote listens
// at both rates in turn, so that a Local gone without a word leaves it where
// a new one knocks. linkalive: Remote heard a whole packet, or sent one.
// remrest: Remote, idle in its receive.
void linkalive();
void remrest();
// Remote: bytes came in that formed no packet, not even a damaged one
// (getcom's MFALSE): kept up for a few seconds, they too start the
// listening at both rates.
void remgarble();

// ---- Local's keep-alive -----------------------------------------------------
// While the extensions are on, a connected Local that has sent nothing for
// ALIVEMS sends a keep-alive: LO_XSPEEDDONE outside a step-up, numbered as
// any packet, which every Tandemo Remote of the extensions answers with
// ACK 0 and nothing else. So a Remote still served never goes 20 s without
// a packet, and the link at rest starts only when Local is gone. The
// keep-alive waits for its answer a bounded time and never asks the user;
// one left unanswered is owed: the next packet of another command first
// sends it again and waits for its answer as any exchange does, and a last
// word (LO_EXIT, LO_DISCONNECT) sends it before itself.
inline constexpr int ALIVEMS = 5000;
// take: the link when no thread holds it (false: someone does); give: back.
using LinkTake = bool (*)();
using LinkGive = void (*)();
void startkeepalive(LinkTake take, LinkGive give);
void stopkeepalive();
// Local's packet layer: a packet went out (any kind); an answer came in.
void losent();
void loheard();
// A new connection: nothing owed, numbering from 1, keep-alives on again.
void forgetalive();
// A keep-alive whose answer has not come.
bool aliveowed();
// Sends the owed keep-alive again and waits for its answer as any exchange
// does (rcvpk); MTRUE answered, MFALSE as rcvpk fails.
int payalive();
// For a last word: the owed keep-alive's header (numbered before it), which
// goes out first; the numbering moves past it. False when none is owed.
// No keep-alive goes after a last word until forgetalive.
bool takeowed(PacketHeader& h);
// Held while a keep-alive exchange runs; a last word sent by a thread that
// does not hold the link takes it too.
std::mutex& alivelock();
// Local, after a last word went out at the stepped-up rate (bphead): when
// Remote has not answered for long enough that it may be listening at
// either rate (the keep-alives went unanswered), it goes again at the rate
// the link connected at, at the stepped-up one and at the first once more
// (owed: the keep-alive that goes before it at each), and leaves the port
// at the rate the link connected at. Otherwise Remote hears it at this
// rate and answers (refarewell): the word goes again after each read
// time-out until that answer comes, a bounded time, and then a keep-alive
// numbered next, unanswered, says it came.
void lastwordsent(const PacketHeader* owed);
// Remote, on LO_EXIT or LO_DISCONNECT at a stepped-up rate: answers it (ACK
// value 1) and answers its repetitions while they come, up to a moment
// after the last; Local's keep-alive numbered next (sent, unanswered, once
// Local has the answer, twice) and bytes at another rate (a new Local) end the
// wait at once. Not stepped up: nothing, as the word has no answer there.
void refarewell();
int rexspeed(int cmd, int16_t value, const uint8_t* data, int16_t len);
