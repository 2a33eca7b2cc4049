// SPDX-License-Identifier: GPL-2.0-or-later
// app/cli.cpp - the port options, the link options and the usage error of the modes.
#include "app/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "app/modes.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/serial.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/port.h"
#include "remote/fsprim.h"

// Turns a mode's command line into settings and reports what is wrong with it. commandline hands
// the words to parsecli, which runs getopt_long over them and calls the take function of the
// matching row; rows such as those of linkoptions and portoptions write through references into
// the caller's structs. Checks that need more than one option wait until parsing is over:
// applyports looks at port, speed and device together, and takebase reads the global basedir,
// which has to be set by then. parsecli works on getopt's global variables, so two parses must not
// overlap.
int PortChoice::lptbase() const {
  const char n = name.size() == 4 ? name[3] : '1';
  return n == '2' ? LPT2BASE : n == '3' ? LPT3BASE : LPT1BASE;
}

// The length test comes first because substr and up[3] rely on four characters; "COM10" and "LPT"
// end there. "lpt2" comes out as "LPT2". out is written only on a match, so a port chosen earlier
// survives a bad word.
bool parseportname(const std::string& text, std::string& out) {
  if (text.size() != 4) return false;
  std::string up;
  // toupper is undefined for negative values other than EOF, and a plain char can be negative for
  // bytes from 0x80 on, hence the cast to unsigned char.
  for (char c : text) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string kind = up.substr(0, 3);
  const char n = up[3];
  if ((kind == "COM" && n >= '1' && n <= '4') || (kind == "LPT" && n >= '1' && n <= '3')) {
    out = up;
    return true;
  }
  return false;
}

// When the value is the next word, i moves onto it, so a caller that then steps i goes on behind
// the value; the form with = leaves i where it was.
int portoption(const std::vector<std::string>& args, size_t& i, PortChoice& pc, std::string& error) {
  const std::string& a = args[i];
  if (a == "--low-speed") {
    pc.lowspeed = true;
    return OPT_TAKEN;
  }
  std::string value;
  if (a == "--port") {
    // Also the source of the text for a missing value: portoptions calls with the single word
    // "--port" and keeps the error set here.
    if (i + 1 >= args.size()) {
      error = "--port needs a port: COM1 to COM4 or LPT1 to LPT3";
      return OPT_BAD;
    }
    value = args[++i];
  } else if (a.compare(0, 7, "--port=") == 0) {
    // 7 is the length of "--port=". "--port=COM2" leaves "COM2"; "--port=" leaves an empty value,
    // which parseportname refuses.
    value = a.substr(7);
  } else {
    return OPT_NOTMINE;
  }
  if (!parseportname(value, pc.name)) {
    error = "unknown port '" + value + "': COM1 to COM4 or LPT1 to LPT3";
    return OPT_BAD;
  }
  return OPT_TAKEN;
}

// All checks come before the first change, so a false return leaves the device override and
// comrtscts as they were.
bool applyports(const std::string& mode, const PortChoice& pc, int& status) {
  if (pc.parallel() && pc.lowspeed) {
    status = usageerror(mode, "--low-speed is for a serial port (COM1 to COM4)");
    return false;
  }
  if (!pc.device.empty()) {
    std::string why;
    if (pc.parallel()) {
      // Only the form is looked at, a leading / or sim:, not whether the device exists. device[0]
      // is there to read because the empty string was ruled out above.
      if (pc.device[0] != '/' && pc.device.compare(0, 4, "sim:") != 0)
        why = "'" + pc.device + "' names no parallel port: a ppdev device such as /dev/parport0, or sim:FILE";
    } else {
      plat::DeviceParts parts;
      why = plat::parsedevice(pc.device, parts);
    }
    if (!why.empty()) {
      status = usageerror(mode, "--device: " + why);
      return false;
    }
    plat::setdeviceoverride(pc.name, pc.device);
  }
  comrtscts = pc.rtscts;
  return true;
}

