// SPDX-License-Identifier: GPL-2.0-or-later
// tools/viewer/viewwin.h - the viewer's window: one file, read-only,
// followed as it grows.
//
// ViewWindow(file, kind) shows the Linux file `file`; kind ("1" event log,
// "2" error log, "3" retry file, or empty) names what it is. The title is
// the file's name and its kind ("VEVENT.LOG (Event Log) - Tandemo Viewer"),
// so that several viewers can be told apart; an empty or missing file
// shows "(empty)" in place of its lines. The file is
// read again whenever it changes (a watcher, and a slow poll for a file
// that appears or is replaced); a file that does not exist yet shows as
// empty. A view that was at its end stays at the end as lines arrive.
#pragma once

#include <QFileSystemWatcher>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <string>

namespace viewer {

class ViewWindow : public QPlainTextEdit {
  Q_OBJECT
 public:
  ViewWindow(const QString& file, const std::string& kind);
  // Reads the file again; true when it could be read.
  bool reload();

 private:
  QString file_;
  QFileSystemWatcher watcher_;
  QTimer poll_;
};

}  // namespace viewer
