// SPDX-License-Identifier: GPL-2.0-or-later
// ui/localwin.cpp - Local's main window and its commands.
#include "ui/localwin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirent.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "commands/xfer.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/expand.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/connect.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/qtpm.h"
#include "ui/worker.h"

namespace ui {
namespace {

// Work queued from other threads looks the window up here when it runs instead of carrying a
// pointer. Once the window is destroyed this reads null, and a late call does nothing.
QPointer<LocalWindow> thewindow;

// The client window: lays its children out on every size change.
class Client : public QWidget {
 public:
  explicit Client(LocalWindow* w) : QWidget(w), w_(w) { setObjectName("hwndClient"); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // sizewins takes the height first, then the width.
    w_->sizewins(e->size().height(), e->size().width());
  }

 private:
  LocalWindow* w_;
};

QPushButton* custpb(QWidget* client, int identity, const char* text) {
  auto* b = new QPushButton(text, client);
  b->setObjectName(QString("id%1").arg(identity));
  // None is the default button, so that the style shows which has the focus.
  b->setDefault(false);
  b->setAutoDefault(false);
  return b;
}

QLabel* custcon(QWidget* client, int identity, const char* text) {
  auto* l = new QLabel(text, client);
  l->setObjectName(QString("id%1").arg(identity));
  l->setAlignment(Qt::AlignCenter);
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Sunken);
  return l;
}

QSettings positions() { return QSettings("Tandemo", "positions"); }

// The width a status field needs to show the widest of its texts whole.
int fieldroom(const QLabel* l) {
  int w = 0;
  for (const char* t : {"COMX Not Conn", "COM4 Connecting", "COM4 Connected", "COM4 Recieving",
                        "LPT3 Receiving", "LPT3 Connecting", "LPT3 Sending"})
    w = std::max(w, l->fontMetrics().horizontalAdvance(QString(t)));
  return w + 2 * l->frameWidth() + 2 * l->margin() + 8;
}

// Calls fn when the widget it watches is clicked.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) fn_();
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> fn_;
};

// Remote's listing, from the entry table the listing thread just filled
// (it still holds the link, so the table stands still).
void showrelist() {
  learnremhpfs();
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(rcnt));
  for (int i = 0; i < rcnt && i < static_cast<int>(FindRem.size()) && i < static_cast<int>(reflags.size());
       ++i) {
    plat::FileFindBuf3 f = FindRem[static_cast<size_t>(i)];
    const std::string flags(reflags[static_cast<size_t>(i)].data());
    // The drive's file-system byte rides in the fifth name position.
    if (flags == "Drive" && f.achName.size() >= 5 && f.achName[0] == '[') f.achName.resize(4);
    records.push_back(makerecord(f, flags));
  }
  runonwindow([records = std::move(records)]() mutable {
    if (LocalWindow* w = thewindow.data()) w->showremote(std::move(records));
  });
}

// Steps by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 3145728 gives "3.0 MB".
std::string fmtbytes(double b) {
  char out[32];
  if (b >= 1024.0 * 1024.0) {
    std::snprintf(out, sizeof out, "%.1f MB", b / (1024.0 * 1024.0));
  } else if (b >= 1024.0) {
    std::snprintf(out, sizeof out, "%.1f KB", b / 1024.0);
  } else {
    std::snprintf(out, sizeof out, "%.0f B", b);
  }
  return out;
}

}  // namespace

LocalWindow* localwindow() { return thewindow.data(); }

// Asks Remote for its current directory and leaves recwpath either with the answer or with a "Not
// Connected" text, so the title has something to show in each case. It returns 0 on an ACK, even
// when the answer was empty, and 1 otherwise.
int getremstartdir() {
  recwpath = "Not Connected (init)";
  grabacom();
  std::string text;
  // grabacom may come back without the link. Nothing is sent then, and the result is handled like
  // a missing ACK. The text goes in empty and comes back holding Remote's reply.
  const int r = mutcom.ownedbyme() ? resendcmd(text, LO_CWD) : MFALSE;
  releaseacom();
  if (r == ACK) {
    recwpath = text;
  } else {
    recwpath = "Not Connected (no ack)";
  }
  if (recwpath.empty()) recwpath = "Not Connected (strlen == 0)";
  // The title follows on the window thread.
  runonwindow([] {
    if (LocalWindow* w = thewindow.data()) w->rem()->settitle(recwpath);
  });
  return r == ACK ? 0 : 1;
}