namespace {

// The EXT_ bits of a comma list of extension names; false, with bad the
// item, for an empty item (an empty list too) or a name that is none of them.
bool withoutlist(const std::string& list, unsigned& bits, std::string& bad) {
  size_t from = 0;
  while (true) {
    const size_t comma = list.find(',', from);
    // The last item has no comma and runs to the end of the list. For "a," the second round starts
    // at list.size(), where substr still gives an empty string instead of throwing, and the empty
    // item is then refused.
    const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const unsigned bit = extbit(item);
    if (bit == 0) {
      bad = item;
      return false;
    }
    // Bits of the items before a bad one stay set, so a caller has to drop bits when the result is
    // false.
    bits |= bit;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

}  // namespace

// Moves i as portoption does. When options are repeated, the lists of --without add up, while the
// last --max-speed replaces the ones before it.
int linkoption(const std::vector<std::string>& args, size_t& i, LinkPrefs& lp, std::string& error) {
  const std::string& a = args[i];
  if (a == "--strict") {
    lp.strict = true;
    return OPT_TAKEN;
  }
  std::string value;
  if (a == "--without" || a.compare(0, 10, "--without=") == 0) {
    if (a == "--without") {
      if (i + 1 >= args.size()) {
        error = std::string("--without needs a list of extensions: ") + EXTNAMES;
        return OPT_BAD;
      }
      value = args[++i];
    } else {
      value = a.substr(10);
    }
    // A fresh set, merged into lp.without only once the whole list has passed, so a list with one
    // wrong name changes nothing.
    unsigned bits = 0;
    std::string bad;
    if (!withoutlist(value, bits, bad)) {
      error = std::string("--without takes a comma list of ") + EXTNAMES +
              (bad.empty() ? std::string(", not an empty name") : ", not '" + bad + "'");
      return OPT_BAD;
    }
    lp.without |= bits;
    return OPT_TAKEN;
  }
  if (a == "--max-speed") {
    if (i + 1 >= args.size()) {
      error = "--max-speed needs a bit rate, such as 115200";
      return OPT_BAD;
    }
    value = args[++i];
  } else if (a.compare(0, 12, "--max-speed=") == 0) {
    value = a.substr(12);
  } else {
    return OPT_NOTMINE;
  }
  // Digits only, no sign or space, and small enough for any port's rate.
  long bps = 0;
  // std::stol throws on an empty string and on overflow, so length and digits are settled before
  // it is called; ten digits fit a 64-bit long. "0" and "200000000" reach the range test and fail
  // there, while "00000115200" fails by its eleven characters.
  bool ok = !value.empty() && value.size() <= 10;
  for (char c : value) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    bps = std::stol(value);
    ok = bps >= 1 && bps <= MAXSPEEDBPS;
  }
  if (!ok) {
    error = "--max-speed takes a bit rate from 1 to " + std::to_string(MAXSPEEDBPS) +
            ", such as 115200, not '" + value + "'";
    return OPT_BAD;
  }
  lp.maxspeed = bps;
  return OPT_TAKEN;
}

std::string withouthelp() {
  std::string text =
      "leave the extensions LIST names out of what this side offers or accepts, a comma list of:";
  for (size_t i = 0; i < std::size(EXTENSIONS); ++i)
    text += std::string(i == 0 ? " " : ", ") + EXTENSIONS[i].name + " (" + EXTENSIONS[i].without + ")";
  text += "; the others stay on when the other side offers them";
  // Filled word by word to 80 columns from column 20, as the rest of --help is.
  constexpr size_t COLUMN = 20;
  constexpr size_t WIDTH = 80;
  std::string out;
  std::string line = "  --without LIST";
  line.resize(COLUMN, ' ');
  for (size_t from = 0; from < text.size();) {
    // find gives npos behind the last space; min turns that into the end of the text, so that the
    // last word is taken and from then passes text.size() and ends the loop.
    const size_t end = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, end - from);
    // A line of 75 characters takes a space and a four-letter word to reach 80; a five-letter word
    // would make 81 and goes to the next line. The first test lets a word longer than 60
    // characters stand alone on its line instead of putting out a blank one before it.
    if (line.size() > COLUMN && line.size() + 1 + word.size() > WIDTH) {
      out += line + "\n";
      line.assign(COLUMN, ' ');
    }
    line += (line.size() > COLUMN ? " " : "") + word;
    from = end + 1;
  }
  // The line being filled has not been added to out yet.
  return out + line + "\n";
}

