// SPDX-License-Identifier: GPL-2.0-or-later
// app/oneshot.cpp - the one-shot commands of Local without a window:
// tandemo ls [REMOTEDIR] lists a directory of Remote's; tandemo send
// FILE|DIR... [REMOTEDIR] and tandemo get REMOTEPATH... [LOCALDIR] copy.
//
// Principles of operation
//   Each is a job of app/job.h: Local's start-up, the connection, its work,
//   the last word to Remote. ls borrows the link once the connection is up:
//   it changes Remote's drive and directory when a REMOTEDIR is given (and
//   checks that Remote is now in it: Remote answers a cd it cannot do with
//   the directory it stays in), asks for the listing and prints it, one
//   entry a line; the logs are left as they are.
//
//   send and get make the list lines run takes ("Local [Dir ]PATH TO|FROM
//   Remote PATH", engine/sellist.h mklist), one for each path, and run them
//   as run runs a list file: the same groups, progress, tally, retry file
//   and exit statuses, so `tandemo run RETRY.TDB` runs their failures again.
//   Whether a path is a directory is asked where it lies: send looks on
//   Local, get in the listing of the path's directory on Remote. A path that
//   is not there becomes a file line, which fails in the copy with its
//   reason and goes to the retry file like any failure.
//
//   A path on the command line is a drive-letter path (D:\IN, d:/in) or a
//   Linux path. A Linux path of Remote's is read as the default drive map
//   reads it, / being C:\, so /srv/in is C:\srv\in; a relative path lies
//   below Remote's working directory.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/job.h"
#include "app/modes.h"
#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/sellist.h"
#include "engine/t1send.h"
#include "link/connect.h"
#include "link/packet.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool hasdrive(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

}  // namespace

std::string joinospath(const std::string& given, const std::string& cwd) {
  std::string p = given;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string full;
  if (hasdrive(p) && p.size() >= 3 && p[2] == '\\') full = p;
  else if (hasdrive(p)) full = p.substr(0, 2) + "\\" + p.substr(2);  // drive-relative: from its root
  else if (!p.empty() && p[0] == '\\') full = "C:" + p;
  else full = cwd + "\\" + p;
  std::vector<std::string> comps;
  size_t at = 3;
  while (at <= full.size()) {
    const size_t end = std::min(full.find('\\', at), full.size());
    const std::string c = full.substr(at, end - at);
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!c.empty() && c != ".") {
      comps.push_back(c);
    }
    at = end + 1;
  }
  std::string out =
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])))) + ":\\";
  for (size_t i = 0; i < comps.size(); ++i) out += (i ? "\\" : "") + comps[i];
  return out;
}

