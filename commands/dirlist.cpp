// SPDX-License-Identifier: GPL-2.0-or-later
// commands/dirlist.cpp - both sides of the directory listing exchange.
#include "commands/dirlist.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/threads.h"

namespace {
std::atomic<ShowrelistFn> showrelist{nullptr};
std::mutex listthreadsm;
std::vector<plat::Thread> listthreads;

// One directory search with the attribute filter, every entry sent with the
// text that textof gives. Returns the number of entries sent; -1 when a
// reply could not be received (the loop is being stopped).
template <class TextOf>
int sendsearch(const std::string& pattern, uint32_t attr, TextOf textof) {
  plat::FindHandle h;
  plat::FileFindBuf3 f;
  int sent = 0;
  int rc = plat::findfirst(pattern, attr, h, f);
  while (rc == plat::NO_ERROR) {
    if (sendRecord(f, textof(f)) != MTRUE) {
      plat::findclose(h);
      return -1;
    }
    ++sent;
    rc = plat::findnext(h, f);
  }
  plat::findclose(h);
  return sent;
}
}  // namespace

// ---------------------------------------------------------------- Remote

int getalldrives(int drive) {
  plat::FsInfo info;
  return plat::queryfsinfo(drive, info) == plat::NO_ERROR ? 0 : 1;
}

int testforhpfs(int drive) { return plat::takeslongnames(drive) ? 2 : 1; }

void filldrvbuf(plat::FileFindBuf3& f, int drive) {
  f = plat::FileFindBuf3{};
  f.fdateLastWrite = {1, 1, 1};
  f.ftimeLastWrite = {1, 1, 1};
  f.achName =
      std::string("[") + static_cast<char>('A' + drive - 1) + ":]" + static_cast<char>(testforhpfs(drive));
}

int sendRecord(const plat::FileFindBuf3& f, const AttrText& text) {
  uint8_t rec[DIRENT_MAX];
  const int n = packdirentry(f, text, rec);
  if (n < 0) return MTRUE;  // a name no packet can hold is left out
  // The entry, then Local's acknowledgement (anything else is ignored).
  return exchange(DIR_ENTRY, 0, rec, static_cast<int16_t>(n)).came ? MTRUE : MFALSE;
}

int sendendDirlist() {
  // End of list, Local's ACK, then the closing ACK with value 1.
  if (!exchange(END_DIRLIST, 1).came) return MFALSE;
  return sendpk(ACK, 1, nullptr, 0);
}

int getsenddirlist(const std::string& pattern) {
  int sent = 0;
  // Drives: C: on, up to the first that does not answer.
  for (int drive = 3; drive <= 26; ++drive) {
    if (getalldrives(drive) != 0) break;
    plat::FileFindBuf3 f;
    filldrvbuf(f, drive);
    if (sendRecord(f, driveattrtext()) != MTRUE) return sent;
    ++sent;
  }
  // Directories, "." and ".." included.
  const int dirs = sendsearch(pattern, plat::MUST_HAVE_DIRECTORY | plat::FILE_DIRECTORY,
                              [](const plat::FileFindBuf3&) { return dirattrtext(); });
  if (dirs < 0) return sent;
  sent += dirs;
  // Files: everything that is not a directory.
  const int files =
      sendsearch(pattern, 0x27, [](const plat::FileFindBuf3& f) { return fileattrtext(f.attrFile); });
  if (files < 0) return sent;
  sent += files;
  sendendDirlist();
  return sent;
}

int redirlist(const std::string&) { return getsenddirlist("*.*"); }

// ---------------------------------------------------------------- Local

bool unpkfindrem(int slot, const uint8_t* body, int n) {
  if (slot < 0) return false;
  plat::FileFindBuf3 f;
  if (!parsedirbody(body, n, f)) return false;
  if (FindRem.size() <= static_cast<size_t>(slot)) FindRem.resize(static_cast<size_t>(slot) + 1);
  FindRem[static_cast<size_t>(slot)] = std::move(f);
  return true;
}

int resenddirlist(const std::string& text) {
  rcnt = 0;
  // Ask for the listing.
  sendtext(LO_DIRLIST, text);
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  for (;;) {
    // The receive gives up only when the thread is being stopped or the
    // program is ending; the listing then ends with what it has.
    if (rcvpk(cmd, value, buf, len) != MTRUE) return 0;
    if (cmd == END_DIRLIST) break;
    if (cmd != DIR_ENTRY) continue;  // anything else: ignored, nothing sent
    // One entry: store it, acknowledge it. Every entry is acknowledged, so
    // the exchange goes on even for a record that does not parse.
    if (len >= DIRENT_BODYOFF && unpkfindrem(rcnt, buf + DIRENT_BODYOFF, len - DIRENT_BODYOFF)) {
      AttrText t{};
      for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(buf[i]);
      t[5] = '\0';
      if (reflags.size() <= static_cast<size_t>(rcnt)) reflags.resize(static_cast<size_t>(rcnt) + 1);
      reflags[static_cast<size_t>(rcnt)] = t;
      ++rcnt;
    }
    resendonly("", ACK);
  }
  // Acknowledge the end; Remote closes with its own ACK.
  exchange(ACK);
  return 0;
}

void setshowrelist(ShowrelistFn fn) { showrelist.store(fn); }

void PopRemCnr(int) {
  grabacom();
  // Stopped while waiting for the link: no packet goes out on a link that
  // another thread holds.
  if (mutcom.ownedbyme()) {
    resenddirlist("stuff");
    if (ShowrelistFn fn = showrelist.load()) fn();
  }
  releaseacom();
}

void thrshowre() {
  std::lock_guard<std::mutex> lk(listthreadsm);
  // Finished listing threads are joined here; a running one is left alone.
  std::erase_if(listthreads, [](plat::Thread& t) {
    if (t.running()) return false;
    t.join();
    return true;
  });
  listthreads.emplace_back([] { PopRemCnr(2); });
}

void joinlistings() {
  std::vector<plat::Thread> all;
  {
    std::lock_guard<std::mutex> lk(listthreadsm);
    all.swap(listthreads);
  }
  for (auto& t : all) t.join();
}
