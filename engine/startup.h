// SPDX-License-Identifier: GPL-2.0-or-later
// engine/startup.h - the start-up of each role, and the end of all of it.
//
// Principles of operation
//   The layers below the engine call up through a few hooks: the questions
//   right after the accept (Remote's directory, then its listing), where a
//   listing that came in is shown, each file's progress, the end of a group,
//   the saving of the pending work on Cancel, the extended-attribute steps,
//   and on Remote its half of a copy group and its attribute split and join.
//   Every role installs them here and nowhere else:
//   - startlocal: Local, for the windows and for tandemo run. The engine's
//     start (the first list file, the saving on Cancel, the attribute steps
//     after each file, the long-name drives of this machine) and the hooks
//     whose bodies differ between a window and a run without one, which the
//     caller passes in LocalHooks (a hook left empty is not called).
//   - startremote: Remote, for Remote's window, tandemo serve and the
//     harness's Remote: its half of a copy group, and with eas its split and
//     join of extended attributes.
//   stopall ends the transfer threads and takes every hook out again.
//
// Interface summary
//   startlocal(hooks)   Local's engine and hooks (after the options are read)
//   startremote(eas)    Remote's hooks
//   stopall()           the transfer threads ended, every hook taken out
//   holdbase(who)       the base directory held by this process, or why not
#pragma once

#include <string>

#include "commands/dirlist.h"
#include "engine/copydrv.h"
#include "engine/t1send.h"
#include "link/connect.h"

// What differs between the windows and a run without them.
struct LocalHooks {
  IntHook remstartdir = nullptr;       // right after the accept: Remote's directory (0 when answered)
  VoidHook listing = nullptr;          // then Remote's listing
  ShowrelistFn showlisting = nullptr;  // a listing that came in, into the window
  ProgressHook progress;               // each file's progress
  GroupDoneHook groupdone = nullptr;   // a group is done
};

void startlocal(const LocalHooks& hooks);
void startremote(bool eas = true);
void stopall();

// Every mode holds its base directory before it writes anything there: the
// lock file TANDEMO.LCK, written with this process's id and who ("tandemo
// run"), on the disk. "" when held; else why not, for the user: "the base
// directory C:\X is in use by process 1234 (tandemo serve)", or "cannot
// write the base directory C:\X: Read-only file system" (also a full disk).
// When another process holds it, heldby (if given) gets who that is, as it
// wrote itself ("tandemo serve"), or "another process"; else it is left alone.
inline constexpr const char* LOCKFILE = "TANDEMO.LCK";
std::string holdbase(const std::string& who, std::string* heldby = nullptr);
