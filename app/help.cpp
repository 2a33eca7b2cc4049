// SPDX-License-Identifier: GPL-2.0-or-later
// app/help.cpp - the texts of --help and --version: the whole help, or one
// mode's (its usage, what it does, the options it takes), every line within
// 80 columns.
#include <string>

#include "app/cli.h"

#ifndef TANDEMO_VERSION
// Keeps the help and version texts as blocks and joins them on request. helptext takes usage and
// body from the rows of modehelp: without a mode it strings together all of them and the shared
// sections, with one it gives that mode's part and the sections that go with it. The lines on
// --without come from withouthelp and follow the EXTENSIONS table; the other texts are typed by
// hand, so the defaults, limits and exit statuses in them must be changed along with the code that
// sets them. "unknown" stands in when the build defines no version.
#define TANDEMO_VERSION "unknown"
#endif

namespace {

// Each mode's usage, as a line of the whole usage (behind "usage: " or seven
// blanks).
const char* const USAGEWINDOWS =
    "tandemo [--strict] [--max-speed BPS] [--without LIST] [--codepage CP]\n"
    "               [--role local|remote] [--desktop] [--base DIR]\n";
// Continuation lines are indented for the prefix helptext adds: 7 columns of "usage: " and 14 of
// "tandemo serve " make 21 blanks. A longer or shorter prefix would put every usage block out of
// line.
const char* const USAGESERVE =
    "tandemo serve [--port PORT] [--device DEV] [--low-speed]\n"
    "                     [--flow rtscts|none] [--strict] [--max-speed BPS]\n"
    "                     [--without LIST] [--codepage CP] [--base DIR]\n";
// Here the indent is 7 + 12 = 19. An option added for run usually concerns USAGESEND, USAGEGET and
// RUNOPTIONS too, as the three modes share that list.
const char* const USAGERUN =
    "tandemo run LISTFILE [--port PORT] [--device DEV] [--low-speed]\n"
    "                   [--flow rtscts|none] [--base DIR]\n"
    "                   [--rule all|newer|archive] [--subdirs on|off]\n"
    "                   [--wait SECONDS] [--retries N] [--exit-remote] [--strict]\n"
    "                   [--max-speed BPS] [--without LIST] [--codepage CP]\n";
// ls copies nothing, so --rule, --subdirs, --retries and --exit-remote are absent, and LS
// describes --wait itself instead of taking in RUNOPTIONS.
const char* const USAGELS =
    "tandemo ls [REMOTEDIR] [--long] [--port PORT] [--device DEV]\n"
    "                  [--low-speed] [--flow rtscts|none] [--base DIR]\n"
    "                  [--wait SECONDS] [--strict] [--max-speed BPS] [--without LIST]\n"
    "                  [--codepage CP]\n";
// The last word is a destination only when there are two or more; a single word is what to send.
// The brackets around REMOTEDIR stand for that rule.
const char* const USAGESEND =
    "tandemo send FILE|DIR... [REMOTEDIR] [--port PORT] [--device DEV]\n"
    "                    [--low-speed] [--flow rtscts|none] [--base DIR]\n"
    "                    [--rule all|newer|archive] [--subdirs on|off]\n"
    "                    [--wait SECONDS] [--retries N] [--exit-remote] [--strict]\n"
    "                    [--max-speed BPS] [--without LIST] [--codepage CP]\n";
// The order of words is that of send with the sides exchanged: remote paths first, then the
// optional local directory.
const char* const USAGEGET =
    "tandemo get REMOTEPATH... [LOCALDIR] [--port PORT] [--device DEV]\n"
    "                   [--low-speed] [--flow rtscts|none] [--base DIR]\n"
    "                   [--rule all|newer|archive] [--subdirs on|off]\n"
    "                   [--wait SECONDS] [--retries N] [--exit-remote] [--strict]\n"
    "                   [--max-speed BPS] [--without LIST] [--codepage CP]\n";
// No option is shown, and helptext accordingly leaves the link, port and name sections out for
// this mode.
const char* const USAGEPORTS = "tandemo ports\n";
// Printed only as the last usage line of the whole help; the help of a single mode does without
// it, and EVERY explains both options there.
const char* const USAGEALWAYS = "tandemo --help | --version\n";

// Part of the whole help only. Like the other blocks that open a section, it begins with an empty
// line and ends with a line end, so blocks can be joined without anything between them.
const char* const INTRO =
    "\n"
    "Tandemo copies files between two computers joined by a serial null-modem cable\n"
    "or a crossed parallel cable; both run tandemo. Every file it keeps (TANDEMO.CFG,\n"
    "EVENT.LOG, ERROR.LOG, RETRY.TDB, its list and work files) lives in its base\n"
    "directory: the directory it is started from, or the one --base names. The logs\n"
    "are opened as TANDEMO.CFG says (the defaults when there is none: no event log;\n"
    "ERROR.LOG and RETRY.TDB begun anew).\n";

// Body of row 0, which appears only in the whole help. Its word "below" depends on helptext
// placing the link, name and common sections behind the mode bodies. GUIHELP repeats --role and
// --desktop in its own layout, so a change to either option touches both.
const char* const WINDOWS =
    "\n"
    "tandemo\n"
    "  With no mode, the windows: pick the role, Local (both machines' files side by\n"
    "  side; every operation starts here) or Remote (serves the other side), then the\n"
    "  port from the Connect menu on both machines. It needs a display. It takes the\n"
    "  link options, --codepage and --base below, and:\n"
    "  --role local|remote  that role, without the role dialog\n"
    "  --desktop       as the desktop entry starts it: the base directory is\n"
    "                  $XDG_STATE_HOME/tandemo (~/.local/state/tandemo when the\n"
    "                  variable is not set; --base names another, made when\n"
    "                  missing), and Local's pane opens on the home directory\n"
    "  Keys in Local's window: F5 Copy, F7 Mkdir, F8 or Delete Delete, Ctrl+R or F2\n"
    "  Refresh, Tab the other pane, Insert or Space mark, F10 the menu bar.\n";

// The body of the last row, so it closes the list of modes in the whole help, just before the link
// section.
const char* const PORTSMODE =
    "\n"
    "tandemo ports\n"
    "  Lists this machine's serial ports (a ttyS with a UART behind it, USB adapters\n"
    "  as ttyUSB and ttyACM, with their /dev/serial/by-id names) and parallel ports,\n"
    "  each with its driver and whether you may open it, or the group that would let\n"
    "  you; then the device each of COM1 to COM4 and LPT1 to LPT3 names now.\n";

// Has its own exit statuses because they differ from those of a run: a signal gives 128 plus its
// number, so SIGINT (2) gives 130, SIGTERM (15) 143 and SIGHUP (1) 129, where RUNSTATUS gives 3
// for SIGINT and SIGTERM.
const char* const SERVE =
    "\n"
    "tandemo serve\n"
    "  Serves the other machine (Remote): opens the port, waits for the other side to\n"
    "  connect and carries out what it asks. Each line of Remote's log pane is\n"
    "  printed on standard output as it is written. When the other side disconnects,\n"
    "  the port is opened again for the next connection; one that vanished without a\n"
    "  word (cable pulled, program killed) is replaced by the next that knocks for a\n"
    "  few seconds, and a file it was sending is kept as far as it arrived.\n"
    "  Exit status: 0 the other side sent Exit; 1 the working directory cannot be the\n"
    "  base directory (it is gone, on no drive, cannot be written or is held by\n"
    "  another process) or a log line could not be written; 2 the port could not be\n"
    "  opened; 128 + the signal's number after SIGINT (130), SIGTERM (143) or SIGHUP\n"
    "  (129), which end it cleanly (port closed, logs written); 64 bad usage.\n";

// Ends without options or statuses; modehelp adds RUNOPTIONS and RUNSTATUS behind it. Neither of
// those begins with an empty line, so the three read as one section.
const char* const RUN =
    "\n"
    "tandemo run LISTFILE\n"
    "  Drives the other machine (Local) without a window: knocks until the other side\n"
    "  (tandemo serve, or Remote's window) accepts, copies the items of LISTFILE\n"
    "  (lines as in the selection lists and RETRY.TDB: \"Local PATH TO Remote PATH\"\n"
    "  or \"Local PATH FROM Remote PATH\", Dir and Drive lines included) as one group\n"
    "  (one group per pair of working directories of its Dir lines), and\n"
    "  disconnects. It writes EVENT.LOG, ERROR.LOG and RETRY.TDB as the windows do;\n"
    "  `tandemo run RETRY.TDB` runs the failures again. Progress goes to standard\n"
    "  error, then a tally, and, when link extensions were on, a line of the link's\n"
    "  counts.\n";

// The options of a run of the engine (run, and later the one-shot copies).
const char* const RUNOPTIONS =
    "  --rule all|newer|archive  copy every file, only files newer than the target,\n"
    "                            or only files whose archive bit is set (clearing\n"
    "                            it)\n"
    "  --subdirs on|off          copy directories with their subdirectories or not\n"
    "                            (these two default to TANDEMO.CFG, which they leave\n"
    "                            as it is)\n"
    "  --wait SECONDS            how long to knock before giving up (default 30)\n"
    "  --retries N               how often a \"Communication Error\" is retried before\n"
    "                            the run is cancelled (default 3)\n"
    "  --exit-remote             end with Exit, which ends the other side too\n";

// Shared by run, send and get, so the wording has to hold for all three. The 64 is the status
// usageerror returns.
const char* const RUNSTATUS =
    "  Exit status: 0 every item copied; 1 some items failed (their lines are in\n"
    "  RETRY.TDB), the base directory cannot be written or is held by another\n"
    "  process, or a line of a log or of RETRY.TDB could not be written; 2 no\n"
    "  connection; 3 ended by Cancel (\"Communication Error\" after the retries) or by\n"
    "  SIGINT/SIGTERM, the work not done saved in RETRY.TDB; 64 bad usage, a list\n"
    "  file that cannot be read, or a working directory that cannot be the base.\n";

// Complete in itself, with its own --wait and exit statuses. The 30 seconds repeat the default of
// RunOptions::waitsecs and must follow it.
const char* const LS =
    "\n"
    "tandemo ls [REMOTEDIR]\n"
    "  Lists a directory of the other machine (Remote's current directory when none\n"
    "  is given): connects as run does, prints its directories, then its files, one\n"
    "  name a line, and disconnects; it leaves the logs as they are. REMOTEDIR is a\n"
    "  drive-letter path (D:\\IN, d:/in) or a Linux path (/srv/in is C:\\srv\\in); a\n"
    "  relative one lies below Remote's working directory.\n"
    "  --long          each entry as its flags (Dir, or -ARSH for archive, read-only,\n"
    "                  system and hidden), size in bytes, stamp and name\n"
    "  --wait SECONDS  how long to knock before giving up (default 30)\n"
    "  Exit status: 0 listed; 1 no such directory, or the base directory cannot be\n"
    "  written or is held by another process; 2 no connection; 3 the connection broke\n"
    "  off; 64 bad usage.\n";

// Does not end with a lead-in to the options: modehelp puts "It takes the options of run:" between
// this text and RUNOPTIONS.
const char* const SEND =
    "\n"
    "tandemo send FILE|DIR... [REMOTEDIR]\n"
    "  Copies the files and directories (with what is below them) to the other\n"
    "  machine, into REMOTEDIR (the last word, when there are two or more) or into\n"
    "  Remote's current directory. Each path makes the list line run takes (\"Local\n"
    "  [Dir ]PATH TO Remote PATH\"), and the lines run as run runs a list file: the\n"
    "  same progress, tally, RETRY.TDB and exit statuses, so `tandemo run RETRY.TDB`\n"
    "  runs the failures again. Paths are Linux paths or drive-letter paths; on\n"
    "  Remote's side a Linux path is read with / as C:\\.\n";

// The last line ends in a colon and leads straight into RUNOPTIONS, so new text belongs above it.
const char* const GET =
    "\n"
    "tandemo get REMOTEPATH... [LOCALDIR]\n"
    "  Copies the files and directories of the other machine into LOCALDIR (the\n"
    "  last word, when there are two or more) or into the working directory, as\n"
    "  send does the other way (\"Local [Dir ]PATH FROM Remote PATH\"); a relative\n"
    "  REMOTEPATH lies below Remote's current directory.\n"
    "  send and get take the options of run:\n";

// The upper limit of --max-speed is MAXSPEEDBPS written out as a number; if the constant changes,
// this has to follow. Descriptions start at column 20, the column withouthelp fills from, because
// its lines are joined directly to the end of this block.
const char* const LINK =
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
    "                    (in the windows also the options dialog's \"Exact protocol\n"
    "                    only (no link extensions)\", kept outside TANDEMO.CFG)\n"
    "  --max-speed BPS   the highest bit rate a serial link may be stepped up to, in\n"
    "                    bit/s, 1 to 100000000, such as 115200 (default: the highest\n"
    "                    both ports take; the other side's cap holds as well); a\n"
    "                    step-up goes only above 57600, so a cap of 57600 or less\n"
    "                    keeps the rate the link starts at\n";
// Then the lines on --without (withouthelp), then these.
const char* const PORTS =
    "\n"
    "Ports (every mode but the windows)\n"
    "  --port PORT   COM1 to COM4 or LPT1 to LPT3 (default COM1); both sides use the\n"
    "                same kind of port\n"
    "  --device DEV  the device of that port for this run: a tty (/dev/ttyUSB0, a\n"
    "                pty), tcp:HOST:PORT, tcp-listen:[HOST:]PORT, unix:PATH,\n"
    "                unix-listen:PATH, pipe:PATH (the FIFOs PATH.in and PATH.out)\n"
    "                or rfc2217:HOST:PORT (a network serial server); for LPTn a\n"
    "                ppdev device or sim:FILE\n"
    "  --low-speed   a serial port at 19200 bit/s instead of 57600 (Hi-Speed)\n"
    "  --flow rtscts|none  RTS/CTS flow control (the default), or none for a\n"
    "                three-wire cable or an adapter without the lines\n"
    "  COMn is /dev/ttyS(n-1) and LPTn /dev/parport(n-1), unless --device or the\n"
    "  variable TANDEMO_COMn or TANDEMO_LPTn names another device (any of those\n"
    "  above; sim:FILE is the simulated parallel cable between two instances on\n"
    "  one machine). tandemo ports lists this machine's ports. Paths are\n"
    "  drive-letter paths; C: is /, and\n"
    "  TANDEMO_DRIVES=\"D=/dir;E=/dir\" maps other letters.\n";

// The values listed must be the ones nameoptions accepts. In the help of a single mode this
// section goes together with PORTS, under the same flag.
const char* const NAMES =
    "\n"
    "Names (every mode, the windows too)\n"
    "  --codepage CP     the code page the other side names its files in: 437 or 850\n"
    "                    (a DOS or OS/2 PC), or none (the default: the bytes of a\n"
    "                    name pass as they are, right between two Tandemo instances\n"
    "                    on UTF-8 systems). With 437 or 850 every name is converted\n"
    "                    between the code page and this machine's UTF-8 where it\n"
    "                    meets the disk, case folds over the code page's letters,\n"
    "                    and a name the code page cannot write fails its item (\"name\n"
    "                    not in code page 850\"). The program's own files (the logs,\n"
    "                    RETRY.TDB, list files) hold names in the code page.\n";

// Closes the whole help and that of each single mode, ports included, since parsecli adds --help
// and --version to the options of whichever mode it is given.
const char* const EVERY =
    "\n"
    "Every mode\n"
    "  -h, --help        this text; after a mode, that mode's part of it\n"
    "  --version         the program's version\n"
    "  --base DIR        the base directory instead of the working directory (made\n"
    "                    when it is missing); the working directory stays where\n"
    "                    relative paths and received files go\n"
    "  --                the end of the options: each word after it is a name\n"
    "  A value follows its option as one word or after '=': --port COM2 or\n"
    "  --port=COM2. A usage error ends the program with 64 and names the word.\n";

// tandemo-gui's own.
const char* const GUIHELP =
    "usage: tandemo-gui [--role local|remote] [--base DIR] [--desktop] [--strict]\n"
    "                   [--max-speed BPS] [--without LIST] [--codepage CP]\n"
    "       tandemo-gui --help | --version\n"
    "\n"
    "The windows of Tandemo: pick the role, Local (both machines' files side by\n"
    "side; every operation starts here) or Remote (serves the other side), then the\n"
    "port from the Connect menu on both machines. It needs a display. The current\n"
    "directory is the base directory, where TANDEMO.CFG, the logs, RETRY.TDB and\n"
    "the list files live. The link options and --codepage are those of tandemo\n"
    "(tandemo --help, man tandemo).\n"
    "  --role local|remote  that role, without the role dialog\n"
    "  --base DIR           the base directory instead (made when it is missing)\n"
    "  --desktop            as the desktop entry starts it: the base directory is\n"
    "                       $XDG_STATE_HOME/tandemo (~/.local/state/tandemo when\n"
    "                       the variable is not set; --base names another), and\n"
    "                       Local's pane opens on the home directory\n";

// One row per mode. name is compared with the mode asked for, and usage carries no "usage: "
// because the prefix depends on where the line is printed.
struct ModeHelp {
  const char* name;
  const char* usage;
  // A string, not a pointer as the fields above, because the bodies of run, send and get are put
  // together from several blocks.
  std::string body;  // what it does and its own options
  bool ports;        // takes --port and --low-speed
};

// Hands out a row of a table that is built at the first call and lives until the program ends, so
// the reference may be kept. An index past the end gives row 0 instead of reading outside the
// table.
const ModeHelp& modehelp(size_t i) {
  // The order of the rows is the order of the usage lines and of the bodies in the whole help. The
  // windows must stay first: helptext starts its search for a named mode at row 1.
  static const ModeHelp modes[] = {
      {"", USAGEWINDOWS, WINDOWS, false},
      {"serve", USAGESERVE, SERVE, true},
      {"run", USAGERUN, std::string(RUN) + RUNOPTIONS + RUNSTATUS, true},
      {"ls", USAGELS, LS, true},
      {"send", USAGESEND, std::string(SEND) + "  It takes the options of run:\n" + RUNOPTIONS + RUNSTATUS,
       true},
      {"get", USAGEGET, std::string(GET) + RUNOPTIONS + RUNSTATUS, true},
      {"ports", USAGEPORTS, PORTSMODE, false},
  };
  static const size_t n = sizeof modes / sizeof modes[0];
  return modes[i < n ? i : 0];
}
// Must equal the number of rows in modehelp. With a smaller number the last modes would be missing
// from the help and their names not found; with a larger one row 0 would come again and print the
// windows' text twice.
constexpr size_t MODES = 7;

}  // namespace

