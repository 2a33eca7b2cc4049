// SPDX-License-Identifier: GPL-2.0-or-later
// ui/gui.cpp - guimain: the start-up, the role dialog, the event loop, the end.
#include "ui/gui.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/dirlist.h"
#include "commands/handover.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/eastep.h"
#include "engine/startup.h"
#include "link/connect.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "ui/dialogs.h"
#include "ui/localwin.h"
#include "ui/ports.h"
#include "ui/qtpm.h"
#include "ui/remwin.h"
#include "ui/worker.h"

namespace ui {

void startvalues() {
  connected = MFALSE;
  comconnecting = 1;
  lptconnecting = 1;
  getmyenv();
  createrxcmd();
}

void shutdown() {
  stopworker();
  conntid = plat::Thread();
  joinlistings();
  stopall();
  if (txmeth == TXCOM) closecom();
  if (txmeth == TXLPT) closepar();
  txmeth = 0;
  closelogs();
}

}  // namespace ui

int guimain(int argc, char** argv) {
  // Without a display Qt would abort; say what to do instead.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(
        stderr,
        "tandemo: no display for the windows (DISPLAY is not set).\n"
        "Without windows: tandemo serve (Remote) or tandemo run LISTFILE (Local); see tandemo --help.\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tandemo");
  QApplication::setOrganizationName("Tandemo");
  QApplication::setQuitOnLastWindowClosed(false);
  ui::QtFacade facade;
  pm::setfacade(&facade);
  ui::startvalues();
  ui::startlinkprefs();
  ui::startports();
  ui::startcodepage();
  int rc = 0;
  {
    // TANDEMO_ROLE=local or remote chooses the role without the dialog: ./try
    // starts its two instances so, each window titled with its role, Remote's
    // beside Local's first-start frame (10, 10, 400 wide).
    const char* preset = std::getenv("TANDEMO_ROLE");
    const std::string role = preset != nullptr ? preset : "";
    int mode = role == "local" ? LOCALMODE : role == "remote" ? REMOTEMODE : 0;
    if (mode == 0) {
      ui::RoleDialog dialog;
      mode = dialog.exec();
    } else {
      curmode = mode;
    }
    std::unique_ptr<ui::LocalWindow> local;
    std::unique_ptr<ui::RemoteWindow> remote;
    if (mode == LOCALMODE) {
      local = std::make_unique<ui::LocalWindow>();
    } else {
      remote = std::make_unique<ui::RemoteWindow>();
      if (!role.empty()) remote->move(440, 10);
    }
    rc = QApplication::exec();
    // Threads first (a worker may still be queueing calls), then the windows.
    ui::shutdown();
  }
  pm::setfacade(nullptr);
  return rc;
}
