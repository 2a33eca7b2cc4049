// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/link_test.cpp - the link as the windows show it: the status
// fields and the title at every step, Connect chosen again, failed connects
// and their boxes, the exit dialog during a copy, the dialogs' places, and
// Remote's window (its hint, its long lines, its Help, its Exit heard by
// Local).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "compress/datagen.h"
#include "config/logs.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "tests/ui/fixture.h"
#include "tools/harness/harness.h"
#include "tools/vcable/vcable.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/localwin.h"
#include "ui/qtpm.h"
#include "ui/remwin.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

QLabel* field(QWidget* w, int identity) { return w->findChild<QLabel*>(QString("id%1").arg(identity)); }

// On a desktop (xcb) the window as the screen shows it, with its frame and
// title bar ("NAME-desktop.png"); offscreen the widget alone.
void shot(QWidget* w, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  if (QGuiApplication::platformName() == "xcb") {
    QTest::qWait(200);  // the window manager draws the frame
    const QRect f = w->frameGeometry();
    const QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height());
    QVERIFY(p.save(QString(SCREENSHOT_DIR) + "/" + name + "-desktop.png"));
  } else {
    QVERIFY(w->grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
  }
}

// The whole screen, as a user sees it (the window manager's frames too).
void screenshot(const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QScreen* s = QGuiApplication::primaryScreen();
  QVERIFY(s->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}

// A status field shows its whole text: the width it needs fits in the width it has.
bool whole(QLabel* l) { return l->sizeHint().width() <= l->width(); }

// The dialog's frame centre lies on its window, not on the screen's centre.
bool over(QWidget* dlg, QWidget* win) { return win->frameGeometry().contains(dlg->frameGeometry().center()); }

}  // namespace

class LinkTest : public LocalWindowTest {
  Q_OBJECT
  int quitcode = -1;

