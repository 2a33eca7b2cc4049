// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/keys_test.cpp - the windows from the keyboard, on the offscreen
// platform: mnemonics on every menu entry and push button, the shortcuts
// of the Commands menu, Tab and the marks in the panes, F10 and Alt, Return
// in the role dialog, the focus on the push buttons, the keys in Help and
// the manual page; and the windows' --base, --desktop and --role options.
//
//   ui_keys_tests [TESTFUNCTION...]   the tests (Qt Test's options)
//   ui_keys_tests --grab-screen FILE  saves the whole screen (Xvfb's, with
//                                     QT_QPA_PLATFORM=xcb) as a PNG file
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "config/shared.h"
#include "link/frame.h"
#include "platform/pm.h"
#include "tests/support/child.h"
#include "tests/ui/fixture.h"
#include "ui/container.h"
#include "ui/dialogs.h"
#include "ui/gui.h"
#include "ui/help.h"
#include "ui/localwin.h"
#include "ui/qtpm.h"
#include "ui/remwin.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// The text as the user reads it: the mnemonic marker taken out.
QString visible(QString text) {
  const qsizetype tab = text.indexOf('\t');
  if (tab >= 0) text.truncate(tab);
  return text.remove('&');
}

// The underlined letter, lower-cased; 0 when there is none.
QChar mnemonic(const QString& text) {
  const qsizetype at = text.indexOf('&');
  return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

// Every entry of a menu bar (menus, their entries and submenus), by visible
// text with its parent's; each group of siblings must underline distinct letters.
void checkmenus(const QList<QAction*>& actions, const QString& where, std::map<QString, QString>& seen) {
  std::set<QChar> letters;
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    const QString path = where + "/" + visible(a->text());
    const QChar m = mnemonic(a->text());
    QVERIFY2(!m.isNull() && m.isLetterOrNumber(), qPrintable("no mnemonic: " + path));
    QVERIFY2(letters.insert(m).second, qPrintable("mnemonic used twice: " + path));
    seen[path] = a->text();
    if (a->menu() != nullptr) checkmenus(a->menu()->actions(), path, seen);
  }
}

void checkbuttons(QWidget* w, const QString& where) {
  std::set<QChar> letters;
  const auto buttons = w->findChildren<QAbstractButton*>();
  QVERIFY(!buttons.isEmpty());
  for (QAbstractButton* b : buttons) {
    if (qobject_cast<QPushButton*>(b) == nullptr && qobject_cast<QRadioButton*>(b) == nullptr) continue;
    if (w->objectName() == "dlg600" && qobject_cast<QRadioButton*>(b) != nullptr) continue;
    const QChar m = mnemonic(b->text());
    QVERIFY2(!m.isNull(), qPrintable(where + ": no mnemonic on " + b->text()));
    QVERIFY2(letters.insert(m).second, qPrintable(where + ": mnemonic used twice: " + b->text()));
  }
}

std::string sourcefile(const std::string& rel) { return readfile(std::string(SOURCE_DIR) + "/" + rel); }

void shot(QWidget* w, const char* name) {
  fs::create_directories(SCREENSHOT_DIR);
  QVERIFY(w->grab().save(QString(SCREENSHOT_DIR) + "/" + name + ".png"));
}

}  // namespace

class KeysTest : public LocalWindowTest {
  Q_OBJECT

  void makewindow() { LocalWindowTest::makewindow({}, true); }
  QTreeWidget* list(ui::Container* c) { return c->list(); }

 private slots:
  void initTestCase() {
    static ui::QtFacade facade;
    pm::setfacade(&facade);
  }
  void init() { base = std::make_unique<Base>(); }
  void cleanup() {
    win.reset();
    base.reset();
  }

