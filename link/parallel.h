// SPDX-License-Identifier: GPL-2.0-or-later
// link/parallel.h - the parallel nibble driver.
//
// Principles of operation
//   Two PCs are joined by a crossed parallel cable: each side's data bits 0-4
//   reach the other side's status bits 3-7, and status bit 7 (BUSY) reads as
//   the complement of its line. A packet travels as its image (12 header
//   bytes, then len data bytes) four bits at a time. The sender puts a nibble
//   on data bits 0-3 with the handshake line (data bit 4) clear for a high
//   nibble and set for a low nibble; the receiver sees the handshake line
//   change, reads the nibble and echoes it back on its own data lines; the
//   sender waits for that echo before the next nibble. After the last nibble
//   the sender shows the end mark, the complement of the last low nibble with
//   the handshake line set. Every packet, in either direction, is preceded on
//   both sides by the synchronisation step syncem: both sides show 0x11.
//   The wiring and the protocol are written down in doc/parallel-cable.md.
//
//   The registers are reached through a platform::LptPort (platform/lpt.h):
//   ppdev on a real port or the simulated cable; tests plug in a port of
//   their own with openparport.
//
//   Waits. Each wait of the protocol was a count of port reads (rlooper,
//   slooper): about 30 ms (30000 reads) and 3 ms (3000 reads) on the PCs of
//   the time, a moment on a modern one. Here each wait has a time bound that
//   gives the peer far longer: parlongms (250 ms) for the synchronisation and
//   the first nibble of a packet, which wait for the peer to finish whatever
//   it did between packets (and so 48 receive attempts against a silent
//   peer take about 12 s before Local asks); parshortms (200 ms) for every other nibble and
//   echo, which wait only for the peer to be scheduled once, even on a loaded
//   machine; parendms (3 ms) for the end mark, whose absence costs nothing.
//   A bound of 0 makes that wait count reads as the driver once did.
//   Between two reads the port's idle operation passes the time: it spins
//   at first, then gives the processor away, and naps only in a wait that
//   has gone on for thousands of reads. Every wait gives up at once when the
//   calling thread has been asked to stop (plat::stoprequested).
//
// Interface summary
//   openpar(base)          open LPT1-3 (0x378, 0x278, 0x37C) and initialise it
//   openparport(base, p)   the same on a port the caller opened (tests, fuzzing)
//   parfailure()           why the last openpar could not open its device
//   syncem()               the rendezvous before every packet; MTRUE or MFALSE
//   putpar(h, data)        send one packet; MTRUE or MFALSE
//   getpar(h, data)        receive one packet; MTRUE or MFALSE (never TWAITING)
//   sendparpk, getparpk    the nibble work on a packet image
//   closepar()             connected = MFALSE; the port is left as it is
//   setsyncval()           set the wait counts
//   lpt_in, lpt_out, lptoutp, stable_in, dlay   port access and the pause loop
//   resetparallel()        close the port and restore the start values (tests)
//
// Contract: getpar and getparpk never write outside their buffers whatever
// the status lines show: the image is at most PARMAXIMAGE bytes, a header
// announcing more (or a negative len) is refused after its first two bytes,
// and getpar copies at most extmaxlen() data bytes (499 in the exact protocol,
// EXTMAXDATA with the link extensions on) into the caller's buffer of
// RCVBUFSIZE bytes.
#pragma once

#include <cstdint>

#include "link/frame.h"
#include "platform/lpt.h"

// The largest packet image on the cable (len up to 988), and the room of an
// image buffer (the header and 1024 data bytes).
inline constexpr int PARMAXIMAGE = 1000;
inline constexpr int PARIMAGESIZE = HEADERSIZE + 1024;
// With the link extensions on, images are as long as their packets.
inline constexpr int PAREXTIMAGE = HEADERSIZE + EXTMAXDATA;
// The largest image taken now, and the room of a buffer for any of them.
int parmaximage();
inline constexpr int PARBUFSIZE = PAREXTIMAGE;