LocalWindow::LocalWindow() {
  thewindow = this;
  setObjectName("hwndFrame");
  // guiloc, in its order: options and logs, the engine, the directories.
  getconfig();
  LocalHooks hooks;
  hooks.remstartdir = [] { return getremstartdir(); };
  hooks.listing = [] { thrshowre(); };
  hooks.showlisting = showrelist;
  hooks.progress = [](const Progress& p) {
    const std::string file = p.localpath ? *p.localpath : std::string();
    // The program's own work files travel too; the user's files are shown.
    if (chknodisp(file) == 1) return;
    Progress copy = p;
    copy.localpath = nullptr;
    runonwindow([file, copy] {
      if (LocalWindow* w = thewindow.data()) w->progress(file, copy);
    });
  };
  hooks.groupdone = [] {
    // The group's figures as it ended, before the next group begins.
    const GroupProgress g = groupprogress();
    runonwindow([g] {
      if (LocalWindow* w = thewindow.data()) w->groupdone(g);
    });
  };
  startlocal(hooks);
  getcwdir();
  recwpath = "Not Connected";

  client_ = new Client(this);
  setCentralWidget(client_);
  loc_ = new Container(31, "Local", client_);
  rem_ = new Container(30, "Remote", client_);
  loc_->settitle(locwpath);
  rem_->settitle(recwpath);
  setWindowTitle("Tandemo Local");
  pbcopy_ = custpb(client_, 32, "Co&py");
  pbview_ = custpb(client_, 33, "&Refresh");
  pbmkdir_ = custpb(client_, 34, "&Mkdir");
  pbdelete_ = custpb(client_, 35, "&Delete");
  comcon_ = custcon(client_, 37, "COMX Not Conn");
  lptcon_ = custcon(client_, 36, "LPTX Not Conn");
  // Each field is two eighths of the width: never so narrow that it cuts
  // "COM1 Connected" to "COM1 Connectec".
  client_->setMinimumWidth(8 * ((std::max(fieldroom(comcon_), fieldroom(lptcon_)) + 1) / 2));
  for (auto [b, id] : {std::pair{pbcopy_, 32}, {pbview_, 33}, {pbmkdir_, 34}, {pbdelete_, 35}})
    connect(b, &QPushButton::clicked, this, [this, id = id] { command(id); });
  connect(loc_, &Container::entered, this, [this](int i) {
    enteritem(LOCALSIDE, i);
    paintem();
  });
  connect(rem_, &Container::entered, this, [this](int i) {
    enteritem(REMOTESIDE, i);
    paintem();
  });
  buildmenus();

  // The status bar under the client area: the copy in progress.
  progresstext_ = new QLabel(this);
  progresstext_->setObjectName("progresstext");
  progressbar_ = new QProgressBar(this);
  progressbar_->setObjectName("progressbar");
  progressbar_->setRange(0, 100);
  progressbar_->setMaximumWidth(160);
  progressbar_->hide();
  batchtext_ = new QLabel(this);
  batchtext_->setObjectName("batchtext");
  statusBar()->addWidget(progresstext_, 1);
  progresstext_->installEventFilter(new ClickFilter(progresstext_, [this] { endclicked(); }));
  linetimer_.setInterval(1000);
  connect(&linetimer_, &QTimer::timeout, this, [this] { waitingline(); });
  linetimer_.start();
  statusBar()->addPermanentWidget(progressbar_);
  statusBar()->addPermanentWidget(batchtext_);
  setbatchstatus();

  curcomnum = 0;
  curlptnum = 0;
  fitminimum();
  placeframe();

  Receivers& r = sinks();
  r.local = [this](int msg) { message(msg); };
  r.text = [this](pm::Field f, const std::string& text) { settext(static_cast<int>(f), text); };
  r.clearremote = [this] { clearremote(); };
  r.showwait = [] { openwait(); };
  // What the serial driver says of the port (gone, back) while a transfer
  // thread uses it: into the status bar, by way of the window thread.
  r.note = [this](const std::string& text) { progresstext_->setText(ui::shown(text)); };
  comnote = [](const std::string& text) {
    runonwindow([text] {
      if (sinks().note) sinks().note(text);
    });
  };
  remoteexitedhook = [] {
    runonwindow([] {
      if (LocalWindow* w = thewindow.data()) w->remotegone();
    });
  };

  filllocdir();
  paintem();
}

LocalWindow::~LocalWindow() {
  // The transfers end before the hooks that show them go.
  stopall();
  Receivers& r = sinks();
  r.local = nullptr;
  r.text = nullptr;
  r.clearremote = nullptr;
  r.showwait = nullptr;
  r.note = nullptr;
  comnote = nullptr;
  remoteexitedhook = nullptr;
  closewait();
}

void LocalWindow::buildmenus() {
  QMenuBar* bar = menuBar();
  const CommandFn cmd = [this](int id) { command(id); };
  auto add = [&cmd](QMenu* menu, const char* text, int id) { return addcommand(menu, text, id, cmd); };
  // Each text underlines its mnemonic letter ("&"), distinct among its siblings.
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("menufile");
  QMenu* view = file->addMenu("&View");
  add(view, "&Event Log", 186);
  add(view, "E&rror Log", 187);
  add(view, "Re&try Batch File", 188);
  add(view, "&All", 189);
  QMenu* clear = file->addMenu("&Clear");
  add(clear, "&Event Log", 191);
  add(clear, "E&rror Log", 192);
  add(clear, "Re&try Batch File", 193);
  add(clear, "&All", 194);
  add(file, "E&xit", 150);
  QMenu* batch = bar->addMenu("&Batch");
  for (QAction* a : {add(batch, "Batch Mode &On", 101), add(batch, "Batch Mode O&ff", 102)})
    a->setCheckable(true);
  add(batch, "Run &Batch File", 103);
  add(batch, "Run &Retry File", 104);
  QMenu* conn = addportmenu(bar, cmd);
  add(conn, "&Disconnect", 185);
  // The push buttons' commands with their keys, F10, the panes' keys.
  addkeys(this, loc_, rem_, pbcopy_, cmd);
  // "Options" and "Help" have no submenu.
  QAction* opts = bar->addAction("&Options");
  opts->setObjectName("id190");
  connect(opts, &QAction::triggered, this, [this] { command(190); });
  QAction* help = bar->addAction("&Help");
  help->setObjectName("id651");
  connect(help, &QAction::triggered, this, [this] { command(651); });
  // Tab along the strip in the order it shows the buttons.
  setTabOrder(pbcopy_, pbview_);
  setTabOrder(pbview_, pbdelete_);
  setTabOrder(pbdelete_, pbmkdir_);
  pbcopy_->setToolTip("Copy (F5)");
  pbview_->setToolTip("Refresh (Ctrl+R, F2)");
  pbdelete_->setToolTip("Delete (F8, Delete)");
  pbmkdir_->setToolTip("Mkdir (F7)");
}

