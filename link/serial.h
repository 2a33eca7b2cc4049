// link/serial.h - the serial line driver: one packet at a time over a COM port.
//
// Principles of operation
//   One port is open at a time for the whole process (xhand). opencom maps
//   the port name to a device (portdevice), opens it exclusively and sets it
//   to the bit rate of speedflag, 8N1, DTR on, RTS/CTS handshake. putcom writes
//   the 12 header bytes, then the data. getcom reads a header (reassembling
//   one that arrives in pieces with one more read), refuses a len above
//   MAXPACK before reading any data, then reads exactly len data bytes. The
//   checksum is not looked at here; the packet exchange does that.
//   Every wait is bounded by the time-outs of speedflag:
//     Low-Speed (1): 19200 bit/s, write 2 s, read 3 s
//     Hi-Speed  (2): 57600 bit/s, write 0.7 s, read 1 s
//   and ends within about 100 ms when the calling thread is asked to stop.
//
// Interface summary
//   portdevice(name)     "COM1".."COM4" / "LPT1".."LPT3" to a device path ("" if unknown)
//   opencom(name)        0 open and configured, 1 otherwise
//   putcom(h, data)      MTRUE written, MFALSE otherwise
//   getcom(h, data)      MTRUE a whole packet, TWAITING not one byte, MFALSE else
//   closecom()           close the port, connected = MFALSE; returns 0
//
// Contract for getcom: data must hold MAXPACK bytes; it never stores more than
// MAXPACK bytes there whatever arrives, and on MTRUE h.len is 0..MAXPACK and
// exactly h.len bytes were stored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/frame.h"

inline constexpr int MAXPACK = 500;

// 1 for Low-Speed, 2 for Hi-Speed; set by the Connect menus before opencom.
extern int speedflag;
// The open port's descriptor, -1 when closed.
extern std::atomic<int> xhand;

// The device behind a port name. COMn: the environment variable TANDEMO_COMn
// when set and not empty, else /dev/ttyS(n-1). LPTn: TANDEMO_LPTn, else
// /dev/parport(n-1). Any other name gives "".
std::string portdevice(const std::string& name);

int opencom(const std::string& name);
int putcom(const PacketHeader& h, const uint8_t* data);
int getcom(PacketHeader& h, uint8_t* data);
int closecom();

// The byte movers under the driver: the termios port by default. A test or
// fuzz harness installs its own to feed the driver bytes (nullptr restores).
struct ComOps {
  long (*read)(int fd, uint8_t* buf, size_t n, int timeout_ms);
  long (*write)(int fd, const uint8_t* buf, size_t n, int timeout_ms);
};
void setcomops(const ComOps* ops);

// The time-outs in force for speedflag, in milliseconds.
int comreadms();
int comwritems();

// Closes the port if open and restores speedflag to Hi-Speed (tests).
void resetserial();
