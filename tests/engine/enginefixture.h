// SPDX-License-Identifier: GPL-2.0-or-later
// Whole groups through the real transfer thread: Local's engine in this
// process, a Remote (tools/harness) in a child process over the virtual
// cable or the simulated parallel cable. Each test in a directory of its own:
//   TMP/lbase   Local's base directory (TANDEMO.CFG, logs, list and work files)
//   TMP/rbase   Remote's base directory
//   TMP/local   Local's working directory
//   TMP/remote  Remote's working directory
#pragma once

#include <string>
#include <vector>

#include "config/options.h"
#include "tests/commands/fixture.h"

class EngineGroup : public CmdOverLink {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Connects, loads Local's options from lbase (the record given, logs
  // written), and makes the first list file.
  void begin(harness::RemoteOptions extra = {}, bool pace = false, OptionRecord rec = defaults());
  static OptionRecord defaults();
  // Waits until n groups in all have been done.
  bool waitgroups(int n, int ms = 30000);
  // A file of lbase, whole.
  std::string basetext(const std::string& name) const;
  std::vector<std::string> baselines(const std::string& name) const;
  void writefile(const std::string& rel, const std::string& text) const;
  std::string readfile(const std::string& rel) const;
  // Every regular file below rel, as relative paths, sorted.
  std::vector<std::string> tree(const std::string& rel) const;
  bool engaged_ = false;
};
