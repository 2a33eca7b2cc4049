// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xstream.cpp - the windowed file streams of the link extensions
// (see xstream.h).
#include "commands/xstream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/exchange.h"
#include "commands/handover.h"
#include "commands/resume.h"
#include "commands/srcwatch.h"
#include "commands/xattrs.h"
#include "commands/xrecord.h"
#include "compress/block.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "remote/fsprim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int OFFSETSIZE = 8;
constexpr int GROWAFTER = 4;
// Clean blocks in a row before a doubling once the line has lost one
// (Sizer): at one fault in 1,000 bytes a block of 240 comes through whole
// about three times in four, so 16 in a row at one size are a sign that the
// next size up comes through more often than not.
constexpr int LOSSYGROW = 16;
constexpr int STARTBLOCK = 1024;
// Time-outs in a row before the user is asked, as the numbered exchange does.
constexpr int ASKAFTER = 8;
// Packets sent again whose late answers are still expected (Window::late).
constexpr size_t OWEDKEPT = 4 * EXTMAXWINDOW;
// A file stream's block that went this often without an answer, at a size
// the line has since shrunk below, is not sent a third time as it went:
// the stream starts again before it (Window::stuck).
constexpr int RESTARTAFTER = 2;

// Full packets: marks in the top bits of a block's offset (XS_PUT, XS_BLK).
constexpr uint64_t FRESH = 1ull << 63;  // the block begins a new stream
constexpr uint64_t SHORT = 1ull << 62;  // XS_BLK: fewer bytes than asked, and not the file's end
constexpr uint64_t MARKS = FRESH | SHORT;
// The most packed bytes a stream packet holds behind its offset.
constexpr int PACKROOM = EXTMAXDATA - OFFSETSIZE;

bool fullon() { return linkext.on && linkext.zstd && linkext.full; }

// Full packets: the most packed bytes a block of the line's size s may come
// to before a new stream begins with a block that fits it: a quarter more
// than the size (a larger packet is lost more often on a line that loses
// some), or what a packet holds.
int packlimit(int s) { return std::min(s + s / 4, PACKROOM); }

// Full packets: how many file bytes a block takes so that, packed, it comes
// to about the block size of the line. The ratio is what the last block of
// that direction packed to (carried from file to file), or what the recent
// blocks packed to together if that is less, taken a little low so that most
// blocks stay within the size: one stretch that packs far better than the
// data around it does not have the next block take so much that it packs
// beyond what a packet holds, which begins a new stream without the history
// of the blocks before (see xputfile, rexsget).
class Fill {
 public:
  int take(int size) const {
    long ratio = ratio_;
    if (packed_ > 0) ratio = std::min(ratio, static_cast<long>(taken_ * ONE / packed_));
    const long n = static_cast<long>(size) * ratio * 7 / (8 * ONE);
    return static_cast<int>(std::clamp<long>(n, size, FULLMAX));
  }
  void packed(int usize, int c) {
    if (usize > 0 && c > 0) {
      ratio_ = std::clamp(usize * ONE / c, ONE, 64 * ONE);
      // The recent blocks: the older half is let go now and then, so that
      // data that pack differently from long before soon count alone.
      if (taken_ > RECENT) taken_ /= 2, packed_ /= 2;
      taken_ += usize;
      packed_ += c;
    }
    known_ = true;
  }
  // A block packed beyond a packet: the data ahead may pack to nothing less.
  void restart() {
    ratio_ = ONE;
    taken_ = packed_ = 0;
    known_ = true;
  }
  // A block of this direction has shown how the data pack.
  bool known() const { return known_; }

 private:
  static constexpr int ONE = 16;          // the ratio in sixteenths
  static constexpr long RECENT = 262144;  // file bytes of the recent blocks
  int ratio_ = ONE;
  long taken_ = 0, packed_ = 0;  // file bytes and packed bytes of the recent blocks
  bool known_ = false;
};
Fill fillput, fillget;

// Fetching with full packets: the round trip of the line without its line
// time, from the first request of the last file fetched to its answer (in
// microseconds; -1 before one was seen). Only as many requests need be in
// flight as keep the line busy over it.
long roundtripus = -1;

// The block size a new block or request of a file went out with (the
// Sizer's, not the bytes of a file's last block, which may be fewer).
void notesize(int n, int& last, bool& shrunk) {
  const int s = linkstats.smallest.load();
  if (s == 0 || n < s) linkstats.smallest = n;
  if (n > linkstats.largest.load()) linkstats.largest = n;
  if (last != 0 && n < last) shrunk = true;
  if (last != 0 && n > last && shrunk) ++linkstats.regrown;
  last = n;
}

// The bit rate of the line, for the time what is in flight needs.
long linerate() { return comrate(); }

// How long an answer may take: the read time-out and the line time of the
// bytes in flight both ways.
Clock::duration answerbound(long bytesinflight) {
  const long ms = comreadms() + bytesinflight * 10 * 1000 / linerate();
  return std::chrono::milliseconds(ms);
}

// A packet of the stream in flight, in the order of the file.
struct Flight {
  uint64_t off = 0;
  int usize = 0;              // file bytes (asked, for a request)
  std::vector<uint8_t> data;  // the packet's data (a block's: offset and packed block)
  long sendno = 0;            // when it last went out (a count of packets sent)
  int sends = 0;              // how often it went
  // With full packets, a block filled to the block size: the size it went
  // out at, which its packet comes to on the line (0: its file bytes do).
  int line = 0;
  bool answered = false;
  bool resent = false;
  // A small file sent in one packet (XS_FILE) that leaves the batch for
  // the ordinary way (Window::resend); it stands as answered.
  bool ordinary = false;
};

// The stream's sender side on Local: numbers every packet it sends, so that
// an answer shows which unanswered ones went out before it.
class Window {
 public:
  // The file streams carry the block size over from file to file, each
  // direction its own. The small files sent count as blocks of that
  // direction too, so that a file sent after them starts at the size their
  // answers have grown it to, not where the line began; the small files
  // fetched do not size blocks.
  explicit Window(int cmd)
      : cmd_(cmd),
        sizer_(linkext.maxblock, cmd == XS_PUT || cmd == XS_FILE ? &linkstats.reachedput
                                 : cmd == XS_GET                 ? &linkstats.reachedget
                                                                 : nullptr) {}
  std::deque<Flight> flight;
  Sizer& sizer() { return sizer_; }
  const Sizer& sizer() const { return sizer_; }
  long nextno() const { return sendno_; }

  int send(Flight& f) {
    f.sendno = sendno_++;
    ++f.sends;
    return sendstream(cmd_, static_cast<int16_t>(f.usize), f.data.data(),
                      static_cast<int16_t>(f.data.size()));
  }
  int sendnew(Flight f) {
    ++linkstats.sent;
    notesize(sizer_.size(), lastsize_, shrunk_);
    const int r = send(f);
    flight.push_back(std::move(f));
    return r;
  }
  void resend(Flight& f) {
    ++linkstats.resent;
    sizer_.lost(f.sendno, sendno_);
    f.resent = true;
    if (restartable && f.sends >= RESTARTAFTER && (f.line > 0 ? f.line : f.usize) > sizer_.size()) {
      // Lost at this size again and again: the stream starts again before
      // it instead (stuck).
      stuck_ = true;
      return;
    }
    if (cmd_ == XS_FILE && mayleave && f.sends >= RESTARTAFTER && f.line > sizer_.size()) {
      // A small file lost at this size again and again, larger than the
      // size the line has since shrunk to: sent a third time as it went it
      // would most likely be lost again (and eight losses in a row ask
      // "Communication Error" on a line that works). It leaves the batch
      // and goes the ordinary way, in blocks that come through (batchleft).
      f.answered = true;
      f.ordinary = true;
      return;
    }
    ++owed_[f.off];
    // A late answer comes soon or not at all: only the latest are kept.
    if (owed_.size() > OWEDKEPT) owed_.erase(owed_.begin());
    // A small file asked again asks for no more bytes than the size of the
    // moment: one larger than that would most likely be lost again (one lost
    // request after another asks "Communication Error" on a line that
    // works), and Remote sends it the ordinary way, in blocks that do come
    // through.
    if (cmd_ == XS_FGET) f.usize = std::min(f.usize, sizer_.size());
    send(f);
  }
  // An answer to the packet at off: marks it, and sends again at once every
  // unanswered packet that went out before it. Returns it, or nullptr for
  // an answer to nothing in flight (see late).
  Flight* answer(uint64_t off) {
    Flight* hit = nullptr;
    for (Flight& f : flight) {
      if (!f.answered && f.off == off) hit = &f;
    }
    if (hit == nullptr) return nullptr;
    hit->answered = true;
    if (!hit->resent) sizer_.ok();
    for (Flight& f : flight) {
      if (!f.answered && f.sendno < hit->sendno) resend(f);
    }
    return hit;
  }
  // An answer for off, which is not in flight: a late one to a packet that
  // went out more than once is expected, once for each time it went again
  // (true: it is passed over); any other names what was never asked, or was
  // answered already, and cannot be used.
  bool late(uint64_t off) {
    const auto it = owed_.find(off);
    if (it == owed_.end()) return false;
    ++linkstats.duplicates;
    if (--it->second == 0) owed_.erase(it);
    return true;
  }
  // Remote has not come to the block at off: an unanswered request for a
  // block before it was lost. Each of those that went out before this one
  // goes again, then this one, so that they arrive in the order of the file
  // (one that went again after this one is on its way already). nullptr
  // when off is not in flight. round: the oldest unanswered request went
  // again (it was among those, or is this one: Remote's stream and Local's
  // requests do not agree), so that Remote has been asked once more for
  // the block everything waits for; each round counts as a time-out does.
  Flight* notyet(uint64_t off, bool& round) {
    round = false;
    Flight* hit = nullptr;
    for (Flight& f : flight) {
      if (!f.answered && f.off == off) hit = &f;
    }
    if (hit == nullptr) return nullptr;
    const Flight* oldest = oldestunanswered();
    const long no = hit->sendno;
    for (Flight& f : flight) {
      if (f.answered || f.off >= off || f.sendno >= no) continue;
      if (&f == oldest) round = true;
      resend(f);
    }
    if (hit == oldest) round = true;
    resend(*hit);
    return hit;
  }
  // The bytes both ways of what is unanswered, or after a time-out of the
  // oldest only (the one sent again).
  long bytesinflight(bool oldestonly) const {
    long n = 0;
    for (const Flight& f : flight) {
      if (f.answered) continue;
      n += static_cast<long>(f.data.size()) + 2 * 12 + 16 + std::min(f.usize, EXTMAXDATA);
      if (oldestonly) break;
    }
    return n;
  }
  // The request at off was answered with fewer bytes than asked, and the
  // rest comes in packets of its own: the rest stands in the window right
  // behind it as a request that went out with it.
  void splitrest(uint64_t off, int got) {
    auto it = std::find_if(flight.begin(), flight.end(), [off](const Flight& x) { return x.off == off; });
    if (it == flight.end() || got <= 0 || got >= it->usize) return;
    Flight rest;
    rest.off = off + static_cast<uint64_t>(got);
    rest.usize = it->usize - got;
    rest.sendno = it->sendno;
    rest.sends = it->sends;
    rest.line = it->line;
    rest.resent = it->resent;
    rest.data = it->data;
    put64(rest.data.data(), rest.off);
    it->usize = got;
    flight.insert(it + 1, std::move(rest));
  }
  Flight* oldestunanswered() {
    for (Flight& f : flight) {
      if (!f.answered) return &f;
    }
    return nullptr;
  }
  bool allanswered() const {
    return std::all_of(flight.begin(), flight.end(), [](const Flight& f) { return f.answered; });
  }
  // A file stream whose packed blocks can only go again as they went (one
  // stream per file) cannot send a lost block again smaller; it can start
  // again from an offset, in a new stream (LO_XFROM, as a resumed copy
  // does), where every block is packed at the size of the moment. With
  // restartable set, a block that went RESTARTAFTER times without an answer
  // and is larger than the size the line has since shrunk to is not sent
  // again: stuck() says the stream is to start again before it. A block that
  // large would most likely be lost again, and eight losses in a row ask
  // "Communication Error" on a line that works.
  bool restartable = false;
  // Small files (XS_FILE): one lost again and again may leave the batch
  // (resend); not while Remote answers what cannot be used (see batchstep).
  bool mayleave = true;
  bool stuck() const { return stuck_; }
  // The stream starts again: nothing is in flight and no late answer can
  // come (the numbered exchange that started it again was answered after
  // every stream packet sent before it).
  void restart() {
    flight.clear();
    owed_.clear();
    stuck_ = false;
  }

