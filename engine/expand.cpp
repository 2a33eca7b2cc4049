// SPDX-License-Identifier: GPL-2.0-or-later
// engine/expand.cpp - the recursive expansion of a group (see expand.h).
#include "engine/expand.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/navcmds.h"
#include "commands/xstream.h"
#include "compress/zstream.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/threads.h"
#include "remote/fsprim.h"

namespace {

// File lines from Remote refused; read by any thread for the tally.
std::atomic<long> refusedlines{0};
std::atomic<long> skippeddirs{0};

// One line from a stream, its line feed kept; false at the end. A line too
// long for any path is passed over whole.
bool readline(std::FILE* f, std::string& line) {
  for (;;) {
    const int r = readlistline(f, line);
    if (r == 0) return true;
    if (r == 1) return false;
    logit(ERRORLOG, "Line too long in a work file; passed over\n");
  }
}

void writeline(std::FILE* f, std::string_view text) {
  if (f) std::fwrite(text.data(), 1, text.size(), f);
}

std::FILE* openwork(const char* name, const char* mode) { return plat::fsopen(basefile(name), mode); }

// "Dir" right behind "Local ".
bool isdirline(const std::string& line) { return line.compare(0, 10, "Local Dir ") == 0; }

// The local path of a directory line: behind "Local Dir " up to " TO Remote"
// or " FROM Remote".
std::string dirlocalpath(const std::string& line) {
  size_t end = line.find(" TO Remote");
  const size_t from = line.find(" FROM Remote");
  if (end == std::string::npos || (from != std::string::npos && from < end)) end = from;
  if (end == std::string::npos || end < 10) return {};
  return line.substr(10, end - 10);
}

// Its last component: the marked directory's name on either machine.
std::string lastcomponent(const std::string& path) { return splitbase(path).second; }

// A relative path made of real names only: no empty, "." or ".." component,
// no drive, no leading backslash, no character a name cannot hold.
bool saferelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '\\') return false;
  size_t from = 0;
  for (;;) {
    const size_t bs = rel.find('\\', from);
    const std::string_view c =
        rel.substr(from, bs == std::string_view::npos ? std::string_view::npos : bs - from);
    if (c.empty() || c == "." || c == "..") return false;
    for (const char ch : c)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == '/' || ch == '*' || ch == '?' || ch == '"' ||
          ch == '<' || ch == '>' || ch == '|')
        return false;
    if (bs == std::string_view::npos) return true;
    from = bs + 1;
  }
}

// ---------------------------------------------------------------- the scan

// Which side scans: the list of marked lines it reads, the base directory of
// its searches, its file list and the item kind of the lines it writes.
struct ScanSide {
  const char* input;
  const std::string* searchbase;
  const char* filelist;
  int kind;
};

int globdone = 0;

// A symbolic link the scan does not follow: said in the event log, counted.
void skiplink(const std::string& text) {
  logit(EVENTLOG, text);
  ++linksskipped;
}

// Writes rel\name for every plain subdirectory of rel whose name does not
// begin with a dot to the level being written. A linked directory is never
// entered: it could lead out of the tree, or back into it without end.
void getsubdirs(const ScanSide& side, const std::string& rel, std::FILE* next) {
  plat::FindHandle h;
  plat::FileFindBuf3 e;
  const std::string pattern = joinbase(*side.searchbase, rel) + "\\*.*";
  // A search that fails means no subdirectories.
  if (plat::findfirst(pattern, plat::MUST_HAVE_DIRECTORY | plat::FILE_DIRECTORY, h, e) != plat::NO_ERROR)
    return;
  do {
    if (e.achName.empty() || e.achName[0] == '.') continue;
    if (e.islink) {
      skiplink(joinbase(*side.searchbase, rel + "\\" + e.achName) + " is a linked directory; not entered\n");
      continue;
    }
    writeline(next, rel + "\\" + e.achName + "\n");
    globdone = 1;
  } while (!plat::stoprequested() && plat::findnext(h, e) == plat::NO_ERROR);
  plat::findclose(h);
}

