// SPDX-License-Identifier: GPL-2.0-or-later
// ui/ports.h - the Ports dialog: the device behind each of COM1-COM4 and
// LPT1-LPT3, kept with Qt's settings.
//
// Principles of operation
//   The dialog (Options > Ports...) has one row per port: its name and an
//   editable choice of device, offering this machine's serial devices for a
//   COM port and its parallel ports for an LPT port (plat::ttydevices,
//   plat::lptdevices), and taking any other device typed in (a pty, sim:FILE
//   for the simulated parallel cable). An empty choice leaves the port as the
//   environment says (TANDEMO_COMn, TANDEMO_LPTn) or at its default
//   (/dev/ttyS0, /dev/parport0); the row shows that device greyed. Save
//   keeps the choices in the settings "Tandemo"/"ports" (one key per port
//   name) and hands them to the port layer (setportdevice), so the next
//   connect of either window opens them; Cancel changes nothing. At the
//   windows' start, startports hands the kept choices to the port layer.
//
// Interface summary
//   startports()     the kept choices to the port layer
//   storedport(name) the kept choice of one port ("" none)
//   PortsDialog      the dialog; object names "dlgports", its choices "portCOM1" ... "portLPT3"
#pragma once

#include <QDialog>
#include <string>

class QComboBox;

namespace ui {

void startports();
std::string storedport(const std::string& name);

class PortsDialog : public QDialog {
  Q_OBJECT
 public:
  PortsDialog();
  // Save: the choices kept and used from the next connect on.
  void save();

 private:
  QComboBox* choice_[7];
};

}  // namespace ui
