// SPDX-License-Identifier: GPL-2.0-or-later
// engine/sellist.cpp - list lines, the numbered list files, short names.
#include "engine/sellist.h"

#include "commands/cmdstate.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/expand.h"
#include "platform/fs.h"

// Turns marked entries into text lines of one list file and shortens paths for drives that take
// only short names. The add functions join a name to both working directories, and addtolist
// formats, checks and writes the line through liststrm, the one stream that openlist, inclist and
// resetsellist share. Lines are accepted only while that stream is open. The two drive tables
// decide in chkfathpfs whether a path is cut, so they must be filled before it is called.
std::FILE* liststrm = nullptr;
int lochpfs[26] = {};
int remhpfs[26] = {};

namespace {

// A working directory joined with a name.
std::string joinwd(const std::string& wd, const std::string& name) { return joinbase(wd, name); }

// The drive root of a drive entry's name "[C:]": "C:\".
std::string driveroot(const std::string& name) {
  if (name.size() < 3) return name;
  return name.substr(1, 2) + "\\";
}

}  // namespace

std::string mklist(const std::string& localpath, int kind, const std::string& remotepath) {
  const char* word = "";
  const char* dir = " FROM ";
  switch (kind) {
    case ITEMFILETO: dir = " TO "; break;
    case ITEMFILEFROM: break;
    case ITEMDIRTO:
      word = "Dir ";
      dir = " TO ";
      break;
    case ITEMDIRFROM: word = "Dir "; break;
    case ITEMDRIVETO:
      word = "Drive ";
      dir = " TO ";
      break;
    case ITEMDRIVEFROM: word = "Drive "; break;
    default: break;
  }
  return std::string("Local ") + word + localpath + dir + "Remote " + remotepath + "\n";
}

int addtolist(const std::string& localpath, int kind, const std::string& remotepath) {
  // Drives A: and B: (and anything that is no drive path) are never listed.
  if (localpath.empty() || localpath[0] < 'C' || localpath[0] > '\\') return 1;
  const std::string line = mklist(localpath, kind, remotepath);
  // A line the readers cannot take whole is refused, with a word why, rather
  // than cut into a line that names another file.
  if (line.size() > MAXLISTLINE) {
    logit(ERRORLOG, "Path too long; not listed: " + localpath + "\n");
    return 1;
  }
  if (!liststrm) return 1;
  if (std::fwrite(line.data(), 1, line.size(), liststrm) != line.size()) return 1;
  return 0;
}

bool remotepathknown() {
  // Remote's answer is a drive path ("D:\" or "D:\DIR"); what recwpath holds
  // otherwise is a text for the container's title ("Not Connected ...").
  const std::string p = recwpath;
  const bool letter = !p.empty() && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  return letter && p.size() >= 3 && p[1] == ':' && p[2] == '\\';
}

namespace {

// One marked entry of Local's or Remote's container; never while Remote's
// path is not known, so that no line names a place on Remote that is none.
int addmarked(const std::string& localpath, int kind, const std::string& name, bool drive) {
  if (!remotepathknown()) return 1;
  return addtolist(localpath, kind, drive ? recwpath : joinwd(recwpath, name));
}

}  // namespace

int lofileto(const std::string& name) { return addmarked(joinwd(locwpath, name), ITEMFILETO, name, false); }
int lodirto(const std::string& name) { return addmarked(joinwd(locwpath, name), ITEMDIRTO, name, false); }
int lodriveto(const std::string& name) { return addmarked(driveroot(name), ITEMDRIVETO, name, true); }
int refileto(const std::string& name) { return addmarked(joinwd(locwpath, name), ITEMFILEFROM, name, false); }
int redirto(const std::string& name) { return addmarked(joinwd(locwpath, name), ITEMDIRFROM, name, false); }
int redriveto(const std::string& name) { return addmarked(driveroot(name), ITEMDRIVEFROM, name, true); }

// The rest of an overlong line is still consumed, so the next call starts on a fresh line. A last
// line without a line feed returns 0, and the call after it returns 1.
int readlistline(std::FILE* f, std::string& line) {
  line.clear();
  bool toolong = false;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (line.size() < MAXREADLINE) line.push_back(static_cast<char>(c));
    else toolong = true;
    if (c == '\n') break;
  }
  if (line.empty()) return 1;
  return toolong ? 2 : 0;
}

