// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/window_test.cpp - the windows driven by their identities on the
// offscreen platform: Local's commands, the status texts, the containers,
// the dialogs, Remote's pane, the Batch menu, and a real Remote over the
// virtual cable.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "commands/dirlist.h"
#include "compress/datagen.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/sellist.h"
#include "engine/session.h"
#include "engine/state.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/portlist.h"
#include "platform/threads.h"
#include "platform/tty.h"
#include "tests/ui/fixture.h"
#include "tools/harness/harness.h"
#include "ui/container.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/help.h"
#include "ui/localwin.h"
#include "ui/ports.h"
#include "ui/qtpm.h"
#include "ui/remwin.h"
#include "ui/worker.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

QStringList names(ui::Container* c) {
  QStringList out;
  for (const auto& r : c->records()) out << QString::fromStdString(r.name);
  return out;
}

// Rows of the list and entries of records() share their index. An index of -1 finds no item and
// fails the check here, but that return leaves only this helper, and the calling test runs on to
// its next check.
void dclick(ui::Container* c, int index) {
  QTreeWidget* list = c->list();
  QTreeWidgetItem* item = list->topLevelItem(index);
  QVERIFY(item != nullptr);
  // Scrolled into view first, since the rectangle taken next is in viewport coordinates and the
  // click has to land inside the viewport.
  list->scrollToItem(item);
  // On the name, near the left edge of the row.
  const QPoint at(10, list->visualItemRect(item).center().y());
  // A double click from a user is preceded by a single one, so both are sent, to the viewport,
  // which is the widget that receives a list's mouse events.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

std::vector<std::string> boxes() { return ui::boxtexts(); }

void shot(QWidget* w, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QVERIFY(w->grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}

QString progresstext(ui::LocalWindow* w) { return w->findChild<QLabel*>("progresstext")->text(); }

}  // namespace

class WindowTest : public LocalWindowTest {
  Q_OBJECT
  int quitcode = -1;

  bool groupdone() { return progresstext(win.get()).startsWith("Group done"); }

 private slots:
  void initTestCase() {
    // Static, because setfacade() is given its address and the tests that follow go on using it.
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() {
    // The old globals are reset by the constructor of Base before the quit hook is installed. With
    // the hook in place a quit only records its code, and the test program runs on to check it.
    base = std::make_unique<Base>();
    quitcode = -1;
    ui::setquit([this](int code) { quitcode = code; });
  }
  void cleanup() {
    // The window goes first, while its directory still exists; the destructor of Base then shuts
    // the program's side down and deletes the directory. The quit hook stays until the end, so a
    // quit asked for during the teardown still ends up in quitcode.
    win.reset();
    base.reset();
    ui::setquit(nullptr);
  }

  // ---------------------------------------------------------------- the facade

  void facadeCrossThreadBoxIsShownByWindowThread() {
    // A real box, asked for by another thread, answered by a click.
    std::atomic<int> answer{0};
    // Armed before the thread starts. A failed check in here returns from the lambda only, not
    // from the test.
    onmodal([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      QCOMPARE(box->windowTitle(), QString("Tandemo Message"));
      QCOMPARE(box->text(), QString("Communication Error"));
      box->button(QMessageBox::Retry)->click();
    });
    std::thread asker([&] { answer = mymsgcancel("Communication Error"); });
    QTRY_COMPARE_WITH_TIMEOUT(answer.load(), MBID_RETRY, 5000);
    // Joined only after the answer has arrived. The asking thread is blocked until the window
    // thread has shown the box, so a join before the wait above would leave both threads waiting
    // for each other.
    asker.join();
  }

  void facadeQuestionWaitEndsOnStopRequest() {
    // The window thread joins the asking thread while its box is up: the
    // wait ends, the box closes, the answer is Cancel.
    std::atomic<int> answer{0};
    plat::Thread asker([&] { answer = mymsgcancel("Communication Error"); });
    bool joined = false;
    // From inside the box's own loop, as Cancel of the wait dialog would.
    onmodal([&](QWidget*) {
      // The stop request has to come before the join. The asking thread waits for an answer from
      // the window thread, which is about to block in join(); only the request lets that wait end
      // without an answer.
      asker.requeststop();
      asker.join();
      joined = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(joined, 5000);
    QCOMPARE(answer.load(), MBID_CANCEL);
    // Polled, because this lambda was called from inside the box's own loop, and the box can close
    // only once control is back there.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
  }

  void facadePostsAreQueued() {
    makewindow();
    setcomcon(2);
    int seen = 0;
    ui::sinks().local = [&](int msg) { seen = msg; };
    std::thread([] { postlocmsg(5); }).join();
    QCOMPARE(seen, 0);  // not yet: queued onto the window thread
    QTRY_COMPARE(seen, UM_5);
    postlocmsg(11);  // nothing
    QTest::qWait(50);
    QCOMPARE(seen, UM_5);
  }

  // ---------------------------------------------------------------- role dialog

  void roleDialogCancelKeyKeepsItOpen() {
    ui::RoleDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Neither Escape nor close() gets rid of this dialog, since the program needs a role before it
    // can go on. Only a role button ends it, and the choice is then in both curmode and result().
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(dlg.isVisible());
    dlg.close();
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.windowTitle(), QString("Tandemo"));
    QCOMPARE(dlg.findChild<QLabel*>("id203")->text(), QString("Select Local or Remote Mode"));
    QCOMPARE(dlg.findChild<QLabel*>("id205")->text(), QString("Version 0.3"));
    click(&dlg, 202);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(curmode, REMOTEMODE);
    QCOMPARE(dlg.result(), REMOTEMODE);
  }

  // ---------------------------------------------------------------- main window

  void mainWindowLayout() {
    makewindow();
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    for (auto [id, text] : {std::pair{32, "Copy"}, {33, "Refresh"}, {34, "Mkdir"}, {35, "Delete"}})
      QCOMPARE(win->findChild<QAbstractButton*>(QString("id%1").arg(id))->text().remove('&'), QString(text));
    QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    QCOMPARE(win->rem()->title(), std::string("Not Connected"));
    QCOMPARE(win->loc()->title(), locwpath);
    // A width that is not a multiple of 8, an odd one: the strip leaves the
    // remainder free, the containers leave one column between them.
    win->client()->resize(803, 500);
    win->sizewins(500, 803);
    const int e = 803 / 8;
    QCOMPARE(win->findChild<QWidget*>("id32")->geometry(), QRect(0, 0, e, 30));
    QCOMPARE(win->findChild<QWidget*>("id33")->geometry(), QRect(e, 0, e, 30));
    QCOMPARE(win->findChild<QWidget*>("id35")->geometry(), QRect(2 * e, 0, e, 30));
    QCOMPARE(win->findChild<QWidget*>("id34")->geometry(), QRect(3 * e, 0, e, 30));
    QCOMPARE(win->findChild<QWidget*>("id37")->geometry(), QRect(4 * e, 0, 2 * e, 30));
    QCOMPARE(win->findChild<QWidget*>("id36")->geometry(), QRect(6 * e, 0, 2 * e, 30));
    QCOMPARE(win->loc()->geometry(), QRect(0, 30, 401, 470));
    QCOMPARE(win->rem()->geometry(), QRect(402, 30, 401, 470));
  }

  void copyWithoutConnection() {
    makewindow();
    quietboxes();
    // The refusal must have no effect on disk: TDLIST0.DAT, present once the window is up, keeps
    // its size and no TDLIST1.DAT appears.
    const auto before = fs::directory_entry(base->path("TDLIST0.DAT")).file_size();
    win->loc()->select(0, true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QCOMPARE(boxes(), std::vector<std::string>{"Must establish a connection before copying"});
    QCOMPARE(fs::directory_entry(base->path("TDLIST0.DAT")).file_size(), before);
    QVERIFY(!exists(base->path("TDLIST1.DAT")));
    QCOMPARE(win->loc()->selected(), std::vector<int>{0});  // the marks stay
  }

  void disconnectTwiceWithoutConnection() {
    makewindow();
    quietboxes();
    action(win.get(), 185)->trigger();
    action(win.get(), 185)->trigger();
    QCOMPARE(boxes(), (std::vector<std::string>{"Cannot disconnect;  Not connected",
                                                "Cannot disconnect;  Not connected"}));
  }

  void connectCommandsLogAndSetThePort_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("port");
    QTest::newRow("COM2 Low") << 182 << "Connecting serial port 2 Low Speed\n" << 1 << 2;
    QTest::newRow("COM4 Hi") << 214 << "Connecting serial port 4 Hi Speed\n" << 2 << 4;
    QTest::newRow("LPT3") << 173 << "Connecting parallel port 3\n" << 0 << 0;
  }
  void connectCommandsLogAndSetThePort() {
    QFETCH(int, id);
    QFETCH(QString, line);
    QFETCH(int, speed);
    QFETCH(int, port);
    writefile(base->path("TANDEMO.CFG"), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0", 20));
    setenv("TANDEMO_COM2", "/nonexistent/tty", 1);
    setenv("TANDEMO_COM4", "/nonexistent/tty", 1);
    setenv("TANDEMO_LPT3", "/nonexistent/parport", 1);
    makewindow();
    quietboxes();
    speedflag = 0;
    action(win.get(), id)->trigger();
    if (speed != 0) {
      QCOMPARE(speedflag, speed);
      QCOMPARE(curcomnum, port);
    }
    // The port cannot open: the connection step says so (with its device,
    // why and what to do) and the wait dialog closes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes().empty(), 5000);
    const std::string portname = id == 173 ? "LPT3" : id == 182 ? "COM2" : "COM4";
    const std::string detail =
        "\n" + portname + (id == 173 ? " (/nonexistent/parport)" : " (/nonexistent/tty)") +
        ": no such device: is the adapter plugged in? `tandemo ports` lists what is there";
    QCOMPARE(boxes().front(), "Connect of " + portname + " failed" + detail);
    QTRY_VERIFY(ui::waitdialog() == nullptr);
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    closelogs();
    const std::string log = readfile(base->path("EVENT.LOG"));
    QVERIFY2(log.find(line.toStdString()) != std::string::npos, log.c_str());
    unsetenv("TANDEMO_COM2");
    unsetenv("TANDEMO_COM4");
    unsetenv("TANDEMO_LPT3");
  }

  void statusTextsFromPostedMessages() {
    makewindow();
    // Before any parallel attempt UM_8 changes nothing.
    postlocmsg(8);
    QTest::qWait(30);
    QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    setcomcon(2);
    QCOMPARE(fieldtext(win.get(), 37), QString("COM2 Connected"));
    struct Step {
      int n;
      const char* field;
      const char* title;
      int identity;
    };
    // The steps below expect the port number in the texts, so both ports are marked connected
    // first: COM2 above and LPT1 here.
    setlptcon(1);
    // Each row is a posted number, the text it gives, the title and the field that must show it.
    // Messages 3, 5 and 7 concern the serial field, 4, 6 and 8 the parallel one.
    const Step steps[] = {{5, "COM2 Recieving", "Tandemo Local Receiving", 37},
                          {7, "COM2 Idle", "Tandemo Local Idle", 37},
                          {3, "COM2 Sending", "Tandemo Local Sending", 37},
                          {6, "LPT1 Receiving", "Tandemo Local Receiving", 36},
                          {4, "LPT1 Sending", "Tandemo Local Sending", 36},
                          {8, "LPT1 Idle", "Tandemo Local Idle", 36}};
    for (const Step& s : steps) {
      // Posted from a thread of its own, so the text arrives through the event loop and is polled
      // for. The title is compared without waiting, which requires it to be set no later than the
      // field.
      std::thread([n = s.n] { postlocmsg(n); }).join();
      QTRY_COMPARE(fieldtext(win.get(), s.identity), QString(s.field));
      QCOMPARE(win->windowTitle(), QString(s.title));
    }
  }

  void clearAndViewCommands() {
    writefile(base->path("TANDEMO.CFG"),
              std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0", 28));
    makewindow();
    logit(ERRORLOG, "an error\n");
    action(win.get(), 192)->trigger();  // Clear > Error Log
    QCOMPARE(readfile(base->path("ERROR.LOG")), std::string());
    action(win.get(), 187)->trigger();  // View > Error Log
    QVERIFY(exists(base->path("VERROR.LOG")));
    action(win.get(), 191)->trigger();  // Clear > Event Log
    closelogs();
    QCOMPARE(readfile(base->path("EVENT.LOG")), std::string());
    const std::string ev = readfile(base->path("VERROR.LOG"));
    QCOMPARE(ev, std::string());
  }

  void clearErrorLogLeavesItsLineInTheEventLog() {
    writefile(base->path("TANDEMO.CFG"),
              std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0", 28));
    makewindow();
    action(win.get(), 192)->trigger();
    action(win.get(), 186)->trigger();  // View > Event Log makes VEVENT.LOG
    const std::string v = readfile(base->path("VEVENT.LOG"));
    QVERIFY2(v.find("Starting a new session\nError log cleared\n") != std::string::npos, v.c_str());
  }

  void helpShowsRolesPortsLogsVersion() {
    makewindow();
    action(win.get(), 651)->trigger();
    auto* text = win->findChild<QPlainTextEdit*>("helptext");
    QVERIFY(text != nullptr);
    const QString t = text->toPlainText();
    for (const char* s :
         {"Local", "Remote", "COM1", "LPT1", "EVENT.LOG", "RETRY.TDB", "Version " TANDEMO_VERSION})
      QVERIFY2(t.contains(s), s);
  }

  // ---------------------------------------------------------------- containers

  void containerShowsDrivesDotsDirsFiles() {
    fs::create_directory(base->path("alpha"));
    fs::create_directory(base->path("beta"));
    writefile(base->path("hidden.txt"), "x");
    writefile(base->path("plain.txt"), "12345");
    setstamp(base->path("hidden.txt"), plat::FILE_ARCHIVED | plat::FILE_HIDDEN, 2024, 5, 17, 14, 7, 36);
    setstamp(base->path("plain.txt"), 0, 2024, 5, 17, 9, 0, 0);
    makewindow();
    const QStringList n = names(win->loc());
    QVERIFY(n.size() >= 7);
    QCOMPARE(n[0], QString("[C:]"));
    const int dot = static_cast<int>(n.indexOf("."));
    QVERIFY(dot > 0);
    for (int i = 0; i < dot; ++i)
      QCOMPARE(win->loc()->records()[static_cast<size_t>(i)].flags, std::string("Drive"));
    QCOMPARE(n[dot + 1], QString(".."));
    QSet<QString> dirs{n[dot + 2], n[dot + 3]};
    QCOMPARE(dirs, (QSet<QString>{"alpha", "beta"}));
    // Files after every directory; each directory listed once.
    QCOMPARE(n.count("alpha"), 1);
    const auto& recs = win->loc()->records();
    const ui::Record& h = recs[static_cast<size_t>(indexof(win->loc(), "hidden.txt"))];
    const ui::Record& p = recs[static_cast<size_t>(indexof(win->loc(), "plain.txt"))];
    QVERIFY(indexof(win->loc(), "hidden.txt") > dot + 3);
    QCOMPARE(h.flags, std::string("-A--H"));
    QCOMPARE(p.flags, std::string("-----"));
    QCOMPARE(ui::timetext(h), std::string("14:07:36"));
    QCOMPARE(ui::datetext(h), std::string("2024-05-17"));
    QCOMPARE(p.size, 5u);
    // The list shows the same, in its columns.
    QTreeWidgetItem* item = win->loc()->list()->topLevelItem(indexof(win->loc(), "hidden.txt"));
    QCOMPARE(item->text(1), QString("-A--H"));
    QCOMPARE(item->text(4), QString("14:07:36"));
    const QTreeWidgetItem* header = win->loc()->list()->headerItem();
    QStringList titles;
    for (int c = 0; c < 5; ++c) titles << header->text(c);
    QCOMPARE(titles, (QStringList{"Local", "Flags", "Size", "Date", "Time"}));
    QCOMPARE(win->rem()->list()->headerItem()->text(0), QString("Remote"));
  }

  void doubleClicks() {
    fs::create_directory(base->path("alpha"));
    const std::string d = base->path("ddrive");
    fs::create_directory(d);
    fs::create_directory(d + "/inner");
    // Mapped before the window exists, so that [D:] is among the drives of its first listing.
    plat::setdrivemap('D', d);
    makewindow();
    // A copy, because locwpath itself changes with each directory entered below.
    const std::string start = locwpath;
    // "." does nothing.
    dclick(win->loc(), indexof(win->loc(), "."));
    QCOMPARE(locwpath, start);
    // A directory, then ".." back up.
    dclick(win->loc(), indexof(win->loc(), "alpha"));
    QCOMPARE(locwpath, start + "\\alpha");
    QCOMPARE(win->loc()->title(), locwpath);
    QVERIFY(indexof(win->loc(), "alpha") < 0);
    dclick(win->loc(), indexof(win->loc(), ".."));
    QCOMPARE(locwpath, start);
    QVERIFY(indexof(win->loc(), "alpha") > 0);
    // The drive [D:] lists D's current directory.
    dclick(win->loc(), indexof(win->loc(), "[D:]"));
    QCOMPARE(locwpath, std::string("D:\\"));
    QVERIFY(indexof(win->loc(), "inner") > 0);
    // Enter on the keyboard is the same action.
    win->loc()->list()->setFocus();
    // Return acts on the current item, which is not the same as a marked one, so the item is made
    // current and the list is given the focus.
    win->loc()->list()->setCurrentItem(win->loc()->list()->topLevelItem(indexof(win->loc(), "inner")));
    QTest::keyClick(win->loc()->list(), Qt::Key_Return);
    QCOMPARE(locwpath, std::string("D:\\inner"));
  }

  void deleteSkipsDrivesAndDeletesLocally() {
    writefile(base->path("gone.txt"), "x");
    fs::create_directory(base->path("emptydir"));
    makewindow();
    win->loc()->select(0, true);  // [C:]
    win->loc()->select(indexof(win->loc(), "gone.txt"), true);
    win->loc()->select(indexof(win->loc(), "emptydir"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id35"), Qt::LeftButton);
    // Checked without waiting: a local deletion is finished when the click returns. The drive
    // marked along with the files is passed over, and the list has already been read again.
    QVERIFY(!exists(base->path("gone.txt")));
    QVERIFY(!exists(base->path("emptydir")));
    QCOMPARE(names(win->loc())[0], QString("[C:]"));
    QVERIFY(indexof(win->loc(), "gone.txt") < 0);
  }

  void refreshShowsNewFiles() {
    makewindow();
    writefile(base->path("later.txt"), "x");
    // The container holds a snapshot taken when the directory was listed.
    QVERIFY(indexof(win->loc(), "later.txt") < 0);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QVERIFY(indexof(win->loc(), "later.txt") > 0);
  }

  void longListingShownWhole() {
    fs::create_directory(base->path("many"));
    for (int i = 0; i < 3000; ++i) writefile(base->path("many/f" + std::to_string(i)), "");
    makewindow();
    dclick(win->loc(), indexof(win->loc(), "many"));
    int files = 0;
    // Counts the plain files by their flags; the comparison adds 1 or 0, so drives, dot entries
    // and directories are left out.
    for (const auto& r : win->loc()->records()) files += r.flags == "-----" || r.flags == "-A---";
    QCOMPARE(files, 3000);
    // Each record must have its row in the list, since a row's index is used to find its record.
    QCOMPARE(win->loc()->list()->topLevelItemCount(), static_cast<int>(win->loc()->records().size()));
  }

  // ---------------------------------------------------------------- make directory

  void mkdirDialog_data() {
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("box");
    QTest::newRow("Local") << true << false << 1 << true << false;
    QTest::newRow("both: local only") << true << true << 1 << true << false;
    QTest::newRow("neither") << false << false << 1 << false << true;
    QTest::newRow("Remote, not connected") << false << true << 1 << false << true;
    QTest::newRow("Cancel") << true << false << 2 << false << false;
    QTest::newRow("Help") << true << false << 404 << false << false;
  }
  void mkdirDialog() {
    QFETCH(bool, local);
    QFETCH(bool, remote);
    QFETCH(int, button);
    QFETCH(bool, made);
    QFETCH(bool, box);
    makewindow();
    quietboxes();
    bool ran = false;
    onmodal([&](QWidget* dlg) {
      QCOMPARE(dlg->windowTitle(), QString("Make Directory"));
      QVERIFY(!ui::button(dlg, 401)->isChecked());
      QVERIFY(!ui::button(dlg, 402)->isChecked());
      if (local) click(dlg, 401);
      if (remote) click(dlg, 402);
      QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "newdir");
      click(dlg, button);
      ran = true;
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    QVERIFY(ran);
    QCOMPARE(exists(base->path("newdir")), made);
    QCOMPARE(!boxes().empty(), box);
    if (box) QCOMPARE(boxes().front(), std::string("Must establish a connection first"));
    // Shown at once when it was made.
    QCOMPARE(indexof(win->loc(), "newdir") >= 0, made);
  }

  // The options' code page of names: shown as stored, saved apart from
  // TANDEMO.CFG, taken at the next start; one from the command line wins.
  void optionsCodePageFromTheNextStart() {
    QSettings("Tandemo", "link").clear();  // the folder outlives a run of the test
    makewindow();
    const std::string cfg = readfile(base->path("TANDEMO.CFG"));
    onmodal([](QWidget* dlg) {
      auto* cp = dlg->findChild<QComboBox*>("id632");
      QVERIFY(cp != nullptr);
      QCOMPARE(cp->currentText(), QString("none"));
      cp->setCurrentIndex(cp->findText("850"));
      click(dlg, 628);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(QSettings("Tandemo", "link").value("codepage").toInt(), 850);
    QCOMPARE(readfile(base->path("TANDEMO.CFG")), cfg);
    QCOMPARE(plat::codepage(), 0);  // not while the windows run
    onmodal([](QWidget* dlg) {
      QCOMPARE(dlg->findChild<QComboBox*>("id632")->currentText(), QString("850"));
      click(dlg, 2);
    });
    action(win.get(), 190)->trigger();
    ui::startcodepage();
    QCOMPARE(plat::codepage(), 850);
    QVERIFY(plat::setcodepage(437));  // as --codepage 437 would
    ui::startcodepage();
    QCOMPARE(plat::codepage(), 437);
    plat::setcodepage(0);
    QSettings("Tandemo", "link").clear();
  }

  // With a code page of names (here 850), the containers show the program's
  // names in UTF-8 and a name typed in the windows is taken into the code
  // page; one the code page cannot write is refused with the cause.
  void codepageNamesShownAndTypedInUtf8() {
    writefile(base->path("\xC3\xA9t\xC3\xA9.txt"), "summer");  // été.txt
    QVERIFY(plat::setcodepage(850));
    makewindow();
    quietboxes();
    const int i = indexof(win->loc(), "\x82t\x82.txt");  // été.txt in 850
    QVERIFY(i > 0);
    QCOMPARE(win->loc()->list()->topLevelItem(i)->text(0), QString::fromUtf8("\xC3\xA9t\xC3\xA9.txt"));
    auto mkdir = [this](const char* utf8) {
      onmodal([utf8](QWidget* dlg) {
        click(dlg, 401);
        dlg->findChild<QLineEdit*>("id403")->setText(QString::fromUtf8(utf8));
        click(dlg, MBID_OK);
      });
      QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    };
    mkdir("\xC3\x89t\xC3\xA9");  // Été
    QVERIFY(fs::is_directory(base->path("\xC3\x89t\xC3\xA9")));
    QVERIFY(boxes().empty());
    mkdir("\xE6\x97\xA5\xE6\x9C\xAC");  // 日本, not in 850
    QVERIFY(!exists(base->path("\xE6\x97\xA5\xE6\x9C\xAC")));
    QCOMPARE(boxes(), std::vector<std::string>{"name not in code page 850"});
    plat::setcodepage(0);
  }

  // ---------------------------------------------------------------- exit

  void exitCancelThenOk() {
    makewindow();
    writefile(base->path("TRYEAS.CMD"), "x");
    onmodal([](QWidget* dlg) {
      QCOMPARE(dlg->windowTitle(), QString("Exit Tandemo??"));
      QCOMPARE(dlg->findChild<QLabel*>("id501")->text(), QString("Are you sure you want to exit Tandemo??"));
      click(dlg, 2);
    });
    action(win.get(), 150)->trigger();
    QVERIFY(win->isVisible());
    QTest::qWait(30);
    QCOMPARE(quitcode, -1);
    onmodal([](QWidget* dlg) { click(dlg, 404); });  // Help behaves like Cancel
    win->close();
    QVERIFY(win->isVisible());
    win->resize(717, 433);
    onmodal([](QWidget* dlg) { click(dlg, 1); });
    win->close();
    QTRY_COMPARE(quitcode, 0);
    QVERIFY(!win->isVisible());
    QVERIFY(!exists(base->path("TRYEAS.CMD")));
    QSettings s("Tandemo", "positions");
    QVERIFY(!s.value("LocalClass/Tandemo Local").toByteArray().isEmpty());
    QVERIFY(s.contains("Tandemo/LOCCONT"));
    QVERIFY(s.contains("Tandemo/REMCONT"));
    // The next window comes back where this one was.
    win.reset();
    makewindow();
    QCOMPARE(win->size(), QSize(717, 433));
  }

  // ---------------------------------------------------------------- options

  void optionsDefaultsShown() {
    makewindow();
    onmodal([](QWidget* dlg) {
      QCOMPARE(dlg->windowTitle(), QString("Tandemo Options"));
      for (int id : {601, 611, 613, 608, 623, 621, 605})
        QVERIFY2(ui::button(dlg, id)->isChecked(), qPrintable(QString::number(id)));
      for (int id : {624, 625, 612, 614, 607, 610}) QVERIFY(!ui::button(dlg, id)->isChecked());
      QCOMPARE(dlg->findChild<QLabel*>("id609")->text(), QString("File Flags Check"));
      click(dlg, 2);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(
        readfile(base->path("TANDEMO.CFG")),
        std::string(
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0", 44));
  }

  void optionsSaveAndCancel() {
    makewindow();
    onmodal([](QWidget* dlg) {
      // A radio button releases the others of its group, while 623 is a check box and toggles.
      // Nothing takes effect until 628 saves.
      click(dlg, 614);
      click(dlg, 610);
      click(dlg, 623);  // unchecks subdirectories
      click(dlg, 628);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(myconfig.retryfile, 2);
    QCOMPARE(myconfig.copytype, 3);
    QCOMPARE(myconfig.copysubdirs, 0);
    const std::string saved = readfile(base->path("TANDEMO.CFG"));
    // The three changes are also looked up in the file: retryfile at byte 24, copytype at 28 and
    // copysubdirs at 36.
    QCOMPARE(saved[24], '\2');
    QCOMPARE(saved[28], '\3');
    QCOMPARE(saved[36], '\0');
    // Reopen: shown as saved; change, then Cancel: nothing changes.
    onmodal([](QWidget* dlg) {
      QVERIFY(ui::button(dlg, 614)->isChecked());
      QVERIFY(!ui::button(dlg, 613)->isChecked());
      QVERIFY(ui::button(dlg, 610)->isChecked());
      click(dlg, 613);
      click(dlg, 2);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(myconfig.retryfile, 2);
    QCOMPARE(readfile(base->path("TANDEMO.CFG")), saved);
    // Changes the value back and saves it, which shows that the Cancel above was what kept the
    // earlier change from being stored.
    onmodal([](QWidget* dlg) {
      click(dlg, 613);
      click(dlg, 628);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(myconfig.retryfile, 1);
  }

  void optionsExactProtocolKeptOutsideTheOptionsFile() {
    QSettings("Tandemo", "link").clear();  // the folder outlives a run of the test
    // Imitates a new start of the program: the settings in memory go back to their initial state,
    // and startlinkprefs() then fills in what was stored.
    linkprefs = LinkPrefs{};
    ui::startlinkprefs();
    QVERIFY(!linkprefs.strict);
    makewindow();
    // Kept to be compared after each save: this option has its own settings store, and the options
    // file must stay the same to the byte.
    const std::string cfg = readfile(base->path("TANDEMO.CFG"));
    QCOMPARE(cfg.size(), size_t{44});
    onmodal([](QWidget* dlg) {
      QCOMPARE(ui::button(dlg, 630)->text(), QString("Exact protocol only (no link extensions)"));
      QVERIFY(!ui::button(dlg, 630)->isChecked());
      click(dlg, 630);
      click(dlg, 628);
    });
    action(win.get(), 190)->trigger();
    QVERIFY(linkprefs.strict);
    QCOMPARE(QSettings("Tandemo", "link").value("strict").toBool(), true);
    QCOMPARE(readfile(base->path("TANDEMO.CFG")), cfg);
    // Shown as stored; Cancel keeps it.
    onmodal([](QWidget* dlg) {
      QVERIFY(ui::button(dlg, 630)->isChecked());
      click(dlg, 630);
      click(dlg, 2);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(QSettings("Tandemo", "link").value("strict").toBool(), true);
    // The next start reads it back.
    linkprefs = LinkPrefs{};
    ui::startlinkprefs();
    QVERIFY(linkprefs.strict);
    // A start with --strict: unchecked and saved, the run stays strict; the
    // start after it, without --strict, is not.
    linkprefs = LinkPrefs{};
    linkprefs.strict = true;
    ui::startlinkprefs();
    onmodal([](QWidget* dlg) {
      QVERIFY(ui::button(dlg, 630)->isChecked());
      click(dlg, 630);
      click(dlg, 628);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(QSettings("Tandemo", "link").value("strict").toBool(), false);
    // The stored value and the running one differ here on purpose. Saving decides about the next
    // start, while a run begun as strict stays so to its end.
    QVERIFY(linkprefs.strict);
    linkprefs = LinkPrefs{};
    ui::startlinkprefs();
    QVERIFY(!linkprefs.strict);
    QCOMPARE(readfile(base->path("TANDEMO.CFG")), cfg);
  }

  void optionsShortFileLeavesGroupsUnchecked() {
    // 20 bytes: eventlog 2, the rest 0 after a fresh start.
    writefile(base->path("TANDEMO.CFG"), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\2\0\0\0", 20));
    makewindow();
    QCOMPARE(myconfig.eventlog, 2);
    QCOMPARE(myconfig.errorlog, 0);
    onmodal([](QWidget* dlg) {
      QVERIFY(ui::button(dlg, 624)->isChecked());
      for (int id : {611, 612, 613, 614, 607, 608, 610, 621, 623, 605})
        QVERIFY(!ui::button(dlg, id)->isChecked());
      click(dlg, 628);  // a group with no checked member keeps its field
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(myconfig.errorlog, 0);
    QCOMPARE(myconfig.copytype, 0);
    QCOMPARE(myconfig.eventlog, 2);
  }

  // ---------------------------------------------------------------- Remote's window

  void remotePaneShowsLongLinesWhole() {
    ui::RemoteWindow rw;
    QVERIFY(QTest::qWaitForWindowExposed(&rw));
    QCOMPARE(rw.windowTitle(), QString("Tandemo Remote"));
    QPlainTextEdit* pane = rw.findChild<QPlainTextEdit*>("id40");
    QVERIFY(pane && pane->isReadOnly());
    QCOMPARE(pane->palette().color(QPalette::Base), QColor(Qt::blue));
    QCOMPARE(pane->palette().color(QPalette::Text), QColor(Qt::white));
    std::thread([] {
      plotnott(std::string(250, 'x') + "\n");
      plotnott("next\n");
    }).join();
    QTRY_COMPARE(pane->document()->blockCount(), 3);
    QCOMPARE(pane->document()->findBlockByNumber(0).text(), QString(250, 'x'));
    QCOMPARE(pane->document()->findBlockByNumber(1).text(), QString("next"));
    // Resizing keeps the content.
    rw.resize(300, 200);
    QCOMPARE(pane->document()->findBlockByNumber(1).text(), QString("next"));
  }

  void remoteWindowExitDeletesCommandFile() {
    ui::RemoteWindow rw;
    writefile(base->path("TRYEAS.CMD"), "x");
    action(&rw, 150)->trigger();
    QTRY_COMPARE(quitcode, 0);
    QVERIFY(!exists(base->path("TRYEAS.CMD")));
  }

  // Options > Ports...: COM3's device typed in (the virtual cable's end,
  // which no environment variable names), saved to the settings, shown by
  // Help, and opened by the next connect on COM3; shown again as kept,
  // Cancel changes nothing, and the next start hands it to the port layer.
  // Run on Xvfb (a real X server), as Ui.portsDialogOnXvfb.
  void portsDialogChoosesTheDeviceOfTheNextConnect() {
    QSettings("Tandemo", "ports").clear();  // the folder outlives a run of the test
    ui::startports();
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(rdir + "/r1.txt", "one");
    Remote remote(base->dir, rbase, rdir);
    QVERIFY(remote.running());
    const std::string dev = remote.cable().deviceA();
    unsetenv("TANDEMO_COM1");  // only the dialog names the cable
    QCOMPARE(portdevice("COM3"), std::string("/dev/ttyS2"));
    makewindow();
    quietboxes();
    // The Ports dialog opens inside the options dialog's loop.
    auto onports = [](std::function<void(QWidget*)> fn) {
      auto* t = new QTimer;
      t->setInterval(10);
      QObject::connect(t, &QTimer::timeout, [t, fn] {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || w->objectName() != "dlgports") return;
        t->stop();
        t->deleteLater();
        fn(w);
      });
      t->start();
    };
    bool shown = false;
    onmodal([&](QWidget* opts) {
      onports([&](QWidget* ports) {
        auto* com3 = ports->findChild<QComboBox*>("portCOM3");
        QVERIFY(com3 != nullptr);
        QCOMPARE(com3->currentText(), QString());
        QCOMPARE(com3->lineEdit()->placeholderText(), QString("/dev/ttyS2"));
        // This machine's serial devices, as `tandemo ports` lists them, are
        // offered after the empty choice.
        std::vector<std::string> serial;
        for (const plat::PortInfo& p : plat::listports())
          if (!p.parallel) serial.push_back(p.device);
        QCOMPARE(com3->count(), static_cast<int>(ui::offered(false).size()) + 1);
        for (const std::string& d : serial)
          QVERIFY2(com3->findText(QString::fromStdString(d)) > 0, d.c_str());
        // A device that names no port is refused with the reason; nothing is kept.
        auto* com2 = ports->findChild<QComboBox*>("portCOM2");
        QTest::keyClicks(com2->lineEdit(), "ttyUSB0");
        QTest::mouseClick(ports->findChild<QPushButton*>("portssave"), Qt::LeftButton);
        QVERIFY(ports->isVisible());
        auto* why = ports->findChild<QLabel*>("portserror");
        QVERIFY(why != nullptr && why->isVisible());
        QVERIFY2(why->text().startsWith("COM2: 'ttyUSB0' names no device"), qPrintable(why->text()));
        QVERIFY(!QSettings("Tandemo", "ports").contains("COM2"));
        com2->lineEdit()->clear();
        // Flow control: RTS/CTS unless unchecked (the cable has the lines).
        auto* flow = ports->findChild<QCheckBox*>("portsflow");
        QVERIFY(flow != nullptr && flow->isChecked());
        QTest::keyClicks(com3->lineEdit(), QString::fromStdString(dev));
        QTest::mouseClick(ports->findChild<QPushButton*>("portssave"), Qt::LeftButton);
        shown = true;
      });
      click(opts, 631);
      click(opts, MBID_CANCEL);
    });
    action(win.get(), 190)->trigger();
    QVERIFY(shown);
    QCOMPARE(QSettings("Tandemo", "ports").value("COM3").toString().toStdString(), dev);
    QVERIFY(!QSettings("Tandemo", "ports").contains("COM1"));
    QCOMPARE(portdevice("COM3"), dev);
    // Help names it.
    action(win.get(), 651)->trigger();
    auto* text = win->findChild<QPlainTextEdit*>("helptext");
    QVERIFY(text != nullptr);
    QVERIFY2(text->toPlainText().contains(QString::fromStdString("  COM3  " + dev + "\n")),
             qPrintable(text->toPlainText()));
    // The next connect on COM3 reaches Remote through the cable.
    action(win.get(), 213)->trigger();  // COM3 Hi-Speed
    QTRY_COMPARE_WITH_TIMEOUT(fieldtext(win.get(), 37), QString("COM3 Connected"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "r1.txt") > 0, 10000);
    // Shown as kept; emptied, then Cancel: nothing changes.
    onmodal([&](QWidget* opts) {
      onports([&](QWidget* ports) {
        auto* com3 = ports->findChild<QComboBox*>("portCOM3");
        QCOMPARE(com3->currentText().toStdString(), dev);
        com3->lineEdit()->clear();
        QTest::mouseClick(ports->findChild<QPushButton*>("portscancel"), Qt::LeftButton);
      });
      click(opts, 631);
      click(opts, MBID_CANCEL);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(QSettings("Tandemo", "ports").value("COM3").toString().toStdString(), dev);
    // Flow control off is kept, handed to the port layer, and taken at the next start.
    onmodal([&](QWidget* opts) {
      onports([&](QWidget* ports) {
        QTest::mouseClick(ports->findChild<QCheckBox*>("portsflow"), Qt::LeftButton);
        QTest::mouseClick(ports->findChild<QPushButton*>("portssave"), Qt::LeftButton);
      });
      click(opts, 631);
      click(opts, MBID_CANCEL);
    });
    action(win.get(), 190)->trigger();
    QCOMPARE(QSettings("Tandemo", "ports").value("flow").toString(), QString("none"));
    QVERIFY(!comrtscts);
    comrtscts = true;
    ui::startports();
    QVERIFY(!comrtscts);
    // A new start of the windows takes the kept choice.
    setportdevice("COM3", "");
    QCOMPARE(portdevice("COM3"), std::string("/dev/ttyS2"));
    ui::startports();
    QCOMPARE(portdevice("COM3"), dev);
    action(win.get(), 185)->trigger();  // Disconnect
    QSettings("Tandemo", "ports").clear();
    ui::startports();
  }

  void remoteWindowPortThatWillNotOpen() {
    setenv("TANDEMO_COM3", "/nonexistent/tty", 1);
    ui::RemoteWindow rw;
    // Unlike Local, which reports a port that cannot be opened in a box, Remote neither opens its
    // wait dialog nor writes a line.
    action(&rw, 213)->trigger();
    QTest::qWait(50);
    QVERIFY(ui::waitdialog() == nullptr);  // nothing shown, no wait
    QCOMPARE(rw.pane()->toPlainText(), QString());
    unsetenv("TANDEMO_COM3");
  }

  // ---------------------------------------------------------------- with a Remote

  void connectListCdDeleteMkdirDisconnect() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir + "/sub/deeper");
    writefile(rdir + "/r1.txt", "one");
    writefile(rdir + "/sub/r2.txt", "two");
    Remote remote(base->dir, rbase, rdir);
    QVERIFY(remote.running());
    makewindow();
    quietboxes();
    action(win.get(), 211)->trigger();  // COM1 Hi-Speed
    QVERIFY(ui::waitdialog() != nullptr);
    QCOMPARE(ui::waitdialog()->findChild<QLabel*>("id301")->text(), QString("Establishing a connection"));
    QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(fieldtext(win.get(), 37), QString("COM1 Connected"), 10000);
    QCOMPARE(connected.load(), MTRUE);
    const std::string rdiros2 = harness::os2(rdir);
    QTRY_COMPARE_WITH_TIMEOUT(win->rem()->title(), rdiros2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "r1.txt") > 0, 10000);
    QCOMPARE(win->rem()->records()[0].name, std::string("[C:]"));
    // Into sub on Remote.
    dclick(win->rem(), indexof(win->rem(), "sub"));
    QTRY_COMPARE_WITH_TIMEOUT(win->rem()->title(), rdiros2 + "\\sub", 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "r2.txt") > 0, 10000);
    QCOMPARE(recwpath, rdiros2 + "\\sub");
    // Delete r2.txt on Remote (a drive selected too: skipped).
    win->rem()->select(0, true);
    win->rem()->select(indexof(win->rem(), "r2.txt"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id35"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!exists(rdir + "/sub/r2.txt"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "deeper") > 0, 10000);
    QCOMPARE(readfile(base->path("TEMPDEL.DAT")), std::string("r2.txt\n"));
    // Make a directory on Remote.
    onmodal([](QWidget* dlg) {
      click(dlg, 402);
      QTest::keyClicks(dlg->findChild<QLineEdit*>("id403"), "made");
      click(dlg, 1);
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id34"), Qt::LeftButton);
    QVERIFY(ui::remoteidle(10000));
    QVERIFY(fs::is_directory(rdir + "/sub/made"));
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "made") > 0, 10000);  // Remote listed afresh
    // Disconnect twice.
    action(win.get(), 185)->trigger();
    QCOMPARE(connected.load(), MFALSE);
    QCOMPARE(win->rem()->title(), std::string("Not Connected"));
    QCOMPARE(win->rem()->records().size(), size_t{0});
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
    QVERIFY(boxes().empty());
    action(win.get(), 185)->trigger();
    QCOMPARE(boxes(), std::vector<std::string>{"Cannot disconnect;  Not connected"});
    QCOMPARE(remote.wait(10000), 0);
    closelogs();
    const std::string log = readfile(base->path("EVENT.LOG"));
    (void)log;
  }

  // Connect chosen again, both speeds, while the link stands (stepped up):
  // the wait dialog closes, the port, its rate, the status and Remote's path
  // stay as they were, and the next Copy goes to Remote's real directory.
  void connectAgainWhileConnected() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writebytes(base->path("c.bin"), datagen(DataKind::random, 3000, 9));
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    const std::string rdiros2 = harness::os2(rdir);
    const long rate = comrate();
    const int port = xhand;
    QVERIFY(rate > 57600);
    for (int id : {211, 181}) {
      action(win.get(), id)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 10000);
      QCOMPARE(fieldtext(win.get(), 37), QString("COM1 Connected"));
      QCOMPARE(connected.load(), MTRUE);
      QCOMPARE(speedflag, 2);
      QCOMPARE(comrate(), rate);
      QCOMPARE(xhand.load(), port);
      QCOMPARE(recwpath, rdiros2);
      QCOMPARE(win->rem()->title(), rdiros2);
    }
    win->loc()->select(indexof(win->loc(), "c.bin"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    QCOMPARE(readfile(rdir + "/c.bin"), readfile(base->path("c.bin")));
    QCOMPARE(fieldtext(win.get(), 37).startsWith("COM1 "), true);
    QVERIFY(boxes().empty());
    closelogs();
    QCOMPARE(readfile(base->path("RETRY.TDB")), std::string());
    bool named = false;
    for (const std::string& r : remote.records()) {
      QVERIFY2(r.find("Not Connected") == std::string::npos, r.c_str());
      named = named || r == "P Receiving file " + rdiros2 + "\\c.bin";
    }
    QVERIFY(named);
  }

  // A stepped-up link left idle longer than Remote's 20 s of rest: Local's
  // keep-alive holds Remote at the rate they share (it never starts to
  // listen at both in turn), the link works on, also after a keep-alive
  // that went unanswered, and File > Exit ends Remote.
  void idleLinkKeptAliveThenExitEndsRemote() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(rdir + "/r1.txt", "one");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    QVERIFY(comrate() > 57600);
    QTest::qWait(23000);
    for (const std::string& r : remote.records())
      QVERIFY2(r.find("listening at") == std::string::npos, r.c_str());
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);  // Refresh
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "r1.txt") > 0, 10000);
    // A keep-alive that finds the line cut goes unanswered; the next command
    // (a new file's listing) gets through once the line is back.
    remote.cable().cut();
    QTest::qWait(9000);
    remote.cable().restore();
    writefile(rdir + "/r2.txt", "two");
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "r2.txt") > 0, 20000);
    QTest::qWait(6000);
    onmodal([](QWidget* dlg) { click(dlg, 1); });
    action(win.get(), 150)->trigger();
    QTRY_COMPARE(quitcode, 0);
    QCOMPARE(remote.wait(10000), 0);
    QVERIFY(boxes().empty());
  }

  // ---------------------------------------------------------------- copying

  void copyTreeBothWaysThenExit() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir + "/rtree/deep");
    fs::create_directories(base->path("ltree/sub"));
    writebytes(base->path("ltree/a.txt"), datagen(DataKind::text, 2000, 1));
    writebytes(base->path("ltree/sub/b.bin"), datagen(DataKind::random, 3000, 2));
    writebytes(rdir + "/rtree/c.txt", datagen(DataKind::text, 1500, 3));
    writebytes(rdir + "/rtree/deep/d.bin", datagen(DataKind::binary, 4000, 4));
    writefile(
        base->path("TANDEMO.CFG"),
        std::string(
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0", 44));
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    win->loc()->select(indexof(win->loc(), "ltree"), true);
    win->rem()->select(indexof(win->rem(), "rtree"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QVERIFY(win->loc()->selected().empty());
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 60000);
    for (const char* f : {"ltree/a.txt", "ltree/sub/b.bin"})
      QCOMPARE(readfile(rdir + "/" + f), readfile(base->path(f)));
    for (const char* f : {"rtree/c.txt", "rtree/deep/d.bin"})
      QCOMPARE(readfile(base->path(f)), readfile(rdir + "/" + f));
    QCOMPARE(fieldtext(win.get(), 37), QString("COM1 Idle"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local Idle"));
    QVERIFY(boxes().empty());
    // Exit, then Cancel: still open and connected.
    onmodal([](QWidget* dlg) { click(dlg, 2); });
    action(win.get(), 150)->trigger();
    QVERIFY(win->isVisible());
    QCOMPARE(connected.load(), MTRUE);
    QVERIFY(remote.running());
    // Exit while connected: Remote is told and ends.
    onmodal([](QWidget* dlg) { click(dlg, 1); });
    action(win.get(), 150)->trigger();
    QTRY_COMPARE(quitcode, 0);
    QCOMPARE(remote.wait(10000), 0);
    bool sawexit = false;
    for (const auto& r : remote.records()) sawexit |= r == "M 2 41";  // WM_CLOSE to Remote's window
    QVERIFY(sawexit);
    closelogs();
    const std::string log = readfile(base->path("EVENT.LOG"));
    for (const std::string& line : {std::string("Connecting serial port 1 Hi Speed\n"),
                                    "Sending " + base->os2 + "\\ltree\\sub\\b.bin\n",
                                    "Receiving " + base->os2 + "\\rtree\\deep\\d.bin\n",
                                    std::string("Done sending/receiving a group of files\n")})
      QVERIFY2(log.find(line) != std::string::npos, (line + " in\n" + log).c_str());
    QCOMPARE(readfile(base->path("RETRY.TDB")), std::string());
  }

  void exitDuringCopySavesRetry() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    // Random data does not compress, and the cable is paced below. At 57600 bit/s at most 7200
    // bytes pass in a second, so 200000 bytes take over 27 seconds and the exit surely falls
    // within the copy.
    writebytes(base->path("big.bin"), datagen(DataKind::random, 200000, 5));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    win->loc()->select(indexof(win->loc(), "big.bin"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    // Waits for the first bytes to be counted, so that the item is under way and not merely
    // queued.
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().done > 0, 20000);
    onmodal([](QWidget* dlg) { click(dlg, 1); });
    action(win.get(), 150)->trigger();
    QTRY_COMPARE(quitcode, 0);
    // Ends the work in the background before the logs are closed and read; the destructor of Base
    // calls it once more.
    ui::shutdown();
    closelogs();
    const std::string retry = readfile(base->path("RETRY.TDB"));
    // The line holds both full paths and the direction, so that it can be run later as a batch
    // line without knowing the directories of this session.
    QCOMPARE(retry, "Local " + base->os2 + "\\big.bin TO Remote " + harness::os2(rdir) + "\\big.bin\n");
  }

  void progressBarDuringPacedCopy() {
    // 6 MB of text over the cable: the percentage rises and the rate shown
    // agrees with the rate the file grows on Remote's disk. The rate shown
    // is the file's since its start, which includes the start's exchanges:
    // the file is large enough that these are a small part of it.
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writebytes(base->path("mega.txt"), datagen(DataKind::text, 6 << 20, 6));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    win->resize(900, 400);
    win->loc()->select(indexof(win->loc(), "mega.txt"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().percent >= 5, 60000);
    shot(win.get(), "local-copying");
    // The file's growth on Remote over a stretch of the copy (in the
    // temporary file that becomes it once whole).
    const std::string target = plat::stagingpath(rdir + "/mega.txt");
    QTRY_VERIFY_WITH_TIMEOUT(exists(target), 10000);
    std::vector<int> percents;
    QElapsedTimer clock;
    clock.start();
    const auto done0 = win->shown().done;
    const qint64 t0 = clock.elapsed();
    int last = -1;
    while (win->shown().percent < 60) {
      QTest::qWait(200);
      if (win->shown().percent != last) percents.push_back(last = win->shown().percent);
      QVERIFY2(clock.elapsed() < 240000, "copy too slow to finish the measurement");
    }
    const double measured =
        static_cast<double>(win->shown().done - done0) * 1000.0 / static_cast<double>(clock.elapsed() - t0);
    const double shown = win->shown().rate;
    qInfo("progress: shown %.0f B/s, measured %.0f B/s over %lld ms, %zu distinct percentages", shown,
          measured, static_cast<long long>(clock.elapsed() - t0), percents.size());
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QVERIFY(percents.size() >= 5);
    QVERIFY2(std::abs(shown - measured) <= 0.1 * measured,
             qPrintable(QString("shown %1 measured %2").arg(shown).arg(measured)));
    QVERIFY(progresstext(win.get()).contains("mega.txt"));
    QVERIFY(progresstext(win.get()).contains("left"));
    QVERIFY(win->findChild<QProgressBar*>("progressbar")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 240000);
    QCOMPARE(readfile(rdir + "/mega.txt"), readfile(base->path("mega.txt")));
    QVERIFY(!exists(target));
  }

  void windowThreadNeverWaitsForTheCable() {
    // A 5 MB copy while a 10 ms timer measures how late the event loop runs it.
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writebytes(base->path("five.bin"), datagen(DataKind::binary, 5 << 20, 7));
    fs::create_directories(rdir + "/sub");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    win->loc()->select(indexof(win->loc(), "five.bin"), true);
    QElapsedTimer clock;
    qint64 worst = 0, expected = 0;
    int ticks = 0;
    QTimer timer;
    // Precise, because the default timer type may shift its ticks by a few percent, which would be
    // counted as lateness.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      // A tick due at 10 ms that runs at 14 is 4 ms late, and the next one is expected at 24.
      // Counting on from the actual time keeps one delay from being added to all the ticks after
      // it.
      worst = std::max(worst, now - expected);
      expected = now + 10;
      ++ticks;
    });
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    clock.start();
    expected = 10;
    timer.start();
    // Work on the window meanwhile: a directory change on Remote and a refresh.
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().done > 0, 20000);
    // Asks Remote for something while the copy occupies the link. The request must not block the
    // window, and it must still be carried out, which the title shows at the end.
    dclick(win->rem(), indexof(win->rem(), "sub"));
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 240000);
    timer.stop();
    qInfo("event loop during a 5 MB copy: %d ticks in %lld ms, worst lateness %lld ms", ticks,
          static_cast<long long>(clock.elapsed()), static_cast<long long>(worst));
    QCOMPARE(readfile(rdir + "/five.bin"), readfile(base->path("five.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(win->rem()->title(), harness::os2(rdir) + "\\sub", 10000);
    // A window thread that waited for the cable would stall for seconds here.
    QVERIFY2(worst < 1000, qPrintable(QString("worst lateness %1 ms").arg(worst)));
  }

  // ---------------------------------------------------------------- Batch menu

  void batchModeAppendsThenRunBatchFile() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(base->path("one.txt"), "first file\n");
    writefile(rdir + "/two.txt", "second file\n");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    action(win.get(), 101)->trigger();
    QVERIFY(win->findChild<QLabel*>("batchtext")->text().contains("BATCH.TDB"));
    win->loc()->select(indexof(win->loc(), "one.txt"), true);
    win->rem()->select(indexof(win->rem(), "two.txt"), true);
    // Remembered so that it can be shown that in batch mode Copy writes lines to the file and
    // queues no work.
    const int queued = inlbuf.load();
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    const std::string r = harness::os2(rdir);
    // Both lines begin with Local's file whichever way the copy goes; TO and FROM give the
    // direction.
    const std::string lines = "Local " + base->os2 + "\\one.txt TO Remote " + r + "\\one.txt\n" + "Local " +
                              base->os2 + "\\two.txt FROM Remote " + r + "\\two.txt\n";
    QCOMPARE(readfile(base->path("BATCH.TDB")), lines);
    QCOMPARE(inlbuf.load(), queued);  // nothing queued
    action(win.get(), 102)->trigger();
    QCOMPARE(win->findChild<QLabel*>("batchtext")->text(), QString());
    // A copy started by mistake would be finished in this time, as the file is tiny; only then
    // does the missing target prove anything.
    QTest::qWait(300);
    QVERIFY(!exists(rdir + "/one.txt"));
    // Run Batch File: the file dialog opens in the base directory.
    // The file is typed into the dialog's name field, as a user would: the
    // dialog's list of the directory is filled in the background, so a file
    // chosen in it may not be there yet. The dialog is closed whatever the
    // checks find, so that a failed check is reported, not left waiting.
    std::string opened;
    onmodal([&opened, this](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      // Some other box came up instead of the file dialog. It is dismissed so that the test can go
      // on, and opened stays empty, which fails the check below.
      if (dlg == nullptr) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        return;
      }
      opened = dlg->directory().absolutePath().toStdString();
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      if (name != nullptr) name->setText(QString::fromStdString(base->path("BATCH.TDB")));
      // Called by name, since accept() is protected in QFileDialog and cannot be called from here.
      QMetaObject::invokeMethod(dlg, "accept");
      // The dialog stays open if it does not accept the name; it is then rejected so that
      // trigger() can return.
      if (dlg->isVisible()) dlg->reject();
    });
    action(win.get(), 103)->trigger();
    // Compared as paths and not as strings, the form in which the file system library treats them.
    QCOMPARE(fs::path(opened), fs::path(base->dir));
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    QCOMPARE(readfile(rdir + "/one.txt"), std::string("first file\n"));
    QCOMPARE(readfile(base->path("two.txt")), std::string("second file\n"));
    QCOMPARE(readfile(base->path("BATCH.TDB")), lines);  // a batch file stays
  }

  void runRetryFile() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(base->path("again.txt"), "again\n");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    const std::string line =
        "Local " + base->os2 + "\\again.txt TO Remote " + harness::os2(rdir) + "\\again.txt\n";
    const std::string missing =
        "Local " + base->os2 + "\\missing.txt TO Remote " + harness::os2(rdir) + "\\missing.txt\n";
    logit(RETRYLOG, line);
    logit(RETRYLOG, missing);
    action(win.get(), 104)->trigger();
    // While the group runs its lines are still in the retry file.
    std::string arg0;
    prepview(RETRYLOG, arg0);
    QVERIFY(readfile(base->path("RETRY.TDB")).rfind(line + missing, 0) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    QCOMPARE(readfile(rdir + "/again.txt"), std::string("again\n"));
    // The copy that failed again is in the retry file again; the other is gone.
    std::string arg;
    prepview(RETRYLOG, arg);
    QCOMPARE(readfile(base->path("RETRY.TDB")), missing);
  }

  // Overwrite mode (the default) empties the retry file only when the
  // session writes its first line: at start it holds the last session's
  // failures, and Run Retry File runs them; a line it cannot run stays in
  // the file, its reason in ERROR.LOG.
  void runRetryFileAtStartRunsTheLastSessionsFailures() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(base->path("again.txt"), "again\n");
    const std::string line =
        "Local " + base->os2 + "\\again.txt TO Remote " + harness::os2(rdir) + "\\again.txt\n";
    const std::string typed = "not a list line\n";
    writefile(base->path("RETRY.TDB"), line + typed);
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    QCOMPARE(readfile(base->path("RETRY.TDB")), line + typed);
    connectcom1(rdir);
    action(win.get(), 104)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    QCOMPARE(readfile(rdir + "/again.txt"), std::string("again\n"));
    QCOMPARE(readfile(base->path("RETRY.TDB")), typed);
    QVERIFY(readfile(base->path("ERROR.LOG")).find("List file RETRY.TDB line 2: not a list line") !=
            std::string::npos);
  }

  // A retry line that cannot be written (the base directory's file system
  // is full) is shown in a box with its text; the last session's lines stay.
  void aLogLineThatCannotBeWrittenIsShownInABox() {
    const std::string small = base->path("small");
    fs::create_directories(small);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
      QSKIP("no tmpfs can be mounted here");
    struct Unmount {
      std::string dir;
      ~Unmount() {
        if (std::system(("umount -l '" + dir + "'").c_str()) != 0)
          std::printf("%s stays mounted\n", dir.c_str());
      }
    } um{small};
    // The small file system is the base directory, as if started there.
    fs::current_path(small);
    resetall();
    myconfig = OptionRecord{};
    QCOMPARE(ui::startvalues(), std::string());
    writefile(small + "/RETRY.TDB", "last session\n");
    makewindow();
    setlogfailhook(ui::onlogfailure);
    quietboxes();
    {
      std::FILE* f = std::fopen((small + "/filler").c_str(), "wb");
      QVERIFY(f != nullptr);
      const std::string block(1024, 'z');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    const long before = ui::lostloglines();
    std::thread([] { logit(RETRYLOG, "Local C:\\A TO Remote C:\\B\n"); }).join();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes().empty(), 30000);
    QCOMPARE(boxes()[0], std::string("Cannot write RETRY.TDB: No space left on device\n"
                                     "These lines are not in it:\nLocal C:\\A TO Remote C:\\B"));
    QCOMPARE(ui::lostloglines(), before + 1);
    QCOMPARE(readfile(small + "/RETRY.TDB"), std::string("last session\n"));
    setlogfailhook(nullptr);
    win.reset();
    ui::shutdown();
    fs::current_path(base->dir);
  }

  // The base directory is held by one process: the windows started in a
  // directory another process holds say which one and end.
  void aBaseDirectoryHeldByAnotherProcessIsRefused() {
    makewindow();  // this process holds base->dir
    testsupport::ChildOptions o;
    o.dir = base->dir;
    o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    o.err = testsupport::Stream::file(base->path("gui.err"));
    o.out = testsupport::Stream::null();
    testsupport::Child gui({TANDEMO_GUI_EXE}, o);
    const std::string want =
        "is in use by process " + std::to_string(QCoreApplication::applicationPid()) + " (tandemo-gui)";
    QTRY_VERIFY_WITH_TIMEOUT(readfile(base->path("gui.err")).find(want) != std::string::npos, 10000);
    gui.kill();
  }

  // A retry line longer than a list line may be when typed (the expansion
  // writes lines of any length): Run Retry File takes it whole, and the copy
  // that fails again puts the same one line back, not two pieces of it.
  void runRetryFileTakesALongLineWhole() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    quietboxes();
    connectcom1(rdir);
    const std::string deep = harness::os2(rdir) + "\\" + std::string(250, 'd') + "\\" +
                             std::string(250, 'e') + "\\" + std::string(100, 'f') + ".txt";
    const std::string missing = "Local " + base->os2 + "\\missing.txt TO Remote " + deep + "\n";
    QVERIFY(missing.size() > 600);
    logit(RETRYLOG, missing);
    action(win.get(), 104)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    std::string arg;
    prepview(RETRYLOG, arg);
    QCOMPARE(readfile(base->path("RETRY.TDB")), missing);
  }

  void clearAllAndViewAll() {
    writefile(base->path("TANDEMO.CFG"),
              std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0", 28));
    makewindow();
    logit(ERRORLOG, "an error\n");
    logit(RETRYLOG, "a retry line\n");
    action(win.get(), 189)->trigger();  // View > All: three copies
    QVERIFY(readfile(base->path("VEVENT.LOG")).find("Starting a new session") != std::string::npos);
    QCOMPARE(readfile(base->path("VERROR.LOG")), std::string("an error\n"));
    QCOMPARE(readfile(base->path("VRETRY.TDB")), std::string("a retry line\n"));
    QCOMPARE(readfile(base->path("TDVIEW.CFG")), readfile(base->path("TANDEMO.CFG")));
    action(win.get(), 193)->trigger();  // Clear > Retry Batch File
    QCOMPARE(readfile(base->path("RETRY.TDB")), std::string());
    logit(RETRYLOG, "another\n");
    action(win.get(), 194)->trigger();  // Clear > All
    closelogs();
    for (const char* f : {"EVENT.LOG", "ERROR.LOG", "RETRY.TDB"})
      QCOMPARE(readfile(base->path(f)), std::string());
    const std::string v = readfile(base->path("VEVENT.LOG"));
    QVERIFY(v.find("cleared") == std::string::npos);
  }

  void parallelConnectRefreshAndStatus() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(rdir + "/first.txt", "1");
    writefile(base->path("up.txt"), "up over the parallel cable\n");
    // The last argument puts both programs on the same simulated parallel cable, named by a path
    // in the base directory; the empty list means no extra drives.
    Remote remote(base->dir, rbase, rdir, false, {}, true);
    makewindow();
    quietboxes();
    action(win.get(), 171)->trigger();  // LPT1
    // Waits for the parallel field, so connectcom1() cannot be used: it looks at the serial one.
    QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(fieldtext(win.get(), 36), QString("LPT1 Connected"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "first.txt") > 0, 10000);
    // Refresh while connected lists Remote again.
    writefile(rdir + "/second.txt", "2");
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "second.txt") > 0, 10000);
    // A copy: the parallel field goes through sending to idle.
    win->loc()->select(indexof(win->loc(), "up.txt"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 30000);
    QCOMPARE(readfile(rdir + "/up.txt"), readfile(base->path("up.txt")));
    QTRY_COMPARE(fieldtext(win.get(), 36), QString("LPT1 Idle"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local Idle"));
    // Only the field of the cable in use changes; the serial field keeps its starting text through
    // the whole copy.
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    action(win.get(), 185)->trigger();
    QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
  }

  void remotePortChangeEndsTheWaitingLoop() {
    // LPT1 on a simulated cable nobody else holds: the loop waits; COM1
    // Hi-Speed then ends it, gives up LPT1 and opens COM1 at 57600 bit/s.
    vcable::Cable cable;
    // No Remote is attached to end B, so the attempt on COM1 cannot succeed and the loop goes on
    // waiting until it is cancelled.
    QVERIFY(cable.start({}));
    setenv("TANDEMO_COM1", cable.deviceA().c_str(), 1);
    setenv("TANDEMO_LPT1", ("sim:" + base->path("lpt.cable")).c_str(), 1);
    curmode = REMOTEMODE;  // as the role dialog's "Remote" sets it
    ui::RemoteWindow rw;
    action(&rw, 171)->trigger();
    QTRY_VERIFY(rw.pane()->toPlainText().contains("Connecting LPT1"));
    QVERIFY(ui::waitdialog() != nullptr);
    QCOMPARE(ui::waitdialog()->windowTitle(), QString("Tandemo"));
    action(&rw, 211)->trigger();
    QTRY_VERIFY(rw.pane()->toPlainText().endsWith("Connecting COM1\n"));
    QCOMPARE(txmeth.load(), TXCOM);
    QCOMPARE(speedflag, 2);
    // The thread runs again after the change of port: the loop for LPT1 has ended and the one for
    // COM1 has taken its place.
    QVERIFY(conntid.running());
    // Cancel in the wait dialog: the loop stops, the link is dropped.
    click(ui::waitdialog(), MBID_CANCEL);
    // Checked directly after the click, so Cancel must not return before the loop has stopped. The
    // line in the pane is only queued and is awaited.
    QVERIFY(!conntid.running());
    QTRY_VERIFY(rw.pane()->toPlainText().endsWith("Not connected\n"));
    QCOMPARE(txmeth.load(), 0);
    unsetenv("TANDEMO_COM1");
    unsetenv("TANDEMO_LPT1");
  }

  void portGoneAndBackShownInTheWindows_data() {
    QTest::addColumn<bool>("remote");
    QTest::newRow("Local") << false;
    QTest::newRow("Remote") << true;
  }
  void portGoneAndBackShownInTheWindows() {
    // The virtual cable killed and started again at the same paths while the
    // window waits on COM1 (Local knocking, Remote waiting for a knock), as a
    // USB adapter is unplugged and plugged in again: Local's status bar and
    // Remote's log pane say that the port went and that it came back.
    QFETCH(bool, remote);
    writefile(base->path("TANDEMO.CFG"), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0", 20));
    vcable::Options co;
    co.pace = false;
    co.linkA = base->path("comA");
    co.linkB = base->path("comB");
    vcable::Cable cable;
    QVERIFY(cable.start(co));
    const std::string dev = remote ? co.linkB : co.linkA;
    setenv("TANDEMO_COM1", dev.c_str(), 1);
    const QString gone = QString::fromStdString("COM1 (" + dev + ") is gone; waiting for it");
    const QString back = QString::fromStdString("COM1 (" + dev + ") is back");
    std::unique_ptr<ui::RemoteWindow> rw;
    std::function<QString()> shownnow;
    if (remote) {
      curmode = REMOTEMODE;  // as the role dialog's "Remote" sets it
      rw = std::make_unique<ui::RemoteWindow>();
      action(rw.get(), 211)->trigger();
      QTRY_VERIFY(rw->pane()->toPlainText().contains("Connecting COM1"));
      shownnow = [&] { return rw->pane()->toPlainText(); };
    } else {
      makewindow();
      quietboxes();
      action(win.get(), 211)->trigger();
      QVERIFY(ui::waitdialog() != nullptr);
      shownnow = [&] { return progresstext(win.get()); };
    }
    QTest::qWait(300);
    cable.stop();
    QTRY_VERIFY_WITH_TIMEOUT(shownnow().contains(gone), 10000);
    QVERIFY(!shownnow().contains(back));
    QTest::qWait(1500);
    QVERIFY(cable.start(co));
    QTRY_VERIFY_WITH_TIMEOUT(shownnow().contains(back), 10000);
    QVERIFY(conntid.running());
    click(ui::waitdialog(), MBID_CANCEL);
    QVERIFY(!conntid.running());
    closelogs();
    const std::string log = readfile(base->path("EVENT.LOG"));
    QVERIFY2(log.find(gone.toStdString() + "\n") != std::string::npos, log.c_str());
    QVERIFY2(log.find(back.toStdString() + "\n") != std::string::npos, log.c_str());
    unsetenv("TANDEMO_COM1");
  }

  void remoteDeleteAtDriveRoot() {
    const std::string rbase = base->path("rbase"), d = base->path("dshare");
    fs::create_directories(rbase);
    fs::create_directories(d);
    writefile(d + "/x.txt", "x");
    writefile(base->path("TANDEMO.CFG"),
              std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0", 28));
    Remote remote(base->dir, rbase, "", false, {{'D', d}});
    makewindow();
    quietboxes();
    action(win.get(), 211)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "[D:]") >= 0, 10000);
    dclick(win->rem(), indexof(win->rem(), "[D:]"));
    QTRY_COMPARE_WITH_TIMEOUT(win->rem()->title(), std::string("D:\\"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "x.txt") >= 0, 10000);
    win->rem()->select(indexof(win->rem(), "x.txt"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id35"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!exists(d + "/x.txt"), 10000);
    QVERIFY(ui::remoteidle(10000));
    closelogs();
    // The root, the name, and no second backslash.
    const std::string log = readfile(base->path("EVENT.LOG"));
    QVERIFY2(log.find("Remote D:\\x.txt file deleted\n") != std::string::npos, log.c_str());
  }

  void communicationErrorCancelSavesAndEnds() {
    // The cable is cut during a copy: the transfer thread asks "Communication
    // Error", the window thread shows it, Cancel saves the item and ends.
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writebytes(base->path("cut.bin"), datagen(DataKind::random, 300000, 9));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    std::atomic<bool> onwindow{false};
    ui::setboxanswer([&](const std::string& text, ui::Box k) {
      if (text == "Communication Error") onwindow = ui::onwindowthread();
      return k == ui::Box::Ok ? MBID_OK : MBID_CANCEL;
    });
    connectcom1(rdir);
    win->loc()->select(indexof(win->loc(), "cut.bin"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().done > 0, 20000);
    remote.cable().cut();
    QTRY_COMPARE_WITH_TIMEOUT(quitcode, 0, 120000);
    QVERIFY(onwindow.load());
    const auto b = boxes();
    QVERIFY(std::find(b.begin(), b.end(), "Communication Error") != b.end());
    ui::shutdown();
    closelogs();
    QCOMPARE(readfile(base->path("RETRY.TDB")),
             "Local " + base->os2 + "\\cut.bin TO Remote " + harness::os2(rdir) + "\\cut.bin\n");
  }

  // ---------------------------------------------------------------- ./try without a display

  void trySession() {
    // The session ./try runs where there is no display: connect, copy the
    // sample files each way, show what happened, keep the screenshots.
    const std::string rbase = base->path("remote"), rdir = base->path("remote/files");
    fs::create_directories(rdir);
    fs::create_directories(base->path("samples"));
    writefile(base->path("samples/letter.txt"), "Dear Remote,\nhere is a letter from Local.\n");
    writebytes(base->path("samples/data.bin"), datagen(DataKind::binary, 20000, 8));
    writefile(rdir + "/report.txt", "A report from Remote.\n");
    writefile(
        base->path("TANDEMO.CFG"),
        std::string(
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0", 44));
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    win->resize(900, 520);
    quietboxes();
    connectcom1(rdir);
    shot(win.get(), "try-connected");
    win->loc()->select(indexof(win->loc(), "samples"), true);
    win->rem()->select(indexof(win->rem(), "report.txt"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(groupdone(), 60000);
    QCOMPARE(readfile(rdir + "/samples/letter.txt"), readfile(base->path("samples/letter.txt")));
    QCOMPARE(readfile(rdir + "/samples/data.bin"), readfile(base->path("samples/data.bin")));
    QCOMPARE(readfile(base->path("report.txt")), readfile(rdir + "/report.txt"));
    QTest::mouseClick(win->findChild<QAbstractButton*>("id33"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(indexof(win->rem(), "samples") > 0, 10000);
    shot(win.get(), "try-copied");
    onmodal([](QWidget* dlg) { click(dlg, 1); });
    action(win.get(), 150)->trigger();
    QTRY_COMPARE(quitcode, 0);
    QCOMPARE(remote.wait(10000), 0);
    closelogs();
    std::printf("Local's event log:\n%s\nRemote's log pane:\n", readfile(base->path("EVENT.LOG")).c_str());
    for (const auto& r : remote.records())
      if (r.rfind("P ", 0) == 0) std::printf("  %s\n", r.substr(2).c_str());
    std::fflush(stdout);
  }

  // ---------------------------------------------------------------- screenshots

  void screenshots() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir + "/projects");
    fs::create_directories(base->path("letters"));
    writefile(base->path("report.txt"), std::string(12345, 'r'));
    writefile(base->path("notes.txt"), "notes\n");
    writefile(rdir + "/budget.xls", std::string(40000, 'b'));
    writefile(rdir + "/readme.txt", "read me\n");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    win->resize(900, 520);
    quietboxes();
    connectcom1(rdir);
    QTest::qWait(100);
    shot(win.get(), "local-connected");
    // Remote's window with the lines a session writes.
    {
      ui::RemoteWindow rw;
      for (const char* l :
           {"Connecting COM1\n", "Connected\n", "Current directory is C:\\SRV\n", "Directory list\n",
            "Receiving file C:\\SRV\\REPORT.TXT\n", "Receive file DONE\n"})
        plotnott(l);
      QVERIFY(QTest::qWaitForWindowExposed(&rw));
      shot(&rw, "remote");
    }
    {
      ui::RoleDialog d;
      d.show();
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      shot(&d, "dialog-role");
      click(&d, 201);
    }
    ui::openwait();
    QVERIFY(QTest::qWaitForWindowExposed(ui::waitdialog()));
    shot(ui::waitdialog(), "dialog-wait");
    ui::closewait();
    ui::MkdirDialog mk;
    mk.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mk));
    shot(&mk, "dialog-mkdir");
    ui::ExitDialog ex(nullptr);
    ex.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ex));
    shot(&ex, "dialog-exit");
    ui::OptionsDialog op;
    op.show();
    QVERIFY(QTest::qWaitForWindowExposed(&op));
    shot(&op, "dialog-options");
    ui::setboxanswer(nullptr);
    onmodal([](QWidget* w) {
      shot(w, "messagebox");
      qobject_cast<QMessageBox*>(w)->accept();
    });
    mymsgbox("Must establish a connection first");
    action(win.get(), 651)->trigger();
    QWidget* help = win->findChild<QWidget*>("help");
    QVERIFY(QTest::qWaitForWindowExposed(help));
    shot(help, "help");
  }
};

// Makes the QApplication, which has to exist before any widget, and then runs the slots. As the
// class is declared in this source and not in a header, the code moc generates for it is included
// below.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
