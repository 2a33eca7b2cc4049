// SPDX-License-Identifier: GPL-2.0-or-later
// platform/pm_headless.cpp - the facade without windows: records every call,
// answers questions from a scripted queue.
#include <chrono>

#include "platform/pm.h"

namespace pm {

void Headless::add(Call c) {
  {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(std::move(c));
  }
  // Notified after the lock is released, so a thread woken in waitfor does not at once block on
  // m_.
  cv_.notify_all();
}

void Headless::post(Target to, int msg) { add({Call::Post, static_cast<int>(to), msg, {}}); }

int Headless::messagebox(const std::string& text) {
  add({Call::MsgBox, 0, MBID_OK, text});
  return MBID_OK;
}

int Headless::retrycancel(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(m_);
    hook = onq_;
  }
  // Called on a copy with m_ free, because the mutex is not recursive and the hook may call back
  // into this object. It runs before the queue is read, so an answer it queues can serve this very
  // question.
  if (hook) hook(text);
  int a = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    a = default_;
    if (!answers_.empty()) {
      a = answers_.front();
      answers_.pop_front();
    }
  }
  // Recorded only once the answer is chosen, so whoever sees a Question in the record also finds
  // its answer there.
  add({Call::Question, 0, a, text});
  return a;
}

void Headless::settext(Field f, const std::string& text) { add({Call::Text, static_cast<int>(f), 0, text}); }
void Headless::logpane(const std::string& text) { add({Call::LogPane, 0, 0, text}); }
void Headless::showwait() { add({Call::ShowWait, 0, 0, {}}); }
void Headless::clearremote() { add({Call::ClearRemote, 0, 0, {}}); }
void Headless::endprogram(int code) { add({Call::End, code, 0, {}}); }

void Headless::answer(int mbid, int times) {
  std::lock_guard<std::mutex> g(m_);
  for (int i = 0; i < times; ++i) answers_.push_back(mbid);
}

void Headless::defaultanswer(int mbid) {
  std::lock_guard<std::mutex> g(m_);
  default_ = mbid;
}

void Headless::onquestion(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> g(m_);
  onq_ = std::move(fn);
}

std::vector<Call> Headless::calls() const {
  std::lock_guard<std::mutex> g(m_);
  return calls_;
}

int Headless::count(Call::Kind k) const {
  std::lock_guard<std::mutex> g(m_);
  int n = 0;
  for (const auto& c : calls_) n += c.kind == k;
  return n;
}

bool Headless::ended() const { return count(Call::End) > 0; }

// The first End counts: after endprogram(2) and endprogram(0) this gives 2. A recorded code of -1
// looks the same as no End; ended() tells them apart.
int Headless::exitcode() const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& c : calls_)
    if (c.kind == Call::End) return c.target;
  return -1;
}

std::string Headless::text(Field f) const {
  std::lock_guard<std::mutex> g(m_);
  // Searched from the newest call back, so the last text set for the field wins.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->kind == Call::Text && it->target == static_cast<int>(f)) return it->text;
  return {};
}

bool Headless::waitfor(const std::function<bool(const std::vector<Call>&)>& pred, int ms) const {
  std::unique_lock<std::mutex> g(m_);
  // pred runs with m_ held, so it must look only at the vector it is given; calling count() or
  // text() from it would deadlock.
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(calls_); });
}

void Headless::clear() {
  std::lock_guard<std::mutex> g(m_);
  // Drops the script along with the record: queued answers, hook and default answer.
  calls_.clear();
  answers_.clear();
  onq_ = nullptr;
  default_ = MBID_CANCEL;
}

}  // namespace pm
