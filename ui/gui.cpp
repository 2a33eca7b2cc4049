// SPDX-License-Identifier: GPL-2.0-or-later
// ui/gui.cpp - guimain: the start-up, the role dialog, the event loop, the end.
#include "ui/gui.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dirlist.h"
#include "commands/handover.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/eastep.h"
#include "engine/startup.h"
#include "link/connect.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "remote/fsprim.h"
#include "ui/dialogs.h"
#include "ui/localwin.h"
#include "ui/ports.h"
#include "ui/qtpm.h"
#include "ui/remwin.h"
#include "ui/worker.h"

namespace ui {

StartOptions& startoptions() {
  static StartOptions o;
  return o;
}

std::string desktopbase() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/tandemo";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/tandemo";
}

std::string startvalues() {
  connected = MFALSE;
  comconnecting = 1;
  lptconnecting = 1;
  const StartOptions& o = startoptions();
  // From the desktop, the user's files are in the home directory; the
  // program's own stay out of them.
  if (const char* home = std::getenv("HOME"); o.desktop && home != nullptr && home[0] == '/') {
    std::error_code ec;
    std::filesystem::current_path(home, ec);
    // The file layer's current drive and directory follow, if it has begun.
    std::string os2;
    if (!ec && plat::toos2(home, os2) == plat::NO_ERROR &&
        plat::setdefaultdisk(os2[0] - 'A' + 1) == plat::NO_ERROR)
      plat::setcurrentdir(os2);
  }
  getmyenv();
  const std::string base = !o.base.empty() ? o.base : o.desktop ? desktopbase() : std::string();
  if (!base.empty()) {
    if (std::string why = usebase(base); !why.empty()) return why;
  }
  // Nothing is written into the base directory before it is held.
  std::string heldby;
  std::string why = holdbase("tandemo-gui", &heldby);
  if (why.empty()) {
    createrxcmd();
  } else if (heldby == "tandemo-gui") {
    // Most often a second start from the desktop, whose two roles share
    // the state directory.
    why +=
        ".\nAnother Tandemo window keeps its files there: use that window, or close it and start this "
        "one again. For a second window on this machine (the other role, say), start it with a base "
        "directory of its own: tandemo --base DIR";
  } else if (!heldby.empty()) {
    why +=
        ".\nWait until that process has ended, or start Tandemo with a base directory of its own: "
        "tandemo --base DIR";
  }
  return why;
}

namespace {

// Lines of the logs that could not be written: each said on standard error,
// and in a box on the window, the retry lines with their text (they are
// the user's pending work); the program's status at the end is not 0.
std::atomic<long> lostlines{0};
std::mutex lostmutex;
std::vector<std::string> lost[4];  // the texts not yet shown, by kind
bool boxqueued[4] = {false, false, false, false};

}  // namespace

void onlogfailure(int kind, const std::string& text, int err) {
  static const char* const names[] = {"", "EVENT.LOG", "ERROR.LOG", "RETRY.TDB"};
  ++lostlines;
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::string reason = plat::errnotext(err);
  std::fprintf(stderr, "tandemo: cannot write %s (%s)%s%s\n", names[kind], reason.c_str(),
               kind == RETRYLOG && !t.empty() ? "; not saved: " : "", kind == RETRYLOG ? t.c_str() : "");
  std::lock_guard<std::mutex> g(lostmutex);
  if (kind == RETRYLOG && !t.empty()) lost[kind].push_back(t);
  if (boxqueued[kind]) return;
  boxqueued[kind] = true;
  // Queued, never waited for: the thread that logs goes on.
  runonwindow([kind, reason] {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> g2(lostmutex);
      lines.swap(lost[kind]);
      boxqueued[kind] = false;
    }
    std::string box = std::string("Cannot write ") + names[kind] + ": " + reason;
    if (!lines.empty()) {
      box += "\nThese lines are not in it:";
      for (size_t i = 0; i < lines.size() && i < 20; ++i) box += "\n" + lines[i];
      if (lines.size() > 20) box += "\n(and " + std::to_string(lines.size() - 20) + " more)";
    }
    mymsgbox(box);
  });
}

long lostloglines() { return lostlines.load(); }

void cannotstart(const std::string& why) {
  std::fprintf(stderr, "tandemo: %s\n", why.c_str());
  mymsgbox("Tandemo cannot start: " + why);
}

void shutdown() {
  stopworker();
  conntid = plat::Thread();
  joinlistings();
  stopall();
  if (txmeth == TXCOM) closecom();
  if (txmeth == TXLPT) closepar();
  txmeth = 0;
  closelogs();
}

}  // namespace ui

int guimain(int argc, char** argv) {
  // Without a display Qt would abort; say what to do instead.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(
        stderr,
        "tandemo: no display for the windows (DISPLAY is not set).\n"
        "Without windows: tandemo serve (Remote) or tandemo run LISTFILE (Local); see tandemo --help.\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tandemo");
  QApplication::setOrganizationName("Tandemo");
  QApplication::setQuitOnLastWindowClosed(false);
  ui::QtFacade facade;
  pm::setfacade(&facade);
  if (const std::string why = ui::startvalues(); !why.empty()) {
    ui::cannotstart(why);
    pm::setfacade(nullptr);
    return 1;
  }
  setlogfailhook(ui::onlogfailure);
  ui::startlinkprefs();
  ui::startports();
  ui::startcodepage();
  int rc = 0;
  {
    // --role (or TANDEMO_ROLE) local or remote chooses the role without the
    // dialog: ./try starts its two instances so, each window titled with its
    // role, Local's at the left of the screen and Remote's at the bottom right.
    const char* preset = std::getenv("TANDEMO_ROLE");
    const std::string role = preset != nullptr ? preset : "";
    int mode = ui::startoptions().role;
    if (mode == 0) mode = role == "local" ? LOCALMODE : role == "remote" ? REMOTEMODE : 0;
    const bool chosen = mode != 0;
    if (mode == 0) {
      ui::RoleDialog dialog;
      mode = dialog.exec();
    } else {
      curmode = mode;
    }
    std::unique_ptr<ui::LocalWindow> local;
    std::unique_ptr<ui::RemoteWindow> remote;
    if (mode == LOCALMODE) {
      local = std::make_unique<ui::LocalWindow>();
      // With its role chosen and no place of its own kept, Local's frame
      // goes to the left edge, its size and height as they are.
      if (chosen && !QSettings("Tandemo", "positions").contains("LocalClass/Tandemo Local")) {
        const QRect screen = local->screen()->availableGeometry();
        local->move(screen.left() + 10, local->pos().y());
      }
    } else {
      remote = std::make_unique<ui::RemoteWindow>();
      if (chosen) {
        // At the bottom right, over the corner of Local's frame at most. The
        // window manager has not framed it yet, so the position is the
        // client's: room is left for a title bar.
        const QRect screen = remote->screen()->availableGeometry();
        const int bar = remote->frameGeometry().top() < remote->geometry().top()
                            ? 0
                            : remote->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        remote->move(std::max(screen.left(), screen.right() - remote->width() - 20),
                     std::max(screen.top() + bar, screen.bottom() - remote->height() - 20));
      }
    }
    // The logs the options open must be open.
    if (const std::string why = logopenerror(); !why.empty()) {
      ui::cannotstart(why);
      rc = 1;
    } else {
      rc = QApplication::exec();
    }
    // Threads first (a worker may still be queueing calls), then the windows.
    ui::shutdown();
  }
  setlogfailhook(nullptr);
  pm::setfacade(nullptr);
  if (rc == 0 && ui::lostloglines() > 0) rc = 1;
  return rc;
}
