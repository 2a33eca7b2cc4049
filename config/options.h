// SPDX-License-Identifier: GPL-2.0-or-later
// config/options.h - the option record myconfig and its file TANDEMO.CFG.
//
// The record is eleven signed 32-bit fields; the file is exactly their
// little-endian image, 44 bytes, no header. getconfig loads it (a missing or
// unreadable file gives the defaults; a short one fills only the leading
// fields), writes it back at once, and opens the three logs. setconfig saves.
#pragma once

#include <cstdint>

struct OptionRecord {
  int32_t listcnt1 = 0;
  int32_t listcnt2 = 0;
  int32_t listnum = 0;
  int32_t spare = 0;
  int32_t eventlog = 0;   // 1 do not write, 2 overwrite, 3 append
  int32_t errorlog = 0;   // 1 overwrite, 2 append
  int32_t retryfile = 0;  // 1 overwrite, 2 append
  int32_t copytype = 0;   // 1 force, 2 newer only, 3 archive only
  int32_t copyeas = 0;
  int32_t copysubdirs = 0;
  int32_t idletime = 0;
};
inline constexpr int CONFIGSIZE = 44;

extern OptionRecord myconfig;

void initconfig();  // the defaults: 0,0,0,0,1,1,1,1,1,1,1
void getconfig();   // load, write back, open the logs
void loadconfig();  // load and write back, without opening the logs
void setconfig();   // write the record to basedir\TANDEMO.CFG
