// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/panes_test.cpp - the panes as a user sees them: the frame's first
// place and size, the columns and the tooltip of a cut name, the smallest
// size, the order of the entries and the column titles that sort them, the
// panes after a copy, a deletion and a new directory, the viewer's windows,
// and the small things of the menus and dialogs. The tests whose names end
// in "OnAWindowManager" run on Xvfb with a window manager (withwm.sh), the
// others on the offscreen platform.
#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "commands/cmdstate.h"
#include "commands/dirlist.h"
#include "config/logs.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/frame.h"
#include "platform/pm.h"
#include "tests/ui/fixture.h"
#include "tools/harness/harness.h"
#include "tools/viewer/viewwin.h"
#include "ui/container.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/localwin.h"
#include "ui/qtpm.h"
#include "ui/worker.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// The widest text of a column, as the list's font draws it.
int widest(QTreeWidget* list, int column) {
  int w = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    w = std::max(w, list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(column)));
  return w;
}

// The names in the order the list shows them, and in the records' order.
QStringList shownnames(ui::Container* c) {
  QStringList out;
  for (int i = 0; i < c->list()->topLevelItemCount(); ++i) out << c->list()->topLevelItem(i)->text(0);
  return out;
}
QStringList names(ui::Container* c) {
  QStringList out;
  for (const auto& r : c->records()) out << QString::fromStdString(r.name);
  return out;
}
// The names after the drive entries.
QStringList afterdrives(ui::Container* c) {
  QStringList out;
  for (const auto& r : c->records())
    if (r.flags != "Drive") out << QString::fromStdString(r.name);
  return out;
}

QTreeWidgetItem* item(ui::Container* c, const QString& name) {
  const auto found = c->list()->findItems(name, Qt::MatchExactly, 0);
  return found.isEmpty() ? nullptr : found.front();
}

// A click on a row's name, as the user marks or picks an entry.
void clickrow(ui::Container* c, const QString& name, Qt::KeyboardModifiers mods = {}) {
  QTreeWidgetItem* it = item(c, name);
  QVERIFY2(it != nullptr, qPrintable(name));
  c->list()->scrollToItem(it);
  const QPoint at(10, c->list()->visualItemRect(it).center().y());
  QTest::mouseClick(c->list()->viewport(), Qt::LeftButton, mods, at);
}

void clickheader(ui::Container* c, int column) {
  QHeaderView* h = c->list()->header();
  const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
}

QString toprow(ui::Container* c) {
  QTreeWidgetItem* it = c->list()->itemAt(QPoint(1, 1));
  return it ? it->text(0) : QString();
}

std::vector<std::string> boxes() { return ui::boxtexts(); }