// One list line for every file of rel (hidden and system files included)
// whose name does not begin with a dot. A link to a file is copied as a file
// of its own only when what it names lies inside the marked directory's tree.
void doemfiles(const ScanSide& side, const std::string& rel, std::FILE* files) {
  plat::FindHandle h;
  plat::FileFindBuf3 e;
  const std::string pattern = joinbase(*side.searchbase, rel) + "\\*.*";
  const uint32_t attrs = plat::FILE_READONLY | plat::FILE_HIDDEN | plat::FILE_SYSTEM | plat::FILE_ARCHIVED;
  if (plat::findfirst(pattern, attrs, h, e) != plat::NO_ERROR) return;
  const std::string tree = joinbase(*side.searchbase, rel.substr(0, rel.find('\\')));
  do {
    if (e.achName.empty() || e.achName[0] == '.' || (e.attrFile & plat::FILE_DIRECTORY)) continue;
    const std::string relfile = rel + "\\" + e.achName;
    if (e.islink && !plat::liesbeneath(joinbase(*side.searchbase, relfile), tree)) {
      skiplink(joinbase(*side.searchbase, relfile) + " is a link out of the tree; not copied\n");
      continue;
    }
    writeline(files, mklist(joinbase(curlobase, relfile), side.kind, joinbase(currebase, relfile)));
  } while (!plat::stoprequested() && plat::findnext(h, e) == plat::NO_ERROR);
  plat::findclose(h);
}

// The whole scan of one side: the marked directories' names into
// CDIRS1.LST, level after level into ALLDIRS.LST, then the file scan.
int scan(const ScanSide& side) {
  // Lists of an earlier group never stand in for this one's, even when the
  // scan fails.
  plat::deletefile(basefile("ALLDIRS.LST"));
  plat::deletefile(basefile(side.filelist));
  std::FILE* in = openwork(side.input, "rb");
  std::FILE* level = openwork("CDIRS1.LST", "wb");
  std::FILE* alldirs = openwork("ALLDIRS.LST", "wb");
  if (!in || !level || !alldirs) {
    for (std::FILE* f : {in, level, alldirs})
      if (f) std::fclose(f);
    return 1;
  }
  std::string line;
  while (readline(in, line)) {
    if (!isdirline(line)) continue;
    const std::string name = lastcomponent(dirlocalpath(line));
    if (!name.empty()) writeline(level, name + "\n");
  }
  std::fclose(in);
  std::fclose(level);

  const char* reading = "CDIRS1.LST";
  const char* writing = "CDIRS2.LST";
  do {
    std::FILE* cur = openwork(reading, "rb");
    std::FILE* next = openwork(writing, "wb");
    if (!cur || !next) {
      if (cur) std::fclose(cur);
      if (next) std::fclose(next);
      std::fclose(alldirs);
      return 1;
    }
    globdone = 0;
    // A stop request (a signal, the end of the program) ends the scan.
    while (!plat::stoprequested() && readline(cur, line)) {
      writeline(alldirs, line);
      stripcr(line);
      if (!line.empty()) getsubdirs(side, line, next);
    }
    std::fclose(cur);
    std::fclose(next);
    std::swap(reading, writing);
  } while (globdone == 1 && !plat::stoprequested());
  std::fclose(alldirs);
  if (plat::stoprequested()) return 1;

  // The file scan, directory by directory in the order of ALLDIRS.LST.
  std::FILE* dirs = openwork("ALLDIRS.LST", "rb");
  std::FILE* files = openwork(side.filelist, "wb");
  if (!dirs || !files) {
    if (dirs) std::fclose(dirs);
    if (files) std::fclose(files);
    return 1;
  }
  while (!plat::stoprequested() && readline(dirs, line)) {
    stripcr(line);
    if (!line.empty()) doemfiles(side, line, files);
  }
  std::fclose(dirs);
  std::fclose(files);
  return plat::stoprequested() ? 1 : 0;
}

