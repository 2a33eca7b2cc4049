// SPDX-License-Identifier: GPL-2.0-or-later
// app/cli.h - what the modes of the tandemo program share on their command
// lines: the port options, the link options and the one-line usage error.
//
//   PortChoice               the port of --port (COM1 by default) and --low-speed
//   parseportname(text, out) COM1..COM4 or LPT1..LPT3, any case, to its menu name
//   portoption(args, i, pc)  takes --port PORT, --port=PORT or --low-speed at args[i]
//   applyports(mode, pc, status)  --device and --flow put into force after parsing
//   linkoption(args, i, lp)  takes --strict, --max-speed BPS, --max-speed=BPS, --without LIST
//                            or --without=LIST at args[i]
//   withouthelp()            --help's lines on --without, made from EXTENSIONS (link/ext.h)
//   usageerror(mode, text)   "tandemo MODE: TEXT (see tandemo --help)" on stderr; 64
//   basedirisworkingdir(mode)  after getmyenv: is basedir the working directory?
//   takebase(mode, base)       after getmyenv: --base DIR put into force, or
//                              the working directory checked
//   parsecli, commandline     the one parser of every mode (below)
//   RunOptions, ModeChoices, modecli(mode, c, lp)   every mode's options in one place (below)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/ext.h"

struct PortChoice {
  std::string name = "COM1";  // as the Connect menus name it: COM1..COM4, LPT1..LPT3
  bool lowspeed = false;      // serial at 19200 bit/s (Low-Speed) instead of 57600
  std::string device;         // --device: the device of that port for this run ("" as configured)
  bool rtscts = true;         // --flow rtscts (the default) or none
  bool parallel() const { return name.compare(0, 3, "LPT") == 0; }
  // The parallel port's base address (0x378, 0x278, 0x37C).
  int lptbase() const;
};

// True with out set to the upper-case name when text names one of the seven ports.
bool parseportname(const std::string& text, std::string& out);

// Once the command line is read: --device checked against the port's kind
// (a serial device text of plat::parsedevice, or for LPTn a path or
// sim:FILE) and made the port's device for this run, --flow set, and
// --low-speed refused for a parallel port. True, or false with the usage
// error printed and status set.
bool applyports(const std::string& mode, const PortChoice& pc, int& status);

// Results of portoption and linkoption.
inline constexpr int OPT_NOTMINE = 0;  // args[i] is not an option of this kind
inline constexpr int OPT_TAKEN = 1;    // taken; i points at its last word
inline constexpr int OPT_BAD = 2;      // an option with a bad or missing value; error says why
int portoption(const std::vector<std::string>& args, size_t& i, PortChoice& pc, std::string& error);

// The link options of every mode, the windows too, with the results of
// portoption: --strict sets lp.strict (the exact protocol only, no link
// extension offered or accepted); --max-speed BPS sets lp.maxspeed, the
// highest bit rate a step-up may choose, a whole number from 1 to
// MAXSPEEDBPS (above any serial port's rate: a larger one is a typing error);
// --without LIST adds to lp.without the extensions LIST names, a comma list
// of the names EXTNAMES gives (link/ext.h), which this side then neither
// offers nor accepts.
inline constexpr long MAXSPEEDBPS = 100000000;
int linkoption(const std::vector<std::string>& args, size_t& i, LinkPrefs& lp, std::string& error);

// The lines of --help on --without: the option, what it does and each
// extension's name with what leaving it out means, in the table's order,
// filled to 80 columns and ended by a line end.
std::string withouthelp();

// Writes the one-line usage error and returns the usage status (64).
int usageerror(const std::string& mode, const std::string& text);

// After getmyenv: true when basedir names the process's working directory.
// The file-system layer gives a working directory that is gone, or that lies
// on no drive of the map, a drive's root instead, where the program's files
// do not belong; then this says so on stderr ("tandemo MODE: ...") and is false.
bool basedirisworkingdir(const std::string& mode);
// After getmyenv: with base "" as basedirisworkingdir; else basedir is base
// (usebase, remote/fsprim.h), or why not is said on stderr and it is false.
bool takebase(const std::string& mode, const std::string& base);

