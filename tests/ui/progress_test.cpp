// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/progress_test.cpp - Local's status bar with a real Remote over
// the virtual cable: the progress of the whole group both ways, its end with
// the failures counted, a line that stopped moving, and Remote's refusals.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <memory>

#include "compress/datagen.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/state.h"
#include "link/connect.h"
#include "link/ext.h"
#include "tests/ui/fixture.h"
#include "tools/harness/harness.h"
#include "ui/dialogs.h"
#include "ui/localwin.h"
#include "ui/qtpm.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

void shot(QWidget* w, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QVERIFY(w->grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}

QLabel* label(QWidget* w) { return w->findChild<QLabel*>("progresstext"); }
QString text(QWidget* w) { return label(w)->text(); }
QProgressBar* bar(QWidget* w) { return w->findChild<QProgressBar*>("progressbar"); }

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

class ProgressTest : public LocalWindowTest {
  Q_OBJECT
  std::string rbase, rdir;

  void makewindow() {
    // The event log written (appended), the other options as by default.
    writefile(
        base->path("TANDEMO.CFG"),
        std::string(
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0", 44));
    LocalWindowTest::makewindow(QSize(1100, 500));
    quietboxes();
  }

  void connectcom1() { LocalWindowTest::connectcom1(rdir, {.field = false, .titlems = 20000}); }

  void mark(ui::Container* c, const std::string& name) {
    const int i = indexof(c, name);
    QVERIFY2(i >= 0, name.c_str());
    c->select(i, true);
  }

  void copy() { QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton); }
  bool groupdone() { return text(win.get()).startsWith("Group done"); }
  std::string eventlog() {
    flushlogs();
    return readfile(base->path("EVENT.LOG"));
  }

 private slots:
  void initTestCase() {
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() {
    base = std::make_unique<Base>();
    rbase = base->path("rbase");
    rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
  }
  void cleanup() {
    linkprefs.strict = false;
    win.reset();
    base.reset();
  }

  // Two files sent, then one fetched, over a paced line: while the copy
  // runs, the status bar names the file with its percentage, the file's
  // place in the group, the group's bytes, the rate and the time left, and
  // the bar shows the group; at the end the files copied, in good grammar.
  void groupProgressBothWays() {
    const int size = 160 * 1024;
    writebytes(base->path("s1.bin"), datagen(DataKind::random, size, 1));
    writebytes(base->path("s2.bin"), datagen(DataKind::random, size, 2));
    writebytes(rdir + "/r1.bin", datagen(DataKind::random, 2 * size, 3));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    connectcom1();

    mark(win->loc(), "s1.bin");
    mark(win->loc(), "s2.bin");
    copy();
    // The second file in hand: the group is at least half done, whatever
    // the file's own percentage.
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains("file 2 of 2"), 60000);
    const QString sending = text(win.get());
    QVERIFY2(
        sending.contains(QRegularExpression("s[12]\\.bin  \\d+%  file 2 of 2  [0-9.]+ KB of 320\\.0 KB  ")),
        qPrintable(sending));
    QVERIFY(bar(win.get())->isVisible());
    QVERIFY2(bar(win.get())->value() >= 50, qPrintable(QString::number(bar(win.get())->value())));
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains(QRegularExpression("[1-9]\\d*%  file 2 of 2.* left")),
                             20000);
    shot(win.get(), "progress-sending");
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 60000);
    QCOMPARE(text(win.get()), QString("Group done: 2 files"));
    QCOMPARE(readfile(rdir + "/s2.bin"), readfile(base->path("s2.bin")));

    // Fetched: its size comes with the file, so the file's percentage,
    // the group's bytes and the time left are known as well.
    mark(win->rem(), "r1.bin");
    copy();
    QTRY_VERIFY_WITH_TIMEOUT(
        text(win.get()).contains(QRegularExpression("r1\\.bin  [1-9]\\d*%  file 1 of 1  ")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains("of 320.0 KB") && text(win.get()).contains("left"),
                             20000);
    QVERIFY(bar(win.get())->isVisible());
    QVERIFY(bar(win.get())->value() > 0);
    shot(win.get(), "progress-receiving");
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 60000);
    QCOMPARE(text(win.get()), QString("Group done: 1 file"));
    QCOMPARE(readfile(base->path("r1.bin")), readfile(rdir + "/r1.bin"));
    QVERIFY(!bar(win.get())->isVisible());
  }

  // Two trees of small files, one each way, in one group: they travel in
  // batches, their answers behind the files that follow, and the bar still
  // follows the group; the end counts every file.
  void manySmallFilesMoveTheBar() {
    fs::create_directories(base->path("many"));
    fs::create_directories(rdir + "/rmany");
    for (int i = 0; i < 300; ++i) {
      writebytes(base->path("many/l" + std::to_string(i)), datagen(DataKind::random, 1500, i));
      writebytes(rdir + "/rmany/r" + std::to_string(i), datagen(DataKind::random, 1500, 1000 + i));
    }
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    connectcom1();
    mark(win->loc(), "many");
    mark(win->rem(), "rmany");
    copy();
    // Two thirds of the files begun: a fair part of the group is through.
    const QRegularExpression place("  file (\\d+) of 600  ");
    QTRY_VERIFY_WITH_TIMEOUT(
        place.match(text(win.get())).hasMatch() && place.match(text(win.get())).captured(1).toInt() >= 400,
        120000);
    QVERIFY2(bar(win.get())->value() >= 20, qPrintable(QString::number(bar(win.get())->value())));
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 120000);
    QCOMPARE(text(win.get()), QString("Group done: 600 files"));
    QCOMPARE(readfile(rdir + "/many/l299"), readfile(base->path("many/l299")));
    QCOMPARE(readfile(base->path("rmany/r299")), readfile(rdir + "/rmany/r299"));
  }

  // With the exact protocol Remote's answer names no size: the listing's
  // size of the file marked gives its percentage and the group's bytes.
  void receiveStrictTakesTheSizeFromTheListing() {
    writebytes(rdir + "/r2.bin", datagen(DataKind::random, 160 * 1024, 5));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    linkprefs.strict = true;
    connectcom1();
    mark(win->rem(), "r2.bin");
    copy();
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains(QRegularExpression(
                                 "r2\\.bin  [1-9]\\d*%  file 1 of 1  [0-9.]+ KB of 160\\.0 KB")),
                             60000);
    QVERIFY(bar(win.get())->value() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 120000);
    QCOMPARE(text(win.get()), QString("Group done: 1 file"));
    QCOMPARE(readfile(base->path("r2.bin")), readfile(rdir + "/r2.bin"));
  }

  // A file Remote cannot take (a directory of its name stands there) and a
  // directory passed over because Copy Subdirectories is off: the end of the
  // group counts both and says why, a click on it opens ERROR.LOG, and the
  // next command does not leave the old end standing.
  void failuresCountedAndTold() {
    writefile(base->path("ok.txt"), "fine");
    writefile(base->path("clash.txt"), "no room");
    fs::create_directories(base->path("tree"));
    writefile(base->path("tree/t.txt"), "below");
    fs::create_directories(rdir + "/clash.txt");
    writefile(rdir + "/clash.txt/keep", "keep");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    connectcom1();
    myconfig.copysubdirs = 0;
    for (const char* n : {"ok.txt", "clash.txt", "tree"}) mark(win->loc(), n);
    copy();
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    const QString done = text(win.get());
    QVERIFY2(
        done.startsWith("Group done: 1 file, 1 failed, 1 directory skipped (Copy Subdirectories is off)"),
        qPrintable(done));
    QCOMPARE(readfile(rdir + "/ok.txt"), std::string("fine"));
    QVERIFY(!exists(rdir + "/tree"));
    const std::string log = eventlog();
    QVERIFY2(contains(log, "Local send failed for file " + base->os2 + "\\clash.txt\n"), log.c_str());
    QVERIFY2(contains(log, base->os2 + "\\tree not copied: Copy Subdirectories is off\n"), log.c_str());
    // The failure itself, with its cause, where the pointer rests.
    QVERIFY2(label(win.get())->toolTip().startsWith(
                 QString::fromStdString("Local send failed for file " + base->os2 + "\\clash.txt: ")),
             qPrintable(label(win.get())->toolTip()));
    shot(win.get(), "group-done-failure");
    // The click opens ERROR.LOG in the viewer (its copy is made for it).
    QVERIFY(!exists(base->path("VERROR.LOG")));
    QTest::mouseClick(label(win.get()), Qt::LeftButton);
    QVERIFY(exists(base->path("VERROR.LOG")));
    // Later work: the old end goes.
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QVERIFY2(!groupdone(), qPrintable(text(win.get())));
  }

  // The cable pulled in the middle of a copy: the status bar says how long
  // the line has been silent instead of standing still; with the cable back
  // the copy goes on to its end.
  void frozenLineShowsWaiting() {
    writebytes(base->path("big.bin"), datagen(DataKind::random, 96 * 1024, 4));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    connectcom1();
    mark(win->loc(), "big.bin");
    copy();
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains(QRegularExpression("big\\.bin  [1-9]\\d*%")), 60000);
    remote.cable().cut();
    QTRY_VERIFY_WITH_TIMEOUT(
        text(win.get()).contains(QRegularExpression("waiting for the line \\(\\d+ s\\)")), 30000);
    QVERIFY2(text(win.get()).contains("big.bin"), qPrintable(text(win.get())));
    shot(win.get(), "waiting-for-the-line");
    remote.cable().restore();
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 120000);
    QCOMPARE(text(win.get()), QString("Group done: 1 file"));
    QCOMPARE(readfile(rdir + "/big.bin"), readfile(base->path("big.bin")));
  }

  // Remote refuses to delete a directory that is not empty and to make a
  // directory where a file of that name stands: both are said in Local's
  // status bar and event log, and nothing claims they were done.
  void remoteRefusalsTold() {
    fs::create_directories(rdir + "/full");
    writefile(rdir + "/full/inner.txt", "inside");
    writefile(rdir + "/taken", "a file");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    connectcom1();
    const std::string full = harness::os2(rdir) + "\\full";
    mark(win->rem(), "full");
    QTest::mouseClick(win->findChild<QAbstractButton*>("id35"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).startsWith(QString::fromStdString("Remote " + full)), 20000);
    QVERIFY2(text(win.get()).contains("directory not deleted"), qPrintable(text(win.get())));
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "full") >= 0, 10000);
    shot(win.get(), "refused-delete");
    std::string log = eventlog();
    QVERIFY2(contains(log, "Remote " + full + " directory not deleted"), log.c_str());
    QVERIFY2(!contains(log, full + " directory deleted"), log.c_str());
    QVERIFY(exists(rdir + "/full/inner.txt"));

    onmodal([](QWidget* dlg) {
      click(dlg, 402);
      QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "taken");
      click(dlg, 1);
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(text(win.get()).contains("Remote directory taken not made"), 20000);
    log = eventlog();
    QVERIFY2(contains(log, "Remote directory taken not made"), log.c_str());
    QCOMPARE(readfile(rdir + "/taken"), std::string("a file"));
  }
};

QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
