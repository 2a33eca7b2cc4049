// SPDX-License-Identifier: GPL-2.0-or-later
// ui/menus.cpp - menu entries that carry their command identities (see menus.h).
#include "ui/menus.h"

#include <QAction>
#include <QString>

namespace ui {

// The lambda keeps its own copy of command, so the caller's CommandFn may go out of scope once the
// menu is built. The menu owns the action and is also the connection's context, so both end with
// it.
QAction* addcommand(QMenu* menu, const char* text, int id, const CommandFn& command) {
  QAction* a = menu->addAction(text);
  a->setObjectName(QString("id%1").arg(id));
  QObject::connect(a, &QAction::triggered, menu, [command, id] { command(id); });
  return a;
}

QMenu* addportmenu(QMenuBar* bar, const CommandFn& command) {
  // The mnemonics: L, P and T for the parallel ports, the digit for the
  // serial ones (D stays free for Local's Disconnect).
  QMenu* conn = bar->addMenu("&Connect");
  addcommand(conn, "&LPT1", 171, command);
  addcommand(conn, "L&PT2", 172, command);
  addcommand(conn, "LP&T3", 173, command);
  for (int n = 1; n <= 4; ++n) {
    QMenu* com = conn->addMenu(QString("COM&%1").arg(n));
    addcommand(com, "&Hi-Speed", 210 + n, command);
    addcommand(com, "&Low-Speed", 180 + n, command);
  }
  return conn;
}

}  // namespace ui
