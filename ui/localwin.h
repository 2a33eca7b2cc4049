// SPDX-License-Identifier: GPL-2.0-or-later
// ui/localwin.h - Local's main window: the frame with its menu bar, the four
// push buttons, the two status fields, the two directory containers, and the
// progress status bar under them.
//
// Principles of operation
//   The client window (object name "hwndClient") holds the children that
//   sizewins lays out: a strip 30 pixels high with Copy, Refresh, Delete and
//   Mkdir (one eighth of the width each) and the serial and parallel status
//   fields (two eighths each), and below it Local's container on the left and
//   Remote's on the right. Every menu entry and push button sends its command
//   identity to command(), the window procedure's WM_COMMAND; the threads'
//   posted user messages arrive in message(). Each control's object name is
//   its identity ("id32" for Copy, "id186" for File > View > Event Log).
//
//   Exchanges with Remote started from the window (a directory change, a
//   deletion) run on the window's worker thread (ui/worker.h) and come back
//   as queued calls, so the window thread never waits for the cable.
//
//   The status bar under the client area (outside sizewins' layout) shows the
//   file being copied with its percentage, its place in the group (file i of
//   N), the group's bytes, bytes per second and the group's time left;
//   its bar shows the group. It is fed by the copy driver's progress hook
//   through queued calls at most five times a second. When nothing has moved
//   for a few seconds it says how long the line has been silent. At the end
//   of a group it counts the files copied, the failures and the directories
//   passed over; a click on it then opens the log that holds them. Remote's
//   refusals (a delete, a directory) are said there too (tellfailure), and
//   the next command clears what a finished job left.
//
// Interface summary
//   LocalWindow()       guiloc: options, logs, engine, containers, first listing
//   command(id)         a menu entry or push button
//   message(msg)        a posted user message UM_1 .. UM_10
//   sizewins(h, w)      the layout of the client area
//   filllocdir()        refill Local's container; showremote(records)
//   enteritem(side, i)  the enter action; getmarkloc/getmarkrem/getdelloc/getdelrem
//   paintem()           title "Tandemo Local", both containers redrawn
//   batchmode           Copy appends to BATCH.TDB instead of queuing a group
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/copydrv.h"
#include "ui/container.h"

namespace ui {

// Which container.
enum Side { LOCALSIDE = 0, REMOTESIDE = 1 };

class LocalWindow : public QMainWindow {
  Q_OBJECT
 public:
  LocalWindow();
  ~LocalWindow() override;

  void command(int id);
  void message(int msg);
  void sizewins(int height, int width);
  int filllocdir();
  void showremote(std::vector<Record> records);
  void enteritem(int side, int index);
  void getmarkloc();
  void getmarkrem();
  void markrem();      // getmarkrem without queuing the group
  void appendbatch();  // Copy in batch mode
  void getdelloc();
  void getdelrem();
  void paintem();
  void settext(int field, const std::string& text);  // pm::Field as int
  void clearremote();
  // Remote's user ended it (link/packet.h, RE_XEXITED): the link is dropped.
  void remotegone();
  // Stores the positions of the frame and the two containers.
  void storepositions();

  Container* loc() const { return loc_; }
  Container* rem() const { return rem_; }
  QWidget* client() const { return client_; }
  bool batchmode = false;

  // The progress shown in the status bar (the progress hook's view).
  struct Shown {
    std::string file;
    int percent = -1;  // -1 when the size is unknown
    double rate = 0;   // bytes per second
    int64_t done = 0;
    int filesdone = 0;
    GroupProgress group;  // the group's figures with the last report
  };
  const Shown& shown() const { return shown_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildmenus();
  void options();
  void mkdir();
  void help();
  void runbatchfile(const std::string& path);
  void runretryfile();
  void trimretry();
  void progress(const std::string& file, const Progress& p);
  void groupdone(const GroupProgress& g);
  void waitingline();
  void clearended();
  void endclicked();

 public:
  // Says text in the status bar (and nowhere else): a failure Remote answered.
  void showfailure(const std::string& text);

 private:
  void setbatchstatus();
  // The frame's first place and size, its smallest size, a dialog over it,
  // and both panes read again after a change (see localwin.cpp).
  void placeframe();
  void fitminimum();
  void refreshpanes();
  // Runs word on the worker with the link in hand, once the exchanges under
  // way have ended (see localwin.cpp); false when they did not end in time.
  bool withlink(std::function<void()> word);

  QWidget* client_;
  Container* loc_;
  Container* rem_;
  QPushButton* pbcopy_;
  QPushButton* pbview_;
  QPushButton* pbmkdir_;
  QPushButton* pbdelete_;
  QLabel* comcon_;
  QLabel* lptcon_;
  QLabel* progresstext_;
  QProgressBar* progressbar_;
  QLabel* batchtext_;
  Shown shown_;
  std::string curfile_;
  std::chrono::steady_clock::time_point filestart_;
  std::chrono::steady_clock::time_point groupstart_;
  std::chrono::steady_clock::time_point lastreport_;
  bool inhand_ = false;   // a file is moving: its last report was not its end
  double reportgap_ = 0;  // seconds between the reports of a moving file, smoothed
  int endlog_ = 0;        // the log a click on the status text opens (0: none)
  std::string lastline_;  // the last progress line without its rate and time left
  QTimer linetimer_;
  bool closing_ = false;
};

LocalWindow* localwindow();

// True when RETRY.TDB holds no line to run (empty, blank or missing).
bool retryfileempty();

// A failure the user must hear of at once, from any thread: written to the
// event log and said in Local's status bar.
void tellfailure(const std::string& text);

// Asks Remote for its current directory (recwpath); 0 on success.
int getremstartdir();

}  // namespace ui
