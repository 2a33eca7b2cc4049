// SPDX-License-Identifier: GPL-2.0-or-later
// platform/pm.h - the window-system facade the link and the engine call.
//
// Principles of operation
//   The program reports to its windows through a few operations: post a user
//   message (UM_1 to UM_10) to Local's main window, to the wait dialog or to
//   Remote's window; show a message box (OK) or the Retry/Cancel question;
//   set the texts of the two status fields and of the frame title; append a
//   line to Remote's log pane; show the wait dialog; empty Remote's container;
//   and end the program. Each is one virtual call on pm::Facade. The Qt
//   window layer implements it over widgets (posting is a queued call onto the
//   window thread; a box asked for by another thread is shown by the window
//   thread while the asker waits). pm::Headless records every call and answers
//   questions from a scripted queue, for tests and for runs without windows.
//
//   The free functions below carry the program's own names and hold the
//   little state that belongs to the status display (curcomnum, curlptnum);
//   they build the texts and hand them to the facade. Ending the program is
//   one call (endprogram): the real facade leaves the event loop so that main
//   returns the code; the headless one records it. No module calls exit().
//
// Interface summary
//   pm::setfacade(f) / pm::facade()       install / reach the facade
//   mymsgbox(text), mymsgcancel(text)     the two boxes, caption "Tandemo Message"
//   postlocmsg(n), postdlgmsg(n), postremmsg(n)   post WM_USER + n
//   setparnotcon ... setcomrcving         the twelve status operations
//   plotnott(text)                        a line into Remote's log pane
//   showwaitdlg()                         the wait dialog 1100, not waited for
//   clearremview()                        Remote's container empty, "Not Connected"
//   endprogram(code)                      the end of the program
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

inline constexpr int WM_USER = 0x1000;
inline constexpr int UM_1 = WM_USER + 1;
inline constexpr int UM_2 = WM_USER + 2;
inline constexpr int UM_3 = WM_USER + 3;
inline constexpr int UM_4 = WM_USER + 4;
inline constexpr int UM_5 = WM_USER + 5;
inline constexpr int UM_6 = WM_USER + 6;
inline constexpr int UM_7 = WM_USER + 7;
inline constexpr int UM_8 = WM_USER + 8;
inline constexpr int UM_9 = WM_USER + 9;
inline constexpr int UM_10 = WM_USER + 10;

// Message-box results.
inline constexpr int MBID_OK = 1;
inline constexpr int MBID_CANCEL = 2;
inline constexpr int MBID_RETRY = 4;

namespace pm {

// Which window a posted message goes to.
enum class Target { Local, Dialog, Remote };
// Which field a text goes to.
enum class Field { Com, Lpt, Title };

class Facade {
 public:
  virtual ~Facade() = default;
  // Posts WM_USER + n (both parameters 0) to the window; never blocks.
  virtual void post(Target to, int msg) = 0;
  // A modal box with caption "Tandemo Message" and an OK button; returns MBID_OK.
  // Like the question below it is asked for by worker threads too (the
  // connect thread's "Connect of ... failed"), and the same rule holds: a
  // wait for the window thread ends on a stop request, answering MBID_OK.
  virtual int messagebox(const std::string& text) = 0;
  // A modal box with Retry and Cancel and a warning icon; MBID_RETRY or MBID_CANCEL.
  // The boxes are asked for by worker threads too; an implementation that
  // makes the asker wait for the window thread must end that wait when the
  // asking thread is asked to stop (plat::stoprequested), answering
  // MBID_CANCEL, since the window thread may be joining that very thread.
  virtual int retrycancel(const std::string& text) = 0;
  // Sets a status field's text or the frame title.
  virtual void settext(Field f, const std::string& text) = 0;
  // Appends text (cut to fit unless wholelines()) to Remote's log pane.
  virtual void logpane(const std::string& text) = 0;
  // True when the log pane wraps long lines and takes them whole; otherwise
  // plotnott cuts each line to the pane's 200-byte import buffer.
  virtual bool wholelines() const { return false; }
  // Shows the wait dialog 1100 without waiting for it.
  virtual void showwait() = 0;
  // Empties Remote's container and gives it the title recwpath holds.
  virtual void clearremote() = 0;
  // Ends the program with the exit code (the real program from main's level).
  virtual void endprogram(int code) = 0;
};

// Installs the facade (nullptr restores the built-in headless one). Not
// thread-safe against concurrent calls: install at start-up.
void setfacade(Facade* f);
Facade& facade();

// One recorded call of the headless facade.
struct Call {
  enum Kind { Post, MsgBox, Question, Text, LogPane, ShowWait, ClearRemote, End } kind;
  int target = 0;  // Post: Target; Text: Field; End: exit code
  int msg = 0;     // Post: WM_USER + n; Question: the answer given
  std::string text;
};

// Records every call; answers Retry/Cancel questions from a queue that tests
// fill. A question asked with an empty queue is answered Cancel (so that
// nothing loops for ever behind a test's back). Safe to call from any thread.
class Headless : public Facade {
 public:
  void post(Target to, int msg) override;
  int messagebox(const std::string& text) override;
  int retrycancel(const std::string& text) override;
  void settext(Field f, const std::string& text) override;
  void logpane(const std::string& text) override;
  void showwait() override;
  void clearremote() override;
  void endprogram(int code) override;

  // Queue answers for the next questions.
  void answer(int mbid, int times = 1);
  // The answer when the queue is empty (MBID_CANCEL unless changed).
  void defaultanswer(int mbid);
  // Runs fn when a question is asked, before it is answered (on the asking thread).
  void onquestion(std::function<void(const std::string&)> fn);
  std::vector<Call> calls() const;
  int count(Call::Kind k) const;
  bool ended() const;
  int exitcode() const;
  std::string text(Field f) const;  // the last text set, "" when none
  // Waits until pred(calls) holds, at most ms; true when it did.
  bool waitfor(const std::function<bool(const std::vector<Call>&)>& pred, int ms) const;
  void clear();

 private:
  void add(Call c);
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::deque<int> answers_;
  int default_ = MBID_CANCEL;
  std::function<void(const std::string&)> onq_;
};

}  // namespace pm

// The program's operations on its windows (all return 0 unless stated).
int mymsgbox(const std::string& text);
int mymsgcancel(const std::string& text);  // MBID_RETRY or MBID_CANCEL
int postlocmsg(int n);                     // n 1..10, else nothing
int postdlgmsg(int n);                     // n 1..2, else nothing
int postremmsg(int n);                     // n 1..2, else nothing

// Serial (curcomnum) and parallel (curlptnum) port shown in the status fields; 0 none yet.
extern int curcomnum;
extern int curlptnum;
int setparnotcon();
int setlptconning(int n);
int setlptcon(int n);
int setlptidle();
int setlptsnding();
int setlptrcving();
int setcomnotcon();
int setcomconning(int n);
int setcomcon(int n);
int setcomidle();
int setcomsnding();
int setcomrcving();

// Appends text to Remote's log pane. A text longer than 199 characters is cut
// to 199, keeping its final line end when it had one.
int plotnott(const std::string& text);
int showwaitdlg();
int clearremview();
void endprogram(int code);

// Restores curcomnum and curlptnum to 0 (tests).
void resetpm();
