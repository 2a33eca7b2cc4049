// SPDX-License-Identifier: GPL-2.0-or-later
// commands/navcmds.cpp - resendcmd, resendonly, losendexit and Remote's short handlers.
#include "commands/navcmds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/exchange.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "remote/fsprim.h"

namespace {
std::atomic<RerecursFn> rerecurs{nullptr};
// The longest text one packet carries: 499 bytes in the exact protocol,
// more with the link extensions on (paths up to 4096 bytes).
size_t maxtext() { return static_cast<size_t>(extmaxlen()); }
}  // namespace

void setrerecursdir(RerecursFn fn) { rerecurs.store(fn); }

int sendtext(int code, const std::string& text) {
  const size_t n = std::min(text.size(), maxtext());
  return sendpk(code, 0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(n));
}

int resendcmd(std::string& text, int code) {
  if (text.size() > maxtext()) return MFALSE;
  // Request: the code with value 0 and the text; reply: one packet, ACK
  // carrying the answer text.
  const Answer a =
      exchange(code, 0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
  if (!a.came) return MFALSE;  // stopped, or the program is ending
  if (a.cmd != ACK) return a.cmd;
  text.assign(reinterpret_cast<const char*>(a.data), static_cast<size_t>(std::max<int16_t>(a.len, 0)));
  return ACK;
}

int resendonly(const std::string& text, int code) {
  if (text.size() <= maxtext()) sendtext(code, text);
  return 1;
}

void losendexit() {
  if (connected == MFALSE) return;
  // Remote does not answer LO_EXIT; the pause lets the packet leave before
  // the program ends. With the extensions agreed there is none: the port's
  // close at the end waits for its output to leave (the driver's own bound).
  sendpk(LO_EXIT, 0, nullptr, 0);
  if (!linkext.on) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int recd(const std::string& text) {
  docd(text);  // on failure locwpath keeps its value
  return sendtext(ACK, locwpath);
}

int redrive(const std::string& text) {
  dodrive(text);  // a text without a drive letter changes nothing
  return sendtext(ACK, locwpath);
}

int redelfile(const std::string& text) {
  const int rc = dodel(text);
  return sendpk(rc == 0 ? ACK : RE_NOFILE, 0, nullptr, 0);
}

// With the link extensions agreed a directory that could not be removed or
// made is refused, so that Local can tell its user; the exact protocol
// answers ACK whatever came of it.
int remkdir(const std::string& text) {
  // A directory that was there already is no failure.
  plat::FileStatus3 fs;
  const bool there = domkdir(text) == 0 || (plat::querypathinfo(text, fs) == plat::NO_ERROR &&
                                            (fs.attrFile & plat::FILE_DIRECTORY) != 0);
  return sendpk(there || !linkext.on ? ACK : REFUSAL, 0, nullptr, 0);
}

int rermdir(const std::string& text) {
  const int rc = dormdir(text);
  return sendpk(rc == 0 || !linkext.on ? ACK : REFUSAL, 0, nullptr, 0);
}

int recwd() {
  getcwdir();
  return sendtext(ACK, locwpath);
}

int resendbasedir() { return sendtext(ACK, basedir); }

int regetremcurs(const std::string& text) {
  currebase = text;
  return sendpk(ACK, 0, nullptr, 0);
}

int regetloccurs(const std::string& text) {
  curlobase = text;
  return sendpk(ACK, 0, nullptr, 0);
}

int restartdircurse() {
  // The answer follows the expansion, whatever its result, so that Local's
  // next command finds Remote's list files complete.
  const int skipped = [] {
    RerecursFn fn = rerecurs.load();
    return fn ? fn() : 0;
  }();
  // With the link extensions the answer says how many symbolic links the
  // scan skipped, so that Local counts them in its tally.
  if (linkext.on && skipped > 0) {
    uint8_t d[4];
    put32(d, static_cast<uint32_t>(skipped));
    return sendpk(ACK, 0, d, 4);
  }
  return sendpk(ACK, 0, nullptr, 0);
}