// The synchronisation value both sides show before a packet.
inline constexpr int SYNCVAL = 0x11;

// ---- module state (all of it; resetparallel restores it) -------------------
extern int curlpt;      // base address of the open port (0x378, 0x278, 0x37C); 0 none
extern int rlooper;     // reads for the first nibble of a packet; rlooper/10 for the others
extern int slooper;     // slooper/10: reads the sender allows for each echo
extern int seolwait;    // passes of the pause loop after a packet
extern int pardel;      // inner count of the pause loop
extern int parlongms;   // time bound of the synchronisation and the first nibble
extern int parshortms;  // time bound of every other nibble and echo
extern int parendms;    // time bound of the wait for the end mark

// Reads the register at an I/O address of the open port: base + 1 is the
// status register; any other address reads 0xFF (nothing there). 0xFF when
// no port is open.
int lpt_in(int port);
// Writes the low 8 bits of value to the data (base) or control (base + 2)
// register of the open port; other addresses and a closed port are ignored.
void lpt_out(int port, int value);
void lptoutp(int port, int value);

// Reads the status register, masked with 0xF8, until two consecutive reads
// agree, and returns that value. Gives up (returning the last value read)
// after parlongms (rlooper reads when it is 0), or on a stop request.
int stable_in(int port);

// The pause loop: count passes (1 if negative) of an empty loop of pardel steps.
void dlay(int count);

// Sets the counts: rlooper 30000, slooper 30000, seolwait 1, pardel 1.
void setsyncval();

// Opens the port of LPT1 (0x378), LPT2 (0x278) or LPT3 (0x37C) - the device
// plat::lptdevice names; the simulated cable's end follows curmode (Local
// half 0, Remote half 1) - and initialises it: data 0x1F, control 0x08,
// 10 ms, control 0x0C. A port opened before is released first. Returns 0, or
// MFALSE when the base is none of the three or the device cannot be opened
// (no port is open then).
int openpar(int base);
// What the user reads behind "Connect of LPT1 failed" when the last openpar
// could not open the device: the port, its device, and why with the remedy
// ("LPT1 (/dev/parport0): Permission denied: add your user to the group lp
// ..."); "" when it opened (or the base was none of the three).
std::string parfailure();
// The same on a port the caller opened; the driver takes it over (releases it
// in the next openpar/openparport or resetparallel). Returns 0.
int openparport(int base, plat::LptPort port);

// The rendezvous before every packet (the side is curmode). Local shows 0x11
// and waits for Remote's 0x11; Remote waits for Local's 0x11 and then shows
// its own. Returns MTRUE (0) when the peer was seen, MFALSE (1) when not.
int syncem();

// Sends the packet h + h.len data bytes. MTRUE once every nibble was echoed;
// MFALSE when an echo did not come, no port is open, or h.len is outside
// 0..parmaximage() - 12 (988 in the exact protocol), or data is null with
// h.len > 0: such a packet is not sent at all.
int putpar(const PacketHeader& h, const uint8_t* data);
// Sends a packet image (header bytes first; its size is 12 + the len in
// bytes 0-1, which must be 0..parmaximage() - 12). MTRUE or MFALSE as putpar.
int sendparpk(const uint8_t* image);

// Receives one packet. On MTRUE h is the header as received and data[0..len)
// holds its len data bytes (at most extmaxlen()); data must have room for
// RCVBUFSIZE bytes. A longer packet fills h but copies nothing and returns MFALSE;
// a lost or refused packet returns MFALSE. The checksum is not checked here.
int getpar(PacketHeader& h, uint8_t* data);
// Receives a packet image into image (PARBUFSIZE bytes): MTRUE when a whole
// image (12 + len bytes, len 0..parmaximage() - 12, from bytes 0-1) arrived,
// else MFALSE.
int getparpk(uint8_t* image);

// Marks the connection as gone (connected = MFALSE). The port stays open and
// its data register keeps its last value. Returns 0.
int closepar();

// Releases the port and restores every value of this module to its start.
void resetparallel();
