// SPDX-License-Identifier: GPL-2.0-or-later
// platform/lpt.h - the parallel port's registers behind a small table of operations.
//
// Principles of operation
//   The nibble driver (link/parallel.h) needs three things of a port: read the
//   status register, write the data register, write the control register. An
//   LptPort is a pointer to a table of those operations plus the state of one
//   open port, so the real port and the simulated cable plug in alike, and a
//   test can plug in a table of its own (recording writes, scripted reads).
//
//   Two implementations live here:
//   - ppdev: a Linux parallel-port device (/dev/parportN), opened and claimed
//     exclusively (PPEXCL, PPCLAIM); PPRSTATUS, PPWDATA and PPWCONTROL move the
//     raw register values, exactly as direct port access would.
//   - the simulated crossed cable: both ends map one small shared file that
//     holds each side's data register (layout in doc/parallel-cable.md). A side
//     writes its own half; a status read is the cable's function of the other
//     half: the peer's data bits 0-4 appear as status bits 3-7, bit 7 (BUSY)
//     inverted, as a crossed cable between two PC ports shows them.
//
// Interface summary
//   LptOps / LptPort        the operations table and one open port
//   lptdevice(n)            device text of LPTn (TANDEMO_LPTn, else /dev/parport(n-1))
//   lptopen(device, side)   open ppdev or "sim:FILE"; 0, or -1 with errno
//   lptclose(port)          give the port back; harmless on a closed port
//   lptcable(peerdata)      the status value a crossed cable shows for a peer's data
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// What the nibble driver can do with a port. self is the port's own state.
struct LptOps {
  // The status register as read, all eight bits (bits 0-2 are not wired).
  uint8_t (*rstatus)(void* self);
  // Writes the data register.
  void (*wdata)(void* self, uint8_t value);
  // Writes the control register.
  void (*wcontrol)(void* self, uint8_t value);
  // Passes a moment between two reads of a wait that has made `polls` reads
  // so far (the port decides how: spin, give the processor away, nap); may be null.
  void (*idle)(void* self, long polls);
  // Releases the port and frees self; may be null.
  void (*release)(void* self);
};

struct LptPort {
  const LptOps* ops = nullptr;
  void* self = nullptr;

  bool isopen() const { return ops != nullptr; }
  uint8_t status() const { return ops->rstatus(self); }
  void data(uint8_t v) const { ops->wdata(self, v); }
  void control(uint8_t v) const { ops->wcontrol(self, v); }
  void pause(long polls) const {
    if (ops->idle) ops->idle(self, polls);
  }
};

// The two ends of the simulated cable: Local writes half 0, Remote half 1.
inline constexpr int LPTSIDE_LOCAL = 0;
inline constexpr int LPTSIDE_REMOTE = 1;

// Prefix of a device text that names the simulated cable: "sim:" FILE.
inline constexpr const char* LPTSIMPREFIX = "sim:";

// Size of the simulated cable's shared file and the offsets in it.
inline constexpr int LPTSIMSIZE = 16;
inline constexpr int LPTSIMDATA = 12;     // + side: data register of that side
inline constexpr int LPTSIMCONTROL = 14;  // + side: control register of that side

// The device text of LPT n (1 to 3): the environment variable TANDEMO_LPTn
// when it is set and not empty, else /dev/parport(n-1). Empty for other n.
std::string lptdevice(int n);

// Opens a port. device "sim:FILE" opens end `side` (LPTSIDE_LOCAL or
// LPTSIDE_REMOTE) of the simulated cable in FILE, creating FILE when it does
// not exist; an existing FILE must be empty or a cable file (refused
// otherwise, so a wrong name never overwrites a stranger's file). Any other
// text is a ppdev device, opened and claimed exclusively; side is ignored.
// On success fills port and returns 0; on failure returns -1 with errno set
// and leaves port closed. The registers are not touched.
int lptopen(const std::string& device, int side, LptPort& port);
// Why lptopen of device failed with err, in words and with the remedy, as
// for a tty ("Permission denied: add your user to the group lp (sudo usermod
// -aG lp NAME) and log in again", "no such device: ..."); a device that is
// no ppdev port: "not a parallel port (no ppdev)".
std::string lptreason(const std::string& device, int err);

// Releases an open port and marks it closed. The data register keeps its
// last value. Does nothing on a closed port.
void lptclose(LptPort& port);

// The status value a port reads when the other end of the crossed cable
// drives `peerdata` on its data lines: data bits 0-4 to status bits 3-7, bit 7
// inverted; bits 0-2 (not wired) read as 1.
constexpr uint8_t lptcable(uint8_t peerdata) {
  return static_cast<uint8_t>((((peerdata & 0x1F) << 3) ^ 0x80) | 0x07);
}

}  // namespace plat