void readlistlines(std::FILE* f, const ListLineFn& each) {
  std::string line;
  for (;;) {
    const int r = readlistline(f, line);
    if (r == 1) return;
    each(line, r == 2);
  }
}

bool readlistfile(const std::string& path, const ListLineFn& each) {
  std::FILE* f = plat::fsopen(path, "rb");
  if (!f) return false;
  readlistlines(f, each);
  std::fclose(f);
  return true;
}

std::string listfilename(int n) { return basefile("TDLIST" + std::to_string(n) + ".DAT"); }

void openlist() {
  if (liststrm) std::fclose(liststrm);
  // Mode "wb" empties the file, so a number that comes round again loses its old list.
  liststrm = plat::fsopen(listfilename(myconfig.listnum), "wb");
}

void inclist() {
  if (liststrm) std::fclose(liststrm);
  // Cleared so that openlist does not close the same stream twice.
  liststrm = nullptr;
  ++myconfig.listcnt1;
  ++myconfig.listcnt2;
  // 99 wraps to 0. The remainder of a negative number stays negative, hence the check that
  // follows.
  myconfig.listnum = (myconfig.listnum + 1) % 100;
  if (myconfig.listnum < 0) myconfig.listnum = 0;
  openlist();
}

// "My Report.v1.text" becomes "My_Repor.tex", and ".profile" becomes "_profile". Different names
// can end up equal: "longname1.txt" and "longname2.txt" both give "longname.txt".
std::string choppath(const std::string& component) {
  // The extension starts at the last dot, unless that dot is the first character.
  const size_t dot = component.rfind('.');
  const bool hasext = dot != std::string::npos && dot >= 1;
  std::string ext;
  if (hasext) {
    ext = "." + component.substr(dot + 1, 3);
    for (size_t i = 1; i < ext.size(); ++i)
      if (ext[i] == ' ') ext[i] = '_';
  }
  std::string base = hasext ? component.substr(0, dot) : component;
  if (base.size() > 8) base.resize(8);
  for (char& c : base)
    if (c == ' ' || c == '.') c = '_';
  return base + ext;
}

std::string doremtoshort(const std::string& path) {
  if (path.size() < 3) return path;
  // The drive and root stay uncut: "C:\My Documents\notes.html" becomes "C:\My_Docum\notes.htm".
  std::string out = path.substr(0, 3);
  const std::string rest = path.substr(3);
  size_t from = 0;
  bool first = true;
  for (;;) {
    const size_t bs = rest.find('\\', from);
    const std::string piece = rest.substr(from, bs == std::string::npos ? std::string::npos : bs - from);
    if (!first) out += "\\";
    out += choppath(piece);
    first = false;
    if (bs == std::string::npos) break;
    from = bs + 1;
  }
  return out;
}

int chkfathpfs(std::string& path, int side) {
  if (path.empty()) return 1;
  const int index = path[0] - 'C';
  // Slots 0 to 25 run from 'C' to '\', the range addtolist accepts; a lowercase drive letter falls
  // outside.
  if (index < 0 || index > 25) return 1;
  const int kind = side == 1 ? lochpfs[index] : remhpfs[index];
  // Kind 0, a drive not yet learned, leaves the path as it is, just like 2.
  if (kind == 1) path = doremtoshort(path);
  return 0;
}

void resetsellist() {
  if (liststrm) std::fclose(liststrm);
  liststrm = nullptr;
  for (int i = 0; i < 26; ++i) lochpfs[i] = remhpfs[i] = 0;
}

void learnlochpfs() {
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('C' + i);
    // 'Z' is slot 23; the last two slots belong to no drive.
    if (letter > 'Z') break;
    if (!plat::drivedir(letter).empty()) lochpfs[i] = plat::takeslongnames(letter - 'A' + 1) ? 2 : 1;
  }
}

void learnremhpfs() {
  for (const auto& e : FindRem) {
    const std::string& n = e.achName;
    if (n.size() >= 5 && n[0] == '[' && n[2] == ':' && n[3] == ']') {
      const int i = n[1] - 'C';
      // The byte is stored unchanged: "[D:]" followed by byte 1 sets slot 1 to 1. Drives missing
      // from the listing keep their earlier value.
      if (i >= 0 && i < 26) remhpfs[i] = static_cast<unsigned char>(n[4]);
    }
  }
}
