// SPDX-License-Identifier: GPL-2.0-or-later
// tools/viewer/viewwin.cpp - the viewer's window.
#include "tools/viewer/viewwin.h"

#include <QFile>
#include <QFileInfo>
#include <QScrollBar>

namespace viewer {
namespace {

const char* kindname(const std::string& kind) {
  if (kind == "1") return "Event Log";
  if (kind == "2") return "Error Log";
  if (kind == "3") return "Retry Batch File";
  return "";
}

}  // namespace

ViewWindow::ViewWindow(const QString& file, const std::string& kind) : file_(file), watcher_({file}) {
  setObjectName("viewer");
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Several viewers may be open at once: each title names its file and
  // what it is, the tooltip the whole path.
  const QString name = QFileInfo(file).fileName();
  const QString what = kindname(kind);
  setWindowTitle((what.isEmpty() ? name : name + " (" + what + ")") + " - Tandemo Viewer");
  setToolTip(file);
  reload();
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    reload();
    if (!watcher_.files().contains(file_)) watcher_.addPath(file_);
  });
  connect(&poll_, &QTimer::timeout, this, [this] { reload(); });
  poll_.start(1000);
  resize(640, 480);
}

bool ViewWindow::reload() {
  QFile f(file_);
  QByteArray bytes;
  const bool readable = f.open(QIODevice::ReadOnly);
  if (readable) bytes = f.readAll();
  const QString text = QString::fromLocal8Bit(bytes);
  // An empty view says why it is empty.
  setPlaceholderText(readable ? "(empty)" : "(empty: the file does not exist yet)");
  if (text == toPlainText()) return readable;
  QScrollBar* bar = verticalScrollBar();
  const bool atend = bar->value() == bar->maximum();
  setPlainText(text);
  if (atend) bar->setValue(bar->maximum());
  return readable;
}

}  // namespace viewer
