// SPDX-License-Identifier: GPL-2.0-or-later
// ui/ports.h - the Ports dialog: the device behind each of COM1-COM4 and
// LPT1-LPT3, kept with Qt's settings.
//
// Principles of operation
//   The dialog (Options > Ports...) has one row per port: its name and an
//   editable choice of device, offering this machine's serial devices for a
//   COM port and its parallel ports for an LPT port (the listing of `tandemo
//   ports`, plat::listports: each device's /dev/serial/by-id names first),
//   and taking any other device typed in (a pty, tcp:HOST:PORT and the other
//   kinds of platform/port.h, sim:FILE for the simulated parallel cable). A
//   COM device that names no port (plat::parsedevice) is refused at Save
//   with the reason, shown in the dialog, which stays open. An empty choice leaves the port as the
//   environment says (TANDEMO_COMn, TANDEMO_LPTn) or at its default
//   (/dev/ttyS0, /dev/parport0); the row shows that device greyed. Save
//   keeps the choices in the settings "Tandemo"/"ports" (one key per port
//   name) and hands them to the port layer (setportdevice), so the next
//   connect of either window opens them; Cancel changes nothing. A check box
//   below the rows is the serial ports' flow control (RTS/CTS, the default,
//   or none for a three-wire cable: --flow), kept the same way. At the
//   windows' start, startports hands the kept choices to the port layer.
//
// Interface summary
//   startports()     the kept choices to the port layer
//   storedport(name) the kept choice of one port ("" none)
//   offered(parallel) the devices a COM (false) or an LPT (true) row offers
//   PortsDialog      the dialog; object names "dlgports", its choices "portCOM1" ... "portLPT3"
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace ui {

void startports();
std::string storedport(const std::string& name);
std::vector<std::string> offered(bool parallel);

class PortsDialog : public QDialog {
  Q_OBJECT
 public:
  PortsDialog();
  // Save: the choices kept and used from the next connect on; false, with
  // the reason shown and nothing kept, when a COM device names no port.
  bool save();

 private:
  QComboBox* choice_[7];
  QCheckBox* flow_;
  QLabel* error_;
};

}  // namespace ui
