// SPDX-License-Identifier: GPL-2.0-or-later
// link/connect.cpp - port set-up, the handshake on both sides, Local's
// connect thread, Cancel, and dropping the link.
#include "link/connect.h"

#include <chrono>
#include <vector>

#include "link/caps.h"

#include "config/logs.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "link/speed.h"
#include "platform/pm.h"
#include "platform/stop.h"

#include "link/parallel.h"

// ---- module state -------------------------------------------------------
std::atomic<int> connected{MFALSE};
std::atomic<int> endwaitflag{0};
std::atomic<int> whichconto{0};
std::atomic<int> comconnecting{1};
std::atomic<int> lptconnecting{1};
plat::Thread conntid;
IntHook getremstartdirhook = nullptr;
VoidHook thrshowrehook = nullptr;

namespace {

// Connection requests Remote has dropped since the last numbered packet:
// when the run began and when the last one came. Touched only by the thread
// that receives on Remote's side.
struct Knocks {
  bool on = false;
  long long first = 0;
  long long last = 0;
};
Knocks knocks;
std::atomic<bool> newlocal{false};

// The single data byte of both handshake packets: the character 3.
const uint8_t CONNBYTE[1] = {0x33};

// The last connection request Remote dropped: a new Local's, once it is taken.
std::vector<uint8_t> lastknock;

// What this side offers, or answers with at most: every on/off extension of
// the table, a window on the serial link only, the longest packets and the
// rates the port takes, less what the user left out (--without).
Caps mycaps() {
  const unsigned without = linkprefs.without;
  const auto offered = [without](unsigned bit) { return (without & bit) == 0; };
  Caps c;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr) c.*r.flag = offered(extbitof(r));
  c.block = offered(EXT_BLOCK) ? EXTMAXBLOCK : c.block;
  if (txmeth == TXCOM) {
    if (offered(EXT_WINDOW)) c.window = curmode == REMOTEMODE ? EXTMAXWINDOW : 16;
    if (offered(EXT_RATES)) c.rates = portrates();
  }
  return c;
}

// The handshake packet's data: '3' and, unless nothing is to be offered, a record.
std::vector<uint8_t> conndata(const Caps* c) {
  std::vector<uint8_t> d(CONNBYTE, CONNBYTE + 1);
  if (c != nullptr) {
    const std::vector<uint8_t> r = writecaps(*c);
    d.insert(d.end(), r.begin(), r.end());
  }
  return d;
}

// True when the data behind the '3' begin a capability record (the marker).
bool hasrecord(const uint8_t* data, int16_t len) { return len >= 3 && data[1] == 'T' && data[2] == 'X'; }

void extlog(const std::string& line) {
  logit(EVENTLOG, line + "\n");
  if (curmode == REMOTEMODE) plotnott(line + "\n");
}

// Remote: the answer to a connection request, and what goes on once it is
// out. A record that cannot be read leaves the exact protocol, said in the
// logs; so does --strict.
struct Answer {
  std::vector<uint8_t> data;
  LinkExt ext;
  std::string line;
};
Answer answerto(const uint8_t* data, int16_t len) {
  Answer a{conndata(nullptr), LinkExt{}, {}};
  if (len < 1 || !hasrecord(data, len)) return a;
  if (linkprefs.strict) {
    a.line = "Link extensions: not used (exact protocol only)";
    return a;
  }
  Caps theirs;
  std::string why;
  if (!readcaps(data + 1, static_cast<size_t>(len - 1), theirs, why)) {
    a.line = "Link extensions refused: " + why;
    return a;
  }
  const Caps agreed = agreecaps(mycaps(), theirs);
  a.data = conndata(&agreed);
  a.ext = extof(agreed);
  a.line = "Link extensions: " + describeext(a.ext);
  return a;
}

// Sends the acceptance for a request; once it is out, the agreed extensions
// go on. MTRUE when it went out; line then says what was agreed ("" when
// the request offered nothing).
int accept(const uint8_t* data, int16_t len, std::string& line) {
  const Answer a = answerto(data, len);
  extreset();
  if (sendconn(RE_ACCEPT, 0, a.data.data(), static_cast<int16_t>(a.data.size())) != MTRUE) return MFALSE;
  extapply(a.ext);
  // The link at rest counts from here: a Remote just started has heard no
  // packet before, and a step-up comes next.
  linkalive();
  line = a.line;
  return MTRUE;
}

