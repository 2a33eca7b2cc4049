// SPDX-License-Identifier: GPL-2.0-or-later
// ui/qtpm.h - the window-system facade over Qt Widgets.
//
// Principles of operation
//   Only the window thread (the thread that runs QApplication) touches
//   widgets. Every facade call from another thread becomes a queued call onto
//   the window thread (QMetaObject::invokeMethod on the facade's own object),
//   so posting never blocks. A call made on the window thread itself takes
//   effect at once.
//
//   A message box asked for by another thread is shown by the window thread
//   while the asking thread waits for the answer. The wait ends early when
//   the asking thread is asked to stop (the window thread may be joining it:
//   Cancel in the wait dialog, the end of the program); the box it asked for
//   is then closed and the asker gets the box's negative answer (OK for an OK
//   box, Cancel for the Retry/Cancel question).
//
//   The windows register themselves as the receivers of the facade's calls
//   (Receivers below): Local's main window takes posts to Local, field texts
//   and the clearing of Remote's container; the wait dialog takes posts to
//   the dialog; Remote's window takes posts to Remote and log-pane lines. A
//   call for a window that does not exist is dropped.
//
//   Tests can answer the boxes without showing them (setboxanswer) and read
//   every box text that was asked for (boxtexts).
//
// Interface summary
//   QtFacade                    install with pm::setfacade, on the window thread
//   sinks()                     the windows that take the facade's calls
//   onwindowthread()            true on the thread that runs the windows
//   runonwindow(fn)             queue fn onto the window thread
//   quitprogram(code)           leave the event loop (pm::endprogram, the exits)
//   setboxanswer(fn) / boxtexts() / clearboxtexts()   for tests
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/pm.h"

class QWidget;

namespace ui {

// What the facade's calls reach; each set by the window concerned.
struct Receivers {
  std::function<void(int msg)> local;                       // a message posted to Local's main window
  std::function<void(int msg)> dialog;                      // a message posted to the wait dialog
  std::function<void(int msg)> remote;                      // a message posted to Remote's window
  std::function<void(pm::Field, const std::string&)> text;  // a field or the title
  std::function<void(const std::string&)> logpane;          // Remote's log pane
  std::function<void(const std::string&)> note;             // a line in Local's status bar
  std::function<void()> showwait;                           // open the wait dialog
  std::function<void()> clearremote;                        // empty Remote's container
};
Receivers& sinks();

bool onwindowthread();
void runonwindow(std::function<void()> fn);

// Box kinds for the test answerer.
enum class Box { Ok, RetryCancel };
// When set (tests), boxes are not shown: fn answers on the window thread.
void setboxanswer(std::function<int(const std::string& text, Box kind)> fn);
std::vector<std::string> boxtexts();
void clearboxtexts();

// Ends the event loop with the code (QCoreApplication::exit, queued); tests
// may put their own action in its place.
void quitprogram(int code);
void setquit(std::function<void(int code)> fn);

// Shows the box modally on the window thread; the caption is "Tandemo Message".
int showbox(const std::string& text, Box kind);

// Names and texts of the program's (in the code page of names, when one is
// chosen: platform/codepage.h) as the windows show them, and a name typed
// in them as the program speaks it; false when the code page cannot write it.
QString shown(const std::string& text);
bool typedname(const QString& text, std::string& out);

class QtFacade : public pm::Facade {
 public:
  QtFacade();
  void post(pm::Target to, int msg) override;
  int messagebox(const std::string& text) override;
  int retrycancel(const std::string& text) override;
  void settext(pm::Field f, const std::string& text) override;
  void logpane(const std::string& text) override;
  bool wholelines() const override { return true; }  // Remote's pane wraps them
  void showwait() override;
  void clearremote() override;
  void endprogram(int code) override;

 private:
  int ask(const std::string& text, Box kind);
};

}  // namespace ui