// The top strip is eight equal parts: one for each of the four buttons and two for each port
// label. At a width of 800 the buttons are 100 wide and the labels 200; at 805 an eighth is still
// 100 and the last 5 pixels stay free.
void LocalWindow::sizewins(int height, int width) {
  const int strip = 30;
  const int eighth = width / 8;
  int x = 0;
  for (QWidget* w : {static_cast<QWidget*>(pbcopy_), static_cast<QWidget*>(pbview_),
                     static_cast<QWidget*>(pbdelete_), static_cast<QWidget*>(pbmkdir_)}) {
    w->setGeometry(x, 0, eighth, strip);
    x += eighth;
  }
  comcon_->setGeometry(x, 0, 2 * eighth, strip);
  x += 2 * eighth;
  lptcon_->setGeometry(x, 0, 2 * eighth, strip);
  const int half = width / 2;
  // A window lower than the strip gives the lists a height of 0 instead of a negative one.
  const int rest = height > strip ? height - strip : 0;
  loc_->setGeometry(0, strip, half, rest);
  // Placed from the right edge, so an odd width leaves its spare pixel between the lists: at 801
  // the left list covers 0 to 399 and the right one starts at 401.
  rem_->setGeometry(width - half, strip, half, rest);
}

void LocalWindow::paintem() {
  setWindowTitle("Tandemo Local");
  show();
  loc_->list()->viewport()->update();
  rem_->list()->viewport()->update();
}

void LocalWindow::settext(int field, const std::string& text) {
  const QString t = ui::shown(text);
  switch (static_cast<pm::Field>(field)) {
    case pm::Field::Com:
      comcon_->setText(t);
      fitminimum();
      break;
    case pm::Field::Lpt:
      lptcon_->setText(t);
      fitminimum();
      break;
    case pm::Field::Title: setWindowTitle(t); break;
  }
}

void LocalWindow::remotegone() {
  // Remote said it exits: the connection is over. What was being copied has
  // failed by now (its exchanges end at once) and is in RETRY.TDB.
  if (connected != MTRUE) return;
  logit(EVENTLOG, "Remote exited\n");
  connected = MFALSE;
  locanconn();
  progresstext_->setText("Remote exited");
  mymsgbox("Remote exited");
}

void LocalWindow::clearremote() {
  rem_->settitle(recwpath);
  rem_->clear();
  // The link dropped (Disconnect, a cancelled or failed attempt): the title
  // no longer speaks of a transfer state.
  if (connected != MTRUE) setWindowTitle("Tandemo Local");
}

void LocalWindow::message(int msg) {
  // A transfer's notice that arrives after Disconnect (the group ending on
  // the closed link) leaves a field that shows its port not connected alone.
  const bool com = msg == UM_3 || msg == UM_5 || msg == UM_7;
  const bool lpt = msg == UM_4 || msg == UM_6 || msg == UM_8;
  if ((com && comcon_->text().endsWith("Not Conn")) || (lpt && lptcon_->text().endsWith("Not Conn"))) return;
  switch (msg) {
    case UM_1: postdlgmsg(2); break;
    case UM_3: setcomsnding(); break;
    case UM_4: setlptsnding(); break;
    case UM_5: setcomrcving(); break;
    case UM_6: setlptrcving(); break;
    case UM_7: setcomidle(); break;
    case UM_8: setlptidle(); break;
    default: break;
  }
}

