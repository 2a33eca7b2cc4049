// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/commands/fixture.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "commands/cmdstate.h"
#include "engine/session.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/threads.h"

void CmdExchange::SetUp() {
  resetall();
  for (const char* d : {"rbase", "remote", "local"}) std::filesystem::create_directory(lx(d));
}

void CmdExchange::TearDown() {
  if (!stopped_) s_.stop();
  resetall();
}

// Fills in only the directories the caller left empty, so a case can give Remote a base or start
// directory of its own in extra.
void CmdExchange::connect(harness::RemoteOptions extra, bool pace) {
  harness::Session::Options o;
  o.exe = HARNESS_EXE;
  o.workdir = tmp_;
  o.link = link_;
  o.knockdelayms = knockdelayms_;
  o.pace = pace;
  o.remote = std::move(extra);
  if (o.remote.base.empty()) o.remote.base = os("rbase");
  if (o.remote.startdir.empty()) o.remote.startdir = os("remote");
  // The exchanges are shown in the exact protocol unless a case asks for
  // the link extensions.
  linkprefs.strict = !extensions_;
  ASSERT_TRUE(s_.start(o)) << s_.error();
  // The preferences belong to the whole process, so they go back to their defaults once the link
  // is up.
  linkprefs = LinkPrefs{};
  // Local really speaks over the link asked for.
  ASSERT_EQ(txmeth.load(), link_ == harness::Link::Parallel ? TXLPT : TXCOM);
}

// The reply is copied by its length, so zero bytes in binary data survive. The request's size is
// passed as int16_t and must fit it.
Reply CmdExchange::ask(int cmd, int16_t value, const std::string& data) {
  Reply r;
  sendpk(cmd, value, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int16_t>(data.size()));
  uint8_t buf[MAXDATA];
  int16_t len = 0;
  EXPECT_EQ(rcvpk(r.cmd, r.value, buf, len), MTRUE);
  r.data.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  return r;
}

// Both counts are taken before the packet goes: if the pane already holds paneline once, only a
// second one ends the wait.
void CmdExchange::tell(int cmd, const std::string& data, const std::string& paneline) {
  const auto before = s_.cable().stats().bToA.taken;
  const int seen = panecount(paneline);
  sendpk(cmd, 0, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int16_t>(data.size()));
  EXPECT_TRUE(s_.waitpane(
      [&](const std::vector<std::string>& p) {
        int n = 0;
        for (const auto& l : p) n += l == paneline;
        return n > seen;
      },
      5000))
      << paneline;
  // Gives a stray answer time to cross the cable before the byte counts are compared.
  plat::pause(100);
  EXPECT_EQ(s_.cable().stats().bToA.taken, before) << "Remote answered code " << cmd;
  bumpseq();  // Remote took the packet; no answer moved Local's number on
}

// Counts afresh after the wait, even when it timed out, so a caller sees too few lines as well as
// too many.
int CmdExchange::waitlines(const std::string& text, int n, int ms) {
  s_.waitpane(
      [&](const std::vector<std::string>& p) {
        int seen = 0;
        for (const auto& l : p) seen += l == text;
        return seen >= n;
      },
      ms);
  return panecount(text);
}

// Matches entire lines, so text needs the line's closing "\n".
int CmdExchange::panecount(const std::string& text) const {
  int n = 0;
  for (const auto& l : s_.pane()) n += l == text;
  return n;
}

bool CmdExchange::paneholds(const std::string& fragment) const {
  for (const auto& l : s_.pane())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

std::string linkname(harness::Link link) { return link == harness::Link::Parallel ? "Parallel" : "Serial"; }

// The returned name becomes the test's suffix, where gtest accepts only letters, digits and
// underscores, and no duplicates.
INSTANTIATE_TEST_SUITE_P(CmdLinks, CmdOverLink,
                         ::testing::Values(harness::Link::Serial, harness::Link::Parallel),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });

// struct tm counts years from 1900 and months from 0: May 2024 becomes 124 and 4.
void setmtime(const std::string& p, int y, int m, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime work out whether summer time applies on that date; a fixed value could shift the
  // stamp by an hour.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0) << p;
}
