// SPDX-License-Identifier: GPL-2.0-or-later
// platform/port.h - a serial port of any kind behind one interface: a tty,
// a TCP or UNIX socket (connecting or listening), a pair of FIFOs, or a
// remote serial port behind a telnet COM-PORT-OPTION server.
//
// Principles of operation
//   A device text names the port (parsedevice, the one parser of them):
//     /dev/ttyUSB0, any path      a tty (platform/tty.h)
//     tcp:HOST:PORT               connect; connect again when the peer closes
//     tcp-listen:[HOST:]PORT      listen; one peer at a time, the next once it has gone
//     unix:PATH, unix-listen:PATH the same over a UNIX socket
//     pipe:PATH                   write to the FIFO PATH.in, read from PATH.out
//     rfc2217:HOST:PORT           a telnet client with the COM-PORT-OPTION:
//                                 the remote port's rate, 8N1 and flow control
//                                 are set as this side sets its own
//   portopen gives a handle: for a tty its descriptor, for the other kinds a
//   descriptor number of their own that stays the same for as long as the
//   port is open, whatever peers come and go (the current connection is
//   moved onto it; between peers it points at /dev/null). portread and
//   portwrite keep the time-outs of ttyread and ttywrite, and wait for a
//   peer within them: a port without a peer is a line where nothing comes
//   and writes wait, as a serial line whose other end is off.
//
//   A socket or a FIFO has no bit rate: the link above runs at the rate it
//   asks for, and portsetrate takes every rate. Such a port offers no rates
//   above 57600 (portrates is empty), since its far end may be a serial port
//   behind a server that does not follow. The COM-PORT-OPTION kind sets the
//   server's port to each rate asked and takes it only when the server says
//   it runs at that rate; portrates asks it for each rate in turn.
//
//   The bytes the link writes and reads pass unchanged; only the telnet
//   kind doubles the byte 0xFF on the way out and undoes it on the way in,
//   as telnet wants, and takes its own commands out of what it reads.
//
// Interface summary
//   parsedevice(text, out)            the kind and its parts; "" or the reason it is none
//   devicekindname(kind)              "tty", "tcp", ... as the texts name it
//   portopen(device, baud, rtscts, why)   handle >= 0, or -1 with why (the system's reason)
//   portread / portwrite              as ttyread / ttywrite, for any kind
//   portclose(h)                      release the port; the number stays taken until the next open
//   portrates(h), portsetrate(h, baud), portdropinput(h)   as the tty's, for any kind
//   portdropqueued(h)                 what waits both ways: a tty's output too; a socket's input
//   portissocket(h)                   true for every kind but a tty
//   portproblem(h)                    why a socket port has no peer now ("" it has one)
//   setdeviceoverride(name, device), deviceoverride(name)   --device: the device of a port for this run
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class DeviceKind { Tty, Tcp, TcpListen, Unix, UnixListen, Pipe, Rfc2217 };

struct DeviceParts {
  DeviceKind kind = DeviceKind::Tty;
  std::string path;  // Tty: the device; Unix, UnixListen: the socket; Pipe: PATH of PATH.in/PATH.out
  std::string host;  // Tcp, Rfc2217: where to connect; TcpListen: the address ("" every address)
  int port = 0;      // Tcp, TcpListen, Rfc2217: 1..65535
};

// Reads a device text. "" with out filled in, else why the text names no
// port (the kind's form, such as "tcp:HOST:PORT wants a host and a port").
// A text without a known kind word in front is a tty path, which must be
// absolute (a name such as "bogus:x" is refused, not looked for).
std::string parsedevice(const std::string& text, DeviceParts& out);

// The kind's word as device texts begin with it ("tty" for a tty).
const char* devicekindname(DeviceKind kind);

// Opens the port the device text names, at the given bit rate (a tty, or the
// remote port of rfc2217), with RTS/CTS flow control or none. A connecting
// kind must reach its peer now; a listening kind must be able to listen; a
// pipe needs both FIFOs. A connecting kind whose peer is not there yet
// opens all the same (its host must resolve) and tries again within each
// read and write, as a listening kind waits for its peer there. Returns the handle, or -1 with errno set and
// why the system's reason in words ("Connection refused", "PATH.in is no FIFO").
int portopen(const std::string& device, int baud, bool rtscts, std::string& why);

long portread(int h, uint8_t* buf, size_t n, int timeout_ms);
long portwrite(int h, const uint8_t* buf, size_t n, int timeout_ms);
void portclose(int h);
std::vector<long> portrates(int h, bool fast = false);
int portsetrate(int h, long baud);
void portdropinput(int h);
// Drops what waits to be read and, on a tty, what was written and has not
// left it yet (a socket's output has gone to the peer already).
void portdropqueued(int h);
bool portissocket(int h);
// A tty under RTS/CTS: 1 CTS is off, 0 on; -1 not known (any other kind).
int portctsoff(int h);
// A tty whose device has gone (ttygone); the other kinds find their peer
// again themselves and are never gone.
bool portgone(int h);
// A gone tty whose device text still names the device it has open: not gone
// after all (ttystillthere).
bool portstillthere(int h, const std::string& device);
// A port of a connecting or listening kind that has no peer now: why
// ("Connection refused", "nobody has connected"); "" otherwise.
std::string portproblem(int h);

// The device --device names for a port ("COM1".."COM4", "LPT1".."LPT3") for
// this run; it wins over the TANDEMO_ variable. "" clears it.
void setdeviceoverride(const std::string& name, const std::string& device);
// The override of a port, "" when there is none.
std::string deviceoverride(const std::string& name);

}  // namespace plat
