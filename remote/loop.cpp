// remote/loop.cpp - reparse and the dispatch table.
#include "remote/loop.h"

#include <cstring>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/dirlist.h"
#include "commands/navcmds.h"
#include "commands/resume.h"
#include "commands/xfer.h"
#include "commands/xattrs.h"
#include "commands/xstream.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/speed.h"
#include "link/frame.h"
#include "link/packet.h"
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
void renewlocal() {
  resetcmdstate();
  plotnott("Not connected\n");
  reacceptnew();
}

void getdata(bool code9, int16_t value) {
  if (code9) plotnott("testplot\n");
  if (resendfiledata(value) == 1) {
    if (code9) plotnott("should print done\n");
    plotunless("Send file DONE\n", curxfername);
  }
}

}  // namespace

int sendtest(const std::string& text) {
  return sendpk(LO_SENDTEST, 0, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<int16_t>(text.size()));
}

int redispatch(int cmd, int16_t value, uint8_t* data, int16_t len) {
  switch (cmd) {
    case LO_CD: {
      recd(astext(data, len));
      plotnott("New current directory is " + locwpath + "\n");
      postremmsg(1);
      break;
    }
    case LO_DIRLIST:
      redirlist(astext(data, len));
      break;
    case LO_DRIVE: {
      const std::string text = astext(data, len);
      redrive(text);
      plotnott("New current drive is " + text + "\n");
      break;
    }
    case LO_GETDATA:
      getdata(false, value);
      break;
    case LO_GETDATA9:
      getdata(true, value);
      break;
    case LO_DELFILE: {
      const std::string text = astext(data, len);
      redelfile(text);
      plotnott("Deleting file " + text + "\n");
      break;
    }
    case LO_GETFILE: {
      const std::string name = keepname(data, len);
      resendfilestart(name);
      plotfile("Sending file ", name);
      break;
    }
    case LO_PUTFILE: {
      const std::string name = keepname(data, len);
      rercvfile(name, resumeon() ? idafterpath(data, len) : nullptr);
      plotfile("Receiving file ", name);
      break;
    }
    case FILE_DATA:
      if (refiledata(value, data, len) == XFER_DONE) plotunless("Receive file DONE\n", curxfername);
      break;
    case LO_PUTEAS: {
      eatargetname = keepname(data, len);
      eaholdpath = basefile("TEMP.EAS");
      rercveas(eaholdpath);
      break;
    }
    case EA_DATA:
      reeadata(value, data, len);
      break;
    case LO_MKDIR:
      remkdir(astext(data, len));
      break;
    case LO_RMDIR: {
      const std::string text = astext(data, len);
      plotnott("Removing directory " + text + "\n");
      rermdir(text);
      break;
    }
    case ABORT_FX:
      return reabortfx();
    case LO_EXIT:
      pm::facade().post(pm::Target::Remote, WM_CLOSE);
      return 0;
    case LO_CWD:
      recwd();
      plotnott("Current directory is " + locwpath + "\n");
      postremmsg(2);
      break;
    case LO_GETEND: {
      const std::string name = astext(data, len);
      resendfileend();
      plotunless("Send file DONE\n", name);
      break;
    }
    case LO_DISCONNECT:
      plotnott("Disconnecting current connection\n");
      redisconn();
      return 0;
    case LO_CONNECT:
    case RE_ACCEPT:
      break;
    case LO_GETARCH: {
      const std::string name = keepname(data, len);
      if (resendarchivestart(name) == 0) plotfile("Sending archived file ", name);
      break;
    }
    case LO_GETDATE: {
      std::string name = astext(data, len);
      stripcr(name);
      regetfiledate(name);
      break;
    }
    case LO_GETNEWER: {
      // The stamp, then the path read whole from offset 4 (the stamp's bytes
      // may hold a NUL or a line end), trimmed.
      std::vector<uint8_t> req(data, data + (len > 0 ? len : 0));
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
      break;
    }
    case LO_SENDTEST:
      sendtest("remote sending junk and stuff");
      plotnott("Connected\n");
      break;
    case LO_GETBASE:
      resendbasedir();
      break;
    case LO_REMCURS:
      regetremcurs(astext(data, len));
      break;
    case LO_LOCCURS:
      regetloccurs(astext(data, len));
      break;
    case LO_GETEAS: {
      std::string name = astext(data, len);
      stripcr(name);
      resendeastart(name);
      break;
    }
    case LO_GETEADATA:
      resendeadata();
      break;
    case LO_DIRCURSE:
      restartdircurse();
      break;
    case LO_XATTRS:
    case LO_XGETATTRS:
      if (!linkext.on || !linkext.xattrs) {
        plotnott("Received unknown command\n");
        break;
      }
      if (cmd == LO_XATTRS) rexattrs(value, data, len);
      else rexgetattrs();
      break;
    case XS_FILE: {
      if (!linkext.on || !linkext.batch) {
        plotnott("Received unknown command\n");
        break;
      }
      std::string name;
      const bool whole = rexsfile(value, data, len, name);
      if (!name.empty()) {
        plotfile("Receiving file ", name);
        if (whole) plotunless("Receive file DONE\n", name);
      }
      break;
    }
    case XS_FGET: {
      if (!linkext.on || !linkext.batch) {
        plotnott("Received unknown command\n");
        break;
      }
      std::string name;
      if (rexsfget(value, data, len, name)) {
        plotfile("Sending file ", name);
        plotunless("Send file DONE\n", name);
      }
      break;
    }
    case XS_PUT:
    case XS_GET:
      // Stream packets, only between two instances that agreed on them.
      if (!linkext.on) {
        plotnott("Received unknown command\n");
        break;
      }
      if (cmd == XS_PUT) rexsput(value, data, len);
      else rexsget(value, data, len);
      break;
    case LO_XFROM: {
      if (!resumeon()) {
        plotnott("Received unknown command\n");
        break;
      }
      const int64_t from = rexfrom(value, data, len);
      if (from > 0) plotunless("Continuing file " + curxfername + " from byte " + std::to_string(from) + "\n", curxfername);
      break;
    }
    case CODE250:
      plotnott("recieved 250 packet\n");
      break;
    case LO_XSPEED:
    case LO_XSPEEDOK:
    case LO_XSPEEDDONE:
      // Only between two instances that agreed on the link extensions.
      if (!linkext.on) {
        plotnott("Received unknown command\n");
        break;
      }
      rexspeed(cmd, value, data, len);
      break;
    default:
      plotnott("Received unknown command\n");
      break;
  }
  return -1;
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
