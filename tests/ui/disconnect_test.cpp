// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/disconnect_test.cpp - Disconnect chosen while an exchange with
// Remote is still under way (a listing after Refresh or after a Mkdir on
// Remote, a copy group): Remote hears the goodbye and ends, the window shows
// the link as not connected, and what a group had left is in RETRY.TDB.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <memory>
#include <thread>

#include "commands/handover.h"
#include "compress/datagen.h"
#include "config/logs.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/frame.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "tests/ui/fixture.h"
#include "tools/harness/harness.h"
#include "ui/container.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/localwin.h"
#include "ui/qtpm.h"
#include "ui/worker.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// Some thread other than the window's holds the link: an exchange runs.
bool linkbusy() { return mutcom.owner() != std::thread::id{} && !mutcom.ownedbyme(); }

}  // namespace

class DisconnectTest : public LocalWindowTest {
  Q_OBJECT

  // What Disconnect leaves, whatever ran when it was chosen: Remote heard
  // the goodbye and ended its loop, the window says "not connected", and
  // nothing that was under way fills Remote's pane afterwards.
  void disconnected(Remote& remote) {
    QCOMPARE(connected.load(), MFALSE);
    QCOMPARE(remote.wait(20000), 0);
    bool heard = false;
    for (const std::string& r : remote.records()) heard = heard || r == "P Disconnecting current connection";
    QVERIFY(heard);
    QVERIFY(ui::remoteidle(10000));
    QTest::qWait(50);  // queued calls of what ran
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    QCOMPARE(win->rem()->title(), std::string("Not Connected"));
    QCOMPARE(win->rem()->records().size(), size_t{0});
    QCOMPARE(recwpath, std::string("Not Connected"));
  }

 private slots:
  void initTestCase() {
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() {
    base = std::make_unique<Base>();
    ui::setquit([](int) {});
  }
  void cleanup() {
    win.reset();
    base.reset();
    ui::setquit(nullptr);
  }

  // Disconnect right after an action that lists Remote again (the listing
  // still running on its own thread): Refresh, or a directory made on Remote.
  // File > Exit in the same moment ends Remote too.
  void disconnectWhileAListingRuns_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("exit");
    QTest::newRow("refresh") << "refresh" << false;
    QTest::newRow("mkdir on Remote") << "mkdir" << false;
    QTest::newRow("refresh, then Exit") << "refresh" << true;
  }
  void disconnectWhileAListingRuns() {
    QFETCH(QString, before);
    QFETCH(bool, exit);
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    // Enough entries that the listing lasts a while on a paced cable.
    for (int i = 0; i < 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.txt", i);
      writefile(rdir + "/" + name, "x");
    }
    Remote remote(base->dir, rbase, rdir, true);
    QVERIFY(remote.running());
    makewindow();
    quietboxes();
    connectcom1(rdir, {.entry = "f000.txt", .listms = 30000});
    if (before == "refresh") {
      QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    } else {
      onmodal([](QWidget* dlg) {
        click(dlg, 402);
        QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "made");
        click(dlg, 1);
      });
      QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(linkbusy(), 10000);
    if (exit) {
      onmodal([](QWidget* dlg) { click(dlg, 1); });
      action(win.get(), 150)->trigger();
      QCOMPARE(remote.wait(20000), 0);
      QVERIFY(ui::boxtexts().empty());
      return;
    }
    action(win.get(), 185)->trigger();
    disconnected(remote);
    if (before == "mkdir") QVERIFY(fs::is_directory(rdir + "/made"));
    QVERIFY(ui::boxtexts().empty());
  }

  // Disconnect while a copy group runs: the copy stops, what was left of it
  // is in RETRY.TDB, no half file takes the target's name, and Remote ends.
  void disconnectWhileACopyRuns() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(rdir + "/f000.txt", "x");
    writebytes(base->path("big.bin"), datagen(DataKind::random, 200000, 5));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    quietboxes();
    connectcom1(rdir, {.entry = "f000.txt", .listms = 30000});
    win->loc()->select(indexof(win->loc(), "big.bin"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().done > 0, 20000);
    action(win.get(), 185)->trigger();
    // The group ends on the closed link; its end says nothing of a port.
    QTRY_VERIFY_WITH_TIMEOUT(win->findChild<QLabel*>("progresstext")->text().startsWith("Group done"), 20000);
    disconnected(remote);
    QVERIFY(!exists(rdir + "/big.bin"));
    closelogs();
    const std::string retry = readfile(base->path("RETRY.TDB"));
    QCOMPARE(retry, "Local " + base->os2 + "\\big.bin TO Remote " + harness::os2(rdir) + "\\big.bin\n");
  }
};

QTEST_MAIN(DisconnectTest)
#include "disconnect_test.moc"
