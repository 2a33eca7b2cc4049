// SPDX-License-Identifier: GPL-2.0-or-later
// ui/ports.cpp - the Ports dialog (see ports.h).
#include "ui/ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "link/serial.h"
#include "platform/port.h"
#include "platform/portlist.h"

namespace ui {

namespace {

// The seven ports in the Connect menu's order of kinds.
const char* const PORTS[7] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

// QSettings can't be copied, so this must go on returning a temporary built in place. Each call
// makes a new object, but all of them work on the same stored values.
QSettings portsettings() { return QSettings("Tandemo", "ports"); }

// The kept flow control: RTS/CTS unless "none" is kept.
bool storedrtscts() { return portsettings().value("flow", "rtscts").toString() != "none"; }

}  // namespace

// An empty result means no device is kept for that name, since save() removes the key rather than
// storing an empty text.
std::string storedport(const std::string& name) {
  return portsettings().value(QString::fromStdString(name), QString()).toString().toStdString();
}

std::vector<std::string> offered(bool parallel) {
  std::vector<std::string> out;
  for (const plat::PortInfo& p : plat::listports()) {
    if (p.parallel != parallel) continue;
    // A port's aliases come before its own device name, so a port with two aliases adds three
    // entries in a row.
    out.insert(out.end(), p.aliases.begin(), p.aliases.end());
    out.push_back(p.device);
  }
  return out;
}

void startports() {
  // Names with nothing kept are passed on too, with an empty device.
  for (const char* name : PORTS) setportdevice(name, storedport(name));
  comrtscts = storedrtscts();
}

PortsDialog::PortsDialog() {
  setObjectName("dlgports");
  setWindowTitle("Tandemo Ports");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Both lists are read once, while the dialog is built. A device that appears later isn't
  // offered, but its name can still be typed.
  const std::vector<std::string> ttys = offered(false);
  const std::vector<std::string> lpts = offered(true);
  for (int i = 0; i < 7; ++i) {
    const std::string name = PORTS[i];
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromStdString("port" + name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumContentsLength(32);
    c->addItem(QString());  // none: as the environment or the default says
    // The order of PORTS matters here and in save(): indexes 0 to 3 are serial and 4 to 6
    // parallel, so COM4 (3) gets ttys and LPT1 (4) gets lpts.
    for (const std::string& d : i < 4 ? ttys : lpts) c->addItem(QString::fromStdString(d));
    c->lineEdit()->setPlaceholderText(QString::fromStdString(envportdevice(name)));
    // Set as text rather than by index, so a kept device that isn't listed at the moment still
    // shows and survives the next save.
    c->setEditText(QString::fromStdString(storedport(name)));
    choice_[i] = c;
    form->addRow(QString::fromStdString(name), c);
  }
  box->addLayout(form);
  flow_ = new QCheckBox("RTS/CTS flow control on the serial ports (off: a three-wire cable)", this);
  flow_->setObjectName("portsflow");
  flow_->setChecked(storedrtscts());
  box->addWidget(flow_);
  error_ = new QLabel(this);
  error_->setObjectName("portserror");
  error_->setWordWrap(true);
  error_->hide();
  box->addWidget(error_);
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton("&Save", this);
  ok->setObjectName("portssave");
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("portscancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  box->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] {
    // A refused entry leaves the dialog open with the reason on show.
    if (save()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Works in two passes: the serial entries are checked before anything is stored, so a bad COM3
// leaves COM1 and COM2 as they were, both in the settings and in the running program.
bool PortsDialog::save() {
  for (int i = 0; i < 4; ++i) {
    const std::string device = choice_[i]->currentText().trimmed().toStdString();
    plat::DeviceParts parts;
    if (device.empty()) continue;
    // parsedevice answers with the reason for a refusal; an empty text means the name was
    // accepted.
    if (const std::string why = plat::parsedevice(device, parts); !why.empty()) {
      error_->setText(QString::fromStdString(std::string(PORTS[i]) + ": " + why));
      error_->show();
      choice_[i]->setFocus();
      return false;
    }
  }
  QSettings s = portsettings();
  for (int i = 0; i < 7; ++i) {
    const std::string device = choice_[i]->currentText().trimmed().toStdString();
    if (device.empty()) s.remove(PORTS[i]);
    else s.setValue(PORTS[i], QString::fromStdString(device));
    // Applied even when empty, so clearing a field also replaces the device set earlier in this
    // run.
    setportdevice(PORTS[i], device);
  }
  // storedrtscts() compares with exactly "none"; any other word reads as flow control on.
  s.setValue("flow", flow_->isChecked() ? "rtscts" : "none");
  comrtscts = flow_->isChecked();
  // Writes the settings out now instead of leaving it to QSettings' own later moment.
  s.sync();
  return true;
}

}  // namespace ui
