// SPDX-License-Identifier: GPL-2.0-or-later
// tools/harness/main.cpp - tandemo-harness: plays Remote for the tests, and
// runs a short session against itself.
//
//   tandemo-harness remote --device DEV --record FILE --base C:\X
//                          [--start C:\Y] [--drive D=/dir]... [--fsize BYTES]
//                          [--link com|lpt] [--eas 1] [--max-speed BPS]
//       Runs Remote's command loop until Local ends it, recording Remote's
//       log pane in FILE: on COM1 = the serial device DEV (one end of the
//       virtual cable), or with --link lpt on LPT1 = DEV ("sim:FILE", the
//       simulated parallel cable). With --eas 1 Remote splits and joins
//       extended attributes through EAUTIL. --max-speed caps a step-up.
//
//   tandemo-harness session [--pace | --lpt]
//       Plays Local in this process against a Remote it starts (this program
//       in remote mode) over a virtual serial cable of its own (paced at the
//       line rate with --pace) or, with --lpt, over the simulated parallel
//       cable, in a temporary directory: asks Remote's directory, lists it,
//       copies a file each way, prints what happened and Remote's log pane,
//       and exits 0 when every step worked.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/navcmds.h"
#include "platform/proc.h"
#include "tools/harness/harness.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tandemo-harness remote --device DEV --record FILE --base C:\\X\n"
               "                      [--start C:\\Y] [--drive D=/dir]... [--fsize BYTES]\n"
               "                      [--link com|lpt] [--eas 1] [--max-speed BPS]\n"
               "       tandemo-harness session [--pace | --lpt]\n");
  return 64;
}

int session(bool pace, bool lpt) {
  char tmpl[] = "/tmp/tdharness-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  for (const char* d : {"rbase", "remote", "local"}) std::filesystem::create_directory(tmp + "/" + d);
  {
    std::ofstream(tmp + "/local/hello.txt") << "Hello from Local\n";
    std::ofstream(tmp + "/remote/world.txt") << "Hello from Remote\n";
  }
  harness::Session s;
  harness::Session::Options o;
  o.exe = plat::selfdir() + "/tandemo-harness";
  o.workdir = tmp;
  o.pace = pace;
  o.link = lpt ? harness::Link::Parallel : harness::Link::Serial;
  o.remote.base = harness::os2(tmp + "/rbase");
  o.remote.startdir = harness::os2(tmp + "/remote");
  int bad = 0;
  if (!s.start(o)) {
    std::fprintf(stderr, "tandemo-harness: %s\n", s.error().c_str());
    return 1;
  }
  std::string cwd;
  bad += resendcmd(cwd, LO_CWD) != ACK;
  std::printf("Remote's directory: %s\n", cwd.c_str());
  resenddirlist("stuff");
  std::printf("Remote's listing: %d entries\n", rcnt);
  for (int i = 0; i < rcnt; ++i) {
    const std::string flags(reflags[static_cast<size_t>(i)].data());
    std::printf("  %-6s %10u  %s\n", flags.c_str(), FindRem[static_cast<size_t>(i)].cbFile,
                FindRem[static_cast<size_t>(i)].achName.c_str());
  }
  const int put = harness::putfile(harness::os2(tmp + "/local/hello.txt"), cwd + "\\hello.txt");
  const int get = harness::getfile(harness::os2(tmp + "/local/world.txt"), cwd + "\\world.txt");
  std::printf("hello.txt to Remote: %s\nworld.txt to Local: %s\n", put == 0 ? "copied" : "FAILED",
              get == 0 ? "copied" : "FAILED");
  bad += put != 0;
  bad += get != 0;
  const int rc = s.stop();
  std::printf("Remote's log pane:\n");
  for (const auto& l : s.pane()) std::printf("  %s", l.c_str());
  std::printf("Remote ended with %d\n", rc);
  std::filesystem::remove_all(tmp);
  return bad || rc != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "session") {
    const std::string opt = argc > 2 ? argv[2] : "";
    if (argc > 3 || !(opt.empty() || opt == "--pace" || opt == "--lpt")) return usage();
    return session(opt == "--pace", opt == "--lpt");
  }
  if (mode != "remote") return usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string device, record;
  harness::RemoteOptions o;
  if (!harness::parseremoteargs(args, device, o, record)) return usage();
  return harness::runremote(device, o, record);
}