 private slots:
  void initTestCase() {
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() {
    base = std::make_unique<Base>();
    quitcode = -1;
    ui::setquit([this](int code) { quitcode = code; });
  }
  void cleanup() {
    win.reset();
    base.reset();
    ui::setquit(nullptr);
    ui::setboxanswer(nullptr);
    ui::clearboxtexts();
  }

  // The fields and the title through a session: connected, idle, Connect
  // chosen again (the wait dialog closes, nothing changes), Disconnect. The
  // fields show their whole text at the window's first size.
  void statusAndTitleFollowTheLink() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writefile(rdir + "/r1.txt", "one");
    Remote remote(base->dir, rbase, rdir);
    makewindow();
    win->move(40, 60);  // the title bar on the screen, for the pictures
    quietboxes();
    connectcom1(rdir, {.listing = false});
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    QVERIFY2(whole(field(win.get(), 37)), qPrintable(fieldtext(win.get(), 37)));
    QVERIFY(whole(field(win.get(), 36)));
    shot(win.get(), "link-connected");
    postlocmsg(7);
    QTRY_COMPARE(fieldtext(win.get(), 37), QString("COM1 Idle"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local Idle"));
    for (int id : {211, 181, 171}) {
      action(win.get(), id)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(ui::waitdialog() == nullptr, 10000);
      QCOMPARE(fieldtext(win.get(), 37), QString("COM1 Idle"));
      QCOMPARE(fieldtext(win.get(), 36), QString("LPTX Not Conn"));
      QCOMPARE(win->windowTitle(), QString("Tandemo Local Idle"));
      QCOMPARE(connected.load(), MTRUE);
    }
    shot(win.get(), "link-connect-again");
    action(win.get(), 185)->trigger();
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    QVERIFY(ui::boxtexts().empty());
  }

  // Connect chosen while an attempt on another port still knocks: the first
  // attempt ends, and its field no longer says it is connecting.
  void connectChosenDuringAnAttempt() {
    vcable::Cable cable;  // nobody on the other end: COM1 knocks on
    QVERIFY(cable.start(vcable::Options{}));
    setenv("TANDEMO_COM1", cable.deviceA().c_str(), 1);
    setenv("TANDEMO_LPT1", base->path("nolpt").c_str(), 1);
    makewindow();
    quietboxes();
    action(win.get(), 211)->trigger();
    QTRY_COMPARE(fieldtext(win.get(), 37), QString("COM1 Connecting"));
    action(win.get(), 171)->trigger();  // LPT1, which will not open
    QTRY_VERIFY_WITH_TIMEOUT(!ui::boxtexts().empty(), 10000);
    QTRY_VERIFY(ui::waitdialog() == nullptr);
    // The attempt's thread clears its field once the box is answered, and
    // the window shows that after the box has gone.
    QTRY_COMPARE_WITH_TIMEOUT(fieldtext(win.get(), 36), QString("LPTX Not Conn"), 10000);
    QCOMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    QCOMPARE(win->windowTitle(), QString("Tandemo Local"));
    QCOMPARE(connected.load(), MFALSE);
    unsetenv("TANDEMO_COM1");
    unsetenv("TANDEMO_LPT1");
  }

  // A port that will not open: the wait dialog goes, and the box names the
  // port, why and what to do, under a caption it is wide enough to show.
  void failedConnectBox_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("fieldid");
    QTest::addColumn<QString>("fieldtext");
    QTest::newRow("COM2") << 212 << "TANDEMO_COM2"
                          << "Connect of COM2 failed" << 37 << "COMX Not Conn";
    QTest::newRow("LPT1") << 171 << "TANDEMO_LPT1"
                          << "Connect of LPT1 failed" << 36 << "LPTX Not Conn";
  }
  void failedConnectBox() {
    QFETCH(int, id);
    QFETCH(QString, variable);
    QFETCH(QString, first);
    QFETCH(int, fieldid);
    QFETCH(QString, fieldtext);
    setenv(variable.toUtf8().constData(), base->path("nodevice").c_str(), 1);
    makewindow();
    win->move(30, 30);
    bool seen = false;
    onmodal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      QTRY_VERIFY(ui::waitdialog() == nullptr);
      QCOMPARE(box->windowTitle(), QString("Tandemo Message"));
      const QStringList lines = box->text().split('\n');
      QCOMPARE(lines.value(0), first);
      QVERIFY2(lines.size() >= 2 && lines.value(1).contains(QString::fromStdString(base->path("nodevice"))),
               qPrintable(box->text()));
      // Room for the caption beside the window manager's buttons.
      const int caption = box->fontMetrics().horizontalAdvance(box->windowTitle());
      QVERIFY2(box->width() >= caption + 120, qPrintable(QString::number(box->width())));
      if (first.contains("COM2")) shot(box, "link-failed-connect-box");
      seen = true;
      box->accept();
    });
    action(win.get(), id)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
    QTRY_COMPARE(::fieldtext(win.get(), fieldid), fieldtext);
    QVERIFY(ui::waitdialog() == nullptr);
    unsetenv(variable.toUtf8().constData());
  }

  // A Remote that accepts the connection, then refuses to tell its current
  // directory (a peer we did not write, speaking raw packets on the cable's
  // other end): the box says what failed and why, the field is not connected.
  void connectWhoseFirstQuestionFails() {
    vcable::Cable cable;
    vcable::Options co;
    co.pace = false;
    co.garbleOnRateMismatch = false;  // the raw peer keeps its pty's rate
    QVERIFY(cable.start(co));
    setenv("TANDEMO_COM1", cable.deviceA().c_str(), 1);
    const int fd = ::open(cable.deviceB().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      std::vector<uint8_t> in;
      auto answer = [fd](int cmd, int16_t seq, const uint8_t* data, int16_t len) {
        uint8_t raw[HEADERSIZE];
        stampedheader(cmd, 0, data, len, seq).tobytes(raw);
        (void)!::write(fd, raw, HEADERSIZE);
        if (len > 0) (void)!::write(fd, data, static_cast<size_t>(len));
      };
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        in.insert(in.end(), buf, buf + n);
        while (in.size() >= HEADERSIZE) {
          const PacketHeader h = PacketHeader::frombytes(in.data());
          const size_t whole = HEADERSIZE + static_cast<size_t>(std::max<int16_t>(h.len, 0));
          if (in.size() < whole) break;
          const uint8_t three = '3';
          if (h.cmd == 31) answer(33, 0, &three, 1);       // the acceptance, exact protocol
          if (h.cmd == 28) answer(60, h.seq, nullptr, 0);  // no directory: another code
          in.erase(in.begin(), in.begin() + static_cast<long>(whole));
        }
      }
    });
    makewindow();
    comrtscts = false;  // the raw peer does not drive the modem lines
    QString text;
    onmodal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      text = box != nullptr ? box->text() : QString("<no box>");
      qobject_cast<QDialog*>(w)->accept();
    });
    action(win.get(), 211)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 20000);
    stop = true;
    peer.join();
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.value(0), QString("Connect of COM1 failed"));
    QVERIFY2(lines.size() >= 2 && lines.value(1).contains("current directory"), qPrintable(text));
    QTRY_COMPARE(fieldtext(win.get(), 37), QString("COMX Not Conn"));
    ::close(fd);
    unsetenv("TANDEMO_COM1");
  }

  // The exit dialog says a copy is running and where the rest of it goes;
  // with nothing running its second line stays blank.
  void exitDialogTellsOfARunningCopy() {
    const std::string rbase = base->path("rbase"), rdir = base->path("rdir");
    fs::create_directories(rbase);
    fs::create_directories(rdir);
    writebytes(base->path("big.bin"), datagen(DataKind::random, 200000, 5));
    Remote remote(base->dir, rbase, rdir, true);
    makewindow();
    quietboxes();
    QString idle;
    onmodal([&](QWidget* dlg) {
      idle = dlg->findChild<QLabel*>("id502")->text();
      click(dlg, MBID_CANCEL);
    });
    action(win.get(), 150)->trigger();
    QCOMPARE(idle, QString(" "));
    connectcom1(rdir, {.listing = false});
    win->loc()->select(indexof(win->loc(), "big.bin"), true);
    QTest::mouseClick(win->findChild<QAbstractButton*>("id32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(win->shown().done > 0, 20000);
    QString busy;
    onmodal([&](QWidget* dlg) {
      busy = dlg->findChild<QLabel*>("id502")->text();
      shot(dlg, "link-exit-during-copy");
      click(dlg, MBID_OK);
    });
    action(win.get(), 150)->trigger();
    QVERIFY2(busy.contains("copy is running") && busy.contains("RETRY.TDB"), qPrintable(busy));
    QTRY_COMPARE(quitcode, 0);
    ui::shutdown();
    closelogs();
    QVERIFY(readfile(base->path("RETRY.TDB")).find("big.bin") != std::string::npos);
  }

  // On a desktop (Xvfb with a window manager): the wait dialog, the exit
  // dialog and the message boxes open over Local's window, away from the
  // screen's centre, and every box is wide enough for its caption beside the
  // window manager's buttons. Run as Ui.Wm.dialogsOpenOverTheirWindow.
  void dialogsOpenOverTheirWindow() {
    setenv("TANDEMO_COM2", base->path("nodevice").c_str(), 1);
    makewindow();
    win->setGeometry(30, 60, 700, 380);
    QTRY_VERIFY(win->frameGeometry().top() >= 0 && win->geometry().width() == 700);
    const QPoint middle = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY(!win->frameGeometry().contains(middle));
    auto placed = [&](QWidget* dlg, const char* name) {
      QTRY_VERIFY2(dlg->isVisible() && over(dlg, win.get()),
                   qPrintable(QString("%1 at %2,%3")
                                  .arg(name)
                                  .arg(dlg->frameGeometry().center().x())
                                  .arg(dlg->frameGeometry().center().y())));
    };
    auto roomy = [](QWidget* box) {
      QFont bold = box->font();
      bold.setBold(true);
      const int caption = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
      QVERIFY2(box->width() >= caption + 120,
               qPrintable(QString("%1 px for a caption of %2 px").arg(box->width()).arg(caption)));
    };
    ui::openwait();
    placed(ui::waitdialog(), "the wait dialog");
    ui::closewait();
    int seen = 0;
    onmodal([&](QWidget* dlg) {
      placed(dlg, "the exit dialog");
      click(dlg, MBID_CANCEL);
      ++seen;
    });
    action(win.get(), 150)->trigger();
    QTRY_COMPARE(seen, 1);
    onmodal([&](QWidget* box) {
      placed(box, "the message box");
      roomy(box);
      screenshot("link-box-over-window");
      qobject_cast<QMessageBox*>(box)->accept();
      ++seen;
    });
    action(win.get(), 185)->trigger();  // Disconnect while not connected
    QTRY_COMPARE(seen, 2);
    onmodal([&](QWidget* box) {
      placed(box, "the failure box");
      roomy(box);
      qobject_cast<QMessageBox*>(box)->accept();
      ++seen;
    });
    action(win.get(), 212)->trigger();  // COM2, which will not open
    QTRY_COMPARE_WITH_TIMEOUT(seen, 3, 10000);
    // A box of one short line still has room for its caption.
    onmodal([&](QWidget* box) {
      roomy(box);
      screenshot("link-short-box");
      qobject_cast<QMessageBox*>(box)->accept();
      ++seen;
    });
    mymsgbox("Remote exited");
    QCOMPARE(seen, 4);
    unsetenv("TANDEMO_COM2");
  }

  // "Communication Error" says what went wrong and what to check, below its
  // own text: in the exact protocol Remote cannot say that it exited.
  void communicationErrorSaysWhatToCheck() {
    QString text, more;
    onmodal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      text = box->text();
      more = box->informativeText();
      box->button(QMessageBox::Cancel)->click();
    });
    std::atomic<int> answer{0};
    std::thread asker([&] { answer = mymsgcancel("Communication Error"); });
    QTRY_COMPARE_WITH_TIMEOUT(answer.load(), MBID_CANCEL, 5000);
    asker.join();
    QCOMPARE(text, QString("Communication Error"));
    QVERIFY2(more.contains("No usable answer from Remote") && more.contains("still running") &&
                 more.contains("cable") && more.contains("RETRY.TDB"),
             qPrintable(more));
  }

  // Remote's window: a hint while the pane is empty; a long line shown whole,
  // wrapped at the pane's width; Help shows what Remote does.
  void remoteHintLongLinesAndHelp() {
    ui::RemoteWindow rw;
    QVERIFY(QTest::qWaitForWindowExposed(&rw));
    QPlainTextEdit* pane = rw.pane();
    QVERIFY2(pane->placeholderText().contains("Choose a port in the Connect menu"),
             qPrintable(pane->placeholderText()));
    shot(&rw, "link-remote-hint");
    const std::string name = "C:\\SRV\\" + std::string(240, 'n') + ".TXT";
    std::thread([&] {
      plotnott("Receiving file " + name + "\n");
      plotnott("Receive file DONE\n");
    }).join();
    QTRY_COMPARE(pane->document()->blockCount(), 3);
    const QTextBlock first = pane->document()->findBlockByNumber(0);
    QCOMPARE(first.text().toStdString(), "Receiving file " + name);
    QVERIFY(first.layout()->lineCount() > 1);  // wrapped, no scrolling sideways
    QCOMPARE(pane->document()->findBlockByNumber(1).text(), QString("Receive file DONE"));
    shot(&rw, "link-remote-wrapped");
    action(&rw, 651)->trigger();
    auto* text = rw.findChild<QPlainTextEdit*>("helptext");
    QVERIFY(text != nullptr && text->isVisible());
    QVERIFY2(text->toPlainText().contains("Remote"), qPrintable(text->toPlainText()));
    QVERIFY(text->toPlainText().contains("Connect menu"));
  }
};

QTEST_MAIN(LinkTest)
#include "link_test.moc"