// An empty mode drops the space as well, giving "tandemo: TEXT". The status is returned, not
// exited with, so callers can hand it up.
int usageerror(const std::string& mode, const std::string& text) {
  std::fprintf(stderr, "tandemo%s%s: %s (see tandemo --help)\n", mode.empty() ? "" : " ", mode.c_str(),
               text.c_str());
  return EXIT_USAGE;
}

bool basedirisworkingdir(const std::string& mode) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "tandemo %s: the working directory cannot be the base directory: %s\n", mode.c_str(),
                 ec.message().c_str());
    return false;
  }
  std::string home;
  // tolinux has to run before equivalent, since it fills home. equivalent compares the directories
  // themselves, not their spelling, so a way through a symbolic link still matches; an error in it
  // goes to ec and counts as no match.
  if (basedir.empty() || plat::tolinux(basedir, home) != plat::NO_ERROR ||
      !std::filesystem::equivalent(home, cwd, ec)) {
    std::fprintf(stderr, "tandemo %s: the working directory %s lies on no drive (see TANDEMO_DRIVES)\n",
                 mode.c_str(), cwd.c_str());
    return false;
  }
  return true;
}

// With a base given, the working directory is not compared at all: usebase decides, and an empty
// answer from it means success.
bool takebase(const std::string& mode, const std::string& base) {
  if (base.empty()) return basedirisworkingdir(mode);
  if (const std::string why = usebase(base); !why.empty()) {
    std::fprintf(stderr, "tandemo %s: %s\n", mode.c_str(), why.c_str());
    return false;
  }
  return true;
}

namespace {

// What linkoption or portoption say of the option's one word, or of the
// option with its value: "" when taken, else the error.
template <class Fn>
std::string byoption(Fn fn, const std::vector<std::string>& words) {
  size_t i = 0;
  std::string error;
  const int r = fn(words, i, error);
  // OPT_NOTMINE comes without an error text, so one is made here; otherwise the row's take would
  // return "" and the word would pass as taken.
  return r == OPT_TAKEN ? std::string() : error.empty() ? "unknown option '" + words[0] + "'" : error;
}

}  // namespace

// Each row keeps its own copy of the helper, but the copies refer to the one lp, which must live
// as long as the rows are used.
std::vector<CliOption> linkoptions(LinkPrefs& lp) {
  auto link = [&lp](const std::vector<std::string>& w) {
    return byoption([&lp](const std::vector<std::string>& a, size_t& i,
                          std::string& e) { return linkoption(a, i, lp, e); },
                    w);
  };
  std::vector<CliOption> rows;
  rows.push_back({"strict", false, [link](const std::string&) { return link({"--strict"}); }, ""});
  for (const char* name : {"max-speed", "without"}) {
    const std::string opt = std::string("--") + name;
    // link({opt}) runs now, while the row is built: without a value word linkoption returns its
    // missing-value text and leaves lp alone. The lambda runs during the parse and holds opt by
    // copy, because opt ends with this turn of the loop.
    rows.push_back({name, true, [link, opt](const std::string& v) { return link({opt, v}); }, link({opt})});
  }
  return rows;
}

