// SPDX-License-Identifier: GPL-2.0-or-later
// tools/viewer/viewer.cpp - tandemo-viewer: shows one log, read-only, and
// follows it as it grows.
//
//   tandemo-viewer PATH KIND [--snapshot PNG]
// PATH is the file as the program names it (a drive path such as
// C:\HOME\ANNA\VEVENT.LOG, or a Linux path); KIND is 1 (event log), 2 (error
// log) or 3 (retry file) and only names the window (its title names the
// file and the kind). The file is read again whenever it changes; an empty
// file, or one that does not exist yet, shows "(empty)". With
// --snapshot the window is drawn into the PNG file once the file is read and
// the viewer ends (exit status 0 when the file was read and the picture
// written, 1 otherwise).
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "tools/viewer/viewwin.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr,
                 "usage: tandemo-viewer PATH [KIND] [--snapshot PNG]\n"
                 "  Shows the file PATH read-only and follows it as it grows.\n"
                 "  --snapshot PNG  draw the window into PNG and end\n");
    return argc < 2 ? 64 : 0;
  }
  QApplication app(argc, argv);
  std::string path = argv[1];
  if (path.empty() || path[0] != '/') {
    std::string linux;
    if (plat::tolinux(path, linux) == plat::NO_ERROR) path = linux;
  }
  std::string kind, snapshot;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--snapshot" && i + 1 < argc) {
      snapshot = argv[++i];
    } else {
      kind = a;
    }
  }
  const QString file = QString::fromStdString(path);
  viewer::ViewWindow view(file, kind);
  view.show();
  if (!snapshot.empty()) {
    const bool readable = QFile(file).open(QIODevice::ReadOnly);
    return readable && view.grab().save(QString::fromStdString(snapshot)) ? 0 : 1;
  }
  return QApplication::exec();
}
