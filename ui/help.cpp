// SPDX-License-Identifier: GPL-2.0-or-later
// ui/help.cpp - the Help window.
#include "ui/help.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/shared.h"
#include "link/serial.h"
#include "ui/keys.h"

namespace ui {
#ifndef TANDEMO_VERSION
// Stands in when the build defines no version. Any definition has to be a quoted string literal,
// because the help texts join it to the literals beside it at compile time.
#define TANDEMO_VERSION "unknown"
#endif

namespace {
// The help window now open, or null. Qt clears a QPointer when its object is destroyed, so closing
// the window or destroying its owner leaves no stale pointer here.
QPointer<QDialog> thehelp;

// One indented line of the port lists, with the port's name and then what portdevice returns for
// it at the time of the call.
std::string portline(const std::string& name) { return "  " + name + "  " + portdevice(name) + "\n"; }
}  // namespace

// Builds Local's help afresh on each call, so the port devices and the base directory are those of
// that moment.
std::string helptext() {
  std::string t = "Tandemo " TANDEMO_VERSION
                  " copies files between two computers joined by a serial null-modem cable "
                  "or a crossed parallel cable.\n\n"
                  "Roles\n"
                  "  Local: the controlling side. Its window shows this machine's files on the left and "
                  "Remote's on the right. Connect with the Connect menu (the same kind of port as Remote), "
                  "double-click a directory or drive to change to it, mark entries and press Copy to copy "
                  "them to the other side's current directory, Delete to delete them, Mkdir to make a "
                  "directory.\n"
                  "  Remote: the serving side. Pick its port in the Connect menu; it waits for Local and "
                  "carries out what Local asks, one line per command in its log pane.\n\n"
                  "Ports (choose each port's device in Options > Ports..., or set TANDEMO_COMn or "
                  "TANDEMO_LPTn)\n";
  // The loops ask for COM1 to COM4, then LPT1 to LPT3; a port added elsewhere appears here only if
  // these bounds change too.
  for (int n = 1; n <= 4; ++n) t += portline("COM" + std::to_string(n));
  for (int n = 1; n <= 3; ++n) t += portline("LPT" + std::to_string(n));
  t += "\n" + keyshelp();
  t += "\nFiles, in the base directory " + basedir +
       "\n  EVENT.LOG   what was done\n  ERROR.LOG   what failed\n  RETRY.TDB   the copies that failed "
       "or did not run (Batch > Run Retry File runs them again)\n  BATCH.TDB   the batch file Copy "
       "writes in batch mode\n  TANDEMO.CFG the options\n\nVersion " TANDEMO_VERSION "\n";
  return t;
}

namespace {
// Shows body in a modeless window. If owner already has the window open, that window is only
// brought forward and body is not used: it keeps the text it was built with until it is closed.
void showtext(QWidget* owner, const std::string& body) {
  // One help window, belonging to the window that asked for it.
  if (QDialog* open = thehelp.data(); open != nullptr && open->parentWidget() != owner) delete open;
  // Also true right after the delete above, which has cleared the pointer, so a change of owner
  // builds a new window with the new text.
  if (!thehelp) {
    thehelp = new QDialog(owner);
    thehelp->setObjectName("help");
    thehelp->setWindowTitle("Tandemo Help");
    // Closing destroys the dialog rather than hiding it, so the next call builds one with current
    // text. OK does the same, as accept honours this attribute.
    thehelp->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(thehelp);
    auto* text = new QPlainTextEdit(thehelp);
    text->setObjectName("helptext");
    text->setReadOnly(true);
    // Set as plain text, so characters such as < or & in a path or device name appear as they are.
    text->setPlainText(QString::fromStdString(body));
    box->addWidget(text);
    auto* ok = new QPushButton("&OK", thehelp);
    QObject::connect(ok, &QPushButton::clicked, thehelp, &QDialog::accept);
    box->addWidget(ok);
    thehelp->resize(560, 420);
  }
  // show returns at once, unlike exec, so the owner stays usable while help is open.
  thehelp->show();
  thehelp->raise();
}
}  // namespace

void showhelp(QWidget* owner) { showtext(owner, helptext()); }

// Remote's counterpart of helptext: it leaves out the key list and the retry and batch files.
std::string remotehelptext() {
  std::string t = "Tandemo " TANDEMO_VERSION
                  " Remote: the serving side of a copy between two computers joined by a serial "
                  "null-modem cable or a crossed parallel cable.\n\n"
                  "What to do\n"
                  "  1. Choose a port in the Connect menu: LPT1 to LPT3 for the parallel cable, or COM1 to "
                  "COM4 and a speed for the serial cable. Choose the same kind of port, and for COM the "
                  "same speed, on Local.\n"
                  "  2. Remote waits (\"Establishing a connection\") until Local connects; Cancel stops "
                  "waiting.\n"
                  "  3. From then on Local does the work: its user browses, copies, deletes and makes "
                  "directories here. This window shows one line for each thing done.\n"
                  "  4. File > Exit ends Remote. Over the serial cable with the link extensions on, Local is "
                  "told at once; otherwise Local finds out at its next exchange.\n\n"
                  "Ports (the device behind each; set TANDEMO_COMn or TANDEMO_LPTn to choose another)\n";
  for (int n = 1; n <= 4; ++n) t += portline("COM" + std::to_string(n));
  for (int n = 1; n <= 3; ++n) t += portline("LPT" + std::to_string(n));
  t += "\nFiles, in the base directory " + basedir +
       "\n  EVENT.LOG   what was done\n  ERROR.LOG   what failed\n  TANDEMO.CFG the "
       "options\n\nVersion " TANDEMO_VERSION "\n";
  return t;
}

// Shares the single window with showhelp, so a call for another owner replaces the help that is
// open.
void showremotehelp(QWidget* owner) { showtext(owner, remotehelptext()); }

}  // namespace ui
