// link/serial.cpp - the serial line driver over the termios port of platform/tty.
#include "link/serial.h"

#include <cstdlib>

#include "link/connect.h"
#include "platform/lpt.h"
#include "platform/tty.h"

int speedflag = 2;
std::atomic<int> xhand{-1};

namespace {

const ComOps ttyops{plat::ttyread, plat::ttywrite};
const ComOps* ops = &ttyops;

// Reads up to n bytes with the read time-out in force.
long readsome(uint8_t* buf, size_t n) { return ops->read(xhand, buf, n, comreadms()); }
long writeall(const uint8_t* buf, size_t n) { return ops->write(xhand, buf, n, comwritems()); }

}  // namespace

void setcomops(const ComOps* o) { ops = o != nullptr ? o : &ttyops; }

int comreadms() { return speedflag == 1 ? 3000 : 1000; }
int comwritems() { return speedflag == 1 ? 2000 : 700; }

std::string portdevice(const std::string& name) {
  // Only the seven names of the Connect menus are ports.
  if (name.size() != 4 || name[3] < '1') return {};
  const int n = name[3] - '0';
  const std::string prefix = name.substr(0, 3);
  if (prefix == "LPT" && n <= 3) return plat::lptdevice(n);
  if (prefix != "COM" || n > 4) return {};
  const std::string fallback = "/dev/ttyS" + std::to_string(n - 1);
  const std::string var = "TANDEMO_" + name;
  const char* env = std::getenv(var.c_str());
  if (env != nullptr && *env != '\0') return env;
  return fallback;
}

int opencom(const std::string& name) {
  // Open the device exclusively (an existing device only); the line settings
  // (bit rate, 8N1, DTR, RTS/CTS) are applied by the port layer.
  if (xhand >= 0) {
    plat::ttyclose(xhand);
    xhand = -1;
  }
  const std::string dev = portdevice(name);
  if (dev.empty()) return 1;
  xhand = plat::ttyopen(dev, speedflag == 1 ? 19200 : 57600);
  return xhand >= 0 ? 0 : 1;
}

int putcom(const PacketHeader& h, const uint8_t* data) {
  if (xhand < 0) return MFALSE;
  // Write the 12 header bytes; fewer is a failure.
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  if (writeall(raw, HEADERSIZE) != HEADERSIZE) return MFALSE;
  // Write the data; only an error counts, a short count is the receiver's to catch.
  if (h.len > 0 && writeall(data, static_cast<size_t>(h.len)) < 0) return MFALSE;
  return MTRUE;
}

int getcom(PacketHeader& h, uint8_t* data) {
  if (xhand < 0) return TWAITING;
  uint8_t raw[HEADERSIZE];
  // Read the header; nothing at all is a silent line.
  const long first = readsome(raw, HEADERSIZE);
  if (first <= 0) return TWAITING;
  long have = first;
  // A header in pieces: one more read for the rest, placed after what came.
  if (have < HEADERSIZE) {
    const long more = readsome(raw + have, static_cast<size_t>(HEADERSIZE - have));
    if (more <= 0) return MFALSE;
    have += more;
    if (have < HEADERSIZE) return MFALSE;
  }
  h = PacketHeader::frombytes(raw);
  // Refuse an oversized len before a single data byte is read.
  if (h.len > MAXPACK) return MFALSE;
  long got = 0;
  if (h.len > 0) {
    got = readsome(data, static_cast<size_t>(h.len));
    if (got < 0) return MFALSE;
  }
  // The count must match len exactly (a negative len never does).
  return got == h.len ? MTRUE : MFALSE;
}

int closecom() {
  plat::ttyclose(xhand);
  xhand = -1;
  connected = MFALSE;
  return 0;
}

void resetserial() {
  if (xhand >= 0) plat::ttyclose(xhand);
  xhand = -1;
  speedflag = 2;
}