 private:
  int cmd_;
  Sizer sizer_;
  long sendno_ = 0;
  std::map<uint64_t, int> owed_;  // answers still to come for packets that went out again
  int lastsize_ = 0;              // the block size of the last new packet
  bool stuck_ = false;            // see stuck()
  bool shrunk_ = false;           // a new packet went out smaller than the one before it
};

// Waits for the next stream packet while keeping count of what did not
// help: MTRUE a packet, TWAITING nothing within the bound (the caller sends
// again), MFALSE the link is given up (the question was answered Cancel, or
// a stop). The caller says of each packet whether it was of use
// (progress) or not (unusable). Only an answer of use restarts the clock
// and the count: a time-out without one and an answer that cannot be used
// count alike, and ASKAFTER of them in a row ask "Communication Error", so
// that a peer whose answers never help is given up as a silent one is.
class Waiter {
 public:
  int next(int& cmd, int16_t& value, uint8_t* data, int16_t& len, Clock::duration bound) {
    const int r = rcvstream(cmd, value, data, len);
    if (r == MFALSE) return MFALSE;
    if (r == MTRUE) return MTRUE;
    if (Clock::now() - last_ < bound) return r;
    last_ = Clock::now();
    return count() ? TWAITING : MFALSE;
  }
  void progress() {
    timeouts_ = 0;
    junk_ = 0;
    last_ = Clock::now();
  }
  // An answer that cannot be used; false when the link is given up.
  bool unusable() {
    ++junk_;
    return count();
  }
  // An answer that cannot be used came since the last of use.
  bool junk() const { return junk_ > 0; }
  // True after a time-out or a useless answer with no answer of use since:
  // what was in flight is gone, and only the packet sent again needs
  // waiting for.
  bool silent() const { return timeouts_ > 0; }

 private:
  bool count() {
    if (++timeouts_ >= ASKAFTER) {
      if (!askcommerror()) return false;
      timeouts_ = 0;
    }
    return true;
  }
  Clock::time_point last_ = Clock::now();
  int timeouts_ = 0;
  int junk_ = 0;
};

// The next answer to the window's packets. When none comes within the time
// what is in flight needs, the oldest unanswered packet goes again and the
// result is TWAITING; MFALSE: the link is given up.
int awaitanswer(Window& w, Waiter& wait, int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  const int r = wait.next(cmd, value, data, len, answerbound(w.bytesinflight(wait.silent())));
  if (r == TWAITING) {
    if (Flight* old = w.oldestunanswered()) w.resend(*old);
  }
  return r;
}

bool handoverwanted() { return checkgtom() == 0; }

// Blocks that arrived ahead of a gap (xrecord.h Held), by offset.
using HeldMap = std::map<uint64_t, Held>;

// Remote, a file it sends with one stream per file: the blocks are packed in
// the order of the file, and the last KEPT of them stay in the record, so
// that a block asked again is sent again as it was.
constexpr size_t KEPT = 2 * EXTMAXWINDOW;

bool writeblock(const uint8_t* p, size_t n) {
  std::FILE* f = infile.stream;
  if (!f || (n && std::fwrite(p, 1, n, f) != n)) return false;
  return std::fflush(f) == 0;
}

int sendack(int status, uint64_t off) {
  uint8_t d[2 * OFFSETSIZE];
  put64(d, off);
  put64(d + OFFSETSIZE, infile.written);
  return sendstream(XS_ACK, static_cast<int16_t>(status), d, sizeof d);
}

int sendblk(int value, uint64_t off, const uint8_t* block, int c) {
  std::vector<uint8_t> d(OFFSETSIZE + static_cast<size_t>(c));
  put64(d.data(), off);
  if (c > 0) std::memcpy(d.data() + OFFSETSIZE, block, static_cast<size_t>(c));
  return sendstream(XS_BLK, static_cast<int16_t>(value), d.data(), static_cast<int16_t>(d.size()));
}

// With one stream agreed, a file sent the ordinary way from its start
// begins its stream with the history of the small files Remote answered
// whole: its first block is marked HISTMARK (and fresh), and carries behind
// the offset the tag that names them (TAGBYTES, as a small file's). Remote
// expands the stream with that history only when it has it; otherwise it
// answers the block NOHIST, passes over every block of that stream, and
// Local sends the file again from its start in a stream without history.
constexpr uint64_t HISTMARK = 1ull << 61;
constexpr size_t TAGBYTES = 8 + 8 + 4;
constexpr int NOHISTORY = 8;
bool streamon();
// Local: the history and the tag's bytes for a file sent the ordinary way;
// false when there is none. forgetputhistory: Remote has not that history.
bool ordinaryhistory(uint8_t* tag, std::vector<uint8_t>& hist);
void forgetputhistory();
// Remote: the history a tag names, from the small files had.
bool historyoftag(const uint8_t* tag, std::vector<uint8_t>& hist);

}  // namespace

// ---- the block size ------------------------------------------------------------
Sizer::Sizer(int maxblock, std::atomic<int>* carry)
    : cur_(std::min(STARTBLOCK, std::max(maxblock, MINBLOCK))),
      max_(std::max(maxblock, MINBLOCK)),
      carry_(carry) {
  const int reached = carry != nullptr ? carry->load() : 0;
  // A stream of the connection has lost a block, or the file before left
  // the size below the start: the line is lossy.
  lossy_ = linkstats.shrinks.load() > 0 || (reached > 0 && reached < cur_);
  if (reached > 0) cur_ = std::clamp(reached, MINBLOCK, max_);
}

void Sizer::keep() {
  if (carry_ != nullptr) *carry_ = cur_;
}

void Sizer::ok() {
  if (++clean_ < (lossy_ ? LOSSYGROW : GROWAFTER) || cur_ >= max_) return;
  cur_ = std::min(cur_ * 2, max_);
  clean_ = 0;
  ++linkstats.grows;
  keep();
}

void Sizer::lost(long sendno, long nextsendno) {
  clean_ = 0;
  lossy_ = true;
  // One loss halves it once: what went out before the last change is
  // reported lost by the same trouble.
  if (sendno < changedat_ || cur_ <= MINBLOCK) return;
  cur_ = std::max(cur_ / 2, MINBLOCK);
  changedat_ = nextsendno;
  ++linkstats.shrinks;
  keep();
}

