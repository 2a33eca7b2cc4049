// SPDX-License-Identifier: GPL-2.0-or-later
// ui/remwin.h - Remote's window: a port menu and the log pane.
//
// The frame "Tandemo Remote" has the menu File > Exit, Connect > LPT1..LPT3
// and COM1..COM4 > Hi-Speed / Low-Speed, and Help; its client is the log
// pane (identity 40, object name "id40"), read-only, white on blue, covering
// the whole client area; long lines wrap at its width, and while it is empty
// it says to choose a port. Help shows what Remote does. Choosing a port ends a command
// loop that is running or still waiting (so that two never share the link),
// opens the port and starts the command loop (startt2re) with the wait
// dialog. LO_EXIT from Local posts WM_CLOSE here; closing the window deletes
// the extended-attribute command file and ends the program. File > Exit while
// connected with the link extensions tells Local (sendexited) first.
#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <string>

namespace ui {

class RemoteWindow : public QMainWindow {
  Q_OBJECT
 public:
  RemoteWindow();  // guirem: the options and logs, the frame, paintrem
  ~RemoteWindow() override;
  void command(int id);
  void message(int msg);
  void plotnott(const std::string& text);  // the pane's end of plotnott
  QPlainTextEdit* pane() const { return pane_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void closeremthem();
  QPlainTextEdit* pane_;
  bool localexited_ = false;  // LO_EXIT closed the window
};

RemoteWindow* remotewindow();

}  // namespace ui
