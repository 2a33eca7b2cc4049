// SPDX-License-Identifier: GPL-2.0-or-later
// tests/run/hostilepeer.cpp - a Remote that serves as Tandemo's does, but
// answers one kind of request the way a broken or hostile peer might.
//
// Usage: hostilepeer MODE [lpt]
//   Serial COM1 (the device in TANDEMO_COM1) at Hi-Speed, or with "lpt"
//   LPT1 (TANDEMO_LPT1); the current directory is its base directory. It
//   waits for Local's connection and takes every packet through Remote's own
//   dispatcher, except the requests MODE answers itself (the program's own
//   work files, which carry the tree's lists, are served as they should be):
//     blk-offset   each XS_GET: an XS_BLK for another offset than asked
//     blk-notyet   each XS_GET: XS_BLK "not yet" (-2)
//     fblk-next    each XS_FGET: the file asked, under the number of the
//                  request after it
//     ack-offset   each XS_PUT: an XS_ACK for another offset than sent
//     fileack-next each XS_FILE: written, and answered under the number of
//                  the file after it
//     xfrom-neg    LO_XFROM from Local's partial copy: go on from offset -1
//     end-early    XS_GET and LO_GETDATA: the end of the file, at once
//     size-short   LO_GETFILE: the file opened, its size announced as half
//                  of what it is
//     size-long    LO_GETFILE: the file opened, its size announced 50000
//                  bytes larger than it is
//     xmkdirs-less LO_XMKDIRS: nothing made, ACK with one path fewer than sent
//     xbases-plain LO_XBASES: neither directory taken, a plain ACK with the
//                  base directory (LO_GETBASE's answer)
//     xdircurse-plain LO_XDIRCURSE: nothing written or expanded, a plain ACK
//                  (LO_DIRCURSE's answer)
//     lpart-once   XS_LIST: the second request goes unanswered, the third
//                  is answered under another number
//     long-lost    a line that loses every small file sent whole in a
//                  packet when it is larger than 1024 bytes: an XS_FGET
//                  that would be answered with such a file goes unanswered
//     long-files-lost  the same line for the small files Local sends: an
//                  XS_FILE carrying more than 1024 file bytes is lost
//                  before Remote has it
//     long-blocks-lost a line that loses every block of a file stream of
//                  more than 1024 file bytes: an XS_PUT that large is lost
//                  before Remote has it, the answer to an XS_GET that large
//                  after Remote has packed it
//     cd-silent    each LO_CD: never answered
//     fblk-lost-first  each XS_FGET the first time its number comes: Remote's
//                  own answer, lost on the way
//     stream-flood the first LO_GETFILE goes unanswered, and from then on
//                  stream packets (XS_BLK "not yet") come without end, one
//                  every two milliseconds, while nothing else is answered
//     forget-history  every fourth XS_FILE and XS_FGET: what it kept of
//                  the small files had is forgotten first (as a Remote in
//                  another's place has none of it), then served as usual
//     file-lost    the sixth XS_FILE is lost on the line the first time it
//                  comes (neither written nor answered), then served as usual
//     put-forgets  each LO_PUTFILE: what it kept of the small files had is
//                  forgotten first; the answer to the first block of a
//                  file that begins with their history is lost the first
//                  time
//   Its log pane goes to standard output, as serve's does.
//   Ends on LO_EXIT or LO_DISCONNECT (or a signal's default).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/resume.h"
#include "commands/xfer.h"
#include "commands/xrecord.h"
#include "commands/xstream.h"
#include "config/shared.h"
#include "engine/startup.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "remote/loop.h"

