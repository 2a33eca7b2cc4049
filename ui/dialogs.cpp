// SPDX-License-Identifier: GPL-2.0-or-later
// ui/dialogs.cpp - the dialogs and their procedures.
#include "ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>

#include "commands/codes.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/retry.h"
#include "engine/state.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "ui/localwin.h"
#include "ui/ports.h"
#include "ui/qtpm.h"
#include "ui/worker.h"

namespace ui {
namespace {

// Every control is named after its number, and button() finds it again by that name, so both sides
// must build the name here.
QString idname(int identity) { return QString("id%1").arg(identity); }

QPushButton* pushbutton(QWidget* parent, int identity, const char* text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(idname(identity));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // one of them.
  b->setAutoDefault(false);
  return b;
}

QLabel* statictext(QWidget* parent, int identity, const char* text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(idname(identity));
  return l;
}

// A row of push buttons at the bottom, each sending its identity to proc.
QHBoxLayout* buttonrow(QWidget* dlg, std::initializer_list<std::pair<int, const char*>> buttons,
                       const std::function<void(int)>& proc) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (const auto& [id, text] : buttons) {
    QPushButton* b = pushbutton(dlg, id, text);
    // Return is OK where there is one.
    if (id == MBID_OK) b->setDefault(true);
    QObject::connect(b, &QPushButton::clicked, dlg, [proc, id = id] { proc(id); });
    row->addWidget(b);
  }
  return row;
}

// The pointer turns null by itself when the dialog is destroyed, also through deleteLater(), so
// closewait() cannot delete the same dialog twice.
QPointer<WaitDialog> thewait;

// The window a dialog belongs to: its parent's, else the main window shown.
QWidget* ownerwindow(QWidget* dlg) {
  if (QWidget* p = dlg->parentWidget()) return p->window();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const QString name = w->objectName();
    if (w != dlg && w->isVisible() && (name == "hwndFrame" || name == "hwndRemFrame")) return w;
  }
  return nullptr;
}

void placeover(QWidget* dlg) {
  QWidget* owner = ownerwindow(dlg);
  if (owner == nullptr) return;
  const QRect over = owner->frameGeometry();
  QRect r(QPoint(0, 0), dlg->size());
  r.moveCenter(over.center());
  if (QScreen* screen = owner->screen()) {
    const QRect room = screen->availableGeometry();
    r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() - r.width())));
    r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() - r.height())));
  }
  dlg->move(r.topLeft());
}

// Takes the place again when the dialog is shown, at its final size.
class PlaceOnShow : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) placeover(static_cast<QWidget*>(o));
    return false;
  }
};

}  // namespace

QAbstractButton* button(QWidget* dlg, int identity) {
  return dlg->findChild<QAbstractButton*>(idname(identity));
}