// Copies each line of from that passes keep into to (opened with mode).
template <typename Keep>
void filterfile(const char* from, const char* to, const char* mode, Keep keep) {
  std::FILE* in = openwork(from, "rb");
  std::FILE* out = openwork(to, mode);
  std::string line;
  if (in && out)
    while (readline(in, line))
      if (keep(line)) writeline(out, line);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

// Remote's half of the group could not run: its lines go to the retry file.
void saveremotehalf() {
  if (!retrydone) savelistfile(basefile("TEMPREM.LST"));
}

}  // namespace

std::atomic<long> linksskipped{0};

std::string joinbase(const std::string& base, const std::string& rel) {
  return base.size() == 3 ? base + rel : base + "\\" + rel;
}

std::pair<std::string, std::string> splitbase(const std::string& path) {
  const size_t bs = path.rfind('\\');
  if (bs == std::string::npos) return {path, path};
  return {path.substr(0, bs == 2 ? 3 : bs), path.substr(bs + 1)};
}

// The names of the directories marked on Remote in this group.
static std::vector<std::string> markedfromremote() {
  std::vector<std::string> names;
  std::FILE* in = openwork("TEMPREM.LST", "rb");
  if (!in) return names;
  std::string line;
  while (readline(in, line))
    if (isdirline(line)) names.push_back(lastcomponent(dirlocalpath(line)));
  std::fclose(in);
  return names;
}

// Remote's file list into the work list, checked line by line: it must
// begin with the group's own lines from Remote, as sent (they are the
// user's); every further line must be a file coming from Remote whose local
// path lies below one of the directories marked on Remote, by names only.
// A list that does not begin so is refused whole; a further line that does
// not pass is refused alone. False when the list was refused.
bool appendremotelist() {
  std::FILE* ours = openwork("TEMPREM.LST", "rb");
  std::FILE* theirs = openwork("ALLREM.LST", "rb");
  std::FILE* work = openwork("LOCREM.LST", "a+b");
  const auto closeall = [&] {
    for (std::FILE* f : {ours, theirs, work})
      if (f) std::fclose(f);
  };
  if (!ours || !theirs || !work) {
    closeall();
    return false;
  }
  const std::vector<std::string> marked = markedfromremote();
  std::string mine, line;
  while (readline(ours, mine)) {
    if (!readline(theirs, line) || line != mine) {
      closeall();
      logit(ERRORLOG, "The file list from Remote does not begin with the group's own lines; refused\n");
      return false;
    }
    writeline(work, mine);
  }
  const std::string& base = curlobase;
  const std::string prefix = joinbase(base, "");
  while (readline(theirs, line)) {
    DoItCom item;
    bool ok = bklist(line, item) == 0 && item.direction == REMOTESEND &&
              item.localpath.compare(0, prefix.size(), prefix) == 0;
    if (ok) {
      const std::string_view rel = std::string_view(item.localpath).substr(prefix.size());
      const std::string_view first = rel.substr(0, rel.find('\\'));
      ok = saferelative(rel) && first.size() < rel.size() &&
           std::find(marked.begin(), marked.end(), first) != marked.end();
    }
    if (ok) {
      writeline(work, line);
    } else {
      std::string shown = line;
      stripcr(shown);
      ++refusedlines;
      // A name our code page could not write stands with SUBSTCHAR in it.
      const bool untranslated = plat::codepage() != 0 && shown.find(plat::SUBSTCHAR) != std::string::npos;
      logit(ERRORLOG, "List line from Remote refused" +
                          (untranslated ? " (" + plat::notincodepage() + ")" : "") + ": " + shown + "\n");
    }
  }
  closeall();
  return true;
}

long remotelinesrefused() { return refusedlines; }

long dirsskipped() { return skippeddirs; }

