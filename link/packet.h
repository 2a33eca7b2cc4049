// SPDX-License-Identifier: GPL-2.0-or-later
// link/packet.h - the packet exchange: numbering, acceptance, retransmission.
//
// Principles of operation
//   Local is the master: it sends one packet carrying locseq and waits for the
//   answer carrying the same number. Whenever an answer does not come or is
//   unusable (silence, a read error, a bad checksum, a NACK, len 500 or more,
//   a wrong number) it resends its retransmission copy (rtxpack) and tries
//   again, pausing 300 ms on the serial link; after 8 serial (48 parallel)
//   failed attempts it asks the user "Communication Error": Retry gives 7
//   (47) more, Cancel saves the pending work (the savetoretry hook) and ends
//   the program through the window facade. Remote is the servant: it waits
//   as long as it takes, never executes a packet twice (a wrong number is
//   never handed to its caller) and answers a repeated packet with its copy
//   again: on the serial link every fourth repetition, on the parallel link
//   each one. Late connection packets (31, 33) are dropped by both sides;
//   Remote shows each request it drops to remknock (link/connect.h), and
//   while a new Local waits to be accepted its sends and receives return
//   MFALSE at once, so that the exchange under way unwinds to the loop.
//
//   Sequence numbers run 1..254, then 1 again; 0 is only on the connection
//   packets. Remote stamps its packets with getremseq(), the number it
//   accepted last.
//
//   Every loop here ends within about 100 ms when its thread is asked to stop
//   (plat::stoprequested) and then returns MFALSE, so a cancelled thread
//   unwinds. After the user has chosen Cancel on "Communication Error", the
//   receive returns MFALSE to its caller instead of looping, and every later
//   send or receive of Local returns MFALSE at once: the program is ending.
//
// Interface summary
//   sendpk(cmd, value, data, len)     build, stamp, keep a copy, send; MTRUE/MFALSE
//   rcvpk(cmd, value, data, len)      accept the next packet; MTRUE, or MFALSE
//                                     only on a stop request, the program's end
//                                     or (Remote) a new Local knocking
//   locsendpk/remsendpk, locrcvpk/remrcvpk, ...com/...par   the per-side steps
//   bumpseq(), getremseq(), rtxpack()
//
// Contract: rcvpk's data buffer holds RCVBUFSIZE bytes; on MTRUE, 0 <= len
// <= 499 (extmaxlen() with the link extensions on) and data[len] is 0. Nothing that fails its checksum is
// ever handed over, and nothing is written outside the buffer whatever arrives.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/frame.h"

// Command codes the link itself acts on (the full table belongs to the command loop).
inline constexpr int NACK = 1;
inline constexpr int ACK = 2;
inline constexpr int LO_EXIT = 23;  // Local exits; no answer
inline constexpr int LO_CWD = 28;
inline constexpr int LO_DISCONNECT = 30;
inline constexpr int LO_CONNECT = 31;
inline constexpr int RE_ACCEPT = 33;

// Link methods.
inline constexpr int TXCOM = 202;
inline constexpr int TXLPT = 203;

// The module's state.
extern std::atomic<int> txmeth;       // 202 serial, 203 parallel, 0 none
extern int locseq;                    // Local: number of the next packet and of its answer
extern int remseq;                    // Remote: number expected on the next packet
extern PacketHeader bphead;           // retransmission copy: the last header sent by sendpk
extern uint8_t bthedata[RCVBUFSIZE];  //   and its data

// The pauses of the exchange: Local after a failed serial attempt (300 ms),
// Remote after an empty serial read (20 ms). Only the fuzz harness changes them.
struct LinkPauses {
  int loc = 300;
  int rem = 20;
};
extern LinkPauses linkpauses;
// Number of retransmissions (rtxpack calls) since the last reset; for tests
// and the benchmark.
extern std::atomic<long> rtxcount;

// Hook the engine installs: writes the pending work to the retry file before
// the program ends after "Communication Error". Default: none.
using SaveHook = void (*)();
extern SaveHook savetoretryhook;

int sendpk(int cmd, int16_t value, const uint8_t* data, int16_t len);
int rcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len);

int locsendpk(int cmd, int16_t value, const uint8_t* data, int16_t len);
int remsendpk(int cmd, int16_t value, const uint8_t* data, int16_t len);
int locrcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len);
int remrcvpk(int& cmd, int16_t& value, uint8_t* data, int16_t& len);
int locrcvpkcom(int& cmd, int16_t& value, uint8_t* data, int16_t& len);
int remrcvpkcom(int& cmd, int16_t& value, uint8_t* data, int16_t& len);
int locrcvpkpar(int& cmd, int16_t& value, uint8_t* data, int16_t& len);
int remrcvpkpar(int& cmd, int16_t& value, uint8_t* data, int16_t& len);

void bumpseq();
int getremseq();
int rtxpack();

// The stream packets of the link extensions (link/ext.h), serial only: they
// carry the number STREAMSEQ, outside the numbering, are never kept for
// retransmission, and each side's stream exchange (commands/xstream.h)
// answers and resends them itself. Remote's rcvpk hands them to the loop
// without touching the numbering; Local's numbered receive skips them.
inline constexpr int STREAMSEQ = 255;
// Sends one stream packet: MTRUE written, MFALSE otherwise.
int sendstream(int cmd, int16_t value, const uint8_t* data, int16_t len);
// Local: the next stream packet, waiting up to the read time-out. MTRUE one
// arrived; TWAITING nothing came, or only what is no stream packet; MFALSE
// when the thread was asked to stop or the program ends.
int rcvstream(int& cmd, int16_t& value, uint8_t* data, int16_t& len);

// Remote's word that its user ended it (File > Exit), with the link
// extensions on the serial link only: a stream packet (STREAMSEQ, len 0),
// sent once and never answered. Local, hearing it in any receive, takes the
// connection as gone: that receive and every later send or receive fail at
// once (no "Communication Error" is asked), and remoteexitedhook, when set,
// is called once, on the receiving thread. A new connection forgets it.
inline constexpr int RE_XEXITED = 252;
int sendexited();     // Remote: MTRUE when the word went out
bool remoteexited();  // Local: the word was heard on this connection
void forgetexited();  // Local: a new connection begins
using ExitedHook = void (*)();
extern ExitedHook remoteexitedhook;
// Local: a receiver found the word.
void heardexited();

// Asks "Communication Error". True on Retry; on Cancel runs the save hook,
// ends the program (facade) and returns false. False without saving or
// ending when the asking thread was asked to stop meanwhile.
bool askcommerror();
// True once the user has chosen Cancel on "Communication Error".
bool commended();

// Restores the start values (tests).
void resetpacket();
