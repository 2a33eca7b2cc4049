// app/main.cpp - tandemo: picks the mode from the first word.
//
//   tandemo serve ...      Remote without a window (app/serve.cpp)
//   tandemo run ...        Local without a window (app/run.cpp)
//   tandemo --help, -h     what both modes do, their options and exit statuses
//   tandemo --version      the program's version
//   tandemo [OPTIONS]      the windows: the role dialog, then Local's or Remote's window;
//                          the options are the link options (--strict, --max-speed BPS,
//                          --without LIST)
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/modes.h"
#include "link/ext.h"
#include "ui/gui.h"

#ifndef TANDEMO_VERSION
#define TANDEMO_VERSION "unknown"
#endif

namespace {

const char* const HELP =
    "usage: tandemo [--strict] [--max-speed BPS] [--without LIST]\n"
    "       tandemo serve [--port PORT] [--low-speed] [--strict] [--max-speed BPS]\n"
    "                     [--without LIST]\n"
    "       tandemo run LISTFILE [--port PORT] [--low-speed] [--rule all|newer|archive]\n"
    "                   [--subdirs on|off] [--wait SECONDS] [--retries N] [--exit-remote]\n"
    "                   [--strict] [--max-speed BPS] [--without LIST]\n"
    "       tandemo --help | --version\n"
    "\n"
    "Tandemo copies files between two computers joined by a serial null-modem cable\n"
    "or a crossed parallel cable; both run tandemo. Every file it keeps (TANDEMO.CFG,\n"
    "EVENT.LOG, ERROR.LOG, RETRY.TDB, its list and work files) lives in its base\n"
    "directory: the directory it is started from. The logs are opened as TANDEMO.CFG\n"
    "says (the defaults when there is none: no event log; ERROR.LOG and RETRY.TDB\n"
    "begun anew).\n"
    "\n"
    "tandemo\n"
    "  With no mode, the windows: pick the role, Local (both machines' files side by\n"
    "  side; every operation starts here) or Remote (serves the other side), then the\n"
    "  port from the Connect menu on both machines. It needs a display. It takes only\n"
    "  the link options below.\n"
    "\n"
    "tandemo serve\n"
    "  Serves the other machine (Remote): opens the port, waits for the other side to\n"
    "  connect and carries out what it asks. Each line of Remote's log pane is printed\n"
    "  on standard output as it is written. When the other side disconnects, the port\n"
    "  is opened again for the next connection; one that vanished without a word\n"
    "  (cable pulled, program killed) is replaced by the next that knocks for a few\n"
    "  seconds, and a file it was sending is kept as far as it arrived.\n"
    "  Exit status: 0 the other side sent Exit; 1 the working directory cannot be the\n"
    "  base directory (it is gone, or on no drive); 2 the port could not be opened;\n"
    "  128 + the signal's number after SIGINT (130), SIGTERM (143) or SIGHUP (129),\n"
    "  which end it cleanly (port closed, logs written); 64 bad usage.\n"
    "\n"
    "tandemo run LISTFILE\n"
    "  Drives the other machine (Local) without a window: knocks until the other side\n"
    "  (tandemo serve, or Remote's window) accepts, copies the items of LISTFILE (lines\n"
    "  as in the selection lists and RETRY.TDB: \"Local PATH TO Remote PATH\" or \"Local\n"
    "  PATH FROM Remote PATH\", Dir and Drive lines included) as one group (one group\n"
    "  per pair of working directories of its Dir lines), and disconnects. It writes EVENT.LOG, ERROR.LOG and RETRY.TDB as the windows do;\n"
    "  `tandemo run RETRY.TDB` runs the failures again. Progress goes to standard error,\n"
    "  then a tally, and, when link extensions were on, a line of the link's counts.\n"
    "  --rule all|newer|archive  copy every file, only files newer than the target, or\n"
    "                            only files whose archive bit is set (clearing it)\n"
    "  --subdirs on|off          copy directories with their subdirectories or not\n"
    "                            (these two default to TANDEMO.CFG, which they leave as it is)\n"
    "  --wait SECONDS            how long to knock before giving up (default 30)\n"
    "  --retries N               how often a \"Communication Error\" is retried before the\n"
    "                            run is cancelled (default 3)\n"
    "  --exit-remote             end with Exit, which ends the other side too\n"
    "  Exit status: 0 every item copied; 1 some items failed (their lines are in\n"
    "  RETRY.TDB); 2 no connection; 3 ended by Cancel (\"Communication Error\" after the\n"
    "  retries) or by SIGINT/SIGTERM, the work not done saved in RETRY.TDB; 64 bad usage,\n"
    "  a list file that cannot be read, or a working directory that cannot be the base.\n"
    "\n"
    "Link extensions (every mode, the windows too)\n"
    "  Two Tandemo instances agree, when they connect, on extensions of the protocol\n"
    "  that make the link faster and safer: several blocks on the way at once, larger\n"
    "  blocks, a stronger checksum, a serial link stepped up to the highest bit rate\n"
    "  both ports take, each file compressed as one stream, the source's stamp kept,\n"
    "  extended attributes carried within the file's transfer, and a broken-off copy\n"
    "  continued. Each is used only when the other side is a Tandemo that offers it;\n"
    "  with any other peer the exact protocol runs anyway.\n"
    "  --strict          never offer or accept an extension: the exact protocol only\n"
    "                    (in the windows also the options dialog's \"Exact protocol only\n"
    "                    (no link extensions)\", kept outside TANDEMO.CFG)\n"
    "  --max-speed BPS   the highest bit rate a serial link may be stepped up to, in\n"
    "                    bit/s, 1 to 100000000, such as 115200 (default: the highest\n"
    "                    both ports take; the other side's cap holds as well); a\n"
    "                    step-up goes only above 57600, so a cap of 57600 or less\n"
    "                    keeps the rate the link starts at\n";
// Then the lines on --without (withouthelp, app/cli.h), then these.
const char* const HELPPORTS =
    "\n"
    "Ports (both modes)\n"
    "  --port PORT   COM1 to COM4 or LPT1 to LPT3 (default COM1); both sides use the\n"
    "                same kind of port\n"
    "  --low-speed   a serial port at 19200 bit/s instead of 57600 (Hi-Speed)\n"
    "  COMn is /dev/ttyS(n-1) and LPTn /dev/parport(n-1), unless the variable\n"
    "  TANDEMO_COMn or TANDEMO_LPTn names another device: any tty (/dev/ttyUSB0, a pty),\n"
    "  or sim:FILE for the simulated parallel cable between two instances on one machine.\n"
    "  Paths are drive-letter paths; C: is /, and TANDEMO_DRIVES=\"D=/dir;E=/dir\" maps\n"
    "  other letters.\n";

bool ishelp(const std::string& a) { return a == "--help" || a == "-h"; }

void showhelp() { std::fputs((HELP + withouthelp() + HELPPORTS).c_str(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return guimain(argc, argv);
  if (ishelp(args[0])) {
    showhelp();
    return 0;
  }
  const std::string& mode = args[0];
  if (mode == "--version") {
    if (args.size() > 1) return usageerror("", "--version takes nothing after it");
    std::printf("tandemo %s\n", TANDEMO_VERSION);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "serve" || mode == "run") {
    for (const auto& a : rest) {
      if (ishelp(a)) {
        showhelp();
        return 0;
      }
    }
    return mode == "serve" ? servemain(rest) : runmain(rest);
  }
  if (mode.empty() || mode[0] != '-') return usageerror("", "unknown mode '" + mode + "': serve or run");
  // Options without a mode are the windows' own: the link options.
  for (const auto& a : args) {
    if (ishelp(a)) {
      showhelp();
      return 0;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int r = linkoption(args, i, linkprefs, error);
    if (r == OPT_BAD) return usageerror("", error);
    PortChoice pc;
    size_t at = i;
    if (r == OPT_NOTMINE && portoption(args, at, pc, error) != OPT_NOTMINE)
      return usageerror("", args[i] + " is for serve and run; the windows take the port from the Connect menu");
    if (r == OPT_NOTMINE) return usageerror("", "unknown option '" + args[i] + "'");
  }
  // The window system sees none of them.
  return guimain(1, argv);
}