void splitrem() {
  const bool subdirs = tsendparms.copysubdirs != 0;
  auto keep = [subdirs](const std::string& line, const char* word) {
    if (line.find(word) == std::string::npos) return false;
    // Without subdirectories a marked directory is not copied at all; the
    // user learns which, and why.
    if (subdirs || !isdirline(line)) return true;
    std::string named = dirlocalpath(line);
    if (std::string_view(word) == "FROM Remote") {
      named = line.substr(line.find(" FROM Remote ") + 1);
      stripcr(named);
      named = named.substr(5);  // "Remote C:\DIR"
    }
    logit(EVENTLOG, named + " not copied: Copy Subdirectories is off\n");
    ++skippeddirs;
    return false;
  };
  filterfile("TEMPDIRS.LST", "TEMPREM.LST", "wb",
             [&](const std::string& l) { return keep(l, "FROM Remote"); });
  filterfile("TEMPDIRS.LST", "TEMPLOC.LST", "wb", [&](const std::string& l) { return keep(l, "TO Remote"); });
  copyafile(basefile("TEMPLOC.LST"), basefile("TEMPDIRS.LST"));
}

int recursdir() {
  currebase = tsendparms.recwpath;
  curlobase = tsendparms.locwpath;
  return scan(ScanSide{"TEMPDIRS.LST", &curlobase, "ALLFILES.LST", ITEMFILETO});
}

void comboloc() {
  plat::deletefile(basefile("LOCREM.LST"));
  copyafile(basefile("TEMPLOC.LST"), basefile("LOCREM.LST"));
  catafile(basefile("LOCREM.LST"), basefile("ALLFILES.LST"));
}

void mkemdirs() {
  std::FILE* in = openwork("ALLDIRS.LST", "rb");
  if (!in) return;
  std::string line;
  // The paths on Remote, each with its line for a failure's record; made
  // as many at a time as an exchange takes.
  std::vector<std::string> paths;
  std::map<std::string, std::string> lineof;
  auto make = [&] {
    lomkdirs(paths, [&](const std::string& path) {
      const std::string text = "Make remote directory " + lineof[path] + "failed\n";
      logit(EVENTLOG, text);
      logit(ERRORLOG, text);
    });
    paths.clear();
    lineof.clear();
  };
  while (!commended() && !plat::stoprequested() && readline(in, line)) {
    stripcr(line);
    if (line.empty()) continue;
    std::string path = joinbase(currebase, line);
    chkfathpfs(path, 2);
    if (lineof.count(path) != 0) make();
    lineof[path] = line;
    paths.push_back(path);
    if (paths.size() >= 256) make();
  }
  std::fclose(in);
  if (!commended() && !plat::stoprequested()) make();
}

void mkemlocdirs() {
  const std::vector<std::string> marked = markedfromremote();
  std::FILE* in = openwork("TREMDIRS.LST", "rb");
  if (!in) return;
  std::string line;
  while (readline(in, line)) {
    stripcr(line);
    if (line.empty()) continue;
    // Only the marked directories and what lies below them, by names.
    const std::string first = line.substr(0, line.find('\\'));
    if (!saferelative(line) || std::find(marked.begin(), marked.end(), first) == marked.end()) {
      logit(ERRORLOG, "Directory from Remote refused: " + line + "\n");
      continue;
    }
    std::string path = joinbase(curlobase, line);
    chkfathpfs(path, 1);
    domkdir(path);  // one that already exists is no failure
  }
  std::fclose(in);
}

