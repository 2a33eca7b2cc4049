// SPDX-License-Identifier: GPL-2.0-or-later
// platform/portlist.h - the serial and parallel ports this machine has, as
// `tandemo ports` lists them.
//
// Principles of operation
//   The kernel's view in /sys: every tty with a device behind it
//   (/sys/class/tty/NAME/device), a ttyS only when a UART answers there (its
//   type is not 0, "unknown"), so the four ttyS the 8250 driver always makes
//   are left out on a machine without them; every parport
//   (/sys/class/parport). The driver is the first driver up the device's
//   path that is no serial core's own ("port", "ctrl"). The names under
//   /dev/serial/by-id and /dev/serial/by-path that lead to a device are its
//   other names. Whether this user may open a device is access(R_OK|W_OK);
//   when not, the group that may (read and write for the group) is named.
//
// Interface summary
//   PortInfo              one device: path, kind, driver, UART type, other names, access
//   listports(root)       every port, serial first, each kind sorted; root ("" = /) for tests
//   uarttype(n)           the name of a UART type number of /sys ("16550A" for 4)
//   ttydriver(device)     the driver of the tty a device path leads to
#pragma once

#include <string>
#include <vector>

namespace plat {

struct PortInfo {
  std::string device;  // /dev/ttyUSB0, /dev/parport0
  bool parallel = false;
  std::string driver;                // ftdi_sio, serial, parport_pc; "" when not known
  std::string uart;                  // ttyS: the UART type ("16550A"); "" otherwise
  std::vector<std::string> aliases;  // /dev/serial/by-id/... names of it
  bool mayopen = false;              // this user may read and write it
  std::string group;                 // when not: the group that may ("" none)
};

// Every serial and parallel port under root (the prefix of /sys and /dev; ""
// for the machine itself).
std::vector<PortInfo> listports(const std::string& root = "");

std::string uarttype(int n);

// The driver of the tty a device path leads to (through its symbolic links,
// as /dev/serial/by-id names do), from root's /sys; "" when not known (a
// pty, a socket, no such device).
std::string ttydriver(const std::string& device, const std::string& root = "");

}  // namespace plat
