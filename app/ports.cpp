// SPDX-License-Identifier: GPL-2.0-or-later
// app/ports.cpp - tandemo ports: the serial and parallel ports of this
// machine, whether this user may open each (and the group that would let
// them), and which device each of COM1..COM4 and LPT1..LPT3 names now.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "link/serial.h"
#include "platform/portlist.h"

namespace {

std::string username() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "USER";
}

// What this user may do with the device, in words.
std::string accessline(const plat::PortInfo& p) {
  if (p.mayopen) return "you may open it";
  if (!p.group.empty())
    return "not you: the group " + p.group + " may (sudo usermod -aG " + p.group + " " + username() +
           ", then log in again)";
  return "not you: no group may open it";
}

}  // namespace

int portsmain(const std::vector<std::string>& args) {
  CliMode m;
  m.name = "ports";
  std::vector<std::string> words;
  int status = 0;
  if (!commandline(m, args, words, status)) return status;

  const std::vector<plat::PortInfo> ports = plat::listports();
  if (ports.empty()) {
    std::printf(
        "No serial or parallel port on this machine (a USB adapter shows up as /dev/ttyUSB0 or\n"
        "/dev/ttyACM0 once it is plugged in).\n");
  } else {
    std::printf("Serial and parallel ports of this machine:\n");
    size_t width = 0;
    for (const auto& p : ports) width = std::max(width, p.device.size());
    for (const auto& p : ports) {
      std::string driver = p.driver.empty() ? std::string("driver unknown") : p.driver;
      if (!p.uart.empty()) driver += " " + p.uart;
      std::printf("  %-*s  %-18s  %s\n", static_cast<int>(width), p.device.c_str(), driver.c_str(),
                  accessline(p).c_str());
      for (const auto& a : p.aliases)
        std::printf("  %-*s  also %s\n", static_cast<int>(width), "", a.c_str());
    }
  }
  // The ports of the Connect menus and the device each names now.
  std::printf("The program's ports (TANDEMO_COMn, TANDEMO_LPTn or --device name others):\n");
  for (const char* name : {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
    const std::string var = std::string("TANDEMO_") + name;
    const char* env = std::getenv(var.c_str());
    std::printf("  %s  %s%s\n", name, portdevice(name).c_str(),
                env != nullptr && *env != '\0' ? (" (" + var + ")").c_str() : "");
  }
  return 0;
}