// Local: what an acceptance means. 0 connected (the extensions agreed are
// on, or none), 1 an answer with a record that cannot be taken: Remote has
// switched on what Local cannot trust, so Local knocks on with the plain
// request, which Remote takes as a new Local's and answers in the exact
// protocol.
int takeanswer(const Caps* offer, const uint8_t* data, int16_t len) {
  extreset();
  if (offer == nullptr) return 0;
  if (!hasrecord(data, len)) {
    extlog("Link extensions: none (Remote speaks the exact protocol)");
    return 0;
  }
  Caps answer;
  std::string why;
  if (!readcaps(data + 1, static_cast<size_t>(len - 1), answer, why) || !checkanswer(*offer, answer, why)) {
    extlog("Link extensions: Remote's answer refused (" + why + "); connecting with the exact protocol");
    return 1;
  }
  extapply(extof(answer));
  extlog("Link extensions: " + describeext(linkext));
  return 0;
}

constexpr int LOCCONNPAUSEMS = 20;
constexpr int REMCONNPAUSEMS = 10;
constexpr int REMSTARTPAUSEMS = 300;

int runremstartdir() { return getremstartdirhook != nullptr ? getremstartdirhook() : 0; }
void runthrshowre() {
  if (thrshowrehook != nullptr) thrshowrehook();
}

// Closes whichever link is open; txmeth becomes 0.
void closelink() {
  if (txmeth == TXLPT) closepar();
  if (txmeth == TXCOM) closecom();
  txmeth = 0;
}

int basefor(int n) { return n == 1 ? LPT1BASE : n == 2 ? LPT2BASE : LPT3BASE; }

}  // namespace

// ---- set-up -----------------------------------------------------------------
int selecttxtype(const std::string& method) {
  if (method == "lpt") {
    txmeth = TXLPT;
    return 0;
  }
  if (method == "com") {
    txmeth = TXCOM;
    return 0;
  }
  return 1;
}

// 0, or 1 when the port will not open (an unknown base, a missing device).
int conpar(int base) {
  const int r = openpar(base);
  selecttxtype("lpt");
  txmeth = TXLPT;
  return r != 0 ? 1 : 0;
}

int initanycom(const std::string& name) {
  selecttxtype("com");
  if (opencom(name) != 0) {
    closecom();
    return 1;
  }
  return 0;
}

int initremlpt(int base) {
  selecttxtype("lpt");
  return openpar(base) != 0 ? 1 : 0;
}

int initremcom(const std::string& name) {
  selecttxtype("com");
  return opencom(name) != 0 ? 1 : 0;
}

// ---- the handshake packets ---------------------------------------------------
int sendconn(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  if (len < 0 || len >= MAXDATA) return MFALSE;
  const PacketHeader h = stampedheader(cmd, value, data, len, 0);
  if (txmeth == TXCOM) return putcom(h, data);
  if (txmeth == TXLPT) {
    if (syncem() != MTRUE) return MFALSE;
    return putpar(h, data);
  }
  return MFALSE;
}

int rcvconn(int& cmd, int16_t& value, uint8_t* data, int16_t& len) {
  PacketHeader h;
  if (txmeth == TXCOM) {
    // One read; silence, an error or a bad checksum pause 20 ms.
    if (getcom(h, data) != MTRUE || chkcrc(h, data) != MTRUE) {
      plat::pause(20);
      return MFALSE;
    }
  } else {
    if (txmeth != TXLPT || syncem() != MTRUE || getpar(h, data) != MTRUE || chkcrc(h, data) != MTRUE) {
      plat::pause(10);
      return MFALSE;
    }
  }
  cmd = h.cmd;
  value = h.value;
  len = h.len;
  return MTRUE;
}

