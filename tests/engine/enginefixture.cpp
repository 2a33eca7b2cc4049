// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/engine/enginefixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "config/logs.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/packet.h"

namespace {
// Runs Local's transfer engine for a test and tells the test when groups are done. begin connects,
// loads the options and starts the engine with groupdone as its hook; groupdone counts under donem
// and wakes waitgroups. The count outlives a single test, so SetUp puts it back to zero. TearDown
// stops the engine before the link beneath it goes.
std::mutex donem;
std::condition_variable donecv;
int donecount = 0;
void groupdone() {
  std::lock_guard<std::mutex> l(donem);
  ++donecount;
  donecv.notify_all();
}
}  // namespace

void EngineGroup::SetUp() {
  CmdOverLink::SetUp();
  std::filesystem::create_directory(lx("lbase"));
  std::lock_guard<std::mutex> l(donem);
  donecount = 0;
}

void EngineGroup::TearDown() {
  if (engaged_) {
    // The transfer thread writes the logs and calls the hooks, so it ends before they are closed
    // and cleared.
    endt1send();
    closelogs();
    setprogresshook(nullptr);
    setgroupdonehook(nullptr);
    savetoretryhook = nullptr;
  }
  CmdOverLink::TearDown();
}

OptionRecord EngineGroup::defaults() {
  OptionRecord r;
  r.eventlog = 2;   // overwrite
  r.errorlog = 1;   // overwrite
  r.retryfile = 1;  // overwrite
  r.copytype = 1;
  r.copyeas = 1;
  r.copysubdirs = 1;
  r.idletime = 1;
  return r;
}

void EngineGroup::begin(harness::RemoteOptions extra, bool pace, OptionRecord rec) {
  connect(std::move(extra), pace);
  // Set before the option calls, because the option file lives in this directory.
  basedir = os("lbase");
  myconfig = rec;
  setconfig();
  getconfig();
  locwpath = os("local");
  recwpath = os("remote");
  setgroupdonehook(groupdone);
  initt1send();
  engaged_ = true;
}

bool EngineGroup::waitgroups(int n, int ms) {
  std::unique_lock<std::mutex> l(donem);
  // The count is a total for the test, so a group done before this call still satisfies the wait,
  // and waiting for a second group means asking for 2.
  return donecv.wait_for(l, std::chrono::milliseconds(ms), [&] { return donecount >= n; });
}

std::string EngineGroup::basetext(const std::string& name) const {
  // The logs are buffered: what the engine wrote reaches the file at a flush.
  flushlogs();
  return readfile("lbase/" + name);
}

std::vector<std::string> EngineGroup::baselines(const std::string& name) const {
  std::vector<std::string> out;
  std::istringstream in(basetext(name));
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

void EngineGroup::writefile(const std::string& rel, const std::string& text) const {
  testsupport::writefile(lx(rel), text, testsupport::Dirs::make);
}

std::string EngineGroup::readfile(const std::string& rel) const { return testsupport::readfile(lx(rel)); }

std::vector<std::string> EngineGroup::tree(const std::string& rel) const {
  std::vector<std::string> out;
  std::error_code ec;
  // With ec given, a missing directory yields the end iterator and so an empty result. Directories
  // are listed too, marked by a trailing slash.
  for (auto it = std::filesystem::recursive_directory_iterator(lx(rel), ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    out.push_back(std::filesystem::relative(it->path(), lx(rel)).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}