namespace {

// A name as one line of output: a control character shows as '?'.
std::string printable(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string stamp(const plat::FileStatus3& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.fdateLastWrite.year + 1980,
                f.fdateLastWrite.month, f.fdateLastWrite.day, f.ftimeLastWrite.hours,
                f.ftimeLastWrite.minutes, f.ftimeLastWrite.twosecs * 2);
  return buf;
}

// Changes Remote's directory to dir (a full drive-letter path); true when
// Remote is in it afterwards.
bool remotecd(const std::string& dir) {
  std::string text = dir.substr(0, 2);
  if (upper(recwpath.substr(0, 2)) != upper(text) && resendcmd(text, LO_DRIVE) != ACK) return false;
  text = dir;
  if (resendcmd(text, LO_CD) != ACK) return false;
  recwpath = text;
  return upper(joinospath(text, "C:\\")) == upper(dir);
}

// The listing of Remote's directory as the connection left it, printed.
void printlisting(bool longform) {
  for (int i = 0; i < rcnt && static_cast<size_t>(i) < FindRem.size(); ++i) {
    const plat::FileFindBuf3& f = FindRem[static_cast<size_t>(i)];
    const std::string flags =
        static_cast<size_t>(i) < reflags.size() ? reflags[static_cast<size_t>(i)].data() : "";
    if (flags == "Drive" || f.achName == "." || f.achName == "..") continue;
    const bool dir = (f.attrFile & plat::FILE_DIRECTORY) != 0;
    if (longform) {
      const std::string size = dir ? "-" : std::to_string(f.cbFile);
      std::printf("%-5s %10s %s %s\n", dir ? "Dir" : flags.c_str(), size.c_str(), stamp(f).c_str(),
                  printable(shownname(f.achName)).c_str());
    } else {
      std::printf("%s\n", printable(shownname(f.achName)).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace

int lsmain(const std::vector<std::string>& args) {
  Job job;
  job.mode = "ls";
  job.logs = false;
  ModeChoices c;
  std::vector<std::string> words;
  int usage = 0;
  if (!parseengine("ls", args, c, words, usage)) return usage;
  job.o = c.o;
  const bool longform = c.longform;
  const std::string given = words.empty() ? std::string() : words[0];
  job.onlink = [&]() {
    if (!given.empty()) {
      std::string named;
      if (!givenname(given, named)) {
        std::fprintf(stderr, "tandemo ls: %s: %s\n", given.c_str(), plat::notincodepage().c_str());
        return EXIT_SOMEFAILED;
      }
      const std::string dir = joinospath(named, recwpath);
      if (!remotecd(dir)) {
        if (connected != MTRUE || commended()) {
          std::fprintf(stderr, "tandemo ls: the connection broke off\n");
          return EXIT_CANCELLED;
        }
        std::fprintf(stderr, "tandemo ls: %s: no such directory on Remote\n", dir.c_str());
        return EXIT_SOMEFAILED;
      }
      resenddirlist("");
    }
    if (connected != MTRUE || commended()) {
      std::fprintf(stderr, "tandemo ls: the connection broke off during the listing\n");
      return EXIT_CANCELLED;
    }
    printlisting(longform);
    return EXIT_ALLCOPIED;
  };
  return runjob(job);
}

namespace {

// The last component of a drive-letter path ("" for a root).
std::string basename(const std::string& ospath) {
  const size_t cut = ospath.rfind('\\');
  return cut == std::string::npos ? ospath : ospath.substr(cut + 1);
}
std::string dirname(const std::string& ospath) {
  const size_t cut = ospath.rfind('\\');
  if (cut == std::string::npos) return ospath;
  return cut <= 2 ? ospath.substr(0, 3) : ospath.substr(0, cut);
}
std::string below(const std::string& dir, const std::string& name) {
  return dir + (dir.size() == 3 ? "" : "\\") + name;
}

// A path of Local's given on the command line as a drive-letter path; false
// when it lies on no drive.
bool localospath(const std::string& given, std::string& out) {
  if (hasdrive(given)) {
    std::string cwd;
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec || plat::toos2(here.string(), cwd) != plat::NO_ERROR) return false;
    out = joinospath(given, cwd);
    return true;
  }
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(given, ec);
  if (ec) return false;
  std::string p = abs.lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return plat::toos2(p, out) == plat::NO_ERROR;
}

// The item of a line that checklistline takes; else it is named and counted.
void additem(const std::string& mode, const std::string& line, const std::string& localpath,
             const std::string& remotepath, bool dir, std::vector<ListItem>& items, int& bad) {
  std::string body = line;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  DoItCom it;
  int kind = 0;
  const std::string why = checklistline(body, body.size() + 1 > MAXLISTLINE, it, kind);
  if (!why.empty()) {
    ++bad;
    std::fprintf(stderr, "tandemo %s: %s: %s\n", mode.c_str(), localpath.c_str(), why.c_str());
    logit(ERRORLOG, "Not copied: " + body + ": " + why + "\n");
    return;
  }
  items.push_back(itemfor(line, localpath, remotepath, dir));
}

// send and get: their words, the paths and the directory they go to.
int copymain(const std::string& mode, const std::vector<std::string>& args) {
  Job job;
  job.mode = mode;
  ModeChoices c;
  std::vector<std::string> words;
  int usage = 0;
  if (!parseengine(mode, args, c, words, usage)) return usage;
  job.o = c.o;
  if (words.empty())
    return usageerror(mode, mode == "send" ? "no FILE or DIR to send" : "no REMOTEPATH to get");
  std::string target;  // REMOTEDIR or LOCALDIR; "" for the current one
  if (words.size() > 1) {
    target = words.back();
    words.pop_back();
  }
  const bool sending = mode == "send";
  job.connected = [&, sending](std::vector<ListItem>& items) {
    int bad = 0;
    if (sending) {
      std::string named;
      if (!givenname(target, named)) {
        std::fprintf(stderr, "tandemo send: %s: %s\n", target.c_str(), plat::notincodepage().c_str());
        return static_cast<int>(words.size());
      }
      const std::string remdir = target.empty() ? recwpath : joinospath(named, recwpath);
      for (const std::string& w : words) {
        std::string local;
        if (!localospath(w, local)) {
          ++bad;
          std::fprintf(stderr, "tandemo send: %s lies on no drive (see TANDEMO_DRIVES)\n", w.c_str());
          continue;
        }
        if (basename(local).empty()) {
          ++bad;
          std::fprintf(stderr, "tandemo send: %s is a drive's root; send its directories and files\n",
                       w.c_str());
          continue;
        }
        plat::FileStatus3 st;
        const bool dir =
            plat::querypathinfo(local, st) == plat::NO_ERROR && (st.attrFile & plat::FILE_DIRECTORY);
        const std::string remote = below(remdir, basename(local));
        additem("send", mklist(local, dir ? ITEMDIRTO : ITEMFILETO, remote), local, remote, dir, items, bad);
      }
      return bad;
    }
    std::string localdir;
    if (!localospath(target.empty() ? std::string(".") : target, localdir)) {
      std::fprintf(stderr, "tandemo get: %s lies on no drive (see TANDEMO_DRIVES)\n", target.c_str());
      return static_cast<int>(words.size());
    }
    // Each path's kind from the listing of its directory on Remote.
    grabacom();
    std::vector<std::pair<std::string, bool>> remotes;
    std::string listed;
    bool listedok = false;
    for (const std::string& w : words) {
      std::string named;
      if (!givenname(w, named)) {
        ++bad;
        std::fprintf(stderr, "tandemo get: %s: %s\n", w.c_str(), plat::notincodepage().c_str());
        continue;
      }
      const std::string remote = joinospath(named, recwpath);
      const std::string parent = dirname(remote), name = upper(basename(remote));
      if (parent != listed) {
        listed = parent;
        listedok = remotecd(parent);
        if (listedok) resenddirlist("");
      }
      bool dir = false;
      for (int i = 0; listedok && i < rcnt && static_cast<size_t>(i) < FindRem.size(); ++i) {
        const plat::FileFindBuf3& f = FindRem[static_cast<size_t>(i)];
        const bool isdrive = static_cast<size_t>(i) < reflags.size() &&
                             std::string(reflags[static_cast<size_t>(i)].data()) == "Drive";
        if (!isdrive && upper(f.achName) == name) dir = (f.attrFile & plat::FILE_DIRECTORY) != 0;
      }
      remotes.push_back({remote, dir});
    }
    releaseacom();
    for (const auto& [remote, dir] : remotes) {
      if (basename(remote).empty()) {
        ++bad;
        std::fprintf(stderr, "tandemo get: %s is a drive's root; get its directories and files\n",
                     remote.c_str());
        continue;
      }
      const std::string local = below(localdir, basename(remote));
      additem("get", mklist(local, dir ? ITEMDIRFROM : ITEMFILEFROM, remote), local, remote, dir, items, bad);
    }
    return bad;
  };
  return runjob(job);
}

}  // namespace

int sendmain(const std::vector<std::string>& args) { return copymain("send", args); }
int getmain(const std::vector<std::string>& args) { return copymain("get", args); }