// ---- Local's knocking -----------------------------------------------------------
int doloconncom() {
  if (connected == MTRUE) {
    // Already connected: close the wait dialog.
    postdlgmsg(2);
    return 1;
  }
  uint8_t buf[RCVBUFSIZE];
  extreset();
  forgetexited();
  // The request offers the extensions unless the user wants the exact protocol.
  const Caps offer = mycaps();
  bool plain = linkprefs.strict;
  while (connected == MFALSE) {
    if (plat::stoprequested()) return 1;
    // Knock: send the connection request.
    const std::vector<uint8_t> req = conndata(plain ? nullptr : &offer);
    if (sendconn(LO_CONNECT, 0, req.data(), static_cast<int16_t>(req.size())) != MTRUE) {
      plat::pause(LOCCONNPAUSEMS);
      continue;
    }
    // Listen once for the answer.
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvconn(cmd, value, buf, len) != MTRUE) {
      plat::pause(LOCCONNPAUSEMS);
      continue;
    }
    if (cmd == RE_ACCEPT) {
      if (takeanswer(plain ? nullptr : &offer, buf, len) != 0) {
        plain = true;
        plat::pause(LOCCONNPAUSEMS);
        continue;
      }
      // Accepted: connected, the window closes the wait dialog, numbering starts at 1.
      connected = MTRUE;
      endwaitflag = 0;
      postlocmsg(1);
      locseq = 1;
      forgetalive();
      return 0;
    }
  }
  return 1;
}

// ---- Remote's wait -------------------------------------------------------------
int remwaitconn() {
  // On the serial line Remote listens from the start, and answers a request
  // it agrees the extensions on at once; any other request waits in the port
  // until the start pause has passed, as the exact protocol has it. On the
  // parallel cable every read is a handshake with the sender, so a read
  // within the pause would change what a Local of the exact protocol sees:
  // there the pause comes first.
  const auto began = std::chrono::steady_clock::now();
  if (txmeth != TXCOM && !plat::pause(REMSTARTPAUSEMS)) return 1;
  if (connected == MTRUE) {
    if (txmeth == TXCOM && !plat::pause(REMSTARTPAUSEMS)) return 1;
    plotnott("Already connected error\n");
    return 1;
  }
  uint8_t buf[RCVBUFSIZE];
  extreset();
  while (connected == MFALSE) {
    if (plat::stoprequested()) return 1;
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvconn(cmd, value, buf, len) != MTRUE) {
      plat::pause(REMCONNPAUSEMS);
      continue;
    }
    if (cmd == LO_CONNECT && !answerto(buf, len).ext.on) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      if (waited.count() < REMSTARTPAUSEMS &&
          !plat::pause(REMSTARTPAUSEMS - static_cast<int>(waited.count())))
        return 1;
    }
    // A connection request: answer with the acceptance.
    std::string line;
    if (cmd == LO_CONNECT && accept(buf, len, line) == MTRUE) {
      plotnott("Connected\n");
      if (!line.empty()) extlog(line);
      connected = MTRUE;
      endwaitflag = 0;
      postremmsg(1);
      remseq = 1;
      knocks = Knocks{};
      newlocal = false;
      return 0;
    }
  }
  return 1;
}

// ---- a new Local where one vanished ----------------------------------------------
void remlastknock(const uint8_t* data, int16_t len) { lastknock.assign(data, data + (len > 0 ? len : 0)); }

bool remknock(long long nowms) {
  if (newlocal) return true;
  // A first request, or one after a long silence, starts a new run.
  if (!knocks.on || nowms - knocks.last > KNOCKGAPMS) {
    knocks = Knocks{true, nowms, nowms};
    return false;
  }
  knocks.last = nowms;
  if (nowms - knocks.first < KNOCKTAKEMS) return false;
  knocks = Knocks{};
  newlocal = true;
  return true;
}

void remnumbered() { knocks.on = false; }

bool newlocalknocks() { return newlocal; }

int reacceptnew() {
  newlocal = false;
  knocks = Knocks{};
  // Numbering starts anew, whatever becomes of the answer.
  remseq = 1;
  connected = MTRUE;
  // Answer the new Local's request with the acceptance.
  std::string line;
  const std::vector<uint8_t> req = lastknock;
  if (accept(req.data(), static_cast<int16_t>(req.size()), line) != MTRUE) return 1;
  plotnott("Connected\n");
  if (!line.empty()) extlog(line);
  postremmsg(1);
  return 0;
}

// ---- Local's connect thread -------------------------------------------------------
void thrgencmd(int which) {
  // Connected already: the wait dialog closes again and nothing changes (the
  // port, its rate, the thread that may still be fetching Remote's listing).
  if (connected == MTRUE) {
    showwaitdlg();
    postdlgmsg(2);
    return;
  }
  // Assigning asks a previous attempt to stop and waits for it; its
  // half-made link goes, and its field no longer says it is connecting.
  const bool attempt = endwaitflag == 1;
  conntid = plat::Thread();
  if (attempt) {
    closelink();
    extreset();
    setcomnotcon();
    setparnotcon();
  }
  whichconto = which;
  endwaitflag = 1;
  // The wait dialog first, so that an attempt that fails at once (a port
  // that will not open) closes it after it was shown, never before.
  showwaitdlg();
  conntid = plat::Thread(GenCmd);
}

