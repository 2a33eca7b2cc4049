// SPDX-License-Identifier: GPL-2.0-or-later
// ui/qtpm.cpp - the facade over Qt: queued calls onto the window thread and
// the boxes other threads wait for.
#include "ui/qtpm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/codepage.h"
#include "platform/stop.h"
#include "ui/dialogs.h"

namespace ui {
namespace {

// The module's state: the receivers, the test answerer and the box record.
Receivers thereceivers;
std::mutex boxm;
std::function<int(const std::string&, Box)> boxanswer;
std::vector<std::string> boxrecord;
std::function<void(int)> quitfn;

int negative(Box kind) { return kind == Box::Ok ? MBID_OK : MBID_CANCEL; }

// Runs fn at once on the window thread, else queues it there.
void deliver(std::function<void()> fn) {
  if (onwindowthread()) {
    fn();
  } else {
    runonwindow(std::move(fn));
  }
}

// The program's message box: over the window it belongs to, and wide
// enough for its caption beside the window manager's buttons (else the
// title bar shows "Tand... sage").
class TandemoBox : public QMessageBox {
 public:
  TandemoBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons)
      : QMessageBox(icon, title, text, buttons) {
    // A strut across the box's grid: the box is never narrower than that.
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    const int wanted = QFontMetrics(bold).horizontalAdvance(title) + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
      grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                    0, 1, grid->columnCount());
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);  // the box takes its final size here
    overparent(this);
  }
};

// Shows the box; box (when given) points at it while it is open, so that a
// box whose asker gave up can be closed.
int showtracked(const std::string& text, Box kind, QPointer<QMessageBox>* track) {
  std::function<int(const std::string&, Box)> answer;
  {
    std::lock_guard<std::mutex> g(boxm);
    boxrecord.push_back(text);
    answer = boxanswer;
  }
  if (answer) return answer(text, kind);
  const bool question = kind == Box::RetryCancel;
  TandemoBox box(question ? QMessageBox::Warning : QMessageBox::NoIcon, "Tandemo Message", shown(text),
                 question ? QMessageBox::Retry | QMessageBox::Cancel : QMessageBox::Ok);
  box.setObjectName("msgbox");
  if (question) box.setEscapeButton(QMessageBox::Cancel);
  // The question after the retries: what went wrong and what to check, under
  // its own text. (With the link extensions a Remote that exits says so, and
  // Local never asks; in the exact protocol Remote cannot speak first.)
  if (question && text == "Communication Error")
    box.setInformativeText(
        "No usable answer from Remote: the line went silent or carried only damaged packets. Is Tandemo "
        "still running there, with the same port chosen? Is the cable plugged in at both ends?\n"
        "Retry tries again; Cancel keeps what is left to copy in RETRY.TDB and ends Tandemo.");
  // The same texts, each with its underlined letter.
  for (auto [which, label] :
       {std::pair{QMessageBox::Ok, "&OK"}, {QMessageBox::Retry, "&Retry"}, {QMessageBox::Cancel, "&Cancel"}})
    if (QAbstractButton* b = box.button(which)) b->setText(label);
  if (track) *track = &box;
  const int r = box.exec();
  if (!question) return MBID_OK;
  return r == QMessageBox::Retry ? MBID_RETRY : MBID_CANCEL;
}

}  // namespace

Receivers& sinks() { return thereceivers; }

bool onwindowthread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void runonwindow(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void setboxanswer(std::function<int(const std::string& text, Box kind)> fn) {
  std::lock_guard<std::mutex> g(boxm);
  boxanswer = std::move(fn);
}

std::vector<std::string> boxtexts() {
  std::lock_guard<std::mutex> g(boxm);
  return boxrecord;
}

void clearboxtexts() {
  std::lock_guard<std::mutex> g(boxm);
  boxrecord.clear();
}

int showbox(const std::string& text, Box kind) { return showtracked(text, kind, nullptr); }

QtFacade::QtFacade() = default;

void QtFacade::post(pm::Target to, int msg) {
  // Always queued, also from the window thread: a posted message is handled
  // after the code that posted it, as the window system would.
  runonwindow([to, msg] {
    const Receivers& r = sinks();
    const auto& fn = to == pm::Target::Local ? r.local : to == pm::Target::Dialog ? r.dialog : r.remote;
    if (fn) fn(msg);
  });
}

int QtFacade::ask(const std::string& text, Box kind) {
  if (onwindowthread()) return showtracked(text, kind, nullptr);
  // Another thread: the window thread shows the box, this one waits for the
  // answer or for a request to stop.
  struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int answer = 0;
    QPointer<QMessageBox> box;
  };
  auto p = std::make_shared<Pending>();
  runonwindow([p, text, kind] {
    {
      std::lock_guard<std::mutex> g(p->m);
      if (p->abandoned) return;
    }
    const int a = showtracked(text, kind, &p->box);
    std::lock_guard<std::mutex> g(p->m);
    p->answer = a;
    p->done = true;
    p->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(p->m);
  while (!p->done) {
    p->cv.wait_for(g, std::chrono::milliseconds(50));
    if (!p->done && plat::stoprequested()) {
      p->abandoned = true;
      g.unlock();
      // Close the box if it is already up; its answer is no longer wanted.
      runonwindow([p] {
        if (QMessageBox* b = p->box.data()) b->reject();
      });
      return negative(kind);
    }
  }
  return p->answer;
}

int QtFacade::messagebox(const std::string& text) { return ask(text, Box::Ok); }
int QtFacade::retrycancel(const std::string& text) { return ask(text, Box::RetryCancel); }

void QtFacade::settext(pm::Field f, const std::string& text) {
  deliver([f, text] {
    if (sinks().text) sinks().text(f, text);
  });
}

void QtFacade::logpane(const std::string& text) {
  deliver([text] {
    if (sinks().logpane) sinks().logpane(text);
  });
}

void QtFacade::showwait() {
  deliver([] {
    if (sinks().showwait) sinks().showwait();
  });
}

void QtFacade::clearremote() {
  deliver([] {
    if (sinks().clearremote) sinks().clearremote();
  });
}

void QtFacade::endprogram(int code) { quitprogram(code); }

void setquit(std::function<void(int code)> fn) { quitfn = std::move(fn); }

void quitprogram(int code) {
  runonwindow([code] {
    if (quitfn) {
      quitfn(code);
    } else {
      QCoreApplication::exit(code);
    }
  });
}

QString shown(const std::string& text) {
  std::string out;
  plat::fromcable(text, out);
  return QString::fromStdString(out);
}

bool typedname(const QString& text, std::string& out) { return plat::tocable(text.toStdString(), out); }

}  // namespace ui