void LocalWindow::command(int id) {
  if (id >= 186 && id <= 189) {
    if (id == 189) {
      for (int k = 1; k <= 3; ++k) startViewer(k);
    } else {
      startViewer(id - 185);
    }
    return;
  }
  static const char* const CLEARED[] = {"Event log cleared\n", "Error log cleared\n",
                                        "Retry batch file cleared\n"};
  if (id >= 191 && id <= 193) {
    logit(EVENTLOG, CLEARED[id - 191]);
    delalog(id - 190);
    return;
  }
  if (id >= 171 && id <= 173) {
    clearended();
    const int n = id - 170;
    logit(EVENTLOG, "Connecting parallel port " + std::to_string(n) + "\n");
    thrgencmd(n);
    return;
  }
  if ((id >= 211 && id <= 214) || (id >= 181 && id <= 184) || (id >= 32 && id <= 35) || id == 103 ||
      id == 104 || id == 185)
    clearended();
  if ((id >= 211 && id <= 214) || (id >= 181 && id <= 184)) {
    const bool hi = id >= 211;
    const int n = hi ? id - 210 : id - 180;
    logit(EVENTLOG, "Connecting serial port " + std::to_string(n) + (hi ? " Hi Speed\n" : " Low Speed\n"));
    // While connected the link keeps its speed and port (thrgencmd changes nothing then).
    if (connected != MTRUE) {
      speedflag = hi ? 2 : 1;
      curcomnum = n;
    }
    thrgencmd(n + 3);
    return;
  }
  switch (id) {
    case 194:
      for (const char* line : CLEARED) logit(EVENTLOG, line);
      for (int k = 1; k <= 3; ++k) delalog(k);
      break;
    case 150: close(); break;
    case 101:
      batchmode = true;
      setbatchstatus();
      break;
    case 102:
      batchmode = false;
      setbatchstatus();
      break;
    case 103: {
      if (connected == MFALSE) {
        mymsgbox("Must establish a connection before copying");
        break;
      }
      std::string base;
      plat::tolinux(basedir, base);
      const QString path = QFileDialog::getOpenFileName(this, "Run Batch File", QString::fromStdString(base));
      if (!path.isEmpty()) runbatchfile(path.toStdString());
      break;
    }
    case 104: runretryfile(); break;
    case 185: {
      logit(EVENTLOG, "Disconnecting current connection\n");
      // The goodbye waits for the exchange under way, so that Remote hears
      // it between two exchanges; if that never comes, the link is dropped
      // from here as when idle.
      const bool was = connected == MTRUE;
      if (!was || (!withlink([] { lodisconn(); }) && connected == MTRUE)) lodisconn();
      break;
    }
    case 190: options(); break;
    case 651: help(); break;
    case 32:
      // Connected, but Remote's directory not known yet (or no longer):
      // nothing can be listed against it.
      if (connected == MFALSE || !remotepathknown()) {
        mymsgbox("Must establish a connection before copying");
      } else if (batchmode) {
        appendbatch();
      } else {
        const int open = groupsopen;
        getmarkloc();
        getmarkrem();
        // Queued: until its first file it is being prepared.
        if (groupsopen != open && !inhand_) progresstext_->setText("Copy: preparing the group");
      }
      break;
    case 33:
      loc_->clear();
      getcwdir();
      filllocdir();
      paintem();
      if (connected == MTRUE) {
        rem_->clear();
        thrshowre();
      }
      break;
    case 34: mkdir(); break;
    case 35:
      getdelloc();
      if (connected == MTRUE) getdelrem();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- listings

int LocalWindow::filllocdir() {
  std::vector<Record> records;
  learnlochpfs();
  // Drives C: to Z: that answer.
  for (int drive = 3; drive <= 26; ++drive) {
    if (getalldrives(drive) != 0) continue;
    plat::FileFindBuf3 f;
    filldrvbuf(f, drive);
    f.achName.resize(4);
    records.push_back(makerecord(f, "Drive"));
  }
  // Directories, "." and ".." among them, then the files.
  plat::FindHandle h;
  plat::FileFindBuf3 f;
  int rc = plat::findfirst("*.*", plat::MUST_HAVE_DIRECTORY | plat::FILE_DIRECTORY, h, f);
  while (rc == plat::NO_ERROR) {
    records.push_back(makerecord(f, "Dir"));
    rc = plat::findnext(h, f);
  }
  plat::findclose(h);
  rc = plat::findfirst("*.*", 0x37, h, f);
  while (rc == plat::NO_ERROR) {
    if ((f.attrFile & plat::FILE_DIRECTORY) == 0)
      records.push_back(makerecord(f, fileattrtext(f.attrFile).data()));
    rc = plat::findnext(h, f);
  }
  plat::findclose(h);
  loc_->settitle(locwpath);
  const int n = static_cast<int>(records.size());
  loc_->setrecords(std::move(records));
  return n;
}

void LocalWindow::showremote(std::vector<Record> records) {
  rem_->settitle(recwpath);
  rem_->setrecords(std::move(records));
}

void LocalWindow::enteritem(int side, int index) {
  clearended();
  Container* c = side == LOCALSIDE ? loc_ : rem_;
  if (index < 0 || index >= static_cast<int>(c->records().size())) return;
  const Record rec = c->records()[static_cast<size_t>(index)];
  std::string target;
  int code = 0;
  if (rec.flags == "Dir" && rec.name != ".") {
    if (side == LOCALSIDE) {
      if (docd(rec.name) == 0) filllocdir();
      return;
    }
    target = rec.name.substr(0, 259);
    code = LO_CD;
  } else if (rec.flags == "Drive" && rec.name.size() >= 2) {
    target = std::string(1, rec.name[1]) + ":";
    if (side == LOCALSIDE) {
      if (dodrive(target) == 0) filllocdir();
      return;
    }
    code = LO_DRIVE;
  } else {
    return;
  }
  // Remote: the exchange on the worker; on success Remote's new directory
  // is listed afresh.
  remotejob([target, code] {
    grabacom();
    std::string text = target;
    const int r = mutcom.ownedbyme() ? resendcmd(text, code) : MFALSE;
    releaseacom();
    if (r != ACK) return;
    runonwindow([text] {
      recwpath = text;
      if (LocalWindow* w = thewindow.data()) w->clearremote();
      thrshowre();
    });
  });
}

// ---------------------------------------------------------------- Copy and Delete

namespace {

// The marked entries of one container as list lines, by their kind: a drive
// entry ("[C:]"), a directory, or a file; each entry is unmarked.
void marklines(Container& c, int (*drive)(const std::string&), int (*dir)(const std::string&),
               int (*file)(const std::string&)) {
  for (int i : c.selected()) {
    // Unmarked as it is written, so the next Copy does not add the same entry again.
    c.select(i, false);
    const Record& r = c.records()[static_cast<size_t>(i)];
    if (!r.name.empty() && r.name[0] == '[') drive(r.name);
    else if (r.flags == "Dir") dir(r.name);
    else file(r.name);
  }
}

}  // namespace

void LocalWindow::getmarkloc() { marklines(*loc_, lodriveto, lodirto, lofileto); }

void LocalWindow::getmarkrem() {
  markrem();
  // A full queue keeps the lines in the current list; they go with the next Copy.
  if (startt1() != 0) mymsgbox("The transfer queue is full; the marked items go with the next Copy");
}

void LocalWindow::markrem() {
  // The sizes the listing shows stand for the files' own until Remote names them.
  for (int i : rem_->selected()) {
    const Record& r = rem_->records()[static_cast<size_t>(i)];
    if (r.flags != "Dir" && r.flags != "Drive") listedsize(joinbase(locwpath, r.name), r.size);
  }
  marklines(*rem_, redriveto, redirto, refileto);
}

// Works like Copy, but calls markrem and not getmarkrem, since the latter would also start a
// transfer.
void LocalWindow::appendbatch() {
  // The add operations write to the current list file; for the moment of
  // this Copy they write to BATCH.TDB instead, and nothing is queued.
  std::FILE* batch = plat::fsopen(basefile("BATCH.TDB"), "ab");
  if (batch == nullptr) {
    mymsgbox("Cannot open BATCH.TDB");
    return;
  }
  std::FILE* keep = liststrm;
  liststrm = batch;
  getmarkloc();
  markrem();
  // Put back before the batch file is closed, so that liststrm does not point to a closed stream.
  liststrm = keep;
  std::fclose(batch);
}

void LocalWindow::getdelloc() {
  bool tried = false;
  for (int i : loc_->selected()) {
    loc_->select(i, false);
    const Record& r = loc_->records()[static_cast<size_t>(i)];
    if (r.flags == "Drive") continue;
    if (r.flags == "Dir") {
      dormdir(r.name);
    } else {
      dodel(r.name);
    }
    tried = true;
  }
  if (!tried) return;
  loc_->holdview();
  loc_->clear();
  getcwdir();
  filllocdir();
  paintem();
}

void LocalWindow::getdelrem() {
  // The names go through the work file TEMPDEL.DAT, one a line.
  std::FILE* out = plat::fsopen(basefile("TEMPDEL.DAT"), "wb");
  if (out == nullptr) return;
  std::vector<bool> isdir;
  for (int i : rem_->selected()) {
    rem_->select(i, false);
    const Record& r = rem_->records()[static_cast<size_t>(i)];
    if (r.flags == "Drive") continue;
    const std::string line = r.name + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    isdir.push_back(r.flags == "Dir");
  }
  std::fclose(out);
  rem_->holdview();
  rem_->clear();
  const std::string dir = recwpath;
  remotejob([isdir, dir] {
    std::FILE* in = plat::fsopen(basefile("TEMPDEL.DAT"), "rb");
    if (in == nullptr) return;
    grabacom();
    std::string name;
    size_t k = 0;
    while (mutcom.ownedbyme() && k < isdir.size() && readlistline(in, name) != 1) {
      if (name.back() == '\n') name.pop_back();
      std::string path = joinbase(dir, name);
      const bool d = isdir[k++];
      const int r = resendcmd(path, d ? LO_RMDIR : LO_DELFILE);
      const std::string sent = joinbase(dir, name);
      if (r == ACK) {
        logit(EVENTLOG, "Remote " + sent + (d ? " directory deleted\n" : " file deleted\n"));
      } else {
        tellfailure("Remote " + sent + (d ? " directory" : " file") + " not deleted: " +
                    answerwhy(r, d ? "Remote refused; a directory is deleted only when it is empty"
                                   : "Remote refused"));
      }
    }
    std::fclose(in);
    releaseacom();
    thrshowre();
  });
}

// ---------------------------------------------------------------- dialogs

void LocalWindow::options() {
  OptionsDialog dlg;
  overparent(&dlg);
  dlg.exec();
  update();
}

void LocalWindow::mkdir() {
  MkdirDialog dlg;
  overparent(&dlg);
  const bool made = dlg.exec() == 1;
  update();
  // The new directory shows at once, on the side it was made on.
  if (made) refreshpanes();
}

void LocalWindow::help() { showhelp(this); }

// Handed to the exit dialog as its store step. The first key must match the one the constructor
// reads, or the saved frame is not found again.
void LocalWindow::storepositions() {
  QSettings s = positions();
  s.setValue("LocalClass/Tandemo Local", saveGeometry());
  s.setValue("Tandemo/LOCCONT", loc_->geometry());
  s.setValue("Tandemo/REMCONT", rem_->geometry());
  s.sync();
}

void LocalWindow::closeEvent(QCloseEvent* e) {
  if (closing_) {
    e->accept();
    return;
  }
  // The dialog's OK: the positions stored, then Remote told to end, once
  // the exchange under way has ended (the dialog's own word then finds the
  // link no longer connected and sends nothing more).
  ExitDialog dlg([this] {
    storepositions();
    if (connected == MTRUE)
      withlink([] {
        losendexit();
        connected = MFALSE;
      });
  });
  dlg.exec();
  update();
  if (dlg.destflag == 1) {
    e->ignore();
    return;
  }
  closing_ = true;
  e->accept();
  quitprogram(0);
}

// ---------------------------------------------------------------- progress

namespace {

std::string clocktext(long secs) {
  char b[32];
  if (secs >= 3600) std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
  else std::snprintf(b, sizeof b, "%ld:%02ld", secs / 60, secs % 60);
  return b;
}

std::string counted(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void LocalWindow::progress(const std::string& file, const Progress& p) {
  const auto now = std::chrono::steady_clock::now();
  const GroupProgress& g = p.group;
  if (shown_.group.file == 0) {
    groupstart_ = now;
  } else if (inhand_) {
    // How far apart the reports of a moving file come on this line: a slow
    // line with large blocks reports seldom, and is not silent for that.
    const double apart = std::chrono::duration<double>(now - lastreport_).count();
    if (apart < 30) reportgap_ = reportgap_ == 0 ? apart : 0.8 * reportgap_ + 0.2 * apart;
  }
  shown_.group = g;
  lastreport_ = now;
  if (!p.finished && !p.ok) {
    // A failure's records were just written: said until the next report.
    showfailure(g.failure);
    return;
  }
  endlog_ = 0;
  progresstext_->unsetCursor();
  if (file != curfile_ || (p.done == 0 && !p.finished)) {
    curfile_ = file;
    filestart_ = now;
  }
  inhand_ = !p.finished;
  const double secs = std::chrono::duration<double>(now - filestart_).count();
  shown_.file = file;
  shown_.done = p.done;
  shown_.rate = secs > 0.05 ? static_cast<double>(p.done) / secs : 0;
  // A size from the listing may be older than the file.
  shown_.percent =
      p.size > 0 ? static_cast<int>(std::min(p.done, p.size) * 100 / p.size) : (p.size == 0 ? 100 : -1);
  shown_.filesdone = static_cast<int>(g.finished);
  std::string text = file;
  if (shown_.percent >= 0) text += "  " + std::to_string(shown_.percent) + "%";
  else text += "  " + fmtbytes(static_cast<double>(p.done));
  text += "  file " + std::to_string(g.file) + " of " + std::to_string(g.files);
  text += "  " + fmtbytes(static_cast<double>(g.done));
  if (g.total >= 0) text += " of " + fmtbytes(static_cast<double>(g.total));
  lastline_ = text;
  // The group's rate since its first file, and from it the time left: by
  // its bytes when all are known, else by its files.
  const double groupsecs = std::chrono::duration<double>(now - groupstart_).count();
  const double rate = groupsecs > 0.5 ? static_cast<double>(g.done) / groupsecs : shown_.rate;
  if (rate > 0) text += "  " + fmtbytes(rate) + "/s";
  double left = -1;
  if (g.total >= 0 && rate > 0) {
    left = static_cast<double>(std::max<int64_t>(g.total - g.done, 0)) / rate;
  } else if (g.files > 0 && shown_.percent >= 0 && groupsecs > 0.5) {
    const double through = static_cast<double>(g.finished) + (p.finished ? 0 : shown_.percent / 100.0);
    if (through > 0) left = groupsecs * (static_cast<double>(g.files) - through) / through;
  }
  if (left >= 0 && g.finished < g.files) text += "  " + clocktext(static_cast<long>(left + 0.5)) + " left";
  if (g.failed > 0) text += "  " + std::to_string(g.failed) + " failed";
  progresstext_->setText(ui::shown(text));
  // The bar: the group, by its bytes when all are known, else by its files.
  int bar = shown_.percent;
  if (g.total > 0) {
    bar = static_cast<int>(std::min<int64_t>(g.done, g.total) * 100 / g.total);
  } else if (g.files > 0) {
    const double part = p.finished || shown_.percent < 0 ? 0 : shown_.percent / 100.0;
    bar = static_cast<int>((static_cast<double>(g.finished) + part) * 100.0 / static_cast<double>(g.files));
  }
  if (bar >= 0) {
    progressbar_->setValue(std::min(bar, 100));
    progressbar_->show();
  } else {
    progressbar_->hide();
  }
}

void LocalWindow::waitingline() {
  // A file in hand and nothing moved for a few seconds (three times as long
  // as its reports came apart, at least three seconds): the line is silent.
  // A link given up says so itself.
  if (!inhand_ || closing_ || connected != MTRUE) return;
  const auto silent =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - lastreport_)
          .count();
  if (static_cast<double>(silent) < std::max(3.0, 3 * reportgap_)) return;
  progresstext_->setText(ui::shown(lastline_ + "  waiting for the line (" + std::to_string(silent) + " s)"));
}

void LocalWindow::groupdone(const GroupProgress& g) {
  trimretry();
  refreshpanes();
  std::string text = "Group done: " + counted(g.copied, "file", "files");
  if (g.failed > 0) text += ", " + std::to_string(g.failed) + " failed";
  if (g.skipped > 0)
    text += ", " + counted(g.skipped, "directory", "directories") + " skipped (Copy Subdirectories is off)";
  // The failures are in ERROR.LOG, the directories passed over in EVENT.LOG.
  endlog_ = g.failed > 0 ? 2 : g.skipped > 0 ? 1 : 0;
  if (endlog_ != 0) {
    text += endlog_ == 2 ? " - click to open ERROR.LOG" : " - click to open EVENT.LOG";
    progresstext_->setCursor(Qt::PointingHandCursor);
  }
  progresstext_->setText(ui::shown(text));
  progresstext_->setToolTip(ui::shown(g.failure));
  progressbar_->hide();
  shown_ = Shown{};
  curfile_.clear();
  inhand_ = false;
}

void LocalWindow::endclicked() {
  if (endlog_ != 0) startViewer(endlog_);
}

void LocalWindow::clearended() {
  // What a finished job left; a copy in progress goes on showing itself.
  if (inhand_) return;
  endlog_ = 0;
  progresstext_->unsetCursor();
  progresstext_->clear();
  progresstext_->setToolTip(QString());
  progressbar_->hide();
}

void LocalWindow::showfailure(const std::string& text) {
  progresstext_->setText(ui::shown(text));
  progresstext_->setToolTip(ui::shown(text));
}

void tellfailure(const std::string& text) {
  logit(EVENTLOG, text + "\n");
  runonwindow([text] {
    if (LocalWindow* w = thewindow.data()) w->showfailure(text);
  });
}

void LocalWindow::setbatchstatus() {
  batchtext_->setText(batchmode ? "Batch mode: Copy appends to BATCH.TDB" : "");
  // The entry of the mode in force carries the check mark.
  for (auto [id, on] : {std::pair{101, batchmode}, {102, !batchmode}}) {
    if (QAction* a = findChild<QAction*>(QString("id%1").arg(id))) a->setChecked(on);
  }
}

}  // namespace ui

namespace ui {

// ---------------------------------------------------------------- Batch menu

namespace {
// Appends every line of the list file to the current list file; the number
// of lines, or -1 when the file cannot be read.
int copylines(const std::string& ospath) {
  int n = 0;
  const bool read = readlistfile(ospath, [&n](const std::string& line, bool toolong) {
    if (line == "\n") return;
    if (toolong) {
      logit(ERRORLOG, "Line too long in a list file; passed over\n");
      return;
    }
    const std::string whole = line.back() == '\n' ? line : line + '\n';
    if (liststrm != nullptr) std::fwrite(whole.data(), 1, whole.size(), liststrm);
    ++n;
  });
  return read ? n : -1;
}
}  // namespace

void LocalWindow::runbatchfile(const std::string& path) {
  // The file dialog names a Linux path; the list file is read through the
  // file-system layer like every other.
  if (connected == MFALSE) {
    mymsgbox("Must establish a connection before copying");
    return;
  }
  std::string ospath;
  if (plat::toos2(path, ospath) != plat::NO_ERROR || copylines(ospath) < 0) {
    mymsgbox("Cannot read the batch file " + path);
    return;
  }
  if (startt1() != 0) mymsgbox("The transfer queue is full; the batch file stays in the current list");
}

void LocalWindow::runretryfile() {
  // The retry file's lines become a group. They stay in the file while the
  // group runs, and every copy that fails again is appended behind them;
  // once the transfers are idle after the group (or the pending work is
  // saved at the end), the lines taken leave the file and what was appended
  // stays (engine/retry.h). A line that cannot be run stays where it is,
  // its reason in ERROR.LOG. So at no moment is a line neither done nor in
  // the file. Only the transfers write to the retry file; starting while
  // none runs or waits keeps its lines where they were read.
  if (retryfileempty()) {
    mymsgbox("The retry file is empty");
    return;
  }
  if (connected == MFALSE) {
    mymsgbox("Must establish a connection before copying");
    return;
  }
  if (t1isactive != 0 || inlbuf != outlbuf || retryrunning()) {
    mymsgbox("Transfers are still running; run the retry file when they are done");
    return;
  }
  // Its lines are this session's work now: a failure is appended behind
  // them, never put in their place.
  keeplog(RETRYLOG);
  std::vector<RetrySpan> taken;
  int n = 0;
  readretry(basefile("RETRY.TDB"), [&](const std::string& line, bool toolong, RetrySpan span) {
    ++n;
    std::string body = line;
    stripcr(body);
    if (body.empty()) return;
    DoItCom it;
    int kind = 0;
    const std::string why = checklistline(body, toolong, it, kind);
    if (!why.empty()) {
      logit(ERRORLOG, "List file RETRY.TDB line " + std::to_string(n) + ": " + why + "\n");
      return;
    }
    const std::string whole = body + "\n";
    if (liststrm == nullptr || std::fwrite(whole.data(), 1, whole.size(), liststrm) != whole.size()) return;
    taken.push_back(span);
  });
  if (taken.empty()) return;
  takeretrylines(taken);
  startt1();
}

void LocalWindow::trimretry() {
  if (!retryrunning() || t1isactive != 0 || inlbuf != outlbuf) return;
  if (!endretryrun()) mymsgbox("RETRY.TDB could not be rewritten; it still holds the lines it was run with");
}

}  // namespace ui

namespace ui {

// ---------------------------------------------------------------- panes and frame

namespace {

// Every text the status fields show for a port (the widest of each kind).
const char* const FIELDTEXTS[] = {"COMX Not Conn",  "LPTX Not Conn",  "COM4 Connecting", "LPT3 Connecting",
                                  "COM4 Connected", "LPT3 Connected", "COM4 Idle",       "LPT3 Idle",
                                  "COM4 Sending",   "LPT3 Sending",   "COM4 Recieving",  "LPT3 Receiving"};

// The room a status field needs to show a text whole.
int fieldwidth(const QLabel* l, const QString& text) {
  return l->fontMetrics().horizontalAdvance(text) + 2 * l->frameWidth() + 2 * l->margin() + 8;
}

}  // namespace

bool retryfileempty() {
  // What is on disk is what a run would read (the retry lines are written
  // through before the next step).
  bool empty = true;
  readretry(basefile("RETRY.TDB"), [&empty](const std::string& line, bool, RetrySpan) {
    std::string body = line;
    stripcr(body);
    if (!body.empty()) empty = false;
  });
  return empty;
}

void LocalWindow::fitminimum() {
  // sizewins gives each push button an eighth of the width and each status
  // field a quarter: the smallest width is the one at which the widest of
  // them still shows its text whole. Below the strip, the containers keep
  // room for their titles, column titles and a few rows.
  int eighth = 0;
  for (QPushButton* b : {pbcopy_, pbview_, pbmkdir_, pbdelete_})
    eighth = std::max(eighth, b->sizeHint().width());
  int quarter = 0;
  for (QLabel* l : {comcon_, lptcon_}) {
    quarter = std::max(quarter, fieldwidth(l, l->text()));
    for (const char* t : FIELDTEXTS) quarter = std::max(quarter, fieldwidth(l, t));
  }
  const int width = std::max(8 * eighth, 4 * quarter) + 7;  // width / 8 truncates
  const int rows = loc_->list()->fontMetrics().height() + 6;
  const int height = 30 + 2 * loc_->list()->header()->sizeHint().height() + 4 * rows;
  if (client_->minimumWidth() < width || client_->minimumHeight() < height) {
    client_->setMinimumSize(std::max(client_->minimumWidth(), width),
                            std::max(client_->minimumHeight(), height));
  }
}

void LocalWindow::placeframe() {
  // The frame where it was left, when that is on a screen; else a size that
  // shows the panes' columns (at least 900 x 600, within the screen), in the
  // middle of the screen, title bar and all. The position given is the
  // frame's own, so the window manager puts the title bar there too.
  const QByteArray saved = positions().value("LocalClass/Tandemo Local").toByteArray();
  if (!saved.isEmpty() && restoreGeometry(saved)) {
    for (QScreen* s : QGuiApplication::screens()) {
      if (s->availableGeometry().contains(frameGeometry())) return;
    }
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    resize(900, 600);
    return;
  }
  const QRect avail = screen->availableGeometry();
  // Room for a frame the window manager has not drawn yet.
  const int framew = 16, frameh = 48;
  const QSize least = minimumSizeHint().expandedTo(QSize(900, 600));
  QSize size(std::max(least.width(), avail.width() * 3 / 4),
             std::max(least.height(), avail.height() * 3 / 4));
  size = size.boundedTo(QSize(avail.width() - framew, avail.height() - frameh)).expandedTo(minimumSizeHint());
  resize(size);
  move(avail.x() + std::max(0, (avail.width() - size.width() - framew) / 2),
       avail.y() + std::max(0, (avail.height() - size.height() - frameh) / 2));
}

void LocalWindow::refreshpanes() {
  // Both directories read again, each pane kept where the user left it.
  loc_->holdview();
  getcwdir();
  filllocdir();
  if (connected == MTRUE && remotepathknown()) {
    rem_->holdview();
    // After the exchanges already queued (a directory made on Remote).
    remotejob([] { thrshowre(); });
  }
}

}  // namespace ui

namespace ui {

// ---------------------------------------------------------------- the last word

bool LocalWindow::withlink(std::function<void()> word) {
  // A listing, a directory change or a copy may hold the link: a packet sent
  // beside it would be taken by Remote as that exchange's answer, and Remote
  // would never see it. So the word goes as a job of the worker, after the
  // jobs queued before it; there it waits for the link like every exchange
  // (a copy lends it at its next safe point). The window thread keeps
  // answering the queued calls and boxes meanwhile (not the user's input).
  auto done = std::make_shared<std::atomic<bool>>(false);
  remotejob([word = std::move(word), done] {
    grabacom();
    if (mutcom.ownedbyme()) {
      word();
      done->store(true);
    }
    releaseacom();
  });
  // A listing or a loan ends within seconds; a link that stopped answering
  // asks "Communication Error" in between. Past the bound the job is cut.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done->load() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    remoteidle(20);
  }
  if (!done->load()) stopworker();
  // What the word showed (its texts come as queued calls).
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return done->load();
}

}  // namespace ui