void overparent(QWidget* dlg) {
  if (dlg->findChild<PlaceOnShow*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
    dlg->installEventFilter(new PlaceOnShow(dlg));
  if (!dlg->isVisible()) dlg->adjustSize();
  placeover(dlg);
}

// ---------------------------------------------------------------- role (200)

RoleDialog::RoleDialog() {
  setObjectName("dlg200");
  setWindowTitle("Tandemo");
  auto* box = new QVBoxLayout(this);
  box->addWidget(statictext(this, 203, "Select Local or Remote Mode"), 0, Qt::AlignCenter);
  auto* row = new QHBoxLayout;
  QPushButton* loc = pushbutton(this, 201, "&Local");
  QPushButton* rem = pushbutton(this, 202, "&Remote");
  // Return chooses the focused role, Local at first.
  loc->setAutoDefault(true);
  rem->setAutoDefault(true);
  loc->setDefault(true);
  row->addWidget(loc);
  row->addWidget(rem);
  box->addLayout(row);
  box->addWidget(statictext(this, 205, "Version 0.3"), 0, Qt::AlignCenter);
  connect(loc, &QPushButton::clicked, this, [this] {
    curmode = LOCALMODE;
    done(LOCALMODE);
  });
  connect(rem, &QPushButton::clicked, this, [this] {
    curmode = REMOTEMODE;
    done(REMOTEMODE);
  });
}

// Refusing the close event keeps the dialog up, so the window's close control does not pass for a
// choice of mode.
void RoleDialog::closeEvent(QCloseEvent* e) { e->ignore(); }

// ---------------------------------------------------------------- wait (1100)

WaitDialog::WaitDialog() {
  setObjectName("dlg1100");
  setWindowTitle("Tandemo");
  auto* box = new QVBoxLayout(this);
  box->addWidget(statictext(this, 301, "Establishing a connection"), 0, Qt::AlignCenter);
  box->addWidget(statictext(this, 1101, "Please Wait"), 0, Qt::AlignCenter);
  box->addLayout(buttonrow(this, {{MBID_CANCEL, "&Cancel"}}, [this](int) { reject(); }));
  sinks().dialog = [this](int msg) { message(msg); };
  overparent(this);
}

WaitDialog::~WaitDialog() {
  // If thewait names another dialog, the callback may be that one's and is left in place. During
  // closewait() the pointer still equals this here, since it turns null only in the base class
  // destructors.
  if (thewait == this || thewait.isNull()) sinks().dialog = nullptr;
}

// UM_2 takes the dialog away; other messages are ignored. Deletion is deferred because this runs
// inside the sinks().dialog callback, and deleting at once would let the destructor clear that
// callback while it is still executing.
void WaitDialog::message(int msg) {
  if (msg == UM_2) {
    hide();
    deleteLater();
  }
}

void WaitDialog::reject() {
  // Close first, then stop the attempt: the connection thread is asked to
  // stop and joined, and the half-made link is dropped.
  hide();
  // Only queued, so the object outlives the cancelconn() call and the button click that led here.
  deleteLater();
  cancelconn();
}

// The old dialog must go first: closewait() clears sinks().dialog, which the new dialog's
// constructor sets. In the other order the new dialog would get no messages.
void openwait() {
  closewait();
  thewait = new WaitDialog;
  thewait->show();
  thewait->raise();
}

void closewait() {
  // Deleting a null pointer does nothing, so this may be called when no wait dialog exists.
  delete thewait.data();
  sinks().dialog = nullptr;
}

WaitDialog* waitdialog() {
  WaitDialog* w = thewait.data();
  // A dialog that is hidden but still waiting for its deferred deletion counts as closed.
  return w != nullptr && w->isVisible() ? w : nullptr;
}

// ---------------------------------------------------------------- make directory (400)

MkdirDialog::MkdirDialog() {
  setObjectName("dlg400");
  setWindowTitle("Make Directory");
  auto* box = new QVBoxLayout(this);
  // Two groups of their own: the buttons do not exclude each other.
  auto* loc = new QRadioButton("&Local", this);
  loc->setObjectName(idname(401));
  loc->setAutoExclusive(false);
  auto* rem = new QRadioButton("&Remote", this);
  rem->setObjectName(idname(402));
  rem->setAutoExclusive(false);
  box->addWidget(loc);
  box->addWidget(rem);
  name_ = new QLineEdit(this);
  name_->setObjectName(idname(403));
  name_->setMaxLength(32);
  box->addWidget(name_);
  box->addLayout(buttonrow(this, {{MBID_OK, "&OK"}, {MBID_CANCEL, "&Cancel"}, {404, "&Help"}},
                           [this](int id) { DlgMkdir(id); }));
}

void MkdirDialog::DlgMkdir(int command) {
  if (command == MBID_CANCEL || command == 404) {
    done(0);
    return;
  }
  if (command != MBID_OK) return;
  std::string name;
  if (!typedname(name_->text().left(260), name)) {
    // A name the code page of names cannot write would name nothing.
    done(0);
    mymsgbox(plat::notincodepage());
    return;
  }
  if (button(this, 401)->isChecked()) {
    domkdir(name);
    done(1);
  } else if (button(this, 402)->isChecked() && connected == MTRUE) {
    // The exchange runs off the window thread; a refusal is told in the
    // main window's status bar and the event log.
    remotejob([name] {
      grabacom();
      int r = MFALSE;
      if (mutcom.ownedbyme()) {
        std::string text = name;
        r = resendcmd(text, LO_MKDIR);
      }
      releaseacom();
      if (r != ACK)
        tellfailure("Remote directory " + name +
                    " not made: " + answerwhy(r, "Remote refused; a file of that name may stand there"));
    });
    done(1);
  } else {
    done(0);
    mymsgbox("Must establish a connection first");
  }
}

// ---------------------------------------------------------------- exit (500)

ExitDialog::ExitDialog(std::function<void()> store) : store_(std::move(store)) {
  setObjectName("dlg500");
  setWindowTitle("Exit Tandemo??");
  auto* box = new QVBoxLayout(this);
  box->addWidget(statictext(this, 501, "Are you sure you want to exit Tandemo??"), 0, Qt::AlignCenter);
  // The second line stays blank unless transfers are running or queued:
  // then it says so, and where what is left of them is kept.
  const bool busy = t1isactive != 0 || inlbuf != outlbuf;
  box->addWidget(
      statictext(this, 502, busy ? "A copy is running: what is left of it goes to RETRY.TDB." : " "), 0,
      Qt::AlignCenter);
  box->addLayout(buttonrow(this, {{MBID_OK, "&OK"}, {MBID_CANCEL, "&Cancel"}, {404, "&Help"}},
                           [this](int id) { DlgExit(id); }));
  overparent(this);
}

// Cancel and Help leave destflag at 1 and the result at 0; OK leaves them at 0 and 1.
void ExitDialog::DlgExit(int command) {
  if (command == MBID_CANCEL || command == 404) {
    destflag = 1;
    done(0);
    return;
  }
  if (command != MBID_OK) return;
  // The store callback is optional; an empty one is skipped. It runs while the dialog is still
  // open, before any of the exit steps.
  if (store_) store_();
  // done() records the result and hides the dialog but does not leave this method. The steps below
  // still run, and a caller waiting in exec() continues only after they have finished.
  done(1);
  destflag = 0;
  // Tell Remote to end (only when connected), save what is left to do, and
  // remove the extended-attribute command file.
  losendexit();
  savetoretry();
  plat::deletefile(basefile("TRYEAS.CMD"));
}

// ---------------------------------------------------------------- the link setting

namespace {
QSettings linksettings() { return QSettings("Tandemo", "link"); }
// --strict on the command line, which no saved setting turns off.
bool cmdlinestrict = false;
}  // namespace

// Reads as false as long as nothing has been stored.
bool storedstrict() { return linksettings().value("strict", false).toBool(); }

void storestrict(bool on) {
  QSettings s = linksettings();
  s.setValue("strict", on);
  s.sync();
  // The box changes the stored value but cannot lift --strict for this run: with --strict given
  // and the box cleared, false is stored while linkprefs.strict stays true.
  linkprefs.strict = cmdlinestrict || on;
}

// Expects linkprefs.strict to hold just the command line's choice, so call it once, after the
// arguments are read. A second call would take a stored true for --strict, and clearing the box
// would then have no effect until the next run.
void startlinkprefs() {
  cmdlinestrict = linkprefs.strict;
  linkprefs.strict = cmdlinestrict || storedstrict();
}

int storedcodepage() {
  const int cp = linksettings().value("codepage", 0).toInt();
  return cp == 437 || cp == 850 ? cp : 0;
}

void storecodepage(int cp) {
  QSettings s = linksettings();
  s.setValue("codepage", cp);
  s.sync();
}

void startcodepage() {
  if (plat::codepage() == 0) plat::setcodepage(storedcodepage());
}

// ---------------------------------------------------------------- options (600)

namespace {
struct Choice {
  int identity;
  const char* text;
  int value;
};
// The four radio groups, in the order GetSetOpts reads them.
const Choice EVENTCHOICES[] = {
    {601, "Do Not Write Event Log", 1}, {624, "Overwrite Event Log", 2}, {625, "Append Event Log", 3}};
const Choice ERRORCHOICES[] = {{611, "Overwrite Error Log", 1}, {612, "Append Error Log", 2}};
const Choice RETRYCHOICES[] = {{613, "Overwrite Retry Command File", 1},
                               {614, "Append Retry Command File", 2}};
const Choice COPYCHOICES[] = {
    {608, "Force Copy", 1}, {607, "Copy Newer Files Only", 2}, {610, "Copy Archive Only", 3}};

// The index g must follow the order in which the constructor fills groups_: event log, error log,
// retry file, copy rule.
int32_t* groupfield(int g) {
  switch (g) {
    case 0: return &myconfig.eventlog;
    case 1: return &myconfig.errorlog;
    case 2: return &myconfig.retryfile;
    default: return &myconfig.copytype;
  }
}

struct Check {
  int identity;
  int32_t OptionRecord::*field;
};
const Check CHECKS[] = {
    {621, &OptionRecord::copyeas}, {623, &OptionRecord::copysubdirs}, {605, &OptionRecord::idletime}};
}  // namespace

OptionsDialog::OptionsDialog() {
  setObjectName("dlg600");
  setWindowTitle("Tandemo Options");
  auto* grid = new QGridLayout(this);
  auto radio = [this](const Choice& c) {
    auto* b = new QRadioButton(c.text, this);
    b->setObjectName(idname(c.identity));
    return b;
  };
  auto check = [this](int identity, const char* text) {
    auto* b = new QCheckBox(text, this);
    b->setObjectName(idname(identity));
    return b;
  };
  for (int g = 0; g < 4; ++g) {
    groups_[g] = new QButtonGroup(this);
    groups_[g]->setExclusive(true);
  }
  // Left column: the logs, then the extended-attribute switch.
  int row = 0;
  for (const Choice& c : EVENTCHOICES) {
    QRadioButton* b = radio(c);
    groups_[0]->addButton(b, c.value);
    grid->addWidget(b, row++, 0);
  }
  for (const Choice& c : ERRORCHOICES) {
    QRadioButton* b = radio(c);
    groups_[1]->addButton(b, c.value);
    grid->addWidget(b, row++, 0);
  }
  for (const Choice& c : RETRYCHOICES) {
    QRadioButton* b = radio(c);
    groups_[2]->addButton(b, c.value);
    grid->addWidget(b, row++, 0);
  }
  grid->addWidget(check(621, "Copy EAs To/From DOS System"), row++, 0);
  // Right column: subdirectories, the copy rule, idle time.
  int right = 0;
  grid->addWidget(check(623, "Copy Subdirectories"), right++, 1);
  QRadioButton* newer = radio(COPYCHOICES[1]);
  QRadioButton* force = radio(COPYCHOICES[0]);
  QRadioButton* archive = radio(COPYCHOICES[2]);
  groups_[3]->addButton(force, 1);
  groups_[3]->addButton(newer, 2);
  groups_[3]->addButton(archive, 3);
  grid->addWidget(newer, right++, 1);
  grid->addWidget(force, right++, 1);
  grid->addWidget(statictext(this, 609, "File Flags Check"), right++, 1);
  grid->addWidget(archive, right++, 1);
  grid->addWidget(check(605, "Idle Time Transfers Only"), right++, 1);
  // Across both columns: the link, kept apart from TANDEMO.CFG.
  row = std::max(row, right);
  grid->addWidget(check(630, "Exact protocol only (no link extensions)"), row, 0);
  // The device behind each port, kept apart from TANDEMO.CFG too.
  auto* ports = new QPushButton("&Ports...", this);
  ports->setObjectName(idname(631));
  connect(ports, &QPushButton::clicked, this, [this] {
    PortsDialog dlg;
    dlg.setParent(this, Qt::Dialog);
    dlg.exec();
  });
  grid->addWidget(ports, row++, 1, Qt::AlignRight);
  // The code page of names, kept apart from TANDEMO.CFG as well.
  auto* cprow = new QHBoxLayout;
  auto* cplabel = new QLabel("Code page of names (from the next start):", this);
  codepage_ = new QComboBox(this);
  codepage_->setObjectName(idname(632));
  codepage_->addItem("none", 0);
  codepage_->addItem("437", 437);
  codepage_->addItem("850", 850);
  cplabel->setBuddy(codepage_);
  cprow->addWidget(cplabel);
  cprow->addWidget(codepage_);
  cprow->addStretch();
  grid->addLayout(cprow, row++, 0, 1, 2);
  grid->addLayout(buttonrow(this, {{628, "&Save"}, {MBID_CANCEL, "&Cancel"}, {404, "&Help"}},
                            [this](int id) { DlgLocOptions(id); }),
                  row, 0, 1, 2);
  LoadOpts();
}

void OptionsDialog::LoadOpts() {
  for (int g = 0; g < 4; ++g) {
    // Unchecking every member needs the group open for a moment: a value
    // outside the group's range leaves them all unchecked.
    groups_[g]->setExclusive(false);
    const int32_t v = *groupfield(g);
    for (QAbstractButton* b : groups_[g]->buttons()) b->setChecked(groups_[g]->id(b) == v);
    groups_[g]->setExclusive(true);
  }
  for (const Check& c : CHECKS) button(this, c.identity)->setChecked(myconfig.*c.field == 1);
  button(this, 630)->setChecked(storedstrict());
  codepage_->setCurrentIndex(std::max(0, codepage_->findData(storedcodepage())));
}

void OptionsDialog::GetSetOpts() {
  auto read = [this](const auto& choices, int32_t& field) {
    for (const Choice& c : choices)
      if (button(this, c.identity)->isChecked()) field = c.value;
  };
  read(EVENTCHOICES, myconfig.eventlog);
  read(ERRORCHOICES, myconfig.errorlog);
  read(RETRYCHOICES, myconfig.retryfile);
  read(COPYCHOICES, myconfig.copytype);
  for (const Check& c : CHECKS) myconfig.*c.field = button(this, c.identity)->isChecked() ? 1 : 0;
  setconfig();
  // From the next connection on.
  storestrict(button(this, 630)->isChecked());
  storecodepage(codepage_->currentData().toInt());
}

// Only Save touches the settings; Cancel and Help drop whatever was changed in the dialog.
void OptionsDialog::DlgLocOptions(int command) {
  if (command == 628) {
    GetSetOpts();
    done(1);
  } else if (command == MBID_CANCEL || command == 404) {
    done(0);
  }
}

}  // namespace ui