// ---- Local to Remote ---------------------------------------------------------------
StreamResult xputfile(std::FILE* f, const XsProgress& progress, uint64_t from, SourceWatch* watch) {
  Window w(XS_PUT);
  w.restartable = resumeon();
  Waiter wait;
  uint64_t next = from;
  bool eof = false;
  const bool full = fullon();
  std::vector<uint8_t> block(static_cast<size_t>(full ? FULLMAX : EXTMAXBLOCK));
  uint8_t buf[RCVBUFSIZE];
  beginfilepack();
  // The history the stream begins with, kept while the coder refers to it;
  // tagged: the first block, which names it, is still to go.
  uint8_t tag[TAGBYTES];
  std::vector<uint8_t> hist;
  bool withhist = full && from == 0 && filepacking() && streamon() && ordinaryhistory(tag, hist) &&
                  outfile.enc.prefix(hist.data(), hist.size());
  if (!withhist) beginfilepack();
  bool tagged = withhist;
  bool freshnext = false;  // the file goes again from its start in a new stream
  for (;;) {
    // Fill the window, unless the link is wanted elsewhere.
    const bool lend = handoverwanted();
    while (!eof && !lend && static_cast<int>(w.flight.size()) < linkext.window) {
      const int want = w.sizer().size();
      // With full packets the size is the packed bytes on the line, but for
      // a line that has lost packets and stands below the agreed block:
      // that one is better served by small ones.
      const bool fill = full && (w.sizer().full() || !w.sizer().lossy());
      size_t n = std::fread(block.data(), 1, static_cast<size_t>(fill ? fillput.take(want) : want), f);
      if (n == 0) {
        if (std::ferror(f)) return XS_READ;
        eof = true;
        break;
      }
      int c = 0;
      const uint8_t* packed = packfileblock(block.data(), static_cast<int>(n), c);
      if (packed == nullptr) return XS_READ;
      uint64_t marks = tagged ? FRESH | HISTMARK : freshnext ? FRESH : 0;
      const int room = tagged ? PACKROOM - static_cast<int>(TAGBYTES) : PACKROOM;
      if (fill && c > std::min(packlimit(want), room)) {
        // Packed beyond what a packet holds, and the stream has moved on: a
        // new stream begins with as many of the bytes as the ratio just seen
        // says come to the line's size, or, when those too pack beyond it, a
        // block of the line's size, which fits however little it packs; the
        // rest of what was read is read again.
        const size_t guess = static_cast<size_t>(static_cast<long>(n) * want / c * 7 / 8);
        size_t keep = std::min(n, std::max(guess, static_cast<size_t>(want)));
        for (;;) {
          if (!restartfilepack() || (tagged && !outfile.enc.prefix(hist.data(), hist.size()))) return XS_READ;
          packed = packfileblock(block.data(), static_cast<int>(keep), c);
          if (packed == nullptr) return XS_READ;
          if (c <= std::min(packlimit(want), room) || keep <= static_cast<size_t>(want)) break;
          keep = std::min(n, static_cast<size_t>(want));
        }
        if (c > room || fseeko(f, -static_cast<off_t>(n - keep), SEEK_CUR) != 0) return XS_READ;
        n = keep;
        marks |= FRESH;
        fillput.restart();
        fillput.packed(static_cast<int>(n), c);
      } else if (full) {
        fillput.packed(static_cast<int>(n), c);
      }
      if (watch) watch->sent(static_cast<int64_t>(next), block.data(), n);
      Flight fl;
      fl.off = next;
      fl.usize = static_cast<int>(n);
      fl.line = fill ? want : 0;
      const size_t tagsize = tagged ? TAGBYTES : 0;
      fl.data.resize(OFFSETSIZE + tagsize + static_cast<size_t>(c));
      put64(fl.data.data(), next | marks);
      if (tagged) std::memcpy(fl.data.data() + OFFSETSIZE, tag, TAGBYTES);
      std::memcpy(fl.data.data() + OFFSETSIZE + tagsize, packed, static_cast<size_t>(c));
      next += n;
      tagged = freshnext = false;
      w.sendnew(std::move(fl));
    }
    // Hand over what Remote has written in order.
    while (!w.flight.empty() && w.flight.front().answered) {
      progress(w.flight.front().usize);
      w.flight.pop_front();
    }
    if (w.flight.empty()) {
      if (eof) return XS_OK;
      if (lend) givegettom();
      continue;
    }
    if (w.stuck()) {
      // Everything before the oldest unanswered block is answered, so
      // Remote has written it: the file goes on from there in a new stream.
      const uint64_t at = w.oldestunanswered()->off;
      uint8_t d[OFFSETSIZE];
      put64(d, at);
      const Answer a = exchange(LO_XFROM, 0, d, sizeof d);
      if (!a.came) return XS_LINK;
      if (!a.ack()) return XS_REFUSED;
      if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return XS_READ;
      beginfilepack();
      w.restart();
      wait.progress();
      next = at;
      eof = false;
      continue;
    }
    int cmd = 0;
    int16_t value = 0, len = 0;
    const int r = awaitanswer(w, wait, cmd, value, buf, len);
    if (r == MFALSE) return XS_LINK;
    if (r == TWAITING) continue;
    if (cmd != XS_ACK || len < 2 * OFFSETSIZE) {
      if (!wait.unusable()) return XS_LINK;
      continue;
    }
    const uint64_t off = get64(buf);
    const uint64_t written = get64(buf + OFFSETSIZE);
    bool moved = w.answer(off) != nullptr;
    if (moved && value == NOHISTORY && withhist && off == 0) {
      // Remote has not the history the stream began with (and has written
      // nothing): the file goes again from its start in a stream of its own.
      forgetputhistory();
      if (fseeko(f, 0, SEEK_SET) != 0) return XS_READ;
      beginfilepack();
      w.restart();
      wait.progress();
      next = 0;
      eof = false;
      withhist = tagged = false;
      freshnext = true;
      continue;
    }
    if (!moved && value != 0 && !w.late(off)) {
      // A refusal of what was never sent refuses nothing.
      if (!wait.unusable()) return XS_LINK;
      continue;
    }
    if (value != 0) return XS_REFUSED;
    // What Remote has written is answered too, whatever answers were lost.
    for (Flight& fl : w.flight) {
      if (fl.answered || fl.off + static_cast<uint64_t>(fl.usize) > written) continue;
      fl.answered = true;
      moved = true;
    }
    if (moved) wait.progress();
    else if (!w.late(off) && !wait.unusable()) return XS_LINK;
  }
}

// ---- Remote to Local ---------------------------------------------------------------
int xgetfile(std::FILE* f, const XsProgress& progress, uint64_t from, uint64_t size) {
  Window w(XS_GET);
  // Where the end is to be asked for, right behind the last block; a size
  // short of where the copy goes on from says nothing.
  uint64_t expect = size >= from ? size : UINT64_MAX;
  // The CRC-32C of the bytes written, which a new stream is asked to go on
  // from: known when this copy wrote them all.
  uint32_t crc = 0;
  const bool restartable = resumeon() && from == 0;
  Waiter wait;
  uint64_t next = from;
  uint64_t end = UINT64_MAX;  // the file's size, once Remote has shown it
  uint64_t written = from;
  HeldMap held;
  uint8_t buf[RCVBUFSIZE];
  int failure = XS_OK;
  bool gotstamp = false;
  bool gotend = false;  // Remote answered at the end of its file
  bool stampasked = false;
  const bool full = fullon();
  Clock::time_point firstsent{};  // when the first request went, until its answer
  beginfileunpack();
  // Unpacks and writes one block at the written end: XS_OK or the failure.
  // fresh: the block begins a new stream.
  auto writeblk = [&](const uint8_t* d, int c, int u, bool fresh) -> int {
    if (fresh && !restartfileunpack()) return BADBLOCK;
    const uint8_t* b = unpackfileblock(d, c, u);
    if (b == nullptr) return BADBLOCK;
    if (std::fwrite(b, 1, static_cast<size_t>(u), f) != static_cast<size_t>(u) || std::fflush(f) != 0)
      return LOCWRITEFAIL;
    crc = crc32c(crc, b, static_cast<size_t>(u));
    written += static_cast<uint64_t>(u);
    progress(u);
    return XS_OK;
  };
  for (;;) {
    // A file that has failed waits for what is in flight; it starts no new stream.
    w.restartable = restartable && failure == XS_OK;
    const bool lend = handoverwanted();
    // Up to the announced size, and at it the request for the end, which
    // also shows whether the file has more: nothing goes past it before
    // its answer.
    // With full packets no more requests are in flight than keep the line
    // busy over a round trip, each answer taking the line time of a block of
    // the line's size, so that each is asked at the size the packing and
    // the sizer show by then rather than a window ahead. Before the first
    // answer (how the data pack, the round trip) two keep the line busy.
    int most = linkext.window;
    if (full && (!fillget.known() || roundtripus < 0)) {
      most = std::min(2, linkext.window);
    } else if (full && (w.sizer().full() || !w.sizer().lossy())) {
      const long per =
          static_cast<long>(w.sizer().size() + HEADERSIZE + OFFSETSIZE) * 10 * 1000000 / linerate();
      most = static_cast<int>(
          std::clamp<long>(2 + (roundtripus + per - 1) / std::max(per, 1L), 2, linkext.window));
    }
    while (failure == XS_OK && next < end && next <= expect && !lend &&
           static_cast<int>(w.flight.size()) < most) {
      Flight fl;
      fl.off = next;
      // With full packets the size is the packed bytes on the line (but see
      // xputfile).
      const bool fill = full && (w.sizer().full() || !w.sizer().lossy());
      fl.usize = fill ? fillget.take(w.sizer().size()) : w.sizer().size();
      fl.line = fill ? w.sizer().size() : 0;
      if (next < expect && expect - next < static_cast<uint64_t>(fl.usize))
        fl.usize = static_cast<int>(expect - next);
      // With full packets the request names the line's size too.
      fl.data.resize(OFFSETSIZE + (full ? 2 : 0));
      put64(fl.data.data(), next);
      if (full) put16(fl.data.data() + OFFSETSIZE, static_cast<uint32_t>(w.sizer().size()));
      if (next == from) firstsent = Clock::now();
      next += static_cast<uint64_t>(fl.usize);
      w.sendnew(std::move(fl));
    }
    while (!w.flight.empty() && w.flight.front().answered) w.flight.pop_front();
    // Done when every byte before the end is written (or the file failed)
    // and nothing asked is still on its way, so that no late answer meets
    // the next exchange.
    if (w.flight.empty()) {
      if (failure != XS_OK) return failure;
      if (written >= end && (!gotend || (enddatalen() > 0 && !gotstamp)) && !stampasked) {
        // The end of the file was shown by a short block: the answer at the
        // end says whether the file stayed as it went, and brings its stamp.
        stampasked = true;
        Flight fl;
        fl.off = end;
        fl.usize = MINBLOCK;
        fl.data.resize(OFFSETSIZE);
        put64(fl.data.data(), end);
        w.sendnew(std::move(fl));
        continue;
      }
      if (written >= end) return XS_OK;
      if (lend) givegettom();
      continue;
    }
    if (w.stuck()) {
      // A file that has failed is not started again (see restartable).
      if (failure != XS_OK) return failure;
      // Remote packs a new stream from the first byte not yet written, and
      // says so only when its file's first bytes are the ones written here.
      uint8_t d[OFFSETSIZE + 4];
      put64(d, written);
      put32(d + OFFSETSIZE, crc);
      const Answer a = exchange(LO_XFROM, 1, d, sizeof d);
      if (!a.came) return XS_LINK;
      if (!a.ack()) return RE_NOFILE;
      if (a.len != OFFSETSIZE || get64(a.data) != written) return RE_CHANGED;
      beginfileunpack();
      w.restart();
      wait.progress();
      held.clear();
      next = written;
      continue;
    }
    int cmd = 0;
    int16_t value = 0, len = 0;
    const int r = awaitanswer(w, wait, cmd, value, buf, len);
    if (r == MFALSE) return XS_LINK;
    if (r == TWAITING) continue;
    if (cmd != XS_BLK || len < OFFSETSIZE) {
      if (!wait.unusable()) return XS_LINK;
      continue;
    }
    const uint64_t marks = full ? get64(buf) & MARKS : 0;
    const uint64_t off = get64(buf) & ~marks;
    if (value == NOTYET && off >= end) {
      // Asked beyond the end, which Remote has shown already: nothing to come.
      if (w.answer(off) != nullptr) wait.progress();
      else if (!w.late(off) && !wait.unusable()) return XS_LINK;
      continue;
    }
    if (value == NOTYET) {
      // Remote packs its stream in order and has not come to this block:
      // what was asked before it was lost, so that goes again, then this.
      // Not yet is no progress: each round of asking again counts as a
      // time-out does, so a Remote that never comes to the block is given
      // up as a silent one is.
      bool round = false;
      if (w.notyet(off, round) == nullptr) {
        if (!w.late(off) && !wait.unusable()) return XS_LINK;
      } else if (round && !wait.unusable()) {
        return XS_LINK;
      }
      continue;
    }
    Flight* asked = w.answer(off);
    if (asked == nullptr) {
      // An offset not in flight: never asked, or answered already.
      if (!w.late(off) && !wait.unusable()) return XS_LINK;
      continue;
    }
    wait.progress();
    if (off == from && !asked->resent && asked->sends == 1 && firstsent != Clock::time_point{}) {
      // The first request's answer came behind no other: its time less its
      // line time is the round trip.
      const auto took =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - firstsent).count();
      const long line = static_cast<long>(HEADERSIZE + len) * 10 * 1000000 / linerate();
      roundtripus = std::max(0L, static_cast<long>(took) - line);
      firstsent = Clock::time_point{};
    }
    if (value == 0) gotend = true;
    if (value == CHANGED) {
      // The answer at the end: nothing lies beyond it, so the requests past
      // it that are still on their way are answered "not yet" and done.
      gotend = true;
      end = std::min(end, off);
      if (failure == XS_OK) failure = RE_CHANGED;
      continue;
    }
    if (value > 0 && off == expect) {
      // More of the file where its end was to be: it has grown since it
      // was opened, and is asked for on to the end Remote shows.
      expect = UINT64_MAX;
    }
    if (value == 0 && enddatalen() > 0 && len == OFFSETSIZE + static_cast<int>(enddatalen()) && !gotstamp) {
      takeenddata(buf + OFFSETSIZE);
      gotstamp = true;
    }
    if (failure != XS_OK || off >= end) continue;
    if (value < 0) {
      failure = RE_NOFILE;
      continue;
    }
    if (value == 0) {
      end = std::min(end, off);
      continue;
    }
    // More than was asked: the file fails.
    if (value > asked->usize) {
      failure = BADBLOCK;
      continue;
    }
    if (full) fillget.packed(value, len - OFFSETSIZE);
    if (value < asked->usize && (marks & SHORT) != 0) {
      // Remote cut the block short to fit the packet; the rest follows.
      w.splitrest(off, value);
      fillget.restart();
    } else if (value < asked->usize) {
      end = std::min(end, off + static_cast<uint64_t>(value));
    }
    const bool fresh = (marks & FRESH) != 0;
    if (off != written) {
      ++linkstats.held;
      held.emplace(off, Held{value, std::vector<uint8_t>(buf + OFFSETSIZE, buf + len), fresh});
      continue;
    }
    failure = writeblk(buf + OFFSETSIZE, len - OFFSETSIZE, value, fresh);
    // The blocks held behind the gap follow in order.
    for (auto it = held.begin(); failure == XS_OK && it != held.end() && it->first == written;
         it = held.erase(it)) {
      failure = writeblk(it->second.data.data(), static_cast<int>(it->second.data.size()), it->second.usize,
                         it->second.fresh);
    }
    // Nothing beyond the end is written.
    while (!held.empty() && held.begin()->first >= end) held.erase(held.begin());
  }
}