namespace {

// The offset or number a stream request starts with.
uint64_t head(const uint8_t* d, int16_t len) { return len >= 8 ? get64(d) : 0; }

void blk(int16_t value, uint64_t off) {
  uint8_t d[8];
  put64(d, off);
  sendstream(XS_BLK, value, d, sizeof d);
}

// long-lost: the most bytes of a small file sent whole that come through.
constexpr int LONGEST = 1024;

// stream-flood: the packets that come without end, until the word to end.
std::atomic<bool> flooding{false};
std::thread flood;
void stopflood() {
  flooding = false;
  if (flood.joinable()) flood.join();
}

// One packet answered as MODE says: true when it was, false for Remote's own.
bool hostile(const std::string& mode, int cmd, int16_t value, uint8_t* data, int16_t len) {
  if ((cmd == XS_GET || cmd == LO_GETDATA) && chknodisp(curxfername)) return false;
  if (mode == "stream-flood" && (flooding || cmd == LO_GETFILE)) {
    if (cmd == LO_EXIT || cmd == LO_DISCONNECT) {
      stopflood();
      return false;
    }
    if (!flooding.exchange(true)) {
      flood = std::thread([] {
        while (flooding) {
          blk(NOTYET, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    return true;
  }
  if (mode == "forget-history" && (cmd == XS_FILE || cmd == XS_FGET)) {
    static int n = 0;
    if (++n % 4 == 0) {
      infile.histfiles.clear();
      infile.histbytes = 0;
      outfile.histfiles.clear();
      outfile.histbytes = 0;
    }
    return false;
  }
  if (mode == "put-forgets" && cmd == LO_PUTFILE) {
    infile.histfiles.clear();
    infile.histbytes = 0;
    return false;
  }
  if (mode == "put-forgets" && cmd == XS_PUT && len >= 8 && (get64(data) >> 61 & 1) != 0) {
    static bool once = false;
    if (once) return false;
    once = true;
    // Answered as Remote answers it, then lost on the way.
    const int was = txmeth;
    txmeth = 0;
    rexsput(value, data, len);
    txmeth = was;
    return true;
  }
  if (mode == "file-lost" && cmd == XS_FILE) {
    static int n = 0;
    return ++n == 6;
  }
  if (mode == "cd-silent" && cmd == LO_CD) return true;
  if (mode == "blk-offset" && cmd == XS_GET) {
    blk(value, head(data, len) + 1);
    return true;
  }
  if (mode == "blk-notyet" && cmd == XS_GET) {
    blk(NOTYET, head(data, len));
    return true;
  }
  if (mode == "end-early" && cmd == XS_GET) {
    blk(0, head(data, len));
    return true;
  }
  if (mode == "end-early" && cmd == LO_GETDATA) {
    sendpk(ACK, 0, nullptr, 0);
    return true;
  }
  if (mode == "xmkdirs-less" && cmd == LO_XMKDIRS) {
    sendpk(ACK, static_cast<int16_t>(value - 1), nullptr, 0);
    return true;
  }
  if (mode == "xbases-plain" && cmd == LO_XBASES) {
    sendpk(ACK, 0, reinterpret_cast<const uint8_t*>(basedir.data()), static_cast<int16_t>(basedir.size()));
    return true;
  }
  if (mode == "xdircurse-plain" && cmd == LO_XDIRCURSE) {
    sendpk(ACK, 0, nullptr, 0);
    return true;
  }
  if (mode == "lpart-once" && cmd == XS_LIST && len >= 8) {
    static int requests = 0;
    ++requests;
    if (requests == 2) return true;
    if (requests == 3) {
      // Remote's own answer, under a number Local never asked.
      std::vector<uint8_t> d(data, data + len);
      put64(d.data(), get64(data) + 1);
      rexslist(value, d.data(), len);
      return true;
    }
    return false;
  }
  if ((mode == "size-short" || mode == "size-long") && cmd == LO_GETFILE) {
    std::string name(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    stripcr(name);
    uint8_t id[RESUMEID];
    if (chknodisp(name) || !outfile.open(name, false) || !sourceid(name, id)) return false;
    curxfername = name;
    const uint64_t size = get64(id);
    put64(id, mode == "size-short" ? size / 2 : size + 50000);
    sendpk(ACK, 0, id, sizeof id);
    return true;
  }
  if (mode == "xfrom-neg" && cmd == LO_XFROM && value == 1) {
    uint8_t d[8];
    std::memset(d, 0xFF, sizeof d);
    sendpk(ACK, 0, d, sizeof d);
    return true;
  }
  if (mode == "ack-offset" && cmd == XS_PUT && !chknodisp(curxfername)) {
    uint8_t d[16] = {};
    put64(d, head(data, len) + 1);
    sendstream(XS_ACK, 0, d, sizeof d);
    return true;
  }
  if (mode == "fileack-next" && cmd == XS_FILE && len >= 8) {
    std::vector<uint8_t> d(data, data + len);
    put64(d.data(), get64(data) + 1);
    std::string name;
    rexsfile(value, d.data(), len, name);
    return true;
  }
  if (mode == "long-lost" && cmd == XS_FGET && len > 8) {
    std::string name(reinterpret_cast<const char*>(data + 8), static_cast<size_t>(len - 8));
    stripcr(name);
    plat::FileStatus3 fs;
    if (plat::querypathinfo(name, fs) == plat::NO_ERROR && fs.cbFile > static_cast<uint64_t>(LONGEST) &&
        fs.cbFile <= static_cast<uint64_t>(value))
      return true;
  }
  if (mode == "long-files-lost" && cmd == XS_FILE && value > LONGEST) return true;
  if (mode == "long-blocks-lost" && cmd == XS_PUT && value > LONGEST && !chknodisp(curxfername)) return true;
  if (mode == "long-blocks-lost" && cmd == XS_GET && value > LONGEST) {
    // Packed and kept as Remote's own answer is, then lost on the way.
    const int was = txmeth;
    txmeth = 0;
    rexsget(value, data, len);
    txmeth = was;
    return true;
  }
  if (mode == "fblk-lost-first" && cmd == XS_FGET && len >= 8) {
    static std::set<uint64_t> asked;
    if (!asked.insert(get64(data)).second) return false;
    const int was = txmeth;
    txmeth = 0;
    redispatch(cmd, value, data, len);
    txmeth = was;
    return true;
  }
  if (mode == "fblk-next" && cmd == XS_FGET && len >= 8) {
    // Remote's own answer for the file asked, under the next number.
    std::vector<uint8_t> d(data, data + len);
    put64(d.data(), get64(data) + 1);
    std::string name;
    rexsfget(value, d.data(), len, name);
    return true;
  }
  return false;
}

// The log pane's lines on standard output.
class Pane : public pm::Headless {
 public:
  void logpane(const std::string& text) override {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostilepeer MODE [lpt]\n");
    return 64;
  }
  const std::string mode = argv[1];
  const bool lpt = argc > 2 && std::strcmp(argv[2], "lpt") == 0;
  static Pane pane;
  pm::setfacade(&pane);
  curmode = REMOTEMODE;
  getmyenv();
  startremote(false);
  if (lpt ? initremlpt(LPT1BASE) != 0 : (speedflag = 2, initremcom("COM1") != 0)) {
    std::fprintf(stderr, "hostilepeer: cannot open the port\n");
    return 2;
  }
  if (remwaitconn() != 0) return 3;
  uint8_t buf[RCVBUFSIZE];
  for (;;) {
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) continue;
    if (hostile(mode, cmd, value, buf, len)) continue;
    if (redispatch(cmd, value, buf, len) >= 0) break;
  }
  stopflood();
  if (lpt) closepar();
  else closecom();
  return 0;
}
