// tools/harness/main.cpp - tandemo-harness: plays Remote for the tests.
//
//   tandemo-harness remote --device DEV --record FILE --base C:\X
//                          [--start C:\Y] [--drive D=/dir]... [--fsize BYTES]
//
// Runs Remote's command loop on the serial device DEV (one end of the
// virtual cable) until Local ends it, recording Remote's log pane in FILE.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/harness/harness.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 2 ? 2 : argc), argv + argc);
  std::string device, record;
  harness::RemoteOptions o;
  if (argc < 2 || std::string(argv[1]) != "remote" || !harness::parseremoteargs(args, device, o, record)) {
    std::fprintf(stderr,
                 "usage: tandemo-harness remote --device DEV --record FILE --base C:\\X\n"
                 "       [--start C:\\Y] [--drive D=/dir]... [--fsize BYTES]\n");
    return 64;
  }
  return harness::runremote(device, o, record);
}