// ---------------------------------------------------------------- the one parser
//
// Every mode reads its words with parsecli (getopt_long underneath): each
// option as --name=value or --name value, -h and --help and --version in every
// mode, -- ends the options (every word after it is a plain word), and the
// plain words kept in order. Options are matched by their whole name only, so
// that a script written today means the same tomorrow.
//
//   CliOption                 one option: name, whether it takes a value, what to do with it
//   CliMode                   a mode's name, options and how many plain words it takes
//   parsecli(m, args, words, error)   Go, Help, Version or Bad (error names the word)
//   linkoptions(lp)           the rows of --strict, --max-speed and --without
//   portoptions(pc)           the rows of --port, --device, --low-speed and --flow
//   nameoptions(cp)           the row of --codepage (platform/codepage.h)
//   baseoptions(base)         the row of --base DIR, every mode's
//   shownname(name), givenname(word, out)   names out to the user and in from the command line
//   helptext(mode)            the help of one mode, or with "" all of it
//   guihelptext()             the help of tandemo-gui
//   versiontext()             "tandemo VERSION\n"
//   commandline(m, args, words, status)  parsecli, then help, version or the usage
//                             error printed; true when the mode goes on
struct CliOption {
  std::string name;  // without the leading --
  bool takesvalue = false;
  // Takes the value ("" for an option without one); "" when taken, else the
  // usage error.
  std::function<std::string(const std::string& value)> take;
  std::string missing;  // the usage error when the value is missing ("" : "--NAME needs a value")
};

struct CliMode {
  std::string name;  // "serve", "run", ...; "" for the windows
  std::vector<CliOption> options;
  size_t maxwords = 0;  // plain words it takes at most (SIZE_MAX: any number)
};

enum class CliResult { Go, Help, Version, Bad };

// --help wins over every other word; --version over everything but a usage
// error; a usage error stops nothing else being checked but is the result.
CliResult parsecli(const CliMode& m, const std::vector<std::string>& args, std::vector<std::string>& words,
                   std::string& error);
std::vector<CliOption> linkoptions(LinkPrefs& lp);
std::vector<CliOption> portoptions(PortChoice& pc);
// --codepage CP: 437 or 850 into cp, none 0 (the default: the bytes of names
// pass as they are). A code page the C library cannot convert is a usage
// error. The caller chooses it for the process (plat::setcodepage) before
// any thread starts.
std::vector<CliOption> nameoptions(int& cp);
// --base DIR: the base directory, where TANDEMO.CFG, the logs, RETRY.TDB and
// the list files live, instead of the working directory.
std::vector<CliOption> baseoptions(std::string& base);
// A name of the program's (in the code page, when one is chosen) as this
// machine shows it (UTF-8), for standard output and error.
std::string shownname(const std::string& name);
// A name given on the command line (UTF-8) as the program speaks it; false
// when the code page cannot write it.
bool givenname(const std::string& word, std::string& out);
std::string helptext(const std::string& mode);
std::string guihelptext();
std::string versiontext();
bool commandline(const CliMode& m, const std::vector<std::string>& args, std::vector<std::string>& words,
                 int& status);

// ---------------------------------------------------------------- each mode's command line
//
// The options of every mode are made here and nowhere else: each mode reads
// its words with the rows modecli gives, and the usage lines of --help and
// the manual page list the same options (tests/app/cli_test.cpp holds them
// to it, so an option cannot be taken without being listed, or the other way).
//
//   RunOptions                the options of a run of the engine (run, ls, send, get)
//   ModeChoices               what a mode's command line sets
//   modecli(mode, c, lp)      the mode's rows and plain words, writing into c and lp

// The options of a run of the engine, and the port's number.
struct RunOptions {
  std::string listfile;
  int which = 4;  // whichconto: 1..3 LPT1..3, 4..7 COM1..4
  bool lowspeed = false;
  int rule = 0;      // 0: as TANDEMO.CFG says
  int subdirs = -1;  // -1: as TANDEMO.CFG says
  int waitsecs = 30;
  int retries = 3;
  bool exitremote = false;
  int codepage = 0;  // --codepage: 437 or 850; 0, none: the bytes of names pass as they are
  std::string base;  // --base DIR; "" the working directory
};

// What the command line of a mode sets; each mode reads the fields of the
// options it takes.
struct ModeChoices {
  PortChoice pc;          // --port, --device, --low-speed, --flow
  RunOptions o;           // --rule, --subdirs, --wait, --retries, --exit-remote, --codepage, --base
  bool longform = false;  // ls --long
  int role = 0;           // the windows' --role: LOCALMODE, REMOTEMODE, or 0 for the role dialog
  bool desktop = false;   // the windows' --desktop
};

// The command line of mode: "" the windows (tandemo with no mode, and
// tandemo-gui), "serve", "run", "ls", "send", "get" or "ports". Its rows
// write into c and lp, which must outlive the parse. The windows' rows
// refuse --port, --device, --low-speed and --flow with the reason (the port
// comes from the Connect menu). Another name gives a mode with no option.
CliMode modecli(const std::string& mode, ModeChoices& c, LinkPrefs& lp);
