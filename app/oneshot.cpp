// app/oneshot.cpp - the one-shot commands of Local without a window:
// tandemo ls [REMOTEDIR] lists a directory of Remote's.
//
// Principles of operation
//   Each is a job of app/job.h: Local's start-up, the connection, its work,
//   the last word to Remote. ls borrows the link once the connection is up:
//   it changes Remote's drive and directory when a REMOTEDIR is given (and
//   checks that Remote is now in it: Remote answers a cd it cannot do with
//   the directory it stays in), asks for the listing and prints it, one
//   entry a line; the logs are left as they are.
//
//   A path on the command line is a drive-letter path (D:\IN, d:/in) or a
//   Linux path. A Linux path of Remote's is read as the default drive map
//   reads it, / being C:\, so /srv/in is C:\srv\in; a relative path lies
//   below Remote's working directory.
#include <algorithm>
#include <cctype>
#include <cstdio>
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
#include "config/shared.h"
#include "link/connect.h"
#include "link/packet.h"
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
  std::string out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])))) + ":\\";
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
                f.fdateLastWrite.month, f.fdateLastWrite.day, f.ftimeLastWrite.hours, f.ftimeLastWrite.minutes,
                f.ftimeLastWrite.twosecs * 2);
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
    const std::string flags = static_cast<size_t>(i) < reflags.size() ? reflags[static_cast<size_t>(i)].data() : "";
    if (flags == "Drive" || f.achName == "." || f.achName == "..") continue;
    const bool dir = (f.attrFile & plat::FILE_DIRECTORY) != 0;
    if (longform) {
      const std::string size = dir ? "-" : std::to_string(f.cbFile);
      std::printf("%-5s %10s %s %s\n", dir ? "Dir" : flags.c_str(), size.c_str(), stamp(f).c_str(),
                  printable(f.achName).c_str());
    } else {
      std::printf("%s\n", printable(f.achName).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace

int lsmain(const std::vector<std::string>& args) {
  Job job;
  job.mode = "ls";
  job.logs = false;
  bool longform = false;
  PortChoice pc;
  std::vector<std::string> words;
  int usage = 0;
  std::vector<CliOption> extra;
  extra.push_back({"long", false, [&longform](const std::string&) {
                     longform = true;
                     return std::string();
                   }, ""});
  if (!parseengine("ls", args, 1, false, job.o, pc, extra, words, usage)) return usage;
  const std::string given = words.empty() ? std::string() : words[0];
  job.onlink = [&]() {
    if (!given.empty()) {
      const std::string dir = joinospath(given, recwpath);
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
