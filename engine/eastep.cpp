// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/eastep.h"

#include <cstdio>

#include "commands/xfer.h"
#include "config/shared.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/rexx.h"

void createrxcmd() {
  std::FILE* f = plat::fsopen(basefile("TRYEAS.CMD"), "wb");
  if (f == nullptr) return;
  std::fwrite(RXCMDTEXT.data(), 1, RXCMDTEXT.size(), f);
  std::fclose(f);
}

bool eaexpressible(const std::string& path) { return !path.empty() && path.find('"') == std::string::npos; }

namespace {

// The hold file's path as one word of the line.
std::string holdword(const std::string& hold) {
  return hold.find(' ') == std::string::npos ? hold : "\"" + hold + "\"";
}

}  // namespace

std::string splitline(const std::string& path) {
  const std::string hold = basefile("TEMP.EAS");
  if (!eaexpressible(path) || !eaexpressible(hold)) return {};
  return "EAUTIL \"" + path + "\" " + holdword(hold) + " " + " /r /s /p ";
}

std::string joinline(const std::string& file, const std::string& hold) {
  if (!eaexpressible(file) || !eaexpressible(hold)) return {};
  return "EAUTIL \"" + file + "\" " + holdword(hold) + " /j /o /p ";
}

int runrxcmd(const std::string& line) {
  const std::string cmdfile = basefile("TRYEAS.CMD");
  std::string name;
  if (plat::tolinux(cmdfile, name) != plat::NO_ERROR) name = cmdfile;
  int rc = -1;
  if (plat::rexxcall(name, RXCMDTEXT, line, rc) != 0) return -1;
  return rc;
}

int earexx(const std::string& path) {
  // The old hold file goes first, so that a failed split leaves none.
  plat::deletefile(basefile("TEMP.EAS"));
  const std::string line = splitline(path);
  if (line.empty()) return -1;
  return runrxcmd(line);
}

int combeas(const std::string& file, const std::string& hold) {
  const std::string line = joinline(file, hold);
  if (line.empty()) return -1;
  return runrxcmd(line);
}

namespace {

// Local hears of no failure on Remote's side (a failed split sends an empty
// hold file, the join runs after the last answer); Remote's pane says so.
int remotesplit(const std::string& file, const std::string& /*hold: always basedir\TEMP.EAS*/) {
  const int rc = earexx(file);
  if (rc != 0) plotnott("Split EAs failed for file " + file + "\n");
  return rc;
}

int remotejoin(const std::string& file, const std::string& hold) {
  const int rc = combeas(file, hold);
  if (rc != 0) plotnott("Join EAs failed for file " + file + "\n");
  return rc;
}

}  // namespace

void installeahooks() { seteahooks(remotejoin, remotesplit); }