namespace {

// With batches agreed on the serial link the group's lists travel as small
// files, each in one packet, the two lists fetched asked for at once; a
// list that is not one that way (larger than a packet) goes the ordinary
// way, as it does without batches.
bool smalllists() { return linkext.on && linkext.batch && linkext.xattrs && txmeth == TXCOM; }

// Sends the list loc as rem: 0 when Remote has it whole.
int putlist(std::string& loc, std::string& rem) {
  if (smalllists()) {
    std::FILE* f = plat::fsopen(loc, "rb");
    std::vector<uint8_t> bytes(static_cast<size_t>(EXTMAXBLOCK) + 1);
    const size_t n = f != nullptr ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    const bool read = f != nullptr && !std::ferror(f);
    if (f != nullptr) std::fclose(f);
    if (read && xbatchfits(rem, static_cast<int>(n))) {
      int result = 1;
      bool ordinary = false;  // it left the batch: the ordinary way
      const int r =
          xbatchput(rem, bytes.data(), static_cast<int>(n), nullptr, [&result, &ordinary](int status) {
            ordinary = status == ORDINARY;
            result = status == XS_OK ? 0 : 1;
          });
      // Remote has it before anything else goes.
      if (xbatchdrain() != XS_OK || r == XS_LINK) return 1;
      if (r == XS_OK && !ordinary) return result;
    }
  }
  return tsendafile(loc, rem);
}

// Fetches the lists rem[i] into loc[i], the second only when the first
// came: each result 0 when the list is here whole.
void fetchlists(std::string (&loc)[2], std::string (&rem)[2], int (&result)[2]) {
  bool ordinary[2] = {true, true};
  result[0] = result[1] = 1;
  if (smalllists()) {
    for (int i = 0; i < 2; ++i) {
      auto landed = [&loc, &result, &ordinary, i](int status, const uint8_t* bytes, int n, const uint8_t*) {
        if (status == ORDINARY) return;
        ordinary[i] = false;
        if (status != XS_OK) return;
        std::FILE* f = plat::fsopen(loc[i], "wb");
        bool whole = f != nullptr &&
                     (n == 0 || std::fwrite(bytes, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n));
        if (f != nullptr && std::fclose(f) != 0) whole = false;
        if (whole) result[i] = 0;
      };
      const int r = xbatchget(rem[i], landed);
      // Not asked: the link is given up, or a path no packet holds (the
      // ordinary way says why).
      if (r == XS_LINK) ordinary[i] = false;
    }
    if (xbatchdrain() != XS_OK) ordinary[0] = ordinary[1] = false;
  }
  if (ordinary[0]) result[0] = trcvafile(loc[0], rem[0]);
  if (ordinary[1] && result[0] == 0) result[1] = trcvafile(loc[1], rem[1]);
}

// How the group's list went with the request for Remote's expansion.
enum class Expanded {
  whole,     // expanded, and both lists here
  fetch,     // expanded; the lists are to be fetched
  ordinary,  // not asked, or an answer of no use: the list put and LO_DIRCURSE as before
  failed,    // no answer, or a list that could not be written here
};

// With lists agreed: the list loc goes with LO_XDIRCURSE, and the two lists
// Remote makes come back in its answer, written to locs.
Expanded sendexpand(const std::string& loc, const std::string (&locs)[2]) {
  if (!linkext.on || !linkext.lists) return Expanded::ordinary;
  std::FILE* f = plat::fsopen(loc, "rb");
  std::vector<uint8_t> bytes(static_cast<size_t>(extmaxlen()) + 1);
  const size_t n = f != nullptr ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
  const bool read = f != nullptr && !std::ferror(f) && n < bytes.size();
  if (f != nullptr) std::fclose(f);
  if (!read) return Expanded::ordinary;
  const Answer a = exchange(LO_XDIRCURSE, 0, bytes.data(), static_cast<int16_t>(n));
  if (!a.came) return Expanded::failed;
  // ACK, value 2 with the links skipped alone, 3 with both lists behind
  // the bytes of the first, 4 (zstd agreed) with both packed behind the
  // bytes of each.
  const bool form = a.cmd == ACK && ((a.value == 2 && a.len == 4) || (a.value == 3 && a.len >= 8) ||
                                     (a.value == 4 && linkext.zstd && a.len > 12));
  if (!form) return Expanded::ordinary;
  std::vector<uint8_t> both;
  uint32_t dirs = 0;
  if (a.value == 3) {
    dirs = get32(a.data + 4);
    if (dirs > static_cast<uint32_t>(a.len - 8)) return Expanded::ordinary;
    both.assign(a.data + 8, a.data + a.len);
  } else if (a.value == 4) {
    dirs = get32(a.data + 4);
    const uint32_t files = get32(a.data + 8);
    const uint64_t total = static_cast<uint64_t>(dirs) + files;
    if (total == 0 || total > static_cast<uint64_t>(ZMAXBLOCK)) return Expanded::ordinary;
    both.resize(static_cast<size_t>(total));
    ZDecoder dec;
    if (!dec.begin() || !dec.decode(a.data + 12, static_cast<size_t>(a.len - 12), both.size(), both.data()))
      return Expanded::ordinary;
  }
  if (const uint32_t skipped = get32(a.data); skipped <= 0x7FFFFFFF)
    linksskipped += static_cast<long>(skipped);
  if (a.value == 2) return Expanded::fetch;
  const uint8_t* at[2] = {both.data(), both.data() + dirs};
  const size_t len[2] = {dirs, both.size() - dirs};
  for (int i = 0; i < 2; ++i) {
    std::FILE* out = plat::fsopen(locs[i], "wb");
    bool whole = out != nullptr && (len[i] == 0 || std::fwrite(at[i], 1, len[i], out) == len[i]);
    if (out != nullptr && std::fclose(out) != 0) whole = false;
    if (!whole) return Expanded::failed;
  }
  return Expanded::whole;
}

}  // namespace

