// SPDX-License-Identifier: GPL-2.0-or-later
// ui/menus.h - menu entries that carry their command identities.
//
// Each entry's object name is "id" + its identity (tests find it so), and
// choosing it hands the identity to the window's command procedure.
//   addcommand(menu, text, id, command)   one entry
//   addportmenu(bar, command)             Connect: LPT1..LPT3, COM1..COM4 each
//                                         with Hi-Speed (211..214) and Low-Speed (181..184)
#pragma once

#include <functional>

#include <QMenu>
#include <QMenuBar>

namespace ui {

using CommandFn = std::function<void(int)>;

QAction* addcommand(QMenu* menu, const char* text, int id, const CommandFn& command);

// The Connect menu both windows have; the caller may add entries below.
QMenu* addportmenu(QMenuBar* bar, const CommandFn& command);

}  // namespace ui
