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
//   file being copied, its percentage, bytes per second, the time left and
//   the files done of the group, fed by the copy driver's progress hook
//   through queued calls at most five times a second.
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
#include <chrono>
#include <string>
#include <vector>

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
  void progress(const std::string& file, int64_t done, int64_t size, bool finished);
  void groupdone();
  void setbatchstatus();
  // The frame's first place and size, its smallest size, a dialog over it,
  // and both panes read again after a change (see localwin.cpp).
  void placeframe();
  void fitminimum();
  void refreshpanes();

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
  bool closing_ = false;
};

LocalWindow* localwindow();

// True when RETRY.TDB holds no line to run (empty, blank or missing).
bool retryfileempty();

// Asks Remote for its current directory (recwpath); 0 on success.
int getremstartdir();

}  // namespace ui
