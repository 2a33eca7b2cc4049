// link/connect.cpp - port set-up, the handshake on both sides, Local's
// connect thread, Cancel, and dropping the link.
#include "link/connect.h"

#include "config/logs.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/speed.h"
#include "link/packet.h"
#include "link/serial.h"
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
  PacketHeader h;
  h.len = len;
  h.cmd = static_cast<uint16_t>(cmd & 0xFF);
  h.value = value;
  h.seq = 0;
  h.crc = 0;
  compcrc(h, data);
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
  uint8_t buf[MAXDATA];
  while (connected == MFALSE) {
    if (plat::stoprequested()) return 1;
    // Knock: send the connection request.
    if (sendconn(LO_CONNECT, 0, CONNBYTE, 1) != MTRUE) {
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
      // Accepted: connected, the window closes the wait dialog, numbering starts at 1.
      connected = MTRUE;
      endwaitflag = 0;
      postlocmsg(1);
      locseq = 1;
      return 0;
    }
  }
  return 1;
}

// ---- Remote's wait -------------------------------------------------------------
int remwaitconn() {
  if (!plat::pause(REMSTARTPAUSEMS)) return 1;
  if (connected == MTRUE) {
    plotnott("Already connected error\n");
    return 1;
  }
  uint8_t buf[MAXDATA];
  while (connected == MFALSE) {
    if (plat::stoprequested()) return 1;
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvconn(cmd, value, buf, len) != MTRUE) {
      plat::pause(REMCONNPAUSEMS);
      continue;
    }
    // A connection request: answer with the acceptance.
    if (cmd == LO_CONNECT && sendconn(RE_ACCEPT, 0, CONNBYTE, 1) == MTRUE) {
      plotnott("Connected\n");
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
  // Answer with the acceptance.
  if (sendconn(RE_ACCEPT, 0, CONNBYTE, 1) != MTRUE) return 1;
  plotnott("Connected\n");
  postremmsg(1);
  return 0;
}

// ---- Local's connect thread -------------------------------------------------------
void thrgencmd(int which) {
  // Assigning asks a previous attempt to stop and waits for it.
  conntid = plat::Thread();
  whichconto = which;
  endwaitflag = 1;
  conntid = plat::Thread(GenCmd);
  showwaitdlg();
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
      logit(EVENTLOG, failure + "\n");
      mymsgbox(failure);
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
      logit(EVENTLOG, failure + "\n");
      mymsgbox(failure);
      setcomnotcon();
    } else {
      setcomconning(n);
      // Two instances that agreed on a higher bit rate switch to it first.
      if (doloconncom() == 0 && linkext.on && linkext.rate > 0 && !plat::stoprequested()) stepup();
      if (!plat::stoprequested()) {
        if (runremstartdir() != 0) {
          logit(EVENTLOG, failure + "\n");
          mymsgbox(failure);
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
  connected = MFALSE;
  plotnott("Not connected\n");
}

void locanconn() {
  closelink();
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
}