void expandgroup() {
  splitrem();
  recursdir();
  comboloc();
  mkemdirs();
  if (commended()) return;

  std::string base = rembasedir;
  lobases(tsendparms.recwpath, tsendparms.locwpath, base);
  rembasedir = base;

  // Lists of an earlier group never stand in for this one's.
  plat::deletefile(basefile("TREMDIRS.LST"));
  plat::deletefile(basefile("ALLREM.LST"));

  std::string loc = basefile("TEMPREM.LST");
  std::string rem = joinbase(rembasedir, "TEMPREM.LST");
  std::string locs[2] = {basefile("TREMDIRS.LST"), basefile("ALLREM.LST")};
  const Expanded x = sendexpand(loc, locs);
  if (x == Expanded::failed) {
    saveremotehalf();
    return;
  }
  if (x == Expanded::ordinary) {
    if (putlist(loc, rem) != 0) {
      saveremotehalf();
      return;
    }
    // With the link extensions the answer says how many links Remote's scan
    // skipped (4 bytes); anything else says nothing.
    std::string skipped;
    if (resendcmd(skipped, LO_DIRCURSE) == ACK && linkext.on && skipped.size() == 4) {
      const uint32_t n = get32(reinterpret_cast<const uint8_t*>(skipped.data()));
      if (n <= 0x7FFFFFFF) linksskipped += static_cast<long>(n);
    }
  }

  if (x != Expanded::whole) {
    std::string rems[2] = {joinbase(rembasedir, "ALLDIRS.LST"), joinbase(rembasedir, "ALLFILES.LST")};
    int got[2] = {1, 1};
    fetchlists(locs, rems, got);
    if (got[0] != 0 || got[1] != 0) {
      saveremotehalf();
      return;
    }
  }
  mkemlocdirs();
  if (!appendremotelist()) saveremotehalf();
}

int rerecursdir() {
  const long before = linksskipped.load();
  const int r = scan(ScanSide{"TEMPREM.LST", &currebase, "ALLRECUR.LST", ITEMFILEFROM});
  // The exact protocol's pauses around the lists' making; with the link
  // extensions agreed Local waits for the answer, not for a pause.
  if (!linkext.on) plat::pause(10);
  copyafile(basefile("TEMPREM.LST"), basefile("ALLFILES.LST"));
  catafile(basefile("ALLFILES.LST"), basefile("ALLRECUR.LST"));
  if (!linkext.on) plat::pause(10);
  return r != 0 ? -1 : static_cast<int>(std::min<long>(linksskipped.load() - before, 0x7FFFFFFF));
}