// --port and --low-speed go through portoption; --device and --flow, which portoption does not
// know, are handled in their own rows. The rows refer to pc, which must outlive them.
std::vector<CliOption> portoptions(PortChoice& pc) {
  auto port = [&pc](const std::vector<std::string>& w) {
    return byoption([&pc](const std::vector<std::string>& a, size_t& i,
                          std::string& e) { return portoption(a, i, pc, e); },
                    w);
  };
  return {{"port", true,
           [port](const std::string& v) {
             return port({"--port", v});
           },
           port({"--port"})},
          {"device", true,
           [&pc](const std::string& v) {
             if (v.empty())
               return std::string("--device needs a device, such as /dev/ttyUSB0 or tcp:HOST:PORT");
             // Stored without a look at its form, because --device may come before the --port that
             // decides between a serial and a parallel device.
             pc.device = v;
             return std::string();
           },
           "--device needs a device, such as /dev/ttyUSB0 or tcp:HOST:PORT"},
          {"low-speed", false, [port](const std::string&) { return port({"--low-speed"}); }, ""},
          {"flow", true,
           [&pc](const std::string& v) {
             if (v == "rtscts") pc.rtscts = true;
             else if (v == "none") pc.rtscts = false;
             else return "--flow takes rtscts or none, not '" + v + "'";
             return std::string();
           },
           "--flow needs rtscts or none"}};
}

std::vector<CliOption> nameoptions(int& cp) {
  return {{"codepage", true,
           [&cp](const std::string& v) {
             // 0 is a valid choice here, none, so -1 marks an unknown value. The whole text is
             // compared: "0437" is refused.
             const int n = v == "437" ? 437 : v == "850" ? 850 : v == "none" ? 0 : -1;
             if (n < 0) return "--codepage takes 437, 850 or none, not '" + v + "'";
             // Tried here, so that a C library without the tables says so at once.
             if (!plat::setcodepage(n))
               return "--codepage " + v + ": the C library cannot convert code page " + v;
             // The trial is undone, so a parse leaves no code page in force; cp alone carries the
             // choice to the caller.
             plat::setcodepage(0);
             cp = n;
             return std::string();
           },
           "--codepage needs a code page: 437, 850 or none"}};
}

std::vector<CliOption> baseoptions(std::string& base) {
  return {{"base", true,
           [&base](const std::string& v) {
             // An empty base means the working directory to takebase, so an empty value must not
             // get through as if it were a directory.
             if (v.empty()) return std::string("--base needs a directory");
             base = v;
             return std::string();
           },
           "--base needs a directory"}};
}

std::string shownname(const std::string& name) {
  std::string out;
  plat::fromcable(name, out);
  return out;
}

bool givenname(const std::string& word, std::string& out) { return plat::tocable(word, out); }