void savepng(const QPixmap& p, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QVERIFY(p.save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}
void shot(QWidget* w, const char* name) { savepng(w->grab(), name); }
// The whole screen, frames and all (on a real X server).
void screenshot(const char* name) { savepng(QGuiApplication::primaryScreen()->grabWindow(0), name); }

bool groupdone(ui::LocalWindow* w) {
  return w->findChild<QLabel*>("progresstext")->text().startsWith("Group done");
}

// Visible windows whose title matches, by xdotool on the X server.
QStringList xwindows(const QString& title) {
  QProcess p;
  p.start("xdotool", {"search", "--onlyvisible", "--name", title});
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
QString xtitle(const QString& id) {
  QProcess p;
  p.start("xdotool", {"getwindowname", id});
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class PanesTest : public LocalWindowTest {
  Q_OBJECT

  // Local's pane into a directory of the base directory, away from the
  // program's own files.
  void intodir(const char* name) {
    QTreeWidget* list = win->loc()->list();
    list->setFocus();
    list->setCurrentItem(item(win->loc(), name));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(locwpath, base->os2 + "\\" + name);
  }

  // The frame as the window manager placed it, once it has framed it.
  QRect framed() {
    for (int i = 0; i < 1000 && win->frameGeometry() == win->geometry(); ++i) QTest::qWait(10);
    return win->frameGeometry();
  }

 private slots:
  void initTestCase() {
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() {
    // Each run starts as a first start: no saved positions.
    QSettings("Tandemo", "positions").clear();
    base = std::make_unique<Base>();
    ui::setquit([](int) {});
  }
  void cleanup() {
    win.reset();
    base.reset();
    ui::setquit(nullptr);
  }

  // ---------------------------------------------------------------- geometry

  // The columns other than the name are as wide as their contents, the name
  // takes the rest of the width; a cut name shows whole in its tooltip, a
  // name shown whole has none.
  void columnsFitTheirContentsAndTheNameTakesTheRest() {
    const std::string longname(90, 'n');
    writefile(base->path(longname + ".txt"), std::string(123456, 'x'));
    writefile(base->path("short.txt"), "x");
    makewindow();
    win->resize(1270, 700);
    QTest::qWait(50);
    for (ui::Container* c : {win->loc(), win->rem()}) {
      QTreeWidget* list = c->list();
      QHeaderView* h = list->header();
      int sum = 0;
      for (int col = 0; col < 5; ++col) sum += h->sectionSize(col);
      QCOMPARE(sum, list->viewport()->width());
      for (int col = 1; col < 5; ++col) {
        QVERIFY2(h->sectionSize(col) >= h->sectionSizeHint(col), qPrintable(QString("column %1").arg(col)));
        QVERIFY(h->sectionSize(col) > widest(list, col));
      }
    }
    QTreeWidget* list = win->loc()->list();
    QVERIFY(widest(list, 0) > list->header()->sectionSize(0));  // the long name is cut
    auto tipof = [&](const QString& name) {
      QToolTip::hideText();
      QTest::qWait(20);
      QTreeWidgetItem* it = item(win->loc(), name);
      if (it == nullptr) return QString("<no row>");
      list->scrollToItem(it);
      const QPoint at(20, list->visualItemRect(it).center().y());
      QHelpEvent e(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->viewport(), &e);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipof("short.txt"), QString());
    QCOMPARE(tipof(QString::fromStdString(longname + ".txt")), QString::fromStdString(longname + ".txt"));
    // The window with its tooltip.
    QPixmap p = win->grab();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) {
        QPainter paint(&p);
        paint.drawPixmap(win->mapFromGlobal(w->pos()), w->grab());
      }
    }
    savepng(p, "panes-tooltip");
  }

  // Made as small as it goes, the window still shows every push button's
  // text and every text of the status fields whole.
  void smallestSizeCutsNoText() {
    makewindow();
    win->resize(120, 90);
    QTest::qWait(50);
    QVERIFY(win->width() >= 120 && win->height() >= 90);
    for (int id : {32, 33, 34, 35}) {
      auto* b = win->findChild<QAbstractButton*>(QString("id%1").arg(id));
      QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
      QVERIFY(b->height() >= b->fontMetrics().height());
    }
    for (int id : {36, 37}) {
      auto* l = win->findChild<QLabel*>(QString("id%1").arg(id));
      for (const char* t : {"COMX Not Conn", "LPTX Not Conn", "COM4 Connecting", "COM4 Connected",
                            "COM4 Recieving", "COM4 Sending", "LPT3 Receiving", "LPT3 Connecting"}) {
        QVERIFY2(l->fontMetrics().horizontalAdvance(t) <= l->contentsRect().width(), t);
      }
    }
    QVERIFY(win->loc()->height() > 60);
    shot(win.get(), "smallest-size");
  }

  // A first start: the frame fits the screen, title bar and all, and is at
  // least 900 x 600; the next start takes the place it was left at.
  void firstStartFitsTheScreenOnAWindowManager() {
    makewindow();
    const QRect avail = win->screen()->availableGeometry();
    const QRect f = framed();
    QVERIFY2(avail.contains(f), qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                               .arg(f.x())
                                               .arg(f.y())
                                               .arg(f.width())
                                               .arg(f.height())
                                               .arg(avail.width())
                                               .arg(avail.height())));
    QVERIFY(win->geometry().top() > f.top());  // a title bar above the client area
    QVERIFY(f.width() >= 900 && f.height() >= 600);
    QTest::qWait(200);
    screenshot("first-start");
    // Left elsewhere, found there again.
    win->move(40, 30);
    QTRY_COMPARE_WITH_TIMEOUT(win->frameGeometry().topLeft(), QPoint(40, 30), 5000);
    const QSize size = win->size();
    win->storepositions();
    win.reset();
    makewindow();
    QTRY_COMPARE_WITH_TIMEOUT(framed().topLeft(), QPoint(40, 30), 5000);
    QCOMPARE(win->size(), size);
  }

  // ---------------------------------------------------------------- sorting

  // Drives, ".", "..", directories, files; each group by name, case-folded.
  // A column title sorts by that column within the groups, a second click
  // the other way; the enter action and the marks follow the order shown.
  void panesGroupedAndSortedByNameThenByTheColumnClicked() {
    for (const char* d : {"Zeta", "alpha", "Beta"}) fs::create_directories(base->path("here/") + d);
    writefile(base->path("here/b.txt"), std::string(30, 'b'));
    writefile(base->path("here/A.txt"), std::string(10, 'a'));
    writefile(base->path("here/c.TXT"), std::string(20, 'c'));
    writefile(base->path("here/a.txt"), std::string(40, 'a'));  // a case twin of A.txt
    makewindow();
    intodir("here");
    ui::Container* c = win->loc();
    QCOMPARE(afterdrives(c),
             (QStringList{".", "..", "alpha", "Beta", "Zeta", "A.txt", "a.txt", "b.txt", "c.TXT"}));
    QCOMPARE(shownnames(c), names(c));
    QCOMPARE(c->records()[0].name, std::string("[C:]"));
    shot(win.get(), "panes-sorted");
    // Marked entries are handed on (to Copy, to Delete) in the order the
    // listing came in, whatever the order shown.
    QStringList listed, handed;
    for (const auto& e : fs::directory_iterator(base->path("here")))
      if (e.is_regular_file()) listed << QString::fromStdString(e.path().filename().string());
    for (const char* n : {"A.txt", "a.txt", "b.txt", "c.TXT"}) clickrow(c, n, Qt::ControlModifier);
    for (int i : c->selected()) handed << QString::fromStdString(c->records()[static_cast<size_t>(i)].name);
    QCOMPARE(handed, listed);
    c->list()->clearSelection();
    // Size, up, then down; the groups stay where they are.
    clickheader(c, 2);
    QStringList n = afterdrives(c);
    QCOMPARE(n.mid(0, 2), (QStringList{".", ".."}));
    QCOMPARE(QSet<QString>(n.begin() + 2, n.begin() + 5), (QSet<QString>{"alpha", "Beta", "Zeta"}));
    QCOMPARE(n.mid(5), (QStringList{"A.txt", "c.TXT", "b.txt", "a.txt"}));
    QCOMPARE(shownnames(c), names(c));
    shot(win.get(), "panes-header-sort");
    clickheader(c, 2);
    QCOMPARE(afterdrives(c).mid(5), (QStringList{"a.txt", "b.txt", "c.TXT", "A.txt"}));
    QCOMPARE(c->list()->header()->sortIndicatorSection(), 2);
    QCOMPARE(c->list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A mark made now names the entry it was made on.
    clickrow(c, "c.TXT");
    QCOMPARE(c->selected().size(), size_t{1});
    QCOMPARE(c->records()[static_cast<size_t>(c->selected()[0])].name, std::string("c.TXT"));
    // The name again: by name, and Enter on "Beta" enters Beta.
    clickheader(c, 0);
    QCOMPARE(afterdrives(c),
             (QStringList{".", "..", "alpha", "Beta", "Zeta", "A.txt", "a.txt", "b.txt", "c.TXT"}));
    QCOMPARE(c->list()->currentItem()->text(0), QString("c.TXT"));  // the current entry stays
    c->list()->setFocus();
    c->list()->setCurrentItem(item(c, "Beta"));
    QTest::keyClick(c->list(), Qt::Key_Return);
    QCOMPARE(locwpath, base->os2 + "\\here\\Beta");
  }

  // Against a real Remote: its entries shown sorted while the listing it
  // sent keeps its order; a file marked after a column sort is the file
  // copied; after the group both panes show what it did, with the
  // selection and the scroll position the user left.
  void remoteSortedMarkAfterSortCopyThenBothPanesRefreshed() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir + "/Sub");
    fs::create_directories(rdir + "/aDir");
    writefile(rdir + "/Mango.txt", std::string(300, 'm'));
    writefile(rdir + "/apple.txt", std::string(100, 'a'));
    writefile(rdir + "/kiwi.txt", std::string(200, 'k'));
    fs::create_directories(base->path("here"));
    for (int i = 0; i < 60; ++i) writefile(base->path("here/f" + std::to_string(100 + i)), "f");
    writefile(base->path("here/out.txt"), "going to Remote\n");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    win->resize(1000, 600);
    quietboxes();
    intodir("here");
    connectcom1(rdir, {.field = false});
    ui::Container* r = win->rem();
    QCOMPARE(afterdrives(r), (QStringList{".", "..", "aDir", "Sub", "apple.txt", "kiwi.txt", "Mango.txt"}));
    // The listing as it came over the cable: Remote's own order.
    QStringList sent, onremote;
    for (int i = 0; i < rcnt; ++i) {
      const std::string flags(reflags[static_cast<size_t>(i)].data());
      if (flags != "Dir" && flags != "Drive")
        sent << QString::fromStdString(FindRem[static_cast<size_t>(i)].achName);
    }
    for (const auto& e : fs::directory_iterator(rdir))
      if (e.is_regular_file()) onremote << QString::fromStdString(e.path().filename().string());
    QCOMPARE(sent, onremote);
    // Size, down: Mango, kiwi, apple; the second file shown is kiwi.
    clickheader(r, 2);
    clickheader(r, 2);
    QCOMPARE(afterdrives(r).mid(4), (QStringList{"Mango.txt", "kiwi.txt", "apple.txt"}));
    clickrow(r, "kiwi.txt");
    clickrow(win->loc(), "out.txt");
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    // While the group runs, the user picks an entry and scrolls to the end.
    clickrow(win->loc(), "f155");
    win->loc()->list()->scrollToBottom();
    QTest::qWait(20);
    const QString top = toprow(win->loc());
    QVERIFY(top != "." && !top.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(win.get()), 60000);
    QCOMPARE(readfile(base->path("here/kiwi.txt")), std::string(200, 'k'));
    QVERIFY(!exists(base->path("here/Mango.txt")) && !exists(base->path("here/apple.txt")));
    QCOMPARE(readfile(rdir + "/out.txt"), std::string("going to Remote\n"));
    // Both panes show it, without Refresh.
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->loc(), "kiwi.txt") >= 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(r, "out.txt") >= 0, 10000);
    QCOMPARE(afterdrives(r).mid(4), (QStringList{"Mango.txt", "kiwi.txt", "apple.txt", "out.txt"}));
    const std::vector<int> sel = win->loc()->selected();
    QCOMPARE(sel.size(), size_t{1});
    QCOMPARE(win->loc()->records()[static_cast<size_t>(sel[0])].name, std::string("f155"));
    QCOMPARE(toprow(win->loc()), top);
    shot(win.get(), "panes-after-copy");
    // A directory made on Remote shows there at once.
    onmodal([](QWidget* dlg) {
      click(dlg, 402);
      QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "Made");
      click(dlg, 1);
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(r, "Made") >= 0, 10000);
    QVERIFY(fs::is_directory(rdir + "/Made"));
    QVERIFY(boxes().empty());
  }

  // ---------------------------------------------------------------- refresh

  // Local: a new directory shows when the dialog closes, a deletion leaves
  // the list where it was and the other marks as they were.
  void mkdirAndDeleteRefreshKeepingTheView() {
    fs::create_directory(base->path("here"));
    for (int i = 0; i < 80; ++i) writefile(base->path("here/f" + std::to_string(100 + i)), "f");
    makewindow();
    quietboxes();
    intodir("here");
    ui::Container* c = win->loc();
    c->list()->scrollToItem(item(c, "f130"), QAbstractItemView::PositionAtTop);
    QTest::qWait(20);
    const QString top = toprow(c);
    QCOMPARE(top, QString("f130"));
    clickrow(c, "f135");
    onmodal([](QWidget* dlg) {
      click(dlg, 401);
      QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "newdir");
      click(dlg, 1);
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    QVERIFY(fs::is_directory(base->path("here/newdir")));
    QVERIFY(indexof(c, "newdir") >= 0);
    QCOMPARE(c->selected(), std::vector<int>{indexof(c, "f135")});
    QCOMPARE(toprow(c), top);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id35"), Qt::LeftButton);
    QVERIFY(!exists(base->path("here/f135")));
    QCOMPARE(indexof(c, "f135"), -1);
    QCOMPARE(toprow(c), top);
  }

  // ---------------------------------------------------------------- viewer

  // The viewer's window names its file and what it is; an empty file says so.
  void viewerNamesItsFileAndSaysWhenEmpty() {
    writefile(base->path("VEVENT.LOG"), "Sending C:\\A.TXT\n");
    writefile(base->path("VERROR.LOG"), "");
    viewer::ViewWindow events(QString::fromStdString(base->path("VEVENT.LOG")), "1");
    viewer::ViewWindow errors(QString::fromStdString(base->path("VERROR.LOG")), "2");
    viewer::ViewWindow retry(QString::fromStdString(base->path("VRETRY.TDB")), "3");  // missing
    QVERIFY(events.windowTitle().contains("VEVENT.LOG") && events.windowTitle().contains("Event Log"));
    QVERIFY(errors.windowTitle().contains("VERROR.LOG") && errors.windowTitle().contains("Error Log"));
    QVERIFY(retry.windowTitle().contains("VRETRY.TDB"));
    QCOMPARE(events.toPlainText(), QString("Sending C:\\A.TXT\n"));
    QCOMPARE(errors.placeholderText(), QString("(empty)"));
    QCOMPARE(errors.toPlainText(), QString());
    QVERIFY(retry.placeholderText().startsWith("(empty"));
    events.show();
    errors.show();
    QVERIFY(QTest::qWaitForWindowExposed(&errors));
    shot(&events, "viewer-log");
    shot(&errors, "viewer-empty");
    // The empty log grows: its lines show.
    writefile(base->path("VERROR.LOG"), "an error\n");
    QTRY_COMPARE_WITH_TIMEOUT(errors.toPlainText(), QString("an error\n"), 10000);
  }

  // View > All: three viewer windows, each titled with its own file.
  void viewAllWindowsTellTheirFilesOnAWindowManager() {
    fs::create_symlink(TANDEMO_VIEWER_EXE, base->path("VIEWER.EXE"));
    makewindow();
    logit(ERRORLOG, "an error\n");
    action(win.get(), 189)->trigger();
    QStringList ids;
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>((ids = xwindows("Tandemo Viewer")).size()), 3, 20000);
    QStringList titles;
    for (const QString& id : ids) titles << xtitle(id);
    titles.sort();
    QVERIFY2(titles[0].contains("VERROR.LOG"), qPrintable(titles.join(" | ")));
    QVERIFY2(titles[1].contains("VEVENT.LOG"), qPrintable(titles.join(" | ")));
    QVERIFY2(titles[2].contains("VRETRY.TDB"), qPrintable(titles.join(" | ")));
    // For the picture, the three side by side, each framed and drawn.
    for (int k = 0; k < 3; ++k) {
      const QString id = ids[k];
      QProcess::execute("xdotool", {"windowsize", "--sync", id, "420", "300"});
      QProcess::execute("xdotool", {"windowmove", "--sync", id, QString::number(10 + 425 * k), "560"});
    }
    QTest::qWait(1000);
    screenshot("viewer-view-all");
    for (const QString& id : ids) QProcess::execute("xdotool", {"windowclose", id});
    QTRY_VERIFY_WITH_TIMEOUT(xwindows("Tandemo Viewer").isEmpty(), 10000);
  }

  // ---------------------------------------------------------------- small things

  // Batch Mode On and Off carry the check mark of the mode in force.
  void batchModeShowsItsCheckMark() {
    makewindow();
    QAction* on = action(win.get(), 101);
    QAction* off = action(win.get(), 102);
    QVERIFY(on->isCheckable() && off->isCheckable());
    QVERIFY(!on->isChecked() && off->isChecked());
    on->trigger();
    QVERIFY(win->batchmode);
    QVERIFY(on->isChecked() && !off->isChecked());
    // The menu as it shows then.
    QMenu* batch = qobject_cast<QMenu*>(on->parent());
    QVERIFY(batch != nullptr);
    batch->popup(win->mapToGlobal(QPoint(60, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(batch));
    shot(batch, "menu-batch-mode-on");
    batch->hide();
    off->trigger();
    QVERIFY(!win->batchmode);
    QVERIFY(!on->isChecked() && off->isChecked());
  }

  // Run Retry File with nothing to run says so, whether the file is empty
  // or missing.
  void runRetryFileSaysWhenTheFileIsEmpty_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("empty") << true;
    QTest::newRow("missing") << false;
  }
  void runRetryFileSaysWhenTheFileIsEmpty() {
    QFETCH(bool, present);
    makewindow();
    quietboxes();
    closelogs();
    if (present) {
      writefile(base->path("RETRY.TDB"), "\n");
    } else {
      fs::remove(base->path("RETRY.TDB"));
    }
    action(win.get(), 104)->trigger();
    QCOMPARE(boxes(), std::vector<std::string>{"The retry file is empty"});
  }

  // Make Directory and the options open over their window, wherever it is.
  void dialogsOpenOverTheirWindowOnAWindowManager() {
    makewindow();
    framed();
    win->move(330, 260);
    QTRY_COMPARE_WITH_TIMEOUT(win->frameGeometry().topLeft(), QPoint(330, 260), 5000);
    const QPoint centre = win->frameGeometry().center();
    for (int id : {34, 190}) {
      QPoint at;
      onmodal([&at](QWidget* dlg) {
        QTest::qWait(300);  // the window manager has framed and placed it
        at = dlg->frameGeometry().center();
        dlg->close();
      });
      if (id == 34) {
        QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
      } else {
        action(win.get(), 190)->trigger();
      }
      QVERIFY2((at - centre).manhattanLength() <= 60,
               qPrintable(QString("dialog %1 at %2,%3; window centre %4,%5")
                              .arg(id)
                              .arg(at.x())
                              .arg(at.y())
                              .arg(centre.x())
                              .arg(centre.y())));
    }
  }
};

QTEST_MAIN(PanesTest)
#include "panes_test.moc"