// An unknown name is no error here: it gets the whole help.
std::string helptext(const std::string& mode) {
  // Both kinds of help use this pair, and LINK has to come first, since the lines on --without
  // continue its list of options.
  const std::string options = LINK + withouthelp();
  if (mode.empty()) {
    std::string text;
    // The first line gets "usage: " and the others seven blanks, so that each "tandemo" stands in
    // the same column.
    for (size_t i = 0; i < MODES; ++i)
      text += (i == 0 ? "usage: " : "       ") + std::string(modehelp(i).usage);
    text += std::string("       ") + USAGEALWAYS + INTRO;
    // A second pass over the rows, because every usage line and the introduction come before the
    // first body.
    for (size_t i = 0; i < MODES; ++i) text += modehelp(i).body;
    return text + options + PORTS + NAMES + EVERY;
  }
  // Row 0 has the empty name, which was dealt with above.
  for (size_t i = 1; i < MODES; ++i) {
    const ModeHelp& m = modehelp(i);
    // ports takes neither link, port nor name options, so it returns before those sections are
    // added; only the common one follows.
    if (mode == m.name && mode == "ports") return "usage: " + std::string(m.usage) + m.body + EVERY;
    if (mode == m.name)
      return "usage: " + std::string(m.usage) + m.body + options +
             (m.ports ? std::string(PORTS) + NAMES : "") + EVERY;
  }
  // Goes one call deep at most, as the empty mode returns in the first branch.
  return helptext("");
}

// Does not list the extensions of --without; its text sends the reader to tandemo --help for the
// link options and --codepage.
std::string guihelptext() { return GUIHELP; }

// The first literal is made a string because two literals cannot be added with +. The line end
// belongs to the text: commandline prints it with fputs, which adds none.
std::string versiontext() { return std::string("tandemo ") + TANDEMO_VERSION + "\n"; }
