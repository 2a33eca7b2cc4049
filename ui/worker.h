// SPDX-License-Identifier: GPL-2.0-or-later
// ui/worker.h - the thread that runs the window's exchanges with Remote.
//
// A directory change on Remote, a remote deletion and a remote make-directory
// are started from the window but run here, one after another, so that the
// window thread never waits for the link (the transfer thread may hold it
// until its next safe point, a listing may hold it for a while). Each job
// borrows the link itself (grabacom / releaseacom) and reports back to the
// window with a queued call (ui::runonwindow).
#pragma once

#include <functional>

namespace ui {

// Queues the job; it runs on the worker thread, started on first use.
void remotejob(std::function<void()> job);
// Waits until every queued job has run (tests); false after ms.
bool remoteidle(int ms);
// Asks the worker to stop, drops the jobs not yet started and joins it.
void stopworker();

}  // namespace ui