  // Every menu entry and push button underlines a letter of its text, the
  // texts as the windows have always shown them.
  void mnemonicsOnEveryMenuAndButton() {
    makewindow();
    std::map<QString, QString> seen;
    checkmenus(win->menuBar()->actions(), "", seen);
    for (const char* path :
         {"/File/View/Event Log", "/File/View/Retry Batch File", "/File/Clear/All", "/File/Exit",
          "/Batch/Batch Mode On", "/Batch/Run Retry File", "/Connect/LPT3", "/Connect/COM4/Hi-Speed",
          "/Connect/COM1/Low-Speed", "/Connect/Disconnect", "/Options", "/Help"})
      QVERIFY2(seen.count(path) == 1, path);
    checkbuttons(win.get(), "Local's window");
    for (auto [id, text] : {std::pair{32, "Copy"}, {33, "Refresh"}, {34, "Mkdir"}, {35, "Delete"}})
      QCOMPARE(visible(win->findChild<QAbstractButton*>(QString("id%1").arg(id))->text()), QString(text));
    {
      ui::RemoteWindow rw;
      std::map<QString, QString> rseen;
      checkmenus(rw.menuBar()->actions(), "", rseen);
      QVERIFY(rseen.count("/File/Exit") == 1 && rseen.count("/Connect/COM2/Hi-Speed") == 1);
    }
    ui::RoleDialog role;
    checkbuttons(&role, "role");
    ui::MkdirDialog mk;
    checkbuttons(&mk, "mkdir");
    ui::ExitDialog ex(nullptr);
    checkbuttons(&ex, "exit");
    ui::OptionsDialog op;
    checkbuttons(&op, "options");
    ui::openwait();
    checkbuttons(ui::waitdialog(), "wait");
    ui::closewait();
    // The message boxes, both kinds.
    ui::setboxanswer(nullptr);
    for (int question = 0; question < 2; ++question) {
      bool shown = false;
      onmodal([&shown](QWidget* box) {
        checkbuttons(box, "message box");
        shown = true;
        qobject_cast<QDialog*>(box)->reject();
      });
      if (question == 1) mymsgcancel("Communication Error");
      else mymsgbox("Must establish a connection first");
      QVERIFY(shown);
    }
  }

  // The Commands menu shows the keys; each key runs the push button's command.
  void shortcutsShownInTheMenusAndRunTheirCommands() {
    makewindow();
    struct Row {
      int id;
      const char* shown;  // the key the menu shows
      QList<QKeySequence> keys;
    };
    const Row rows[] = {{32, "F5", {Qt::Key_F5}},
                        {33, "Ctrl+R", {QKeySequence("Ctrl+R"), Qt::Key_F2}},
                        {35, "F8", {Qt::Key_F8, Qt::Key_Delete}},
                        {34, "F7", {Qt::Key_F7}}};
    QMenu* commands = win->menuBar()->findChild<QMenu*>("menucommands");
    QVERIFY(commands != nullptr);
    for (const Row& r : rows) {
      QAction* a = nullptr;
      for (QAction* c : commands->actions())
        if (c->objectName() == QString("key%1").arg(r.id)) a = c;
      QVERIFY2(a != nullptr, qPrintable(QString("no Commands entry for %1").arg(r.id)));
      QCOMPARE(a->shortcut().toString(), QString(r.shown));
      QCOMPARE(a->shortcuts(), r.keys);
    }
    // F5 with no connection: Copy's box.
    ui::setboxanswer([](const std::string&, ui::Box) { return MBID_OK; });
    ui::clearboxtexts();
    win->loc()->list()->setFocus();
    QTest::keyClick(win.get(), Qt::Key_F5);
    QCOMPARE(ui::boxtexts(), std::vector<std::string>{"Must establish a connection before copying"});
    // F2 and Ctrl+R refresh; F8 and Delete delete the marked files.
    for (const QKeySequence& k : {QKeySequence(Qt::Key_F2), QKeySequence("Ctrl+R")}) {
      const std::string name = "new" + std::to_string(k[0].key()) + ".txt";
      writefile(base->path(name), "x");
      QTest::keySequence(win.get(), k);
      bool shown = false;
      for (const auto& rec : win->loc()->records()) shown = shown || rec.name == name;
      QVERIFY2(shown, name.c_str());
    }
    for (const QKeySequence& k : {QKeySequence(Qt::Key_F8), QKeySequence(Qt::Key_Delete)}) {
      writefile(base->path("gone.txt"), "x");
      QTest::keySequence(win.get(), QKeySequence(Qt::Key_F2));
      int at = -1;
      for (size_t i = 0; i < win->loc()->records().size(); ++i)
        if (win->loc()->records()[i].name == "gone.txt") at = static_cast<int>(i);
      QVERIFY(at >= 0);
      win->loc()->select(at, true);
      QTest::keySequence(win.get(), k);
      QVERIFY2(!exists(base->path("gone.txt")), qPrintable(k.toString()));
    }
    // F7: the make-directory dialog.
    bool opened = false;
    onmodal([&opened](QWidget* dlg) {
      opened = dlg->objectName() == "dlg400";
      click(dlg, 2);
    });
    QTest::keyClick(win.get(), Qt::Key_F7);
    QVERIFY(opened);
    commands->popup(win->mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(commands));
    shot(commands, "keys-commands-menu");
    commands->hide();
  }

