// SPDX-License-Identifier: GPL-2.0-or-later
// commands/dirlist.cpp - both sides of the directory listing exchange.
#include "commands/dirlist.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/lebytes.h"
#include "platform/threads.h"

namespace {
std::atomic<ShowrelistFn> showrelist{nullptr};
std::mutex listthreadsm;
std::vector<plat::Thread> listthreads;

// What is done with each entry of a listing: false stops the listing.
using EntryFn = std::function<bool(const plat::FileFindBuf3&, const AttrText&)>;

// One directory search with the attribute filter, every entry given to each
// with the text that textof gives. Returns the number of entries given; -1
// when each stopped the listing (a reply could not be received: the loop is
// being stopped).
template <class TextOf>
int sendsearch(const std::string& pattern, uint32_t attr, TextOf textof, const EntryFn& each) {
  plat::FindHandle h;
  plat::FileFindBuf3 f;
  int sent = 0;
  int rc = plat::findfirst(pattern, attr, h, f);
  while (rc == plat::NO_ERROR) {
    if (!each(f, textof(f))) {
      plat::findclose(h);
      return -1;
    }
    ++sent;
    rc = plat::findnext(h, f);
  }
  plat::findclose(h);
  return sent;
}

// The whole listing, in its order: the drives, the directories, the files.
// Returns the entries given; complete: each never stopped it.
int listentries(const std::string& pattern, const EntryFn& each, bool& complete) {
  complete = false;
  int sent = 0;
  // Drives: C: on, up to the first that does not answer.
  for (int drive = 3; drive <= 26; ++drive) {
    if (getalldrives(drive) != 0) break;
    plat::FileFindBuf3 f;
    filldrvbuf(f, drive);
    if (!each(f, driveattrtext())) return sent;
    ++sent;
  }
  // Directories, "." and ".." included.
  const int dirs = sendsearch(
      pattern, plat::MUST_HAVE_DIRECTORY | plat::FILE_DIRECTORY,
      [](const plat::FileFindBuf3&) { return dirattrtext(); }, each);
  if (dirs < 0) return sent;
  sent += dirs;
  // Files: everything that is not a directory.
  const int files = sendsearch(
      pattern, 0x27, [](const plat::FileFindBuf3& f) { return fileattrtext(f.attrFile); }, each);
  if (files < 0) return sent;
  complete = true;
  return sent + files;
}

// ---- the listing in parts (linkext.listing, serial link) ----
//
// Local asks XS_LIST, value = the most bytes of entries it takes in one
// answer, data = a number for this listing (8 bytes, new for every
// listing), the first entry wanted (4 bytes, 0 first) and the pattern.
// Remote makes the listing when the number is not the one it holds, and
// answers XS_LPART, value = the entries in the answer, data = the number,
// the entries of the whole listing (4 bytes), the first entry (4 bytes) and
// the entries from it that the bytes asked hold (at least one), each a
// length (2 bytes) and the data of its DIR_ENTRY packet; value -1 with the
// number alone for a request it cannot answer. Local asks on from the next
// entry when an answer is in, and again after a time-out, with fewer bytes
// after each loss; an answer of another number, first entry or form is of
// no use, and eight in a row without one of use ask "Communication Error".
constexpr size_t LISTNO = 8;
constexpr size_t ASKHEAD = LISTNO + 4;
constexpr size_t PARTHEAD = LISTNO + 4 + 4;
// The most bytes of entries an answer carries, and the fewest asked.
constexpr int PARTBYTES = 4096 - static_cast<int>(PARTHEAD);
constexpr int PARTLEAST = 240;
constexpr int LISTASKAFTER = 8;
constexpr int PARTGROW = 4;
// The most entries a listing has.
constexpr uint32_t LISTMOST = 1000000;

// Remote: the listing last made, each entry as a length and its data.
struct Listing {
  bool made = false;
  uint64_t no = 0;
  std::vector<std::vector<uint8_t>> entries;
};
Listing listing;

void makelisting(uint64_t no, const std::string& pattern) {
  listing = Listing{};
  listing.made = true;
  listing.no = no;
  bool complete = false;
  listentries(
      pattern,
      [](const plat::FileFindBuf3& f, const AttrText& text) {
        uint8_t rec[DIRENT_MAX];
        const int n = packdirentry(f, text, rec);
        if (n < 0) return true;  // a name no packet can hold is left out
        if (listing.entries.size() >= LISTMOST) return false;
        std::vector<uint8_t> e(2 + static_cast<size_t>(n));
        put16(e.data(), static_cast<uint32_t>(n));
        std::memcpy(e.data() + 2, rec, static_cast<size_t>(n));
        listing.entries.push_back(std::move(e));
        return true;
      },
      complete);
}

// Local: one received entry (a DIR_ENTRY packet's data) into the table.
void takeentry(const uint8_t* buf, int len) {
  if (len < DIRENT_BODYOFF || !unpkfindrem(rcnt, buf + DIRENT_BODYOFF, len - DIRENT_BODYOFF)) return;
  AttrText t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(buf[i]);
  t[5] = '\0';
  if (reflags.size() <= static_cast<size_t>(rcnt)) reflags.resize(static_cast<size_t>(rcnt) + 1);
  reflags[static_cast<size_t>(rcnt)] = t;
  ++rcnt;
}

// Local: the count entries of an answer, when their lengths fill it exactly.
bool partentries(const uint8_t* d, size_t n, int count, std::vector<std::pair<const uint8_t*, int>>& out) {
  out.clear();
  for (size_t at = 0; at < n;) {
    if (n - at < 2) return false;
    const size_t len = get16(d + at);
    if (len == 0 || len > static_cast<size_t>(DIRENT_MAX) || n - at - 2 < len) return false;
    out.emplace_back(d + at + 2, static_cast<int>(len));
    at += 2 + len;
  }
  return static_cast<int>(out.size()) == count;
}

uint64_t newlistno() {
  static uint64_t next = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  return next++;
}

// Local: the listing in parts; false when the link was given up (the
// listing then ends with what it has).
bool listinparts(const std::string& text) {
  const uint64_t no = newlistno();
  const size_t textlen = std::min(text.size(), static_cast<size_t>(PARTBYTES));
  std::vector<uint8_t> ask(ASKHEAD + textlen);
  put64(ask.data(), no);
  std::memcpy(ask.data() + ASKHEAD, text.data(), textlen);
  int64_t total = -1;
  uint32_t first = 0;
  int budget = PARTBYTES;
  int misses = 0, clean = 0;
  uint8_t buf[RCVBUFSIZE];
  std::vector<std::pair<const uint8_t*, int>> entries;
  while (total < 0 || first < total) {
    put32(ask.data() + LISTNO, first);
    if (sendstream(XS_LIST, static_cast<int16_t>(budget), ask.data(), static_cast<int16_t>(ask.size())) !=
        MTRUE)
      return false;
    // The read time-out and the line time of the request and its answer.
    const long ms = comreadms() + static_cast<long>(ask.size() + PARTHEAD + budget + DIRENT_MAX + 24) * 10 *
                                      1000 / comrate();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool took = false;
    while (std::chrono::steady_clock::now() < until) {
      int cmd = 0;
      int16_t value = 0, len = 0;
      const int r = rcvstream(cmd, value, buf, len);
      if (r == MFALSE) return false;
      if (r != MTRUE) continue;
      const bool ours = cmd == XS_LPART && len >= static_cast<int>(PARTHEAD) && get64(buf) == no;
      const uint32_t all = ours ? get32(buf + LISTNO) : 0;
      const uint32_t from = ours ? get32(buf + LISTNO + 4) : 0;
      // A late answer to a request sent again: passed over.
      if (ours && from < first) continue;
      if (ours && from == first && value >= 0 && all <= LISTMOST && (total < 0 || all == total) &&
          static_cast<uint64_t>(first) + static_cast<uint64_t>(value) <= all && (value > 0 || first == all) &&
          partentries(buf + PARTHEAD, static_cast<size_t>(len) - PARTHEAD, value, entries)) {
        for (const auto& [d, n] : entries) takeentry(d, n);
        total = all;
        first += static_cast<uint32_t>(value);
        misses = 0;
        took = true;
      }
      // Anything else is of no use: counted as a silence is, and asked again.
      break;
    }
    if (took) {
      if (++clean >= PARTGROW && budget < PARTBYTES) {
        budget = std::min(budget * 2, PARTBYTES);
        clean = 0;
      }
      continue;
    }
    clean = 0;
    budget = std::max(budget / 2, PARTLEAST);
    if (++misses >= LISTASKAFTER) {
      if (!askcommerror()) return false;
      misses = 0;
    }
  }
  return true;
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
  bool complete = false;
  const int sent = listentries(
      pattern, [](const plat::FileFindBuf3& f, const AttrText& text) { return sendRecord(f, text) == MTRUE; },
      complete);
  if (complete) sendendDirlist();
  return sent;
}

int redirlist(const std::string&) { return getsenddirlist("*.*"); }

int rexslist(int value, const uint8_t* data, int len) {
  const uint64_t no = len >= static_cast<int>(LISTNO) ? get64(data) : 0;
  std::vector<uint8_t> d(PARTHEAD);
  put64(d.data(), no);
  if (len < static_cast<int>(ASKHEAD) || value < 1) return sendstream(XS_LPART, -1, d.data(), LISTNO);
  // A new listing is made on its number's first request; the entries asked
  // again are those of the listing made then.
  if (!listing.made || listing.no != no) makelisting(no, "*.*");
  const uint32_t first = get32(data + LISTNO);
  const size_t all = listing.entries.size();
  if (first > all) return sendstream(XS_LPART, -1, d.data(), LISTNO);
  put32(d.data() + LISTNO, static_cast<uint32_t>(all));
  put32(d.data() + LISTNO + 4, first);
  const size_t most = std::min<size_t>(static_cast<size_t>(value), PARTBYTES);
  int count = 0;
  for (size_t i = first; i < all; ++i) {
    const std::vector<uint8_t>& e = listing.entries[i];
    // At least one entry, whatever the bytes asked.
    if (count > 0 && d.size() - PARTHEAD + e.size() > most) break;
    d.insert(d.end(), e.begin(), e.end());
    ++count;
  }
  return sendstream(XS_LPART, static_cast<int16_t>(count), d.data(), static_cast<int16_t>(d.size()));
}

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
  // With the listing in parts agreed, on the serial link: many entries in
  // each answer.
  if (linkext.on && linkext.listing && txmeth == TXCOM) {
    listinparts(text);
    return 0;
  }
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
    takeentry(buf, len);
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
