// SPDX-License-Identifier: GPL-2.0-or-later
// ui/keys.h - Local's window from the keyboard.
//
// Principles of operation
//   The Commands menu holds the push buttons' commands with the keys of a
//   two-pane file manager: Copy F5, Refresh Ctrl+R or F2, Delete F8 or
//   Delete, Mkdir F7; each sends the button's identity to the window's
//   command procedure, as the button does. F10 opens the File menu; Alt
//   with an underlined letter opens its menu (the mnemonics are in the
//   menus' texts).
//
//   In a pane the cursor (the current entry) and the marks (the selected
//   entries, which Copy and Delete take) are apart, as such users know
//   them: the arrow keys, Page Up/Down, Home, End and a typed name move the
//   cursor and leave the marks; Insert or Space marks the entry under the
//   cursor, or unmarks it, and goes on to the next; Tab goes to the other
//   pane, Ctrl+Tab on to the push buttons. The mouse selects as before.
//
// Interface summary
//   addkeys(window, loc, rem, first, command)  the Commands menu on the
//       window's menu bar, F10, and the panes' keys; first is the push
//       button Ctrl+Tab goes to
//   keyshelp()                                  the keys, as Help lists them
#pragma once

#include <functional>
#include <string>

class QMainWindow;
class QMenu;
class QWidget;

namespace ui {

class Container;

QMenu* addkeys(QMainWindow* window, Container* loc, Container* rem, QWidget* first,
               const std::function<void(int)>& command);

std::string keyshelp();

}  // namespace ui