// ---- Remote --------------------------------------------------------------------------
int rexsput(int value, const uint8_t* data, int len) {
  if (len < OFFSETSIZE || infile.kind != RecvKind::file)
    return sendack(REFUSAL, len >= OFFSETSIZE ? get64(data) : 0);
  const uint64_t marks = fullon() ? get64(data) & (FRESH | (streamon() ? HISTMARK : 0)) : 0;
  const uint64_t off = get64(data) & ~marks;
  if (infile.failed) return sendack(REFUSAL, off);
  // The blocks of a stream begun with a history this side has not are
  // passed over, unanswered, until the file begins again at its start.
  if (infile.awaitfresh) {
    if (off != 0 || (marks & FRESH) == 0) return MTRUE;
    infile.awaitfresh = false;
  }
  // A block that came again: it was written or is held; answered, not written.
  if (off < infile.written || infile.held.count(off) != 0) {
    ++linkstats.duplicates;
    return sendack(0, off);
  }
  if (value < 1 || value > fileblockmost()) {
    infile.failed = true;
    return sendack(REFUSAL, off);
  }
  int at = OFFSETSIZE;
  if ((marks & HISTMARK) != 0) {
    // The file's first block, its stream begun with the history its tag
    // names: expanded only with that history, and only at the file's start.
    std::vector<uint8_t> hist;
    if (off != 0 || infile.written != 0 || (marks & FRESH) == 0 ||
        len <= OFFSETSIZE + static_cast<int>(TAGBYTES)) {
      infile.failed = true;
      return sendack(REFUSAL, off);
    }
    if (!historyoftag(data + OFFSETSIZE, hist)) {
      infile.held.clear();
      infile.awaitfresh = true;
      return sendack(NOHISTORY, off);
    }
    infile.putprefix = std::move(hist);
    at += static_cast<int>(TAGBYTES);
  }
  if (off != infile.written) {
    // Ahead of a gap: held until it is filled; with no room left it is
    // left unanswered, and Local sends it again.
    if (infile.held.size() >= static_cast<size_t>(EXTMAXWINDOW)) return MTRUE;
    ++linkstats.held;
    infile.held.emplace(off, Held{value, std::vector<uint8_t>(data + OFFSETSIZE, data + len), marks != 0});
    return sendack(0, off);
  }
  // Unpacks and writes one block at the written end; fresh: it begins a new stream.
  auto put = [](const uint8_t* d, int c, int u, bool fresh, bool withhist = false) {
    if (fresh && !restartfileunpack()) return false;
    if (withhist && !infile.dec.prefix(infile.putprefix.data(), infile.putprefix.size())) return false;
    const uint8_t* b = unpackfileblock(d, c, u);
    if (b == nullptr || !writeblock(b, static_cast<size_t>(u))) return false;
    infile.written += static_cast<uint64_t>(u);
    return true;
  };
  if (!put(data + at, len - at, value, marks != 0, (marks & HISTMARK) != 0)) {
    infile.failed = true;
    return sendack(REFUSAL, off);
  }
  HeldMap& held = infile.held;
  for (auto it = held.begin(); it != held.end() && it->first == infile.written; it = held.erase(it)) {
    if (!put(it->second.data.data(), static_cast<int>(it->second.data.size()), it->second.usize,
             it->second.fresh)) {
      infile.failed = true;
      return sendack(REFUSAL, off);
    }
  }
  // A held block the written part has run into overlaps another: no sender
  // of this stream makes such blocks, so the file is not whole.
  if (!held.empty() && held.begin()->first < infile.written) {
    infile.failed = true;
    return sendack(REFUSAL, off);
  }
  return sendack(0, off);
}

int rexsget(int value, const uint8_t* data, int len) {
  const uint64_t off = len >= OFFSETSIZE ? get64(data) : 0;
  if (len < OFFSETSIZE || !outfile.stream || outfile.eas || value < 1 || value > fileblockmost() ||
      off > static_cast<uint64_t>(INT64_MAX)) {
    return sendblk(-1, off, nullptr, 0);
  }
  if (filepacking()) {
    // One stream per file: a block asked again goes again as it went; the
    // next one in the file is packed now; one further on has to wait until
    // what comes before it has been asked again (Local lost that request).
    for (const Sent& s : outfile.kept) {
      if (s.off == off)
        return sendblk(s.usize, off | s.marks, s.data.data(), static_cast<int>(s.data.size()));
    }
    if (off > outfile.next) return sendblk(NOTYET, off, nullptr, 0);
    if (off < outfile.next) return sendblk(-1, off, nullptr, 0);
  }
  std::vector<uint8_t> block(static_cast<size_t>(value));
  // A file that cannot be read is closed, as the numbered exchange does; Local
  // fails the copy.
  if (fseeko(outfile.stream, static_cast<off_t>(off), SEEK_SET) != 0) {
    outfile.close();
    return sendblk(-1, off, nullptr, 0);
  }
  const size_t n = std::fread(block.data(), 1, block.size(), outfile.stream);
  if (n == 0 && std::ferror(outfile.stream)) {
    outfile.close();
    return sendblk(-1, off, nullptr, 0);
  }
  if (n == 0) {
    // The end of the file, if it is still the file that went; with kept
    // stamps it carries the stamp of what went.
    if (!outfile.watch.whole()) return sendblk(CHANGED, off, nullptr, 0);
    uint8_t stamp[STAMPSIZE];
    const bool stamped = outfile.watch.stamp(stamp);
    uint8_t end[STAMPSIZE + 1];
    if (enddata(outfile.path, end, stamped ? stamp : nullptr))
      return sendblk(0, off, end, static_cast<int>(enddatalen()));
    return sendblk(0, off, nullptr, 0);
  }
  int c = 0;
  const uint8_t* packed = packfileblock(block.data(), static_cast<int>(n), c);
  // With full packets the request names the line's size (else a packet's).
  const int line = fullon() && len >= OFFSETSIZE + 2
                       ? std::clamp(static_cast<int>(get16(data + OFFSETSIZE)), MINBLOCK, EXTMAXBLOCK)
                       : EXTMAXBLOCK;
  if (packed != nullptr && fullon() && filepacking() && c > packlimit(line)) {
    // Packed beyond what the line's size allows, and the stream has moved
    // on: a new stream begins, and the block goes in pieces of the line's
    // size, which fit however little they pack, each but the last marked
    // short.
    const size_t fits = static_cast<size_t>(std::min(line, PACKROOM - 64));
    if (!restartfilepack()) {
      outfile.close();
      return sendblk(-1, off, nullptr, 0);
    }
    int r = MTRUE;
    for (size_t at = 0; at < n;) {
      const size_t k = std::min(n - at, fits);
      packed = packfileblock(block.data() + at, static_cast<int>(k), c);
      if (packed == nullptr || c > PACKROOM) {
        outfile.close();
        return sendblk(-1, off + at, nullptr, 0);
      }
      const uint64_t marks = (at == 0 ? FRESH : 0) | (at + k < n ? SHORT : 0);
      outfile.watch.sent(static_cast<int64_t>(off + at), block.data() + at, k);
      outfile.kept.push_back(
          Sent{off + at, static_cast<int>(k), std::vector<uint8_t>(packed, packed + c), marks});
      if (outfile.kept.size() > KEPT) outfile.kept.pop_front();
      outfile.next = off + at + k;
      r = sendblk(static_cast<int>(k), (off + at) | marks, packed, c);
      at += k;
    }
    return r;
  }
  if (packed == nullptr) {
    outfile.close();
    return sendblk(-1, off, nullptr, 0);
  }
  outfile.watch.sent(static_cast<int64_t>(off), block.data(), n);
  if (filepacking()) {
    outfile.kept.push_back(Sent{off, static_cast<int>(n), std::vector<uint8_t>(packed, packed + c)});
    if (outfile.kept.size() > KEPT) outfile.kept.pop_front();
    outfile.next = off + n;
  }
  return sendblk(static_cast<int>(n), off, packed, c);
}

