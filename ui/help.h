// SPDX-License-Identifier: GPL-2.0-or-later
// ui/help.h - the Help window: the two roles, the port map, the logs, the version.
#pragma once

#include <string>

class QWidget;

namespace ui {
// The help text as shown (tests read it).
std::string helptext();
// Shows the help window (one, raised when already open).
void showhelp(QWidget* owner);
// Remote's help: what the serving side does and what its user chooses.
std::string remotehelptext();
void showremotehelp(QWidget* owner);
}  // namespace ui
