// SPDX-License-Identifier: GPL-2.0-or-later
// remote/loop.cpp - reparse and the dispatch table.
#include "remote/loop.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/dirlist.h"
#include "commands/navcmds.h"
#include "commands/resume.h"
#include "commands/xattrs.h"
#include "commands/xfer.h"
#include "commands/xrecord.h"
#include "commands/xstream.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "link/speed.h"
#include "platform/pm.h"
#include "platform/threads.h"

namespace {

// The data as a text: up to its first NUL, as the other side's string was.
std::string astext(const uint8_t* data, int16_t len) {
  const char* p = reinterpret_cast<const char*>(data);
  return std::string(p, strnlen(p, static_cast<size_t>(len > 0 ? len : 0)));
}

// A line naming a file, unless the file is one of the work files.
void plotfile(const std::string& text, const std::string& name) {
  if (!chknodisp(name)) plotnott(text + name + "\n");
}

// A line about the file name, written unless it is one of the work files.
void plotunless(const std::string& line, const std::string& name) {
  if (!chknodisp(name)) plotnott(line);
}

// "Cut the line end; keep the name": the trimmed name becomes the current
// transfer's file name.
std::string keepname(const uint8_t* data, int16_t len) {
  std::string name = astext(data, len);
  stripcr(name);
  curxfername = name;
  return name;
}

// A new Local knocks where the one served vanished without a word: what
// that one was receiving or sending is closed as it stands, the old
// connection is gone, and the new one is accepted and numbered from 1.
// What the port still holds for the old one is dropped first: answers that
// wait to go out (a window of file blocks asked, up to 64 KB, would hold
// the acceptance back for seconds) and its packets that wait to be read.
void renewlocal() {
  resetcmdstate();
  plotnott("Not connected\n");
  if (txmeth == TXCOM) comdropqueued();
  reacceptnew();
}

// A stream packet (its exchange answers and resends it itself) with a
// connection request waiting behind it: its sender knocks again, or is gone
// and a new Local knocks. Nobody waits for the answer, and writing it would
// hold the new Local's acceptance back behind the answers queued for the
// line (a window of file blocks asked is 64 KB, 11 s at 57600 bit/s), so
// the packet is passed over and the knocks are read at once.
bool nobodywaits() { return txmeth == TXCOM && comknockwaiting(); }

void getdata(bool code9, int16_t value) {
  if (code9) plotnott("testplot\n");
  if (resendfiledata(value) == 1) {
    if (code9) plotnott("should print done\n");
    plotunless("Send file DONE\n", curxfername);
  }
}

// ---- the dispatch table ------------------------------------------------------
// The packet in hand, as the handlers take it.
struct Packet {
  int cmd;
  int16_t value;
  uint8_t* data;
  int16_t len;
  std::string text() const { return astext(data, len); }
};

// A handler's result: the loop goes on, or reparse returns this (>= 0).
constexpr int GOON = -1;

// What a command needs agreed on the connection in hand before Remote takes
// it: nothing, a capability record (AGREED), or a record with the on/off
// extensions of EXT_ bits as well (AGREED | EXT_...). Without it the
// command is an unknown one, as it is to a peer of the exact protocol.
constexpr unsigned ALWAYS = 0;
constexpr unsigned AGREED = 1u << 31;

struct Row {
  int cmd;
  unsigned needs;
  int (*run)(const Packet& p);
};

bool met(unsigned needs) { return needs == ALWAYS || extagreed(needs & ~AGREED); }

// One row for each command Remote takes; a code with no row, or whose row's
// needs are not met, is an unknown one.
const Row ROWS[] = {
    {LO_CD, ALWAYS,
     [](const Packet& p) {
       recd(p.text());
       plotnott("New current directory is " + locwpath + "\n");
       postremmsg(1);
       return GOON;
     }},
    {LO_DIRLIST, ALWAYS,
     [](const Packet& p) {
       redirlist(p.text());
       return GOON;
     }},
    {LO_DRIVE, ALWAYS,
     [](const Packet& p) {
       const std::string text = p.text();
       redrive(text);
       plotnott("New current drive is " + text + "\n");
       return GOON;
     }},
    {LO_GETDATA, ALWAYS,
     [](const Packet& p) {
       getdata(false, p.value);
       return GOON;
     }},
    {LO_GETDATA9, ALWAYS,
     [](const Packet& p) {
       getdata(true, p.value);
       return GOON;
     }},
    {LO_DELFILE, ALWAYS,
     [](const Packet& p) {
       const std::string text = p.text();
       redelfile(text);
       plotnott("Deleting file " + text + "\n");
       return GOON;
     }},
    {LO_GETFILE, ALWAYS,
     [](const Packet& p) {
       const std::string name = keepname(p.data, p.len);
       resendfilestart(name);
       // A small file whose whole answer was lost goes on here: one copy.
       std::deque<std::string>& going = outfile.continued;
       const auto it = name.empty() ? going.end() : std::find(going.begin(), going.end(), name);
       if (it != going.end()) going.erase(it);
       else plotfile("Sending file ", name);
       return GOON;
     }},
    {LO_PUTFILE, ALWAYS,
     [](const Packet& p) {
       const std::string name = keepname(p.data, p.len);
       rercvfile(name, resumeon() ? idafterpath(p.data, p.len) : nullptr);
       plotfile("Receiving file ", name);
       return GOON;
     }},
    {FILE_DATA, ALWAYS,
     [](const Packet& p) {
       if (refiledata(p.value, p.data, p.len) == XFER_DONE) plotunless("Receive file DONE\n", curxfername);
       return GOON;
     }},
    {LO_PUTEAS, ALWAYS,
     [](const Packet& p) {
       eatargetname = keepname(p.data, p.len);
       eaholdpath = basefile("TEMP.EAS");
       rercveas(eaholdpath);
       return GOON;
     }},
    {EA_DATA, ALWAYS,
     [](const Packet& p) {
       reeadata(p.value, p.data, p.len);
       return GOON;
     }},
    {LO_MKDIR, ALWAYS,
     [](const Packet& p) {
       remkdir(p.text());
       return GOON;
     }},
    {LO_RMDIR, ALWAYS,
     [](const Packet& p) {
       const std::string text = p.text();
       plotnott("Removing directory " + text + "\n");
       rermdir(text);
       return GOON;
     }},
    {ABORT_FX, ALWAYS, [](const Packet&) { return reabortfx(); }},
    {LO_EXIT, ALWAYS,
     [](const Packet&) {
       refarewell();
       pm::facade().post(pm::Target::Remote, WM_CLOSE);
       return 0;
     }},
    {LO_CWD, ALWAYS,
     [](const Packet&) {
       recwd();
       plotnott("Current directory is " + locwpath + "\n");
       postremmsg(2);
       return GOON;
     }},
    {LO_GETEND, ALWAYS,
     [](const Packet& p) {
       const std::string name = p.text();
       resendfileend();
       plotunless("Send file DONE\n", name);
       return GOON;
     }},
    {LO_DISCONNECT, ALWAYS,
     [](const Packet&) {
       plotnott("Disconnecting current connection\n");
       refarewell();
       redisconn();
       return 0;
     }},
    // Late connection packets: passed over without a line.
    {LO_CONNECT, ALWAYS, [](const Packet&) { return GOON; }},
    {RE_ACCEPT, ALWAYS, [](const Packet&) { return GOON; }},
    {LO_GETARCH, ALWAYS,
     [](const Packet& p) {
       const std::string name = keepname(p.data, p.len);
       if (resendarchivestart(name) == 0) plotfile("Sending archived file ", name);
       return GOON;
     }},
    {LO_GETDATE, ALWAYS,
     [](const Packet& p) {
       std::string name = p.text();
       stripcr(name);
       regetfiledate(name);
       return GOON;
     }},
    {LO_GETNEWER, ALWAYS,
     [](const Packet& p) {
       // The stamp, then the path read whole from offset 4 (the stamp's bytes
       // may hold a NUL or a line end), trimmed.
       std::vector<uint8_t> req(p.data, p.data + (p.len > 0 ? p.len : 0));
       std::string name;
       if (req.size() >= 4) {
         name = astext(req.data() + 4, static_cast<int16_t>(req.size() - 4));
         stripcr(name);
         req.resize(4);
         req.insert(req.end(), name.begin(), name.end());
       }
       curxfername = name;
       if (resendnewerstart(req.data(), static_cast<int>(req.size())) == 0)
         plotfile("Sending newer file ", name);
       return GOON;
     }},
    {LO_SENDTEST, ALWAYS,
     [](const Packet&) {
       sendtest("remote sending junk and stuff");
       plotnott("Connected\n");
       return GOON;
     }},
    {LO_GETBASE, ALWAYS,
     [](const Packet&) {
       resendbasedir();
       return GOON;
     }},
    {LO_REMCURS, ALWAYS,
     [](const Packet& p) {
       regetremcurs(p.text());
       return GOON;
     }},
    {LO_LOCCURS, ALWAYS,
     [](const Packet& p) {
       regetloccurs(p.text());
       return GOON;
     }},
    {LO_GETEAS, ALWAYS,
     [](const Packet& p) {
       std::string name = p.text();
       stripcr(name);
       resendeastart(name);
       return GOON;
     }},
    {LO_GETEADATA, ALWAYS,
     [](const Packet&) {
       resendeadata();
       return GOON;
     }},
    {LO_DIRCURSE, ALWAYS,
     [](const Packet&) {
       restartdircurse();
       return GOON;
     }},
    {LO_XATTRS, AGREED | EXT_XATTRS,
     [](const Packet& p) {
       rexattrs(p.value, p.data, p.len);
       return GOON;
     }},
    {LO_XGETATTRS, AGREED | EXT_XATTRS,
     [](const Packet&) {
       rexgetattrs();
       return GOON;
     }},
    {XS_FILE, AGREED | EXT_BATCH,
     [](const Packet& p) {
       if (nobodywaits()) return GOON;
       std::string name;
       const bool whole = rexsfile(p.value, p.data, p.len, name);
       if (!name.empty()) {
         plotfile("Receiving file ", name);
         if (whole) plotunless("Receive file DONE\n", name);
       }
       return GOON;
     }},
    {XS_FGET, AGREED | EXT_BATCH,
     [](const Packet& p) {
       if (nobodywaits()) return GOON;
       std::string name;
       if (rexsfget(p.value, p.data, p.len, name)) {
         plotfile("Sending file ", name);
         plotunless("Send file DONE\n", name);
       }
       return GOON;
     }},
    {LO_XDIRCURSE, AGREED | EXT_LISTS,
     [](const Packet& p) {
       rexdircurse(p.data, p.len);
       return GOON;
     }},
    {LO_XBASES, AGREED | EXT_BASES,
     [](const Packet& p) {
       rexbases(p.data, p.len);
       return GOON;
     }},
    {LO_XMKDIRS, AGREED | EXT_MKDIRS,
     [](const Packet& p) {
       rexmkdirs(p.value, p.data, p.len);
       return GOON;
     }},
    {XS_LIST, AGREED | EXT_LISTING,
     [](const Packet& p) {
       if (nobodywaits()) return GOON;
       rexslist(p.value, p.data, p.len);
       return GOON;
     }},
    {XS_PUT, AGREED,
     [](const Packet& p) {
       if (nobodywaits()) return GOON;
       rexsput(p.value, p.data, p.len);
       return GOON;
     }},
    {XS_GET, AGREED,
     [](const Packet& p) {
       if (nobodywaits()) return GOON;
       rexsget(p.value, p.data, p.len);
       return GOON;
     }},
    {LO_XFROM, AGREED | EXT_RESUME,
     [](const Packet& p) {
       const int64_t from = rexfrom(p.value, p.data, p.len);
       if (from > 0)
         plotunless("Continuing file " + curxfername + " from byte " + std::to_string(from) + "\n",
                    curxfername);
       return GOON;
     }},
    {CODE250, ALWAYS,
     [](const Packet&) {
       plotnott("recieved 250 packet\n");
       return GOON;
     }},
    {LO_XSPEED, AGREED,
     [](const Packet& p) {
       rexspeed(p.cmd, p.value, p.data, p.len);
       return GOON;
     }},
    {LO_XSPEEDOK, AGREED,
     [](const Packet& p) {
       rexspeed(p.cmd, p.value, p.data, p.len);
       return GOON;
     }},
    {LO_XSPEEDDONE, AGREED,
     [](const Packet& p) {
       rexspeed(p.cmd, p.value, p.data, p.len);
       return GOON;
     }},
};

}  // namespace

