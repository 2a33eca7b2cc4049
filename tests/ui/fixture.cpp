// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/fixture.cpp - the window tests' fixture.
#include "tests/ui/fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/cmdstate.h"
#include "commands/handover.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/sellist.h"
#include "engine/session.h"
#include "engine/state.h"
#include "link/connect.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "remote/loop.h"
#include "tools/harness/harness.h"
#include "ui/container.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/qtpm.h"

namespace uitest {

// Searches all descendants of w by object name, and gives null when none matches.
QAction* action(QWidget* w, int identity) { return w->findChild<QAction*>(QString("id%1").arg(identity)); }

int indexof(ui::Container* c, const std::string& name) {
  for (size_t i = 0; i < c->records().size(); ++i)
    if (c->records()[i].name == name) return static_cast<int>(i);
  return -1;
}

QString fieldtext(QWidget* w, int identity) {
  auto* l = w->findChild<QLabel*>(QString("id%1").arg(identity));
  return l ? l->text() : QString("<none>");
}

void quietboxes() {
  // The answer stays in force for later boxes until another replaces it or ~Base clears it.
  ui::setboxanswer([](const std::string&, ui::Box k) { return k == ui::Box::Ok ? MBID_OK : MBID_CANCEL; });
}

namespace fs = std::filesystem;

Base::Base() {
  // Comes first, so that the start values below are set with the new directory as the current one.
  fs::current_path(dir);
  resetall();
  myconfig = OptionRecord{};
  ui::clearboxtexts();
  ui::startvalues();
  os2 = basedir;
}

// This body runs before the members are destroyed, so the process is already in /tmp when tmp
// removes the directory.
Base::~Base() {
  ui::shutdown();
  ui::setboxanswer(nullptr);
  fs::current_path("/tmp");
}

bool exists(const std::string& path) { return fs::exists(path); }

void setstamp(const std::string& path, uint32_t attr, int year, int month, int day, int h, int m, int s) {
  std::string os2;
  plat::toos2(path, os2);
  plat::FileStatus3 st;
  // The present status is read first, so that the fields not set here go back as they were.
  plat::querypathinfo(os2, st);
  st.fdateLastWrite = {static_cast<uint16_t>(day), static_cast<uint16_t>(month),
                       static_cast<uint16_t>(year - 1980)};
  // Seconds are stored in twos, so an odd one is rounded down: 31 is stored as 15 and reads back
  // as 30. The year above counts from 1980, so 1996 is stored as 16.
  st.ftimeLastWrite = {static_cast<uint16_t>(s / 2), static_cast<uint16_t>(m), static_cast<uint16_t>(h)};
  st.attrFile = attr;
  plat::setpathinfo(os2, st);
}

// Call this before the action that opens the dialog, since a modal dialog holds its caller until
// it closes. The timer goes on firing inside the dialog's own event loop, and looks every 10 ms
// until a modal widget is there.
void onmodal(std::function<void(QWidget*)> fn) {
  auto* t = new QTimer;
  t->setInterval(10);
  QObject::connect(t, &QTimer::timeout, [t, fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr) return;
    // Stopped before fn runs: fn may run an event loop itself, and another tick there would call
    // it a second time. deleteLater leaves the timer alive while its own slot is still running.
    t->stop();
    t->deleteLater();
    fn(w);
  });
  t->start();
}

void click(QWidget* dlg, int identity) {
  QAbstractButton* b = ui::button(dlg, identity);
  QVERIFY2(b != nullptr, qPrintable(QString("no control %1").arg(identity)));
  // Radio buttons and check boxes take a click on their indicator.
  const bool indicator = b->isCheckable() && qobject_cast<QPushButton*>(b) == nullptr;
  // The middle of a wide check box or radio button can lie past its label, where a click does
  // nothing, so those are clicked 6 pixels from the left edge.
  QTest::mouseClick(b, Qt::LeftButton, {}, indicator ? QPoint(6, b->height() / 2) : b->rect().center());
}

Remote::Remote(const std::string& workdir, const std::string& base, const std::string& start, bool pace,
               const std::vector<std::pair<char, std::string>>& drives, bool parallel) {
  record_ = workdir + "/remote.rec";
  harness::RemoteOptions o;
  std::string device;
  if (parallel) {
    // Local's variable and the child get the same device string, so both open one simulated cable;
    // cable_ is not started and pace has no effect.
    device = "sim:" + workdir + "/lpt1.cable";
    o.link = harness::Link::Parallel;
    setenv("TANDEMO_LPT1", device.c_str(), 1);
  } else {
    vcable::Options co;
    co.pace = pace;
    // Without a cable no child is started, and running() lets the test notice that.
    if (!cable_.start(co)) return;
    device = cable_.deviceB();
    // Local's end is handed over through the environment, so the Remote must be made before the
    // test connects.
    setenv("TANDEMO_COM1", cable_.deviceA().c_str(), 1);
  }
  o.base = harness::os2(base);
  o.drives = drives;
  o.startdir = start.empty() ? "" : harness::os2(start);
  testsupport::ChildOptions co;
  co.out = co.err = testsupport::Stream::inherit();
  child_.start(harness::remoteargs(HARNESS_EXE, device, o, record_), co);
}

Remote::~Remote() {
  // A Remote that was told to end gets 3 seconds to do so before it is killed; the cable is
  // stopped only after that.
  if (child_.running() && wait(3000) < 0) child_.kill();
  cable_.stop();
  unsetenv("TANDEMO_COM1");
  unsetenv("TANDEMO_LPT1");
}

// The result -1 covers a child that is not running, one still running after ms, and a negative
// result from poll().
int Remote::wait(int ms) {
  if (!child_.running()) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const int r = child_.poll();
    if (r != testsupport::Child::STILLRUNNING) return r >= 0 ? r : -1;
    if (!child_.running()) return -1;
    // qWait keeps this process's event loop turning, so the window's timers and queued calls go on
    // during the wait; a plain sleep would hold them up.
    QTest::qWait(20);
  }
  return -1;
}

std::vector<std::string> Remote::records() const {
  std::vector<std::string> out;
  // Read anew at each call, so a later call also sees lines added since; a file that is not there
  // yet gives an empty list.
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void LocalWindowTest::makewindow(QSize size, bool active) {
  curmode = LOCALMODE;  // as the role dialog's "Local" sets it
  win = std::make_unique<ui::LocalWindow>();
  // A default QSize is invalid (-1 by -1), which leaves the window at its own size.
  if (size.isValid()) win->resize(size);
  win->show();
  if (active) QApplication::setActiveWindow(win.get());
  QVERIFY(QTest::qWaitForWindowExposed(win.get()));
}

// The waits follow the order of the connection: dialog closed, field, title, listing. A wait that
// fails records the failure and returns from here, so the later ones are not tried.
void LocalWindowTest::connectcom1(const std::string& remotedir, const ConnectWaits& w) {
  action(win.get(), 211)->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 20000);
  if (w.field) {
    QTRY_COMPARE_WITH_TIMEOUT(fieldtext(win.get(), 37), QString("COM1 Connected"), 10000);
  }
  QTRY_COMPARE_WITH_TIMEOUT(win->rem()->title(), harness::os2(remotedir), w.titlems);
  if (!w.listing) return;
  if (w.entry.empty()) {
    QTRY_VERIFY_WITH_TIMEOUT(win->rem()->records().size() > 2, w.listms);
  } else {
    // indexof gives -1 until the entry arrives, and index 0 does not count either, so name an
    // entry that sorts after the first.
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), w.entry) > 0, w.listms);
  }
}

}  // namespace uitest
