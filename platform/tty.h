// SPDX-License-Identifier: GPL-2.0-or-later
// platform/tty.h - a serial port on termios.
//
// Principles of operation
//   One open tty is one file descriptor, opened O_NOCTTY and non-blocking,
//   claimed with TIOCEXCL so that no second process can open it, locked
//   with flock (which holds against root too) and, where /var/lock or
//   /run/lock is writable, a UUCP lock file LCK..NAME with the process id,
//   removed on close; and set raw:
//   8 data bits, no parity, one stop bit, the chosen bit rate, RTS/CTS hardware
//   flow control (CRTSCTS), the receiver on, modem lines ignored for open
//   (CLOCAL), DTR raised. Where the driver offers it, low latency is asked for
//   (ASYNC_LOW_LATENCY through TIOCSSERIAL), so a USB adapter does not hold back
//   small reads. A pty has no modem lines and no serial ioctls: those calls
//   fail with ENOTTY or EINVAL and are ignored.
//
//   Reads and writes wait with poll in slices of at most 100 ms, so a thread
//   that has been asked to stop (plat::stoprequested) gives up within about
//   100 ms. Every write goes through ttywrite, the one write loop for ports:
//   it handles short writes and EINTR and gives up at its time-out.
//
//   Bit rates above 57600. Which of the termios rates 115200 up to 921600 (and,
//   when asked, the USB adapters' 1000000 up to 3000000) a
//   port takes is asked of its driver: ttyrates sets each in turn and reads
//   back what the driver kept (a driver that cannot do a rate refuses it or
//   keeps another), then puts the settings back as they were. ttysetrate
//   switches an open port to another rate: the output already written leaves
//   first (tcdrain), then both speeds change at once; the other settings stay.
//
// Interface summary
//   ttyopen(path, baud, rtscts)         open and configure; fd >= 0 or -1
//   ttyread(fd, buf, n, timeout_ms)     bytes read (0..n), or -1 on an error
//   ttywrite(fd, buf, n, timeout_ms)    bytes written (0..n), or -1 on an error
//   ttyclose(fd)                        release the port (and its lock file)
//   ttyreason(path, err)                why an open failed, with the remedy
//   ttysetdtr(fd, on)                   switch DTR; 0, or 1 when the line has no DTR
//   ttyctsoff(fd)                       1 CTS off under RTS/CTS, 0 on, -1 not known
//   ttyrates(fd)                        the rates above 57600 the port takes, ascending
//   ttysetrate(fd, baud)                drain the output, then switch both speeds; 0 or -1
//   ttydropinput(fd)                    discard what the port has received and not yet read
//   ttydropqueued(fd)                   that, and what was written that has not left it yet
//   ttygone(fd)                         the device has gone (EIO, ENODEV, hang-up)
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Opens an existing tty device exclusively and configures it raw 8N1 with
// RTS/CTS (or, with rtscts false, no flow control) at the given bit rate (19200 or 57600; any standard
// termios rate). Returns the descriptor, or -1 (errno kept) when the device does not exist, is in use, is not
// a tty, or refuses the line settings.
int ttyopen(const std::string& path, int baud, bool rtscts = true);

// Why ttyopen of path failed with err, in words and with the remedy:
// "Permission denied: add your user to the group dialout (sudo usermod -aG
// dialout NAME) and log in again", "no such device: is the adapter plugged
// in? ...", "in use by PROGRAM (pid N)" (the holder of its lock, when it can
// be found), or the system's text.
std::string ttyreason(const std::string& path, int err);

// The termios constant of a bit rate the port layer knows (1200 to 921600,
// and 1000000, 1500000, 2000000, 3000000); B0 for any other.
speed_t baudconst(int baud);

// Reads up to n bytes. Waits up to timeout_ms for the first byte; after each
// byte that arrives it waits up to timeout_ms again for more, and returns when
// n bytes have come, when the line falls silent for timeout_ms, or when a stop
// has been requested. A line whose other end has hung up (a closed pty) reads
// as silent: the call waits out its time-out and returns 0. Returns the count
// read (possibly 0), or -1 when the descriptor itself is invalid.
long ttyread(int fd, uint8_t* buf, size_t n, int timeout_ms);

// Writes n bytes, retrying short writes and EINTR, waiting while the port
// holds output back (CTS off, full buffer) for at most timeout_ms in all.
// Returns the count written (n on success, less on a time-out or a stop
// request), or -1 when the descriptor failed before any byte was written.
long ttywrite(int fd, const uint8_t* buf, size_t n, int timeout_ms);

// Clears the exclusive claim and releases the port. The descriptor number
// stays taken (on /dev/null, which reads as a silent line) until the next
// ttyopen, so a thread still using it never touches another file. Ignores -1.
void ttyclose(int fd);

// Whether the port holds its output back for CTS now: 1 CTS is off (with
// RTS/CTS flow control on), 0 it is on, -1 not known (no modem lines, as
// on a pty, or no flow control).
int ttyctsoff(int fd);

// Switches DTR on or off. Returns 0, or 1 when the line has no modem
// lines (a pty) or the call failed.
int ttysetdtr(int fd, bool on);

// The termios rates above 57600 up to 921600 (115200, 230400, 460800,
// 500000, 576000, 921600) that the port takes, ascending. Sets each on the
// port for a moment and reads it back, then restores the settings it found;
// a byte that crosses the line meanwhile may arrive damaged, so ask while the
// line is quiet (right after opening). Empty when the descriptor is no tty.
// With fast, 1000000, 1500000, 2000000 and 3000000 are asked too (for a
// driver known to take them, or when the user allows them).
std::vector<long> ttyrates(int fd, bool fast = false);

// True for the drivers of the USB adapters that take the rates beyond
// 921600 (ftdi_sio, cp210x).
bool fastdriver(const std::string& driver);

// The rates above 57600 a step-up may ask of a port, ascending.
std::vector<long> ttysteprates();

// Waits until the output written so far has left the port (tcdrain), then
// sets both the input and the output speed to baud, keeping every other
// setting. 0 when the port runs at baud afterwards; -1 (errno kept, EINVAL
// for a rate termios does not name) when it refused.
int ttysetrate(int fd, long baud);

// True once a read or write of the port found its device gone (EIO,
// ENODEV, a hang-up: an adapter unplugged, a pty whose other end closed);
// until the next ttyopen that gets this descriptor.
bool ttygone(int fd);
// True (and the port no longer counted gone) when path still names the very
// device fd has open: it did not go after all.
bool ttystillthere(int fd, const std::string& path);

// Discards the bytes the port has received that no read has taken yet.
void ttydropinput(int fd);
// Discards those, and the bytes written that have not left the port yet
// (what the driver holds; a pty keeps the first few KB it has passed on).
void ttydropqueued(int fd);

}  // namespace plat