CliResult parsecli(const CliMode& m, const std::vector<std::string>& args, std::vector<std::string>& words,
                   std::string& error) {
  // The table getopt_long reads: the mode's options, then --help and
  // --version; each option's val is 256 + its row.
  constexpr int FIRST = 256;
  // Values from 256 up cannot collide with the character codes getopt_long also returns (1, 'h',
  // '?', ':'). With four options the rows have 256 to 259, --help 260 and --version 261.
  const int HELPVAL = FIRST + static_cast<int>(m.options.size());
  const int VERSIONVAL = HELPVAL + 1;
  // The rows hold pointers into the names in m.options, not copies of them.
  std::vector<option> table;
  for (size_t r = 0; r < m.options.size(); ++r)
    table.push_back({m.options[r].name.c_str(), m.options[r].takesvalue ? required_argument : no_argument,
                     nullptr, FIRST + static_cast<int>(r)});
  table.push_back({"help", no_argument, nullptr, HELPVAL});
  table.push_back({"version", no_argument, nullptr, VERSIONVAL});
  // getopt_long finds the end of the table by this row of zeros.
  table.push_back({nullptr, 0, nullptr, 0});

  // getopt_long wants writable words, with the program's name in front.
  std::vector<std::string> store;
  store.reserve(args.size() + 1);
  store.push_back("tandemo");
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Taken only after store is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  for (auto& w : store) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(store.size());

  bool help = false, version = false;
  error.clear();
  // Keeps the first error only. An empty text, which is what take returns on success, changes
  // nothing.
  auto bad = [&error](const std::string& text) {
    if (error.empty()) error = text;
  };
  words.clear();
  // "-": plain words come back in order (code 1); ":": a missing value is ':'.
  optind = 0;  // glibc starts afresh
  opterr = 0;
  for (;;) {
    // The index of the word about to be read, noted before getopt_long moves optind past it and
    // its value. For "--port COM2 x" the calls see 1 and then 3.
    const int at = optind == 0 ? 1 : optind;
    int row = -1;
    const int c = getopt_long(argc, argv.data(), "-:h", table.data(), &row);
    if (c == -1) break;
    const std::string word = at < argc ? store[static_cast<size_t>(at)] : std::string();
    if (c == 1) {
      words.push_back(optarg);
      continue;
    }
    if (c == 'h') {
      help = true;
      continue;
    }
    if (c == '?' || c == ':') {
      // For a known long option with a missing or unwanted value, optopt holds its val, from which
      // the row follows; for an unknown short option it holds the character.
      const int v = optopt;
      if (v >= FIRST && v <= VERSIONVAL) {
        const std::string name = v == HELPVAL      ? std::string("help")
                                 : v == VERSIONVAL ? std::string("version")
                                                   : m.options[static_cast<size_t>(v - FIRST)].name;
        if (c == ':') {
          const std::string& missing = m.options[static_cast<size_t>(v - FIRST)].missing;
          bad(missing.empty() ? "--" + name + " needs a value" : missing);
        } else {
          bad("--" + name + " takes no value, not '" + word + "'");
        }
      } else if (word.compare(0, 2, "--") == 0) {
        bad("unknown option '" + word.substr(0, word.find('=')) + "'");
      } else {
        bad("unknown option '-" + std::string(1, static_cast<char>(v)) + "'");
      }
      continue;
    }
    // A long option: by its whole name only, never a shortened one.
    const std::string name = table[static_cast<size_t>(row)].name;
    // getopt_long itself accepts any unambiguous beginning, so "--max=9" arrives here as the row
    // of max-speed. The word as typed must equal the full name or begin with it and an =.
    if (word != "--" + name && word.rfind("--" + name + "=", 0) != 0) {
      bad("unknown option '" + word.substr(0, word.find('=')) + "'");
      continue;
    }
    if (c == HELPVAL) help = true;
    else if (c == VERSIONVAL) version = true;
    else bad(m.options[static_cast<size_t>(c - FIRST)].take(optarg ? optarg : ""));
  }
  // Behind --, every word is a plain word.
  for (int i = optind; i < argc; ++i) words.push_back(store[static_cast<size_t>(i)]);
  // The next parse in this process starts from the first word again.
  optind = 0;
  // Tested before the errors and the count of plain words, so that a request for help is answered
  // even beside a mistake.
  if (help) {
    error.clear();
    return CliResult::Help;
  }
  // The count is looked at only when no option was wrong; the first word beyond the limit is the
  // one named.
  if (error.empty() && words.size() > m.maxwords)
    error = m.maxwords == 0 ? "unexpected word '" + words[0] + "'"
                            : "unexpected word '" + words[m.maxwords] + "'";
  if (!error.empty()) return CliResult::Bad;
  return version ? CliResult::Version : CliResult::Go;
}

// status is set only when the result is false; on Go it keeps the caller's value.
bool commandline(const CliMode& m, const std::vector<std::string>& args, std::vector<std::string>& words,
                 int& status) {
  std::string error;
  switch (parsecli(m, args, words, error)) {
    case CliResult::Help:
      std::fputs(helptext(m.name).c_str(), stdout);
      status = 0;
      return false;
    case CliResult::Version:
      std::fputs(versiontext().c_str(), stdout);
      status = 0;
      return false;
    case CliResult::Bad: status = usageerror(m.name, error); return false;
    case CliResult::Go: break;
  }
  return true;
}