void GenCmd() {
  const int which = whichconto;
  if (which >= 1 && which <= 3) {
    // Parallel port n. A port that will not open is reported as a serial
    // one is, and nobody knocks on it.
    lptconnecting = 0;
    setlptconning(which);
    if (conpar(basefor(which)) != 0) {
      const std::string failure = "Connect of LPT" + std::to_string(which) + " failed";
      // As for a serial port: the device, why and what to do on a line of their own.
      const std::string detail = parfailure();
      postdlgmsg(2);
      logit(EVENTLOG, failure + "\n");
      if (!detail.empty()) logit(EVENTLOG, detail + "\n");
      mymsgbox(detail.empty() ? failure : failure + "\n" + detail);
      setparnotcon();
    } else if (doloconncom() == 0 || connected == MTRUE) {
      if (!plat::stoprequested()) runremstartdir();
      if (!plat::stoprequested()) runthrshowre();
      if (!plat::stoprequested()) setlptcon(which);
    }
    lptconnecting = 1;
    return;
  }
  if (which >= 4 && which <= 7) {
    const int n = which - 3;
    const std::string name = "COM" + std::to_string(n);
    const std::string failure = "Connect of " + name + " failed";
    comconnecting = 0;
    if (initanycom(name) != 0) {
      // The port's device, why it would not open and what to do, on a line
      // of their own behind the failure; the wait dialog goes, nobody knocks.
      const std::string detail = comfailure(name);
      postdlgmsg(2);
      logit(EVENTLOG, failure + "\n");
      if (!detail.empty()) logit(EVENTLOG, detail + "\n");
      mymsgbox(detail.empty() ? failure : failure + "\n" + detail);
      setcomnotcon();
    } else {
      setcomconning(n);
      // Two instances that agreed on a higher bit rate switch to it first.
      if (doloconncom() == 0 && linkext.on && linkext.rate > 0 && !plat::stoprequested()) stepup();
      if (!plat::stoprequested()) {
        if (runremstartdir() != 0) {
          // Why, and what to do, on a line of its own behind the failure.
          const std::string why =
              "Remote accepted the connection but gave no usable answer when asked for its current "
              "directory: choose the port again on Remote, then here.";
          logit(EVENTLOG, failure + "\n");
          logit(EVENTLOG, why + "\n");
          mymsgbox(failure + "\n" + why);
          setcomnotcon();
        } else if (!plat::stoprequested()) {
          setcomcon(n);
          runthrshowre();
        }
      }
    }
    comconnecting = 1;
  }
}

// ---- Cancel and dropping the link ----------------------------------------------------
void cancelconn() {
  endwaitflag = 0;
  comconnecting = 1;
  lptconnecting = 1;
  connected = MFALSE;
  // Ask the connection thread to stop and wait for it; it closes nothing
  // itself, so the link is closed below once it is gone.
  conntid.requeststop();
  conntid.join();
  if (curmode == REMOTEMODE) {
    redisconn();
  } else {
    locanconn();
  }
}

void redisconn() {
  closelink();
  extreset();
  connected = MFALSE;
  plotnott("Not connected\n");
}

void locanconn() {
  closelink();
  extreset();
  setcomnotcon();
  setparnotcon();
  recwpath = "Not Connected";
  clearremview();
}

int lodisconn() {
  if (connected == MFALSE) {
    mymsgbox("Cannot disconnect;  Not connected");
    return 0;
  }
  // Tell Remote without waiting for an answer, then close at once.
  sendpk(LO_DISCONNECT, 0, nullptr, 0);
  closelink();
  extreset();
  connected = MFALSE;
  setcomnotcon();
  setparnotcon();
  recwpath = "Not Connected";
  clearremview();
  return 0;
}

void resetconnect() {
  conntid = plat::Thread();
  connected = MFALSE;
  endwaitflag = 0;
  whichconto = 0;
  comconnecting = 1;
  lptconnecting = 1;
  getremstartdirhook = nullptr;
  thrshowrehook = nullptr;
  knocks = Knocks{};
  newlocal = false;
  lastknock.clear();
  extreset();
}
