// SPDX-License-Identifier: GPL-2.0-or-later
// app/modecli.cpp - the options of every mode, as the one parser reads them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "config/shared.h"
#include "engine/state.h"

namespace {

// Takes plain decimal digits only, so a sign, a blank or an empty string is refused. The limit of
// nine characters keeps atoi within int (999999999 at most), but it counts leading zeros too. The
// range is checked after out is written: "86401" for --wait returns false with 86401 already in
// out, so a caller must go by the result.
bool number(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::atoi(s.c_str());
  return out >= lo && out <= hi;
}

// The options of a run of the engine, into o.
std::vector<CliOption> runoptions(RunOptions& o) {
  // Each handler returns an empty string when it took the value, else the message for the user.
  // The handlers hold o by reference, so o must outlive the rows.
  std::vector<CliOption> rows;
  rows.push_back({"rule", true,
                  [&o](const std::string& v) {
                    // The match is exact and in lower case; a refused word leaves o.rule as it
                    // was.
                    if (v == "all") o.rule = COPYFORCE;
                    else if (v == "newer") o.rule = COPYNEWER;
                    else if (v == "archive") o.rule = COPYARCHIVE;
                    else return "--rule takes all, newer or archive, not '" + v + "'";
                    return std::string();
                  },
                  ""});
  rows.push_back({"subdirs", true,
                  [&o](const std::string& v) {
                    if (v == "on") o.subdirs = 1;
                    else if (v == "off") o.subdirs = 0;
                    else return "--subdirs takes on or off, not '" + v + "'";
                    return std::string();
                  },
                  ""});
  rows.push_back({"wait", true,
                  [&o](const std::string& v) {
                    return number(v, 1, 86400, o.waitsecs)
                               ? std::string()
                               : "--wait takes a number of seconds from 1 to 86400, not '" + v + "'";
                  },
                  ""});
  rows.push_back({"retries", true,
                  [&o](const std::string& v) {
                    return number(v, 0, 1000000, o.retries)
                               ? std::string()
                               : "--retries takes a number from 0 up, not '" + v + "'";
                  },
                  ""});
  rows.push_back({"exit-remote", false,
                  [&o](const std::string&) {
                    o.exitremote = true;
                    return std::string();
                  },
                  ""});
  return rows;
}

// The windows take the port from the Connect menu.
std::string notforwindows(const std::string&) {
  // Being non-empty, this text refuses the option whatever its value.
  return "the windows take the port from the Connect menu; --port, --device, --low-speed and --flow are for "
         "the other modes";
}

// --role and --desktop.
std::vector<CliOption> windowoptions(ModeChoices& c) {
  std::vector<CliOption> rows;
  rows.push_back({"role", true,
                  [&c](const std::string& v) {
                    // Checked before the assignment, so that the choice below can treat whatever
                    // isn't "local" as remote.
                    if (v != "local" && v != "remote") return "--role takes local or remote, not '" + v + "'";
                    c.role = v == "local" ? LOCALMODE : REMOTEMODE;
                    return std::string();
                  },
                  "--role needs local or remote"});
  rows.push_back({"desktop", false,
                  [&c](const std::string&) {
                    c.desktop = true;
                    return std::string();
                  },
                  ""});
  return rows;
}

void add(CliMode& m, std::vector<CliOption> rows) {
  for (auto& r : rows) m.options.push_back(std::move(r));
}

}  // namespace

// Nothing is parsed here: the handlers write into c later, when the command line is read. So c
// must live as long as the returned CliMode, and its fields are worth reading only after the
// parse, as lsmain does with c.longform.
CliMode modecli(const std::string& mode, ModeChoices& c, LinkPrefs& lp) {
  CliMode m;
  m.name = mode;
  if (mode.empty()) {
    add(m, linkoptions(lp));
    add(m, nameoptions(c.o.codepage));
    // Listed although the windows refuse them, so that the user is told where the port is chosen.
    for (const char* name : {"port", "device", "flow"}) m.options.push_back({name, true, notforwindows, ""});
    m.options.push_back({"low-speed", false, notforwindows, ""});
    add(m, baseoptions(c.o.base));
    add(m, windowoptions(c));
    return m;
  }
  const bool engine = mode == "run" || mode == "ls" || mode == "send" || mode == "get";
  // Any other name, such as "ports", gets no options from here.
  if (mode != "serve" && !engine) return m;
  add(m, portoptions(c.pc));
  add(m, linkoptions(lp));
  add(m, nameoptions(c.o.codepage));
  add(m, baseoptions(c.o.base));
  if (mode == "serve") return m;
  // ls copies nothing: of the run's options only --wait, and --long.
  for (auto& r : runoptions(c.o))
    if (mode != "ls" || r.name == "wait") m.options.push_back(std::move(r));
  if (mode == "ls") {
    m.options.push_back({"long", false,
                         [&c](const std::string&) {
                           c.longform = true;
                           return std::string();
                         },
                         ""});
  }
  // Only an upper limit: run and ls take at most one word, send and get any number. That send or
  // get has at least one path is checked in copymain.
  m.maxwords = mode == "run" || mode == "ls" ? 1 : SIZE_MAX;
  return m;
}
