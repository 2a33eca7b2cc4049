// SPDX-License-Identifier: GPL-2.0-or-later
// engine/t1send.h - the transfer thread, the scheduler and the group queue.
//
// Principles of operation
//   Each Copy closes the current list file and queues it as a group with the
//   two working directories and the copy options of that moment (startt1).
//   The transfer thread (t1send) takes one group at a time: it prepares it
//   (reinit: the expansion of engine/expand.h into the work list
//   basedir\LOCREM.LST), then copies its file items one by one with the copy
//   driver and the extended-attribute step, lending the link at its safe
//   points (commands/handover.h). The scheduler (stt1x) hands it the next
//   group whenever it has finished one.
//
// Interface summary
//   initt1send()        create the first list file (Local's start-up)
//   startt1()           queue the current list file as a group; 0, or 1 when
//                       the queue is full (the list then stays current)
//   getrd()             next file item into doitcom: 0, or 200 at the end
//   bklist(line, item)  parse one list line: 0 file, 1 short, 10 Dir, 11 Drive
//   checklistline(body, toolong, item, kind)   why a list file's line is no item, or ""
//   endt1send()         stop and join both threads (end of the program, tests)
#pragma once

#include <string>

#include "engine/state.h"

void initt1send();
int startt1();
int getrd();
int bklist(const std::string& line, DoItCom& item);
// Checks one line of a list file given to a headless run: body is the line
// without its line end and not blank; toolong says the reader found it
// longer than it keeps. "" when it is an item (item then holds its paths,
// kind is 0 for a file, 10 for a Dir line, 11 for a Drive line), else why not.
std::string checklistline(const std::string& body, bool toolong, DoItCom& item, int& kind);
void reinit();
void endt1send();
// Called by the transfer thread when a group is done (after its event-log
// line); headless runs wait on it.
using GroupDoneHook = void (*)();
void setgroupdonehook(GroupDoneHook hook);

// The extended-attribute step after a copied file (Local to Remote, Remote
// to Local): installed at start-up; without it no attributes travel.
using EaStepFn = int (*)(std::string& localpath, std::string& remotepath);
void seteasteps(EaStepFn tstripsendeas, EaStepFn trcvemeas);
