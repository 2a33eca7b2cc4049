// SPDX-License-Identifier: GPL-2.0-or-later
// ui/remwin.cpp - Remote's window.
#include "ui/remwin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTextCursor>

#include "config/options.h"
#include "engine/startup.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "remote/loop.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/menus.h"
#include "ui/qtpm.h"

namespace ui {
namespace {
// A QPointer turns null when the window is destroyed, so remotewindow() then returns null instead
// of a dangling pointer.
QPointer<RemoteWindow> thewindow;
}

RemoteWindow* remotewindow() { return thewindow.data(); }

RemoteWindow::RemoteWindow() {
  thewindow = this;
  setObjectName("hwndRemFrame");
  getconfig();
  startremote();
  pane_ = new QPlainTextEdit(this);
  pane_->setObjectName("id40");
  pane_->setReadOnly(true);
  // Long lines (paths) wrap at the pane's width, anywhere when they have no
  // blank; so nothing hides beyond the right edge.
  pane_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  pane_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // What to do first, while nothing has happened yet.
  pane_->setPlaceholderText("Choose a port in the Connect menu: the same kind of port as on Local.");
  QPalette pal = pane_->palette();
  pal.setColor(QPalette::Base, Qt::blue);
  pal.setColor(QPalette::Text, Qt::white);
  pal.setColor(QPalette::PlaceholderText, QColor(200, 210, 255));
  pane_->setPalette(pal);
  setCentralWidget(pane_);

  QMenuBar* bar = menuBar();
  const CommandFn cmd = [this](int id) { command(id); };
  auto add = [&cmd](QMenu* menu, const char* text, int id) { addcommand(menu, text, id, cmd); };
  QMenu* file = bar->addMenu("&File");
  add(file, "E&xit", 150);
  addportmenu(bar, cmd);
  QAction* help = bar->addAction("&Help");
  help->setObjectName("id651");
  connect(help, &QAction::triggered, this, [this] { showremotehelp(this); });

  Receivers& r = sinks();
  r.remote = [this](int msg) { message(msg); };
  r.logpane = [this](const std::string& text) { plotnott(text); };
  r.showwait = [] { openwait(); };
  // paintrem
  setWindowTitle("Tandemo Remote");
  resize(480, 320);
  show();
}

RemoteWindow::~RemoteWindow() {
  // A post still queued at this point looks up its receiver only on delivery, finds an empty
  // function and is dropped.
  Receivers& r = sinks();
  r.remote = nullptr;
  r.logpane = nullptr;
  r.showwait = nullptr;
  closewait();
}

void RemoteWindow::plotnott(const std::string& text) {
  // Import at the end, then put the cursor after it so the pane scrolls.
  QTextCursor c(pane_->document());
  c.movePosition(QTextCursor::End);
  c.insertText(shown(text));
  pane_->moveCursor(QTextCursor::End);
  pane_->ensureCursorVisible();
}

void RemoteWindow::closeremthem() {
  // End the command loop (asked to stop, then joined), then give up the port.
  conntid = plat::Thread();
  // The loop has been joined by now, so it can't be using the port that is closed here. txmeth
  // tells which kind is open and so is cleared only after both tests; at 0 a second call closes
  // nothing.
  if (txmeth == TXCOM) closecom();
  if (txmeth == TXLPT) closepar();
  txmeth = 0;
  connected = MFALSE;
}

void RemoteWindow::command(int id) {
  if (id == 150) {
    close();
  } else if (id >= 171 && id <= 173) {
    // Identity 172 gives index 1, LPT2BASE, and the name LPT2 (172 - 170).
    static const int BASES[] = {LPT1BASE, LPT2BASE, LPT3BASE};
    closeremthem();
    initremlpt(BASES[id - 171]);
    startt2re("LPT" + std::to_string(id - 170));
  } else if ((id >= 211 && id <= 214) || (id >= 181 && id <= 184)) {
    // Both speeds share this branch: 213 gives COM3 with speedflag 2, 183 gives COM3 with
    // speedflag 1. The range test above keeps the number within 1 to 4.
    const bool hi = id >= 211;
    const std::string name = "COM" + std::to_string(hi ? id - 210 : id - 180);
    closeremthem();
    speedflag = hi ? 2 : 1;
    // The command loop starts only if the port opened. After a failure none is running, because
    // closeremthem has already ended the previous one.
    if (initremcom(name) == 0) startt2re(name);
  }
}

void RemoteWindow::message(int msg) {
  if (msg == UM_1) postdlgmsg(2);
  if (msg == WM_CLOSE) {
    // Local ended the connection itself: nothing to tell it.
    localexited_ = true;
    close();
  }
}

void RemoteWindow::closeEvent(QCloseEvent* e) {
  // The user ends Remote: with the link extensions on, Local is told at
  // once, once the command loop has let go of the link (in the exact
  // protocol Remote never speaks first; Local finds out at its next exchange).
  if (!localexited_ && connected == MTRUE && linkext.on && txmeth == TXCOM) {
    conntid = plat::Thread();  // the loop stops where it stands; the link stays up
    sendexited();
  }
  doneremoveem();
  e->accept();
  quitprogram(0);
}

}  // namespace ui