  // In a pane: Tab goes to the other pane, Ctrl+Tab on to the push buttons;
  // Insert and Space mark the entry under the cursor (or unmark it) and go
  // to the next; the arrow keys move the cursor and keep the marks.
  void tabSwitchesPanesInsertAndSpaceMark() {
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) writefile(base->path(n), n);
    makewindow();
    QTreeWidget* l = list(win->loc());
    QTreeWidget* r = list(win->rem());
    l->setFocus();
    QTRY_VERIFY(l->hasFocus());
    QTest::keyClick(l, Qt::Key_Tab);
    QTRY_VERIFY(r->hasFocus());
    QTest::keyClick(r, Qt::Key_Tab);
    QTRY_VERIFY(l->hasFocus());
    QTest::keyClick(l, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(r->hasFocus());
    QTest::keyClick(r, Qt::Key_Tab, Qt::ControlModifier);
    QTRY_VERIFY(win->findChild<QWidget*>("id32")->hasFocus());
    l->setFocus();
    QTRY_VERIFY(l->hasFocus());
    // The entries as the pane shows them, whatever their order.
    QTreeWidgetItem* e[4];
    for (int i = 0; i < 4; ++i) e[i] = l->topLevelItem(i);
    auto marked = [l] {
      std::vector<int> out;
      for (int i = 0; i < l->topLevelItemCount(); ++i)
        if (l->topLevelItem(i)->isSelected()) out.push_back(i);
      return out;
    };
    l->setCurrentItem(e[0], 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(l, Qt::Key_Insert);  // 0 marked, cursor on 1
    QTest::keyClick(l, Qt::Key_Down);    // cursor on 2, 0 still marked
    QTest::keyClick(l, Qt::Key_Space);   // 2 marked, cursor on 3
    QCOMPARE(marked(), (std::vector<int>{0, 2}));
    QCOMPARE(l->currentItem(), e[3]);
    QTest::keyClick(l, Qt::Key_Up);
    QTest::keyClick(l, Qt::Key_Insert);  // 2 unmarked again
    QCOMPARE(marked(), (std::vector<int>{0}));
    // A typed name moves the cursor only.
    const QString name = e[1]->text(0);
    QTest::keyClicks(l, name.left(3));
    QCOMPARE(l->currentItem()->text(0).left(3), name.left(3));
    QCOMPARE(marked(), (std::vector<int>{0}));
  }

  // F10 opens the File menu; Alt with a menu's letter opens that menu.
  void f10AndAltOpenTheMenuBar() {
    makewindow();
    QMenu* file = win->menuBar()->findChild<QMenu*>("menufile");
    QVERIFY(file != nullptr);
    QTest::keyClick(win.get(), Qt::Key_F10);
    QTRY_VERIFY(file->isVisible());
    QTest::keyClick(file, Qt::Key_Escape);
    QTest::keyClick(win->menuBar(), Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
    QTest::keyClick(win.get(), Qt::Key_C, Qt::AltModifier);
    QMenu* conn = nullptr;
    for (QAction* a : win->menuBar()->actions())
      if (visible(a->text()) == "Connect") conn = a->menu();
    QVERIFY(conn != nullptr);
    QTRY_VERIFY(conn->isVisible());
    conn->hide();
  }

  // Return chooses the role of the focused button, Local at first.
  void returnChoosesInTheRoleDialog() {
    for (int tabs : {0, 1}) {
      ui::RoleDialog dlg;
      dlg.show();
      QApplication::setActiveWindow(&dlg);
      QVERIFY(QTest::qWaitForWindowExposed(&dlg));
      if (tabs == 0) shot(&dlg, "keys-role-dialog");
      for (int i = 0; i < tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Return);
      QTRY_VERIFY(!dlg.isVisible());
      QCOMPARE(dlg.result(), tabs == 0 ? LOCALMODE : REMOTEMODE);
    }
  }

  // None of the four push buttons is drawn as the default one, and the one
  // with the focus looks other than the rest.
  void focusedPushButtonIsSeen() {
    makewindow();
    QPushButton* pb[4];
    for (int i = 0; i < 4; ++i) {
      pb[i] = win->findChild<QPushButton*>(QString("id%1").arg(32 + i));
      QVERIFY(!pb[i]->isDefault());
    }
    // Tab from Copy to Refresh, then on to Delete: Refresh with and without the focus.
    pb[0]->setFocus();
    QTRY_VERIFY(pb[0]->hasFocus());
    QTest::keyClick(pb[0], Qt::Key_Tab);
    QTRY_VERIFY(pb[1]->hasFocus());
    const QImage focused = pb[1]->grab().toImage();
    shot(win.get(), "keys-focused-button");
    QTest::keyClick(pb[1], Qt::Key_Tab);
    QTRY_VERIFY(pb[3]->hasFocus());
    const QImage unfocused = pb[1]->grab().toImage();
    QVERIFY(focused != unfocused);
  }

  // Help and the manual page list the keys.
  void helpAndManPageListTheKeys() {
    const std::string help = ui::helptext();
    const std::string page = sourcefile("dist/tandemo-gui.1");
    QVERIFY(!page.empty());
    for (const char* key : {"F5", "F7", "F8", "Delete", "Ctrl+R", "F2", "Tab", "Insert", "Space", "F10"}) {
      QVERIFY2(help.find(key) != std::string::npos, key);
      QVERIFY2(page.find(key) != std::string::npos, key);
    }
  }

  // The windows with --base keep their files there, not in the working
  // directory; --desktop keeps them in the state directory (made when it is
  // missing); --role skips the role dialog.
  void baseDesktopAndRoleOptions() {
    struct Row {
      std::vector<std::string> args;
      bool xdg;           // XDG_STATE_HOME set
      std::string where;  // where the files go, below the test's folder
    } const rows[] = {
        {{"--base", "kept", "--role", "local"}, false, "work/kept"},
        {{"--base=kept", "--role=remote"}, false, "work/kept"},
        {{"--desktop", "--role", "local"}, true, "state/tandemo"},
        {{"--desktop", "--role", "remote"}, false, "home/.local/state/tandemo"},
    };
    int n = 0;
    for (const Row& r : rows) {
      const std::string top = base->path("run" + std::to_string(n++));
      fs::create_directories(top + "/work");
      fs::create_directories(top + "/home");
      testsupport::ChildOptions o;
      o.dir = top + "/work";
      o.env = {
          {"QT_QPA_PLATFORM", "offscreen"}, {"HOME", top + "/home"}, {"XDG_CONFIG_HOME", top + "/config"}};
      if (r.xdg) o.env.push_back({"XDG_STATE_HOME", top + "/state"});
      o.err = testsupport::Stream::file(top + "/gui.err");
      o.out = testsupport::Stream::null();
      std::vector<std::string> argv{TANDEMO_GUI_EXE};
      argv.insert(argv.end(), r.args.begin(), r.args.end());
      testsupport::Child gui(argv, o);
      const std::string home = top + "/" + r.where;
      QTRY_VERIFY2_WITH_TIMEOUT(exists(home + "/ERROR.LOG"),
                                qPrintable(QString::fromStdString(readfile(top + "/gui.err"))), 10000);
      QVERIFY2(gui.running(), qPrintable(QString::fromStdString(readfile(top + "/gui.err"))));
      gui.kill();
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(top + "/work"))
        if (e.path().filename() != "kept") left.push_back(e.path().filename().string());
      QVERIFY2(left.empty(), left.empty() ? "" : left[0].c_str());
    }
  }

  // Two desktop starts on one machine share the state directory: the second
  // (the desktop's other role, say) is refused, on standard error and in a
  // box with the same words: the process that holds the directory, and what
  // to do (use that window, or give the second a base directory of its own).
  // The first goes on.
  void aSecondDesktopStartSaysWhoHoldsTheBaseAndWhatToDo() {
    const std::string top = base->path("two");
    fs::create_directories(top + "/home");
    const std::string home = top + "/home", state = top + "/state";
    testsupport::ChildOptions o;
    o.dir = home;
    o.env = {{"QT_QPA_PLATFORM", "offscreen"},
             {"HOME", home},
             {"XDG_CONFIG_HOME", top + "/config"},
             {"XDG_STATE_HOME", state}};
    o.out = testsupport::Stream::null();
    o.err = testsupport::Stream::file(top + "/first.err");
    testsupport::Child first({TANDEMO_GUI_EXE, "--desktop", "--role", "local"}, o);
    QTRY_VERIFY2_WITH_TIMEOUT(exists(state + "/tandemo/ERROR.LOG"),
                              qPrintable(QString::fromStdString(readfile(top + "/first.err"))), 10000);
    o.err = testsupport::Stream::file(top + "/second.err");
    testsupport::Child second({TANDEMO_GUI_EXE, "--desktop", "--role", "remote"}, o);
    const std::string held = "is in use by process " + std::to_string(first.pid()) + " (tandemo-gui)";
    QTRY_VERIFY2_WITH_TIMEOUT(readfile(top + "/second.err").find(held) != std::string::npos,
                              qPrintable(QString::fromStdString(readfile(top + "/second.err"))), 10000);
    QVERIFY2(second.running(), "the second start's box waits for the user");
    QVERIFY(first.running());

    // The same start in this process: the words of its box.
    const std::string ownhome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    ui::startoptions().desktop = true;
    const std::string why = ui::startvalues();
    ui::startoptions().desktop = false;
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", ownhome.c_str(), 1);
    QVERIFY2(why.find(held) != std::string::npos, why.c_str());
    QVERIFY2(why.find("use that window") != std::string::npos, why.c_str());
    QVERIFY2(why.find("--base") != std::string::npos, why.c_str());
    ui::clearboxtexts();
    ui::setboxanswer([](const std::string&, ui::Box) { return MBID_OK; });
    ui::cannotstart(why);
    QCOMPARE(ui::boxtexts(), std::vector<std::string>{"Tandemo cannot start: " + why});
    QVERIFY2(readfile(top + "/second.err").find("tandemo: " + why + "\n") != std::string::npos,
             readfile(top + "/second.err").c_str());
    second.kill();
    first.kill();
  }
};

int main(int argc, char** argv) {
  // The screen of a real X server, for the end-to-end tests' pictures.
  if (argc == 3 && std::string(argv[1]) == "--grab-screen") {
    QApplication app(argc, argv);
    QScreen* s = QGuiApplication::primaryScreen();
    return s != nullptr && s->grabWindow(0).save(argv[2], "PNG") ? 0 : 1;
  }
  QApplication app(argc, argv);
  KeysTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "keys_test.moc"
