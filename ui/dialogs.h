// SPDX-License-Identifier: GPL-2.0-or-later
// ui/dialogs.h - the dialogs: the role choice (200), the wait dialog (1100),
// make directory (400), exit (500) and the options (600), and the stored
// setting of the link extensions that the options dialog shows. The options
// dialog's "Ports..." (631) opens the Ports dialog (ui/ports.h).
//
// Every control carries its identity in its object name ("id401"), so that
// tests and the procedures below find it as the templates number it. The
// procedures are the dialogs' own: DlgSelLocal, DlgWait, DlgMkdir, DlgExit,
// DlgLocOptions with LoadOpts and GetSetOpts. A command a dialog does not
// know leaves it open; so does the cancel key in the role dialog.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <functional>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace ui {

// Finds a dialog's control by identity.
QAbstractButton* button(QWidget* dlg, int identity);

// Opens a dialog or message box over the window it belongs to rather than
// where the window system would put it: its centre on that window's centre,
// kept inside the window's screen. The window is the dialog's parent's, or
// else the program's main window (Local's or Remote's) when one is shown;
// without either the window system places it. Call before show() or exec();
// the place is taken again when the dialog is shown, at its final size.
void overparent(QWidget* dlg);

// Template 200: "Local" (201) sets curmode 1, "Remote" (202) curmode 2.
class RoleDialog : public QDialog {
  Q_OBJECT
 public:
  RoleDialog();
  void reject() override {}  // the cancel key and the close box: the user must choose

 protected:
  void closeEvent(QCloseEvent* e) override;
};

// Template 1100, modeless. UM_2 closes it; Cancel closes it and cancels the
// connection attempt (cancelconn).
class WaitDialog : public QDialog {
  Q_OBJECT
 public:
  WaitDialog();
  ~WaitDialog() override;
  void reject() override;  // Cancel and the cancel key
  void message(int msg);   // a posted message
};
// Opens the wait dialog (replacing one still open); closes it.
void openwait();
void closewait();
WaitDialog* waitdialog();

// Template 400.
class MkdirDialog : public QDialog {
  Q_OBJECT
 public:
  MkdirDialog();
  void DlgMkdir(int command);

 private:
  QLineEdit* name_;
};

// Template 500. store saves the window positions; run by OK before the
// rest of the tidying up.
class ExitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ExitDialog(std::function<void()> store);
  void DlgExit(int command);
  int destflag = 1;

 private:
  std::function<void()> store_;
};

// The options dialog's "Exact protocol only (no link extensions)" (630) is
// kept by Qt's settings, QSettings("Tandemo", "link"), key "strict", and
// never in TANDEMO.CFG, whose 44-byte record stays as it is.
bool storedstrict();
void storestrict(bool on);
// At the windows' start: linkprefs.strict from the stored setting. A
// --strict already in linkprefs (the command line) stays on for the run,
// whatever is stored or saved later; it changes nothing stored.
void startlinkprefs();

// The options dialog's code page of names (632: none, 437 or 850), kept the
// same way (key "codepage", 0 for none). It is chosen once, at the windows'
// start, before any of their threads runs (platform/codepage.h), so a
// change takes effect from the next start. --codepage 437 or 850 on the
// command line wins over it for the run.
int storedcodepage();
void storecodepage(int cp);
// At the windows' start: the stored code page, unless the command line chose one.
void startcodepage();

// Template 600.
class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  OptionsDialog();
  void DlgLocOptions(int command);
  void LoadOpts();
  void GetSetOpts();

 private:
  QButtonGroup* groups_[4];
  QComboBox* codepage_;
};

}  // namespace ui
