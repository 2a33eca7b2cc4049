// SPDX-License-Identifier: GPL-2.0-or-later
// tests/app/localhelper.cpp - a Local in a process of its own, for the tests
// that kill it in the middle of a transfer.
//
// Usage: app_local_helper serial|lpt DEVICE LOCALFILE REMOTEPATH
//   Opens COM1 = DEVICE (Hi-Speed) or LPT1 = DEVICE ("sim:FILE"), knocks until
//   Remote accepts, prints "connected", then copies LOCALFILE (an OS/2 path)
//   to REMOTEPATH and prints "copied" or "failed". Exit 0 when copied.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/shared.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/serial.h"
#include "tools/harness/harness.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: app_local_helper serial|lpt DEVICE LOCALFILE REMOTEPATH\n");
    return 64;
  }
  const std::string kind = argv[1];
  curmode = LOCALMODE;
  if (kind == "lpt") {
    setenv("TANDEMO_LPT1", argv[2], 1);
    if (conpar(LPT1BASE) != 0) return 2;
  } else {
    setenv("TANDEMO_COM1", argv[2], 1);
    speedflag = 2;
    if (initanycom("COM1") != 0) return 2;
  }
  if (doloconncom() != 0) return 2;
  std::printf("connected\n");
  std::fflush(stdout);
  const int r = harness::putfile(argv[3], argv[4]);
  std::printf("%s\n", r == harness::COPIED ? "copied" : "failed");
  return r == harness::COPIED ? 0 : 1;
}