int sendtest(const std::string& text) {
  return sendpk(LO_SENDTEST, 0, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<int16_t>(text.size()));
}

int redispatch(int cmd, int16_t value, uint8_t* data, int16_t len) {
  for (const Row& r : ROWS) {
    if (r.cmd != cmd) continue;
    // A command whose extension was not agreed is an unknown one.
    if (!met(r.needs)) break;
    return r.run(Packet{cmd, value, data, len});
  }
  plotnott("Received unknown command\n");
  return GOON;
}

int reparse() {
  // Wait for the connection request and accept it (remseq = 1).
  if (remwaitconn() != 0) return 1;
  uint8_t buf[RCVBUFSIZE];
  for (;;) {
    plat::pause(1);
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) {
      if (plat::stoprequested()) return 1;
      if (newlocalknocks()) {
        renewlocal();
        continue;
      }
      plat::pause(10);
      continue;
    }
    const int r = redispatch(cmd, value, buf, len);
    if (r >= 0) return r;
  }
}

void t2recom() { reparse(); }

void startt2re(const std::string& port) {
  plotnott("Connecting " + port + "\n");
  // Assigning a new thread asks an old command loop to stop and joins it,
  // so two loops never share the link.
  conntid = plat::Thread(t2recom);
  endwaitflag = 1;
  showwaitdlg();
}

void resetloop() { resetcmdstate(); }
