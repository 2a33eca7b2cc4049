// SPDX-License-Identifier: GPL-2.0-or-later
// commands/cmdstate.cpp - the command exchanges' globals and their reset.
#include "commands/cmdstate.h"

std::string currebase;
std::string curlobase;

std::string rembasedir;
std::vector<plat::FileFindBuf3> FindRem;
std::vector<AttrText> reflags;
int rcnt = 0;

void resetcmdstate() {
  clearrecords();
  currebase.clear();
  curlobase.clear();
  rembasedir.clear();
  FindRem.clear();
  reflags.clear();
  rcnt = 0;
}
