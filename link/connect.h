// SPDX-License-Identifier: GPL-2.0-or-later
// link/connect.h - making and dropping a connection.
//
// Principles of operation
//   Both users pick the same kind of port. Remote opens its port and waits
//   (remwaitconn, called by its command loop): every intact LO_CONNECT it
//   receives is answered with one RE_ACCEPT; the first answer that goes out
//   connects it (remseq = 1). Local opens its port on a connect thread
//   (thrgencmd starts GenCmd) which knocks (doloconncom): send LO_CONNECT,
//   try once to receive, until an RE_ACCEPT comes back (locseq = 1); then it
//   fetches Remote's current directory and listing through hooks the command
//   layer installs. Both handshake packets carry seq 0, len 1 and the byte
//   '3'; they are neither numbered nor kept for retransmission.
//
//   Cancel in the wait dialog (cancelconn) asks the thread in conntid to stop
//   - it is never killed - waits for it (every wait in the link notices the
//   request within about 100 ms), then drops the half-made link.
//
//   A Local that vanished without a word (cable pulled, program killed)
//   never disconnects, and a connected Remote drops every connection request,
//   so a new Local would knock in vain. Remote's receivers therefore show
//   each request they drop to remknock, and each numbered packet to
//   remnumbered. A request or two right after the acceptance are the late
//   ones of the Local being served and stay ignored; requests that keep
//   coming for KNOCKTAKEMS (no gap longer than KNOCKGAPMS) with no numbered
//   packet between them are a new Local's. Then Remote's sends and receives
//   fail at once (newlocalknocks), the exchange under way unwinds to the
//   command loop, and the loop accepts the new Local (reacceptnew), which
//   numbers from 1 again.
//
// Interface summary
//   selecttxtype(name)            "lpt" 203, "com" 202; 0, or 1 for other names
//   conpar(base), initremlpt(base)       parallel set-up (Local, Remote); 0, or 1
//                                        when the port will not open
//   initanycom(name), initremcom(name)   serial set-up (Local, Remote); 0 or 1
//   sendconn(...), rcvconn(...)   one handshake packet out / one intact packet in
//   doloconncom()                 Local's knocking; 0 connected, 1 already or stopped
//   remwaitconn()                 Remote's wait; 0 connected, 1 already or stopped
//   thrgencmd(which), GenCmd()    Local's connect thread and its body; while connected,
//                                 thrgencmd only closes the wait dialog
//   cancelconn()                  Cancel of a waiting connection (both sides)
//   redisconn(), locanconn(), lodisconn()   dropping the link
//   remknock(now), remnumbered()  Remote's receivers: a dropped request, a numbered packet
//   newlocalknocks(), reacceptnew()   a new Local waits; accept it anew
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/threads.h"

// ---- module state ---------------------------------------------------------
extern std::atomic<int> connected;      // MTRUE while a connection exists
extern std::atomic<int> endwaitflag;    // 1 while a connection attempt runs
extern std::atomic<int> whichconto;     // 1..3 LPT1..3, 4..7 COM1..4
extern std::atomic<int> comconnecting;  // 0 while GenCmd works on a serial attempt
extern std::atomic<int> lptconnecting;  // 0 while GenCmd works on a parallel attempt
// The thread that performs or awaits the connection (Local's GenCmd, Remote's
// command loop). Assigning a new thread asks the old one to stop and joins it.
extern plat::Thread conntid;

// Hooks the command layer installs at start-up. getremstartdir returns 0 on
// success; default (none): nothing happens and it counts as success.
using IntHook = int (*)();
using VoidHook = void (*)();
extern IntHook getremstartdirhook;
extern VoidHook thrshowrehook;

// Parallel base addresses.
inline constexpr int LPT1BASE = 0x378;
inline constexpr int LPT2BASE = 0x278;
inline constexpr int LPT3BASE = 0x37C;

int selecttxtype(const std::string& method);
int conpar(int base);
int initanycom(const std::string& name);
int initremlpt(int base);
int initremcom(const std::string& name);

int sendconn(int cmd, int16_t value, const uint8_t* data, int16_t len);
// data must hold RCVBUFSIZE bytes.
int rcvconn(int& cmd, int16_t& value, uint8_t* data, int16_t& len);

int doloconncom();
int remwaitconn();

void thrgencmd(int which);
void GenCmd();

// Cancel in the wait dialog, minus closing the dialog: endwaitflag 0, no
// attempt running, connected MFALSE, the connection thread stopped and
// joined, then redisconn (Remote) or locanconn (Local).
void cancelconn();

// ---- a new Local where one vanished ----------------------------------------
// Requests must keep coming this long, each within the gap of the one before,
// with no numbered packet between them. Local knocks about once a second at
// Hi-Speed and once every three seconds at Low-Speed.
inline constexpr int KNOCKTAKEMS = 3000;
inline constexpr int KNOCKGAPMS = 5000;
// Remote's receivers, for a connection request they drop (nowms: a steady
// clock in milliseconds). True when it is a new Local's: from then on until
// reacceptnew, newlocalknocks() is true.
bool remknock(long long nowms);
// Remote's receivers, for a connection request they drop: kept, so that a new
// Local's request is answered with what it offered.
void remlastknock(const uint8_t* data, int16_t len);
// Remote's receivers, for every numbered packet: the requests before it were late ones.
void remnumbered();
bool newlocalknocks();
// The command loop, once newlocalknocks(): answers with the acceptance,
// numbers from 1 again and writes "Connected". 0 when the answer went out;
// 1 when it did not (the new Local knocks on, and is taken again).
int reacceptnew();

void redisconn();  // Remote: close the link, not connected, "Not connected"
void locanconn();  // Local after Cancel: close the link, fields and Remote's view reset
int lodisconn();   // Local's Disconnect command

// Stops the connection thread and restores the start values (tests).
void resetconnect();
