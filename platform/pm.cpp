// SPDX-License-Identifier: GPL-2.0-or-later
// platform/pm.cpp - the program's window operations over the installed facade,
// and the status-display state they keep.
#include "platform/pm.h"

namespace {

// The module's state: the facade in use and the ports the status fields show.
pm::Headless builtin;
pm::Facade* current = &builtin;

std::string field(const char* port, int n, const char* word) {
  return std::string(port) + std::to_string(n) + word;
}

// Sets a transfer state (idle, sending, receiving): nothing while no port is known.
int transferstate(pm::Field f, const char* port, int n, const char* word, const char* title) {
  if (n == 0) return 0;
  current->settext(f, field(port, n, word));
  current->settext(pm::Field::Title, title);
  return 0;
}

}  // namespace

int curcomnum = 0;
int curlptnum = 0;

namespace pm {
void setfacade(Facade* f) { current = f ? f : &builtin; }
Facade& facade() { return *current; }
}  // namespace pm

int mymsgbox(const std::string& text) { return current->messagebox(text); }
int mymsgcancel(const std::string& text) { return current->retrycancel(text); }

int postlocmsg(int n) {
  if (n >= 1 && n <= 10) current->post(pm::Target::Local, WM_USER + n);
  return 0;
}
int postdlgmsg(int n) {
  if (n == 1 || n == 2) current->post(pm::Target::Dialog, WM_USER + n);
  return 0;
}
int postremmsg(int n) {
  if (n == 1 || n == 2) current->post(pm::Target::Remote, WM_USER + n);
  return 0;
}

int setparnotcon() {
  current->settext(pm::Field::Lpt, "LPTX Not Conn");
  return 0;
}
int setlptconning(int n) {
  curlptnum = n;
  current->settext(pm::Field::Lpt, field("LPT", n, " Connecting"));
  return 0;
}
int setlptcon(int n) {
  curlptnum = n;
  current->settext(pm::Field::Lpt, field("LPT", n, " Connected"));
  return 0;
}
int setlptidle() { return transferstate(pm::Field::Lpt, "LPT", curlptnum, " Idle", "Tandemo Local Idle"); }
int setlptsnding() {
  return transferstate(pm::Field::Lpt, "LPT", curlptnum, " Sending", "Tandemo Local Sending");
}
int setlptrcving() {
  return transferstate(pm::Field::Lpt, "LPT", curlptnum, " Receiving", "Tandemo Local Receiving");
}
int setcomnotcon() {
  current->settext(pm::Field::Com, "COMX Not Conn");
  return 0;
}
int setcomconning(int n) {
  curcomnum = n;
  current->settext(pm::Field::Com, field("COM", n, " Connecting"));
  return 0;
}
int setcomcon(int n) {
  curcomnum = n;
  current->settext(pm::Field::Com, field("COM", n, " Connected"));
  return 0;
}
int setcomidle() { return transferstate(pm::Field::Com, "COM", curcomnum, " Idle", "Tandemo Local Idle"); }
int setcomsnding() {
  return transferstate(pm::Field::Com, "COM", curcomnum, " Sending", "Tandemo Local Sending");
}
// The serial receiving word is the program's own spelling.
int setcomrcving() {
  return transferstate(pm::Field::Com, "COM", curcomnum, " Recieving", "Tandemo Local Receiving");
}

int plotnott(const std::string& text) {
  // The pane's import buffer holds 199 characters and the NUL.
  constexpr size_t ROOM = 199;
  if (text.size() <= ROOM || current->wholelines()) {
    current->logpane(text);
  } else if (text.back() == '\n') {
    current->logpane(text.substr(0, ROOM - 1) + "\n");
  } else {
    current->logpane(text.substr(0, ROOM));
  }
  return 0;
}

int showwaitdlg() {
  current->showwait();
  return 0;
}

int clearremview() {
  current->clearremote();
  return 0;
}

void endprogram(int code) { current->endprogram(code); }

void resetpm() {
  curcomnum = 0;
  curlptnum = 0;
}