bool rexsputwhole() { return infile.held.empty(); }

// ---- small files, each in one packet ------------------------------------------------
namespace {

constexpr size_t FILEHEAD = 8 + 1 + STAMPSIZE + 2;  // number, flag, stamp, path length
constexpr size_t PACKSLACK = 64;                    // what packing adds to a block at most
constexpr size_t RECENT = 256;                      // Remote: answers kept for files sent again

constexpr uint8_t STAMPED = 1;   // flag: the stamp is the file's
constexpr uint8_t INDIR = 2;     // flag: the path is a name within the directory of an earlier file
constexpr uint8_t HIST = 4;      // flag: packed with the history of earlier files (HistTag)
constexpr uint8_t STREAMED = 8;  // flag: packed in the stream the small files sent share

// History across small files (linkext.history): a file is packed as if the
// files named went before it in its stream, those Remote answered whole,
// in the order of their numbers. The tag names them: the newest one's
// number, a bit for each of the 64 numbers up to it (bit i: the file of
// number last - i), and the CRC-32C of their bytes one after the other, so
// that Remote, which keeps the files it had, expands a file only with the
// history it was packed with; it answers NOHIST otherwise, and the file
// goes again packed by itself.
constexpr size_t HISTTAG = 8 + 8 + 4;
constexpr size_t HISTMAX = 128 * 1024;  // the most history a file is packed with
// What each side keeps of the files it had: enough that the files a tag
// names are still there when the window of files after them is answered.
constexpr size_t HISTKEEP = HISTMAX + EXTMAXWINDOW * static_cast<size_t>(FULLMAX);
constexpr uint64_t HISTSPAN = 64;
constexpr int NOHIST = 8;  // XS_FILEACK: the history named is not the one Remote has

struct HistTag {
  uint64_t last = 0;
  uint64_t bits = 0;
  uint32_t crc = 0;
};

bool historyon() { return linkext.on && linkext.zstd && linkext.batch && linkext.history; }
bool streamon() { return historyon() && linkext.stream; }

// With one stream agreed, the small files sent to Remote are packed as
// the blocks of one zstd stream, each flushed, in the order they go: each
// is expanded with the whole stream before it as its history, without a
// tag or a frame of its own. The file names, in place of the tag, the file
// before it in the stream (its own number when it begins a new one), and
// Remote expands it only when that is the last file it expanded from its
// stream; otherwise it answers NOSTREAM, and the file goes again packed
// with the history of the files Remote answered whole (HistTag). The
// stream goes only while the line has lost nothing, as the files still
// unanswered are history only then (historyinflight).
constexpr int NOSTREAM = 9;  // XS_FILEACK: not the file Remote's stream stands at
// A file of the stream names the file before it in the stream, and with
// INDIR the file whose directory it is in, by how many numbers back it is:
// one byte each (0: the stream begins with it).
constexpr uint64_t BACKMOST = 255;
// The bytes of the references behind the head: the earlier file's (INDIR),
// then the history's tag (HIST) or the file before in the stream (STREAMED).
size_t refbytes(uint8_t flags) { return (flags & INDIR) ? ((flags & STREAMED) ? 1 : OFFSETSIZE) : 0; }
size_t histbytes(uint8_t flags) { return (flags & HIST) ? HISTTAG : (flags & STREAMED) ? 1 : 0; }

// Files by number, the oldest dropped once they hold more than HISTKEEP.
using HistFiles = std::deque<std::pair<uint64_t, std::vector<uint8_t>>>;
void keephist(HistFiles& files, size_t& bytes, uint64_t no, const uint8_t* p, size_t n) {
  if (n == 0) return;
  for (const auto& f : files)
    if (f.first == no) return;
  files.emplace_back(no, std::vector<uint8_t>(p, p + n));
  bytes += n;
  while (bytes > HISTKEEP && !files.empty()) {
    bytes -= files.front().second.size();
    files.pop_front();
  }
}

// The bytes a tag names, from the files kept; false when one is missing or
// their checksum is not the tag's.
bool histof(const HistFiles& files, const HistTag& tag, std::vector<uint8_t>& out) {
  out.clear();
  for (uint64_t i = HISTSPAN; i-- > 0;) {
    if ((tag.bits >> i & 1) == 0) continue;
    const uint64_t no = tag.last - i;
    const auto it = std::find_if(files.begin(), files.end(), [no](const auto& f) { return f.first == no; });
    if (it == files.end()) return false;
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return !out.empty() && crc32c(0, out.data(), out.size()) == tag.crc;
}

// Local: the files Remote answered whole, for the history of those after;
// the files fetched whole, for the history of those asked after them.
HistFiles puthist, gethist;
size_t puthistbytes = 0, gethistbytes = 0;

// The history for the next file: the newest files had, within HISTSPAN
// numbers of the newest (last) and HISTMAX bytes; find(no) gives the bytes
// of file no, or nullptr. False when there are none.
using HistFind = std::function<const std::vector<uint8_t>*(uint64_t)>;
bool choosehistof(uint64_t last, const HistFind& find, HistTag& tag, std::vector<uint8_t>& out) {
  tag = HistTag{};
  out.clear();
  size_t total = 0;
  for (uint64_t i = 0; i < HISTSPAN; ++i) {
    const std::vector<uint8_t>* f = find(last - i);
    if (f == nullptr) continue;
    if (total + f->size() > HISTMAX) break;
    total += f->size();
    tag.bits |= 1ull << i;
  }
  if (tag.bits == 0) return false;
  tag.last = last;
  for (uint64_t i = HISTSPAN; i-- > 0;) {
    if ((tag.bits >> i & 1) == 0) continue;
    const std::vector<uint8_t>* f = find(last - i);
    out.insert(out.end(), f->begin(), f->end());
  }
  tag.crc = crc32c(0, out.data(), out.size());
  return true;
}

// The same from the files kept.
bool choosehist(HistTag& tag, std::vector<uint8_t>& out, const HistFiles& files) {
  tag = HistTag{};
  out.clear();
  if (files.empty()) return false;
  uint64_t last = files.front().first;
  for (const auto& f : files) last = std::max(last, f.first);
  const HistFind find = [&files](uint64_t no) -> const std::vector<uint8_t>* {
    const auto it = std::find_if(files.begin(), files.end(), [no](const auto& f) { return f.first == no; });
    return it == files.end() ? nullptr : &it->second;
  };
  return choosehistof(last, find, tag, out);
}

void puthisttag(uint8_t* p, const HistTag& t) {
  put64(p, t.last);
  put64(p + 8, t.bits);
  put32(p + 16, t.crc);
}
HistTag gethisttag(const uint8_t* p) { return HistTag{get64(p), get64(p + 8), get32(p + 16)}; }

// A path's directory (up to its last backslash) and name.
void splitpath(const std::string& path, std::string& dir, std::string& name) {
  const size_t at = path.rfind('\\');
  dir = at == std::string::npos ? std::string() : path.substr(0, at + 1);
  name = at == std::string::npos ? path : path.substr(at + 1);
}

// The small files of a batch are handed over in the order they went: while
// the oldest packet in the window is answered, its held answer and its
// completion are taken out and given to hand(answer, completion); a number
// with either missing is passed over.
template <class Ready, class Done, class Hand>
void handinorder(Window& w, std::map<uint64_t, Ready>& ready, std::map<uint64_t, Done>& done, Hand hand) {
  while (!w.flight.empty() && w.flight.front().answered) {
    const uint64_t at = w.flight.front().off;
    w.flight.pop_front();
    const auto rd = ready.find(at);
    const auto it = done.find(at);
    if (rd == ready.end() || it == done.end()) continue;
    const Ready r = std::move(rd->second);
    ready.erase(rd);
    const Done fn = std::move(it->second);
    done.erase(it);
    hand(r, fn);
  }
}

struct Batch {
  Window w{XS_FILE};
  Waiter wait;
  std::map<uint64_t, std::function<void(int)>> done;
  std::map<uint64_t, std::string> paths;           // the whole path of each file unanswered
  std::map<uint64_t, std::vector<uint8_t>> bytes;  // with history: the bytes of each file unanswered
  std::map<uint64_t, int> ready;                   // answers held until the files sent before are answered
  // The directory of the last file sent with its whole path: the files after
  // it in that directory carry their names only, and that file's number.
  std::string dir;
  uint64_t dirno = 0;
};

// XS_FILEACK's value for a name within the directory of a file Remote has
// not had (that one was lost): the file goes again with its whole path.
constexpr int NODIR = 7;

// The packet data of file no: its head, the number of file ref when the
// path is a name in its directory, the history it was packed with (tag, or
// nullptr), its path or name, its packed block.
std::vector<uint8_t> filedata(uint64_t no, const uint8_t* stamp, const std::string& path,
                              const uint8_t* packed, int c, bool indir, uint64_t ref,
                              const HistTag* tag = nullptr, const uint64_t* prev = nullptr) {
  const bool streamed = prev != nullptr && tag == nullptr;
  const uint8_t flags = static_cast<uint8_t>((stamp != nullptr ? STAMPED : 0) | (indir ? INDIR : 0) |
                                             (tag ? HIST : 0) | (streamed ? STREAMED : 0));
  const size_t refsize = refbytes(flags);
  const size_t tagsize = histbytes(flags);
  std::vector<uint8_t> d(FILEHEAD + refsize + tagsize + path.size() + static_cast<size_t>(c));
  uint8_t* p = d.data();
  put64(p, no);
  p[8] = flags;
  if (stamp != nullptr) std::memcpy(p + 9, stamp, STAMPSIZE);
  else std::memset(p + 9, 0xFF, STAMPSIZE);
  put16(p + 9 + STAMPSIZE, static_cast<uint32_t>(path.size()));
  if (indir && streamed) p[FILEHEAD] = static_cast<uint8_t>(no - ref);
  else if (indir) put64(p + FILEHEAD, ref);
  if (tag != nullptr) puthisttag(p + FILEHEAD + refsize, *tag);
  else if (streamed) p[FILEHEAD + refsize] = static_cast<uint8_t>(*prev == no ? 0 : no - *prev);
  std::memcpy(p + FILEHEAD + refsize + tagsize, path.data(), path.size());
  if (c > 0) std::memcpy(p + FILEHEAD + refsize + tagsize + path.size(), packed, static_cast<size_t>(c));
  return d;
}

std::unique_ptr<Batch> batch;

// Local: once a file packed with the history of files still unanswered was
// answered NOHIST (one of them was lost or refused), only the files Remote
// has answered whole are history, for the rest of the connection.
bool confirmedonly = false;

// Whether the files sent and not yet answered may be history: on a line
// that has lost nothing, Remote has each of them before the files after
// it (the line keeps their order), so the first window of a tree need not
// go without history. Remote expands a file only with the history its tag
// names and it has; a file named that was lost or refused has the ones
// packed with it answered NOHIST, and they go again.
bool historyinflight() {
  return !confirmedonly && batch && !batch->w.sizer().lossy() && !Sizer(linkext.maxblock).lossy();
}

// The history for the next file sent: the files Remote answered whole and,
// while historyinflight(), those still unanswered.
bool chooseputhist(HistTag& tag, std::vector<uint8_t>& out) {
  if (!historyinflight()) return choosehist(tag, out, puthist);
  uint64_t last = 0;
  bool any = false;
  for (const auto& f : puthist) last = any ? std::max(last, f.first) : f.first, any = true;
  for (const auto& [no, bytes] : batch->bytes)
    if (!bytes.empty()) last = any ? std::max(last, no) : no, any = true;
  if (!any) return false;
  const HistFind find = [](uint64_t no) -> const std::vector<uint8_t>* {
    const auto it =
        std::find_if(puthist.begin(), puthist.end(), [no](const auto& f) { return f.first == no; });
    if (it != puthist.end()) return &it->second;
    const auto fl = batch->bytes.find(no);
    return fl == batch->bytes.end() || fl->second.empty() ? nullptr : &fl->second;
  };
  return choosehistof(last, find, tag, out);
}

static_assert(TAGBYTES == HISTTAG && NOHISTORY == NOHIST,
              "a file's first block names its history as a small file");

bool ordinaryhistory(uint8_t* tag, std::vector<uint8_t>& hist) {
  HistTag t;
  if (!choosehist(t, hist, puthist)) return false;
  puthisttag(tag, t);
  return true;
}

void forgetputhistory() {
  puthist.clear();
  puthistbytes = 0;
}

bool historyoftag(const uint8_t* tag, std::vector<uint8_t>& hist) {
  return histof(infile.histfiles, gethisttag(tag), hist);
}

// Packs file no's n bytes as the next block of the stream the small files
// sent share, beginning it when it has not begun (prev: the file before it
// in the stream, or no itself); false when it cannot be packed, and the
// next file begins a new stream.
bool streampack(uint64_t no, const uint8_t* bytes, int n, std::vector<uint8_t>& out, uint64_t& prev) {
  OutFile& o = outfile;
  if (!o.batchbegun || no - o.batchlast > BACKMOST) {
    if (!beginbatchpack()) return false;
    o.batchbegun = true;
    o.batchlast = no;
  }
  prev = o.batchlast;
  if (!o.batchenc.encode(bytes, static_cast<size_t>(n), out)) {
    o.batchbegun = false;
    return false;
  }
  o.batchlast = no;
  return true;
}

// Packs the n bytes of a small file as one block of its own stream, with
// the history of the files sent before it when history is on and there are
// some (hashist, tag); false when it cannot be packed.
bool packfile(const uint8_t* bytes, int n, bool withhist, std::vector<uint8_t>& out, HistTag& tag,
              bool& hashist) {
  std::vector<uint8_t> hist;
  hashist = withhist && historyon() && chooseputhist(tag, hist);
  beginfilepack();
  if (hashist && !outfile.enc.prefix(hist.data(), hist.size())) return false;
  int c = 0;
  const uint8_t* packed = packfileblock(bytes, n, c);
  if (packed == nullptr) return false;
  // Bytes that do not pack, history or not, go by themselves, without a tag.
  if (hashist && c >= n) return packfile(bytes, n, false, out, tag, hashist);
  out.assign(packed, packed + c);
  return true;
}

// An answer to a small file asked, held until every file asked before it
// is answered (see fetchstep).
struct Fetched {
  int status = 0;
  std::vector<uint8_t> bytes;
  bool stamped = false;
  uint8_t stamp[STAMPSIZE] = {};
};

struct Fetch {
  Window w{XS_FGET};
  Waiter wait;
  std::map<uint64_t, FetchDone> done;
  std::map<uint64_t, Fetched> ready;
};
std::unique_ptr<Fetch> fetch;
uint8_t fetched[CBUFSIZE];

// Numbers never used before by this Local: a new Local does not meet the
// numbers Remote keeps from an earlier one.
uint64_t firstnumber() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}
uint64_t batchno = firstnumber();

// The files that left the batch (Window::resend) have the outcome
// ORDINARY: the caller sends each the ordinary way. Each file's outcome is
// handed over in the order sent, once the ones before it are answered: an
// answer under another file's number never stands for it.
void batchleft(Batch& b) {
  for (const Flight& f : b.w.flight) {
    if (!f.ordinary || b.ready.count(f.off) != 0) continue;
    b.bytes.erase(f.off);
    b.paths.erase(f.off);
    b.ready[f.off] = ORDINARY;
  }
  handinorder(b.w, b.ready, b.done, [](int status, const std::function<void(int)>& fn) {
    if (fn) fn(status);
  });
}

// Takes one answer, or sends again after a time-out; false when the link is
// given up.
bool batchstep() {
  Batch& b = *batch;
  // A file leaves the batch only when its packet is lost on the line, not
  // while Remote answers what cannot be used: a Remote that answers each
  // file under the next one's number never has the files after the first
  // taken on those answers, and is given up as a silent one is.
  b.w.mayleave = !b.wait.junk();
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  const int r = awaitanswer(b.w, b.wait, cmd, value, buf, len);
  if (r == MFALSE) return false;
  if (r == TWAITING) {
    batchleft(b);
    return true;
  }
  if (cmd != XS_FILEACK || len < OFFSETSIZE) return b.wait.unusable();
  const uint64_t no = get64(buf);
  Flight* f = b.w.answer(no);
  // A number not in flight: never sent, or answered already.
  if (f == nullptr) return b.w.late(no) || b.wait.unusable();
  b.wait.progress();
  const uint8_t* old = f->data.data();
  const uint8_t flags = f->data.size() > FILEHEAD ? old[8] : 0;
  const bool streamed = (flags & STREAMED) != 0;
  if ((value == NODIR && (flags & INDIR)) || (value == NOHIST && (flags & HIST)) ||
      (value == NOSTREAM && streamed)) {
    // Remote lost the file that named the directory: this one goes again,
    // with its whole path. Remote has not the history it was packed with
    // (another Remote, or one that lost what it had): it goes again packed
    // by itself, and the history this side kept is forgotten. A file of the
    // stream Remote did not expand (a file before it went astray), or did
    // without its directory, cannot go again as it went: it goes again
    // with the history Remote answered for, and the stream is given up.
    const size_t namelen = get16(old + 9 + STAMPSIZE);
    const size_t tagat = FILEHEAD + refbytes(flags);
    const size_t at = tagat + histbytes(flags) + namelen;
    std::vector<uint8_t> packed(old + at, old + f->data.size());
    HistTag tag = (flags & HIST) ? gethisttag(old + tagat) : HistTag{};
    bool hashist = (flags & HIST) != 0;
    bool fits = true;
    if (value == NOHIST || streamed) {
      // Named a file Remote has not answered whole (lost or refused): it
      // goes again with the history Remote has answered for. Named only
      // those: Remote has forgotten them, and so does this side.
      bool unanswered = streamed;
      for (uint64_t i = 0; i < HISTSPAN; ++i)
        if ((tag.bits >> i & 1) != 0)
          unanswered |= std::none_of(puthist.begin(), puthist.end(),
                                     [at = tag.last - i](const auto& h) { return h.first == at; });
      if (unanswered) {
        confirmedonly = true;
      } else {
        puthist.clear();
        puthistbytes = 0;
      }
      const std::vector<uint8_t>& bytes = b.bytes[no];
      const int n = static_cast<int>(bytes.size());
      fits = packfile(bytes.data(), n, unanswered, packed, tag, hashist) &&
             FILEHEAD + b.paths[no].size() + (hashist ? HISTTAG : 0) + packed.size() <=
                 static_cast<size_t>(EXTMAXDATA);
      if (!fits && hashist)
        fits = packfile(bytes.data(), n, false, packed, tag, hashist) &&
               FILEHEAD + b.paths[no].size() + packed.size() <= static_cast<size_t>(EXTMAXDATA);
    }
    if (fits) {
      f->data = filedata(no, (flags & STAMPED) ? old + 9 : nullptr, b.paths[no], packed.data(),
                         static_cast<int>(packed.size()), false, 0, hashist ? &tag : nullptr);
      f->line = static_cast<int>(packed.size());
      // A new packet: the one before came through.
      f->sends = 0;
      f->answered = false;
      b.w.resend(*f);
      batchleft(b);
      return true;
    }
    // Packed by itself it is larger than a packet: it fails, and goes next time.
    value = REFUSAL;
  }
  if (value == 0 && historyon()) {
    const std::vector<uint8_t>& bytes = b.bytes[no];
    keephist(puthist, puthistbytes, no, bytes.data(), bytes.size());
  }
  b.bytes.erase(no);
  b.paths.erase(no);
  b.ready[no] = value == 0 ? XS_OK : XS_REFUSED;
  batchleft(b);
  return true;
}

// The same for the files asked from Remote. The line keeps the order of the
// answers, and Remote answers each request in turn, so an answer to a file
// asked after one still unanswered means that request or its answer was
// lost: that one goes again, and the answer is held until it is in. A file
// is handed over only when every file asked before it has been, so that an
// answer under another request's number never stands for that file (a
// Remote that answers each request under the next one's number never
// completes the first, and the files fail with the link).
bool fetchstep() {
  Fetch& b = *fetch;
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  const int r = awaitanswer(b.w, b.wait, cmd, value, buf, len);
  if (r == MFALSE) return false;
  constexpr int HEAD = OFFSETSIZE + STAMPSIZE;
  if (r == TWAITING) return true;
  if (cmd != XS_FBLK || len < OFFSETSIZE) return b.wait.unusable();
  const uint64_t no = get64(buf);
  // A number not in flight: never asked, or answered already.
  const Flight* asked = b.w.answer(no);
  if (asked == nullptr) return b.w.late(no) || b.wait.unusable();
  b.wait.progress();
  // With history the answer says whether the file was packed with the
  // history its request named.
  const bool withhist = historyon() && len > HEAD && (buf[HEAD] & 1) != 0;
  const int at = HEAD + (historyon() ? 1 : 0);
  std::vector<uint8_t> hist;
  const bool histok = !withhist || (asked->data.size() >= OFFSETSIZE + HISTTAG &&
                                    histof(gethist, gethisttag(asked->data.data() + OFFSETSIZE), hist));
  static const uint8_t none[STAMPSIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Fetched got;
  if (value < 0 || len < at || !histok) {
    // One this side cannot expand with the history it named (no longer
    // kept) is fetched the ordinary way.
    got.status = value == ORDINARY || !histok ? ORDINARY : BADBLOCK;
  } else {
    // The bytes, expanded from their own stream; a block that does not
    // expand to them is no file.
    const uint8_t* bytes = fetched;
    if (value > 0) {
      beginfileunpack();
      bytes = !withhist || infile.dec.prefix(hist.data(), hist.size())
                  ? unpackfileblock(buf + at, len - at, value)
                  : nullptr;
    }
    if (bytes == nullptr || (value == 0 && len != at)) {
      got.status = BADBLOCK;
    } else {
      got.status = XS_OK;
      got.bytes.assign(bytes, bytes + value);
      if (historyon()) keephist(gethist, gethistbytes, no, bytes, static_cast<size_t>(value));
      got.stamped = std::memcmp(buf + OFFSETSIZE, none, STAMPSIZE) != 0;
      if (got.stamped) std::memcpy(got.stamp, buf + OFFSETSIZE, STAMPSIZE);
    }
  }
  b.ready[no] = std::move(got);
  // Hand over, in the order asked, what is in.
  handinorder(b.w, b.ready, b.done, [](const Fetched& f, const FetchDone& fn) {
    if (f.status == XS_OK)
      fn(XS_OK, f.bytes.data(), static_cast<int>(f.bytes.size()), f.stamped ? f.stamp : nullptr);
    else fn(f.status, nullptr, 0, nullptr);
  });
  return true;
}

StreamResult fetchfail() {
  std::map<uint64_t, FetchDone> left = std::move(fetch->done);
  fetch.reset();
  for (auto& [no, fn] : left) {
    if (fn) fn(XS_LINK, nullptr, 0, nullptr);
  }
  return XS_LINK;
}

// The files asked, all answered: XS_OK or XS_LINK.
StreamResult fetchdrain() {
  if (!fetch) return XS_OK;
  while (!fetch->done.empty()) {
    if (!fetchstep()) return fetchfail();
  }
  fetch.reset();
  return XS_OK;
}

// The link is given up: every file still unanswered has failed.
StreamResult batchfail() {
  std::map<uint64_t, std::function<void(int)>> left = std::move(batch->done);
  batch.reset();
  for (auto& [no, fn] : left) {
    if (fn) fn(XS_LINK);
  }
  return XS_LINK;
}

int answerfile(uint64_t no, int status) {
  infile.recent.emplace_back(no, status);
  if (infile.recent.size() > RECENT) infile.recent.pop_front();
  uint8_t d[OFFSETSIZE];
  put64(d, no);
  return sendstream(XS_FILEACK, static_cast<int16_t>(status), d, sizeof d);
}

}  // namespace

namespace {

// The most file bytes a batch packet carries: the agreed block, or on a
// line that has lost packets the block size of the moment (where the file
// streams of that direction stand, and the batch's own under way), so that
// a file that would most likely be lost again and again goes the ordinary
// way, in blocks that come through.
int batchblock(std::atomic<int>& reached, const Window* under) {
  const Sizer line(linkext.maxblock, &reached);
  // With full packets a file up to FULLMAX goes whole when it packs into one.
  int most = line.lossy() ? line.size() : fullon() ? FULLMAX : linkext.maxblock;
  if (under != nullptr && under->sizer().lossy()) most = std::min(most, under->sizer().size());
  return most;
}

}  // namespace

bool xbatchfits(const std::string& remotepath, int n) {
  // With full packets whether the file fits is known once it is packed
  // (xbatchpacks); its path must fit in any case.
  const size_t raw = fullon() ? 0 : static_cast<size_t>(n);
  return n >= 0 && n <= batchblock(linkstats.reachedput, batch ? &batch->w : nullptr) &&
         FILEHEAD + remotepath.size() + raw + PACKSLACK <= static_cast<size_t>(EXTMAXDATA);
}

namespace {
// The last file xbatchpacks packed, kept for xbatchput to send as it is.
struct Prepacked {
  const uint8_t* bytes = nullptr;
  int n = -1;
  std::vector<uint8_t> packed;
  HistTag tag;
  bool hashist = false;
} prepacked;

// Whether the file, packed by itself, goes in one packet with its whole
// path: what it is sent as when Remote has not the history it was packed
// with (NOHIST). A file that fits only with its history goes the ordinary
// way, so that losing the history never fails it.
bool alonefits(const std::string& remotepath, const uint8_t* bytes, int n) {
  std::vector<uint8_t> alone;
  HistTag none;
  bool hashist = false;
  return packfile(bytes, n, false, alone, none, hashist) &&
         FILEHEAD + remotepath.size() + alone.size() <= static_cast<size_t>(EXTMAXDATA);
}

// Packs the n bytes of a small file (packfile), into out; what xbatchpacks
// packed of the same bytes is taken as it is.
bool packsmall(const std::string& remotepath, const uint8_t* bytes, int n, std::vector<uint8_t>& out,
               HistTag& tag, bool& hashist) {
  const bool kept = prepacked.bytes == bytes && prepacked.n == n;
  out = std::move(prepacked.packed);
  tag = prepacked.tag;
  hashist = prepacked.hashist;
  prepacked = Prepacked{};
  if (kept) return true;
  if (!packfile(bytes, n, true, out, tag, hashist)) return false;
  return !hashist || alonefits(remotepath, bytes, n) || packfile(bytes, n, false, out, tag, hashist);
}
}  // namespace

bool xbatchpacks(const std::string& remotepath, const uint8_t* bytes, int n) {
  prepacked = Prepacked{};
  if (!xbatchfits(remotepath, n)) return false;
  if (n == 0 ||
      FILEHEAD + remotepath.size() + static_cast<size_t>(n) + PACKSLACK <= static_cast<size_t>(EXTMAXDATA))
    return true;
  // Packed with the history if that fits, else by itself if that does.
  Prepacked p;
  const size_t room = static_cast<size_t>(EXTMAXDATA) - FILEHEAD - remotepath.size() - HISTTAG;
  for (const bool withhist : {true, false}) {
    if (!packfile(bytes, n, withhist, p.packed, p.tag, p.hashist)) return false;
    if (p.packed.size() > room) continue;
    if (p.hashist && !alonefits(remotepath, bytes, n)) return false;
    p.bytes = bytes;
    p.n = n;
    prepacked = std::move(p);
    return true;
  }
  return false;
}

StreamResult xbatchput(const std::string& remotepath, const uint8_t* bytes, int n, const uint8_t* stamp,
                       std::function<void(int)> done) {
  std::vector<uint8_t> packed;
  HistTag tag;
  bool hashist = false;
  if (n > 0 && !packsmall(remotepath, bytes, n, packed, tag, hashist)) return XS_READ;
  const int c = static_cast<int>(packed.size());
  if (!xbatchfits(remotepath, n) ||
      FILEHEAD + remotepath.size() + (hashist ? HISTTAG : 0) + static_cast<size_t>(c) >
          static_cast<size_t>(EXTMAXDATA))
    return XS_READ;
  // Files go one way at a time: the ones asked are in first.
  if (fetchdrain() != XS_OK) return XS_LINK;
  if (!batch) batch = std::make_unique<Batch>();
  while (static_cast<int>(batch->done.size()) >= linkext.window) {
    if (!batchstep()) return batchfail();
  }
  Flight fl;
  fl.off = batchno++;
  fl.usize = n;
  // In the directory of the last file sent with its whole path: the name only.
  std::string dir, name;
  splitpath(remotepath, dir, name);
  // A file of the stream names that file one byte back at most.
  const bool streams = n > 0 && streamon() && historyinflight();
  const bool indir = !batch->dir.empty() && !name.empty() && dir == batch->dir &&
                     (!streams || fl.off - batch->dirno <= BACKMOST);
  if (!indir) {
    batch->dir = dir;
    batch->dirno = fl.off;
  }
  // With one stream, packed into it now, so that the files go in the order
  // they were packed; one that comes out larger than its packet goes as it
  // was packed above, and the next file begins a new stream, this one being
  // in the stream Remote never sees.
  uint64_t prev = 0;
  std::vector<uint8_t> inline_;
  if (streams && streampack(fl.off, bytes, n, inline_, prev)) {
    fl.data = filedata(fl.off, stamp, indir ? name : remotepath, inline_.data(),
                       static_cast<int>(inline_.size()), indir, batch->dirno, nullptr, &prev);
    if (fl.data.size() > static_cast<size_t>(EXTMAXDATA)) {
      outfile.batchbegun = false;
      fl.data.clear();
    } else {
      // What the file comes to on the line, for the size it is lost at.
      fl.line = static_cast<int>(inline_.size());
    }
  }
  if (fl.data.empty()) {
    fl.data = filedata(fl.off, stamp, indir ? name : remotepath, packed.data(), c, indir, batch->dirno,
                       hashist ? &tag : nullptr);
    fl.line = c;
  }
  batch->paths.emplace(fl.off, remotepath);
  if (historyon()) batch->bytes.emplace(fl.off, std::vector<uint8_t>(bytes, bytes + n));
  batch->done.emplace(fl.off, std::move(done));
  batch->w.sendnew(std::move(fl));
  return XS_OK;
}

StreamResult xbatchget(const std::string& remotepath, FetchDone done) {
  if (remotepath.empty() ||
      OFFSETSIZE + (historyon() ? HISTTAG : 0) + remotepath.size() > static_cast<size_t>(extmaxlen()))
    return XS_READ;
  if (batch && xbatchdrain() != XS_OK) return XS_LINK;
  if (!fetch) fetch = std::make_unique<Fetch>();
  while (static_cast<int>(fetch->done.size()) >= linkext.window) {
    if (!fetchstep()) return fetchfail();
  }
  Flight fl;
  fl.off = batchno++;
  // The most bytes taken in one packet: a larger file goes the ordinary way.
  fl.usize = batchblock(linkstats.reachedget, &fetch->w);
  // With history, the files fetched whole before it that Remote may pack
  // it with (a tag of no bits: none).
  const size_t tagsize = historyon() ? HISTTAG : 0;
  fl.data.resize(OFFSETSIZE + tagsize + remotepath.size());
  put64(fl.data.data(), fl.off);
  if (tagsize > 0) {
    HistTag tag;
    std::vector<uint8_t> hist;
    choosehist(tag, hist, gethist);
    puthisttag(fl.data.data() + OFFSETSIZE, tag);
  }
  std::memcpy(fl.data.data() + OFFSETSIZE + tagsize, remotepath.data(), remotepath.size());
  fetch->done.emplace(fl.off, std::move(done));
  fetch->w.sendnew(std::move(fl));
  return XS_OK;
}

int xbatchgetmost() { return batchblock(linkstats.reachedget, fetch ? &fetch->w : nullptr); }

bool rexsfget(int value, const uint8_t* data, int len, std::string& name) {
  name.clear();
  const uint64_t no = len >= OFFSETSIZE ? get64(data) : 0;
  auto ordinary = [no]() {
    uint8_t d[OFFSETSIZE];
    put64(d, no);
    sendstream(XS_FBLK, ORDINARY, d, sizeof d);
    return false;
  };
  // With history the request names the files it may be packed with.
  const int pathat = OFFSETSIZE + (historyon() ? static_cast<int>(HISTTAG) : 0);
  if (len <= pathat || value < 1) return ordinary();
  const HistTag tag = historyon() ? gethisttag(data + OFFSETSIZE) : HistTag{};
  name.assign(reinterpret_cast<const char*>(data + pathat), static_cast<size_t>(len - pathat));
  if (name.find('\0') != std::string::npos) name.clear();
  stripcr(name);
  // Only a plain file of one block with no attributes of its own goes this
  // way; for anything else the ordinary way says what there is to say.
  plat::FileStatus3 fs;
  std::vector<uint8_t> record;
  const int most = std::min<int>(value, fullon() ? FULLMAX : std::min<int>(linkext.maxblock, EXTMAXBLOCK));
  if (name.empty() || isspecial(name) || plat::querypathinfo(name, fs) != plat::NO_ERROR ||
      (fs.attrFile & plat::FILE_DIRECTORY) || fs.cbFile > static_cast<uint64_t>(most) ||
      !attrrecord(name, record) || !record.empty()) {
    const std::deque<uint64_t>& sent = outfile.sentagain;
    std::deque<std::string>& going = outfile.continued;
    if (!name.empty() && std::find(sent.begin(), sent.end(), no) != sent.end() &&
        std::find(going.begin(), going.end(), name) == going.end()) {
      going.push_back(name);
      if (going.size() > RECENT) going.pop_front();
    }
    name.clear();
    return ordinary();
  }
  std::FILE* f = plat::fsopen(name, "rb");
  std::vector<uint8_t> bytes(static_cast<size_t>(most) + 1);
  // A file that changes while it is read goes the ordinary way.
  SourceWatch watch;
  watch.begin(f, name);
  const size_t n = f != nullptr ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
  watch.sent(0, bytes.data(), n);
  const bool read = f != nullptr && !std::ferror(f) && n <= static_cast<size_t>(most) && watch.whole();
  if (f != nullptr) std::fclose(f);
  if (!read) {
    name.clear();
    return ordinary();
  }
  // With history, a flag byte: 1 when packed with the history asked, which
  // this side has only when it sent every file named, as the tag says.
  std::vector<uint8_t> hist;
  const bool withhist = tag.bits != 0 && histof(outfile.histfiles, tag, hist);
  std::vector<uint8_t> d(OFFSETSIZE + STAMPSIZE + (historyon() ? 1 : 0));
  put64(d.data(), no);
  if (!linkext.stamps || !watch.stamp(d.data() + OFFSETSIZE))
    std::memset(d.data() + OFFSETSIZE, 0xFF, STAMPSIZE);
  if (historyon()) d[OFFSETSIZE + STAMPSIZE] = withhist ? 1 : 0;
  if (n > 0) {
    int c = 0;
    beginfilepack();
    const uint8_t* packed = withhist && !outfile.enc.prefix(hist.data(), hist.size())
                                ? nullptr
                                : packfileblock(bytes.data(), static_cast<int>(n), c);
    if (packed == nullptr || d.size() + static_cast<size_t>(c) > static_cast<size_t>(EXTMAXDATA)) {
      name.clear();
      return ordinary();
    }
    d.insert(d.end(), packed, packed + c);
  }
  sendstream(XS_FBLK, static_cast<int16_t>(n), d.data(), static_cast<int16_t>(d.size()));
  // The file as it went is history for the ones asked after it (as it went
  // the last time, when asked again).
  if (historyon() && n > 0) {
    auto& kept = outfile.histfiles;
    const auto it = std::find_if(kept.begin(), kept.end(), [no](const auto& k) { return k.first == no; });
    if (it != kept.end()) {
      outfile.histbytes -= it->second.size();
      kept.erase(it);
    }
    keephist(kept, outfile.histbytes, no, bytes.data(), n);
  }
  std::deque<uint64_t>& sent = outfile.sentagain;
  if (std::find(sent.begin(), sent.end(), no) != sent.end()) {
    ++linkstats.duplicates;
    return false;
  }
  sent.push_back(no);
  if (sent.size() > RECENT) sent.pop_front();
  return true;
}

StreamResult xbatchdrain() {
  if (fetchdrain() != XS_OK) return XS_LINK;
  if (!batch) return XS_OK;
  while (!batch->done.empty()) {
    if (!batchstep()) return batchfail();
  }
  batch.reset();
  return XS_OK;
}

bool rexsfile(int value, const uint8_t* data, int len, std::string& name) {
  name.clear();
  if (len < static_cast<int>(FILEHEAD)) {
    answerfile(len >= OFFSETSIZE ? get64(data) : 0, REFUSAL);
    return false;
  }
  const uint64_t no = get64(data);
  for (const auto& [n, status] : infile.recent) {
    if (n == no) {
      // Sent again, its answer lost: answered again, not written again.
      ++linkstats.duplicates;
      uint8_t d[OFFSETSIZE];
      put64(d, no);
      sendstream(XS_FILEACK, static_cast<int16_t>(status), d, sizeof d);
      return false;
    }
  }
  const bool stamped = (data[8] & STAMPED) != 0;
  const bool indir = (data[8] & INDIR) != 0;
  const bool streamed = (data[8] & STREAMED) != 0;
  const size_t ref = refbytes(data[8]);
  // With history, the tag of the history it was packed with: the path follows it.
  const bool withhist = (data[8] & HIST) != 0;
  // With one stream, the file before it in the stream: the path follows it.
  const size_t pathat = FILEHEAD + ref + histbytes(data[8]);
  const size_t pathlen = get16(data + 9 + STAMPSIZE);
  if (pathat + pathlen > static_cast<size_t>(len) || value < 0 || value > fileblockmost() ||
      (withhist && !historyon()) || (streamed && (withhist || !streamon()))) {
    answerfile(no, REFUSAL);
    return false;
  }
  const uint8_t* packed = data + pathat + pathlen;
  const int c = len - static_cast<int>(pathat + pathlen);
  // A file of the stream is expanded only where the stream stands, before
  // anything else is asked of it, so that the stream stays where Local's is.
  const uint8_t* streambytes = nullptr;
  if (streamed && value > 0) {
    const uint64_t prev = no - data[FILEHEAD + ref];
    if (prev != no && (!infile.batchok || prev != infile.batchlast)) {
      // Not the file the stream stands at (one before it went astray):
      // Local sends it again packed otherwise. Not kept as an answer.
      uint8_t d[OFFSETSIZE];
      put64(d, no);
      sendstream(XS_FILEACK, NOSTREAM, d, sizeof d);
      return false;
    }
    if (prev == no) infile.batchok = infile.batchdec.begin();
    infile.batchok =
        infile.batchok && c > 0 &&
        infile.batchdec.decode(packed, static_cast<size_t>(c), static_cast<size_t>(value), infile.decoded);
    if (infile.batchok) {
      infile.batchlast = no;
      streambytes = infile.decoded;
    }
  }
  std::string dir;
  if (indir) {
    // The directory of an earlier file; one this side does not know (or a
    // name with a directory of its own) is refused.
    const uint64_t at = streamed ? no - data[FILEHEAD] : get64(data + FILEHEAD);
    const auto it =
        std::find_if(infile.dirs.begin(), infile.dirs.end(), [at](const auto& d) { return d.first == at; });
    if (it == infile.dirs.end()) {
      // Not yet had (it was lost): Local sends this one again whole. Not
      // kept as an answer, so that the one sent again is written.
      uint8_t d[OFFSETSIZE];
      put64(d, no);
      sendstream(XS_FILEACK, NODIR, d, sizeof d);
      return false;
    }
    dir = it->second;
  }
  std::vector<uint8_t> hist;
  if (withhist && !histof(infile.histfiles, gethisttag(data + FILEHEAD + ref), hist)) {
    // Not the history this side has: Local sends the file again packed by
    // itself. Not kept as an answer, so that the one sent again is written.
    uint8_t d[OFFSETSIZE];
    put64(d, no);
    sendstream(XS_FILEACK, NOHIST, d, sizeof d);
    return false;
  }
  name.assign(reinterpret_cast<const char*>(data + pathat), pathlen);
  if (indir && name.find('\\') != std::string::npos) name.clear();
  if (indir && !name.empty()) name = dir + name;
  stripcr(name);
  // A name no peer can hold is not created; a block that does not expand to
  // its bytes is never written.
  const uint8_t* bytes = streambytes;
  if (value > 0 && !streamed) {
    beginfileunpack();
    if (!withhist || infile.dec.prefix(hist.data(), hist.size())) bytes = unpackfileblock(packed, c, value);
  }
  if (name.empty() || name.find('\0') != std::string::npos || badname(name) ||
      (value > 0 && bytes == nullptr) || (value == 0 && c != 0)) {
    answerfile(no, REFUSAL);
    return false;
  }
  // Written into its temporary file, which replaces the file of its name
  // once it is whole with its stamp; otherwise that file stays as it was.
  const std::string stage = plat::stagingpath(name);
  rerecvattrs(stage);
  std::FILE* f = plat::fsopenstage(name, "wb");
  bool whole = f != nullptr && (value == 0 || std::fwrite(bytes, 1, static_cast<size_t>(value), f) ==
                                                  static_cast<size_t>(value));
  if (f != nullptr && std::fclose(f) != 0) whole = false;
  if (whole && !reapplyattrs(stage)) whole = false;
  if (whole && stamped && linkext.stamps) setstamp(stage, data + 9);
  // A small file has no attribute record: with modes agreed, mode 0644.
  if (whole && plat::commitstage(stage, name, recvmode() < 0 ? -1 : 0644) != plat::NO_ERROR) whole = false;
  if (!whole && f != nullptr) plat::deletefile(stage);
  if (!indir) {
    // Its directory, for the names that follow (even when this one failed:
    // they are refused or written on their own).
    std::string d, n;
    splitpath(name, d, n);
    infile.dirs.emplace_back(no, d);
    if (infile.dirs.size() > RECENT) infile.dirs.pop_front();
  }
  // A file had whole is history for the ones after it.
  if (whole && historyon() && value > 0)
    keephist(infile.histfiles, infile.histbytes, no, bytes, static_cast<size_t>(value));
  answerfile(no, whole ? 0 : REFUSAL);
  return whole;
}
