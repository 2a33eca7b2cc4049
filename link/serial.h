// SPDX-License-Identifier: GPL-2.0-or-later
// link/serial.h - the serial line driver: one packet at a time over a COM port.
//
// Principles of operation
//   One port is open at a time for the whole process (xhand). opencom maps
//   the port name to a device (portdevice), opens it through platform/port
//   (a tty exclusively and locked, or a socket, FIFOs, an RFC 2217 server)
//   and sets it to the bit rate of speedflag, 8N1, DTR on, RTS/CTS handshake
//   (or none: comrtscts). putcom writes
//   the 12 header bytes, then the data. getcom takes bytes from the line and
//   hands over the next packet among them: 12 bytes that make a header some
//   sender could have built (len 0..MAXPACK, a command code 1..255, a number
//   0..254), followed by its len data bytes, the checksum intact. Where no
//   such packet begins (stray bytes from line noise, a packet that lost a
//   byte or was cut short, garbage) it looks for one a byte further on in
//   what it has already read, so the receiver is back in step at the first
//   intact packet, without waiting for the line to fall silent. Bytes read
//   beyond the packet handed over are kept for the next call.
//   The first byte may take the read time-out (nothing: TWAITING); within a
//   packet the bytes follow each other closely, so once the line has been
//   silent for COMGAPMS no more are coming for what was read: what does not
//   make a packet then is dropped (MFALSE). A stream of bytes with no packet
//   among them gets MFALSE after about the read time-out, so that Local
//   still resends and asks on a line that only brings garbage.
//   Every wait is bounded by the time-outs of the rate the port runs at:
//     Low-Speed (1): 19200 bit/s, write 2 s, read 3 s
//     Hi-Speed  (2): 57600 bit/s, write 0.7 s, read 1 s
//     stepped up:    above 57600 bit/s, the Hi-Speed ones
//   and ends within about 100 ms when the calling thread is asked to stop.
//   The port opens at the rate of speedflag (the Connect menu's); a step-up
//   (link/speed.h) may then switch it to a higher one (comsetrate), and
//   comrate() says which it runs at. Above 57600 the time-outs stay those of
//   Hi-Speed: they already hold a packet's line time many times over, and
//   what is left of them is the other side's turn-around (its disk, a USB
//   adapter's latency), which a faster line does not shorten.
//   opencom also asks the port once, while the line is still quiet, which
//   rates above 57600 it takes (comrates), for the step-up's offer.
//
// Interface summary
//   portdevice(name)     "COM1".."COM4" / "LPT1".."LPT3" to a device path ("" if unknown)
//   setportdevice(name, dev)   the device chosen for a port (the windows' Ports dialog)
//   envportdevice(name)  the device without such a choice
//   opencom(name)        0 open and configured, 1 otherwise (comopenerror() says why)
//   putcom(h, data)      MTRUE written, MFALSE otherwise
//   getcom(h, data)      MTRUE an intact packet, TWAITING not one byte, MFALSE else
//   closecom()           close the port, connected = MFALSE; returns 0
//   comdamaged(h)        the last frame whose checksum failed (or that lost a few
//                        bytes), since the last call
//   comrate()            the bit rate the port runs at (speedflag's until a step-up)
//   comsetrate(baud)     drain the output, switch the open port; 0 or 1
//   comrates()           the rates above 57600 the open port takes, ascending
//   comknockwaiting()    a connection request waits to be read (Remote, no wait)
//   comdropqueued()      drop what waits in the port both ways, and what was read
//
// Contract for getcom: data must hold RCVBUFSIZE bytes; it never stores more
// than MAXPACK bytes there whatever arrives (EXTMAXDATA with the link
// extensions on), and on MTRUE h.len is 0..that, exactly h.len bytes were
// stored and they pass chkcrc with h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/frame.h"

inline constexpr int MAXPACK = 500;
// Silence between two bytes after which a packet being read is given up (ms).
// Far longer than a byte takes at either speed or than a driver holds bytes
// back, far shorter than Local's read time-out, so that Remote has dropped a
// broken packet before Local's retransmission of it arrives.
inline constexpr int COMGAPMS = 250;

// 1 for Low-Speed, 2 for Hi-Speed; set by the Connect menus before opencom.
extern int speedflag;
// RTS/CTS flow control on the port (--flow rtscts, the default), or none;
// the windows' Ports dialog sets it while a connect may be starting.
extern std::atomic<bool> comrtscts;
// The open port's descriptor, -1 when closed.
extern std::atomic<int> xhand;

