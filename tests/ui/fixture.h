// SPDX-License-Identifier: GPL-2.0-or-later
// tests/ui/fixture.h - what the window tests share: a fresh base directory
// per test, a small file tree, a Remote played by the harness program over
// the virtual cable, Local's window made and connected, and helpers to read
// its fields and to answer modal dialogs and boxes.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"
#include "tools/vcable/vcable.h"
#include "ui/localwin.h"

class QAction;

namespace uitest {

// The menu entry of that identity in a window ("id211").
QAction* action(QWidget* w, int identity);
// The index of the entry named name in a container, -1 when it is not there.
int indexof(ui::Container* c, const std::string& name);

// The text of the status field of that identity (37 COM, 36 LPT), "<none>"
// when there is none.
QString fieldtext(QWidget* w, int identity);
// Answers every box at once (OK, or Cancel for the question).
void quietboxes();

// A fresh temporary directory as this process's base and current directory;
// every global of the program back at its start value.
struct Base {
  testsupport::TempDir tmp{"tdui"};  // removed after the destructor has left it
  std::string dir = tmp.path();      // Linux path
  std::string os2;                   // its C:\ path
  Base();
  ~Base();
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Writes a file with the given content; reads one whole.
using testsupport::readfile;
using testsupport::writebytes;
using testsupport::writefile;
bool exists(const std::string& path);
// Sets the archive/hidden/system bits and the last-write stamp of a file.
void setstamp(const std::string& path, uint32_t attr, int year, int month, int day, int h, int m, int s);

// Runs fn on the next modal dialog (or box) to open, from inside its own event loop.
void onmodal(std::function<void(QWidget*)> fn);
// Clicks a control by identity in a dialog.
void click(QWidget* dlg, int identity);

// A Remote played by tandemo-harness on end B of a virtual cable; Local's
// COM1 is end A. With parallel, both are LPT1 on a simulated parallel cable.
class Remote {
 public:
  // base, start: Linux directories of Remote's base and current directory.
  // drives: letters mapped for Remote ("D=/dir").
  Remote(const std::string& workdir, const std::string& base, const std::string& start, bool pace = false,
         const std::vector<std::pair<char, std::string>>& drives = {}, bool parallel = false);
  ~Remote();
  bool running() const { return child_.running(); }
  std::vector<std::string> records() const;  // "P text" lines of its log pane
  int wait(int ms);                          // its exit code, or -1
  vcable::Cable& cable() { return cable_; }

 private:
  vcable::Cable cable_;
  testsupport::Child child_;
  std::string record_;
};

// What connectcom1 waits for after Connect > COM1 > Hi-Speed, once the wait
// dialog has closed (within 20 s).
struct ConnectWaits {
  bool field = true;    // first the COM1 field reads "COM1 Connected" (within 10 s)
  int titlems = 10000;  // then Remote's directory is the title of its pane
  bool listing = true;  // then Remote's listing is in its pane:
  std::string entry{};  // this entry, or ("") more than its first two
  int listms = 10000;
};

// The test classes of Local's window: its base directory and the window,
// made as the role dialog's "Local" makes it, and connected over COM1.
class LocalWindowTest : public QObject {
 protected:
  std::unique_ptr<Base> base;
  std::unique_ptr<ui::LocalWindow> win;

  // Local's window, shown and exposed; resized to size first when one is
  // given, and made the active window when active is.
  void makewindow(QSize size = {}, bool active = false);
  // Connect > COM1 > Hi-Speed from the menu, until the link is up as w says.
  void connectcom1(const std::string& remotedir, const ConnectWaits& w = {});
};

}  // namespace uitest