// The device behind a port name: the one chosen with setportdevice, when
// one is; else envportdevice. Any other name gives "". A COM device is any
// kind of port platform/port.h knows (a tty, tcp:, unix:, pipe:, rfc2217:).
std::string portdevice(const std::string& name);
// COMn: the device --device gave for this run, else the environment
// variable TANDEMO_COMn when set and not empty, else /dev/ttyS(n-1). LPTn:
// the same with TANDEMO_LPTn and /dev/parport(n-1).
std::string envportdevice(const std::string& name);
// Chooses the device of a port for the connections that follow (any thread);
// an empty device takes the choice back. Ignored for a name that is no port.
void setportdevice(const std::string& name, const std::string& device);

int opencom(const std::string& name);
// Why the last opencom failed, in the system's words ("Permission denied",
// "Connection refused"); "" after one that did not fail.
std::string comopenerror();
// What the user reads behind "Connect of COM1 failed": the port, its
// device, and why with the remedy ("COM1 (/dev/ttyUSB0): Permission denied:
// add your user to the group dialout ..."); "" when opencom did not fail.
std::string comfailure(const std::string& name);
int putcom(const PacketHeader& h, const uint8_t* data);
int getcom(PacketHeader& h, uint8_t* data);
int closecom();
// A frame of the right form whose checksum failed, passed over by getcom
// (the line damaged it: both ends run at one rate, as bytes sent at another
// rate hardly ever make the header of one). True once per call with the
// header of the last such frame since the call before.
bool comdamaged(PacketHeader& h);

// The byte movers under the driver: the termios port by default. A test or
// fuzz harness installs its own to feed the driver bytes (nullptr restores).
struct ComOps {
  long (*read)(int fd, uint8_t* buf, size_t n, int timeout_ms);
  long (*write)(int fd, const uint8_t* buf, size_t n, int timeout_ms);
};
void setcomops(const ComOps* ops);

// Writes that have not got through for CTSSTALLMS on end, with CTS off
// under RTS/CTS, make the driver say CTSOFFTEXT once per open port: in the
// event log, and in Remote's log pane or Local's box. The probe that says
// whether CTS is off (plat::portctsoff by default) can be replaced by a test
// (nullptr restores).
inline constexpr int CTSSTALLMS = 2000;
inline constexpr const char* CTSOFFTEXT =
    "CTS is off: the other side is not ready, or the cable or adapter lacks the RTS/CTS lines; try --flow "
    "none";
void setctsprobe(int (*probe)(int fd));

// A port whose device goes away (an adapter unplugged, EIO, ENODEV, a
// hang-up): the driver says "COM1 (/dev/ttyUSB0) is gone; waiting for it"
// once, reads as a silent line and fails its writes while it tries to open
// the device again once a second, and says "COM1 (/dev/ttyUSB0) is back"
// when it has; the link then goes on at the rate it ran at. What it says goes
// to the event log and to Remote's log pane, or on Local to comnote when
// one is set (tandemo run: standard error; the windows: Local's status bar).
extern void (*comnote)(const std::string& text);

// The time-outs in force for the rate the port runs at, in milliseconds.
int comreadms();
int comwritems();

// The bit rate the port runs at: the rate of speedflag (19200 or 57600)
// until comsetrate switched the open port; opencom and closecom go back to it.
// The rate the port was opened at (Hi-Speed or Low-Speed), before any step-up.
long combaserate();
long comrate();
// Lets what was written leave the port, then switches it to baud; the bytes
// read and not yet handed over (sent at the rate before) are dropped, and so
// is what waits in the port's input. 0, or 1 when no port is open or it
// refused the rate (it then runs at the rate before).
int comsetrate(long baud);
// The rates above 57600 the open port took when opencom asked (ascending;
// empty when no port is open).
std::vector<long> comrates();
// Remote: true when an intact connection request waits among the bytes that
// have arrived and are not yet handed over (those the receive buffer has
// room for; it takes what has arrived without waiting). Behind a stream
// packet it shows that the Local which sent the packet knocks again, or is
// gone and another knocks: no one waits for the answer.
bool comknockwaiting();
// Drops what waits in the open port's input and output, and the bytes read
// and not yet handed over: Remote, as it takes a new Local where one
// vanished, so that answers queued for the old one do not go out ahead of
// the acceptance and no packet of the old one is taken as the new one's.
void comdropqueued();

// Closes the port if open and restores speedflag to Hi-Speed (tests).
void resetserial();
