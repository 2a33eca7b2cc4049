// SPDX-License-Identifier: GPL-2.0-or-later
// engine/t1send.cpp - the transfer thread, the scheduler, the group queue.
#include "engine/t1send.h"

#include <cstdio>

#include "commands/handover.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/expand.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/threads.h"

namespace {

plat::EventSem hevt1start;  // the scheduler: the next group is in tsendparms
plat::EventSem t1isdone;    // the transfer thread: a group is finished
plat::Thread t1thread;
plat::Thread schedthread;
GroupDoneHook groupdonehook = nullptr;
EaStepFn easend = nullptr;
EaStepFn earcv = nullptr;

// The copy options of this moment, for a new slot.
GroupSlot slotnow(const std::string& listfile) {
  GroupSlot s;
  s.listfile = listfile;
  s.locwpath = locwpath;
  s.recwpath = recwpath;
  s.copytype = myconfig.copytype;
  s.copyeas = myconfig.copyeas;
  s.copysubdirs = myconfig.copysubdirs;
  s.idletime = myconfig.idletime;
  return s;
}

// Takes the link back after a wait; false when the thread was asked to stop.
bool takelink() { return mutcom.trylock(-1); }

// Between groups: give the link up, say the group is done and wait for the
// next one. False when the thread is to end.
bool endsestom() {
  mutcom.unlock();
  t1isdone.post();
  if (!hevt1start.wait(-1)) return false;
  hevt1start.reset();
  return takelink();
}

bool ending() { return plat::stoprequested() || commended() || retrydone; }

void t1send() {
  // The start pause of the exact protocol; with the extensions agreed the
  // group starts at once.
  if (!linkext.on) plat::pause(300);
  if (!takelink()) return;
  reinit();
  for (;;) {
    if (ending()) break;
    // The small files in flight are answered before the link is lent.
    if (checkgtom() == 0 && tsmalldrain()) givegettom();
    int r;
    {
      // The line taken and the item marked as in hand in one step, so the
      // saving at the end finds it either in the work list or in hand.
      std::lock_guard<std::recursive_mutex> lock(enginelock);
      if (retrydone) break;
      r = getrd();
      if (r == 0) t1isactive = 2;
    }
    if (r == 200) {
      tsmalldrain();
      if (ending()) break;
      {
        std::lock_guard<std::recursive_mutex> lock(enginelock);
        t1isactive = 0;
      }
      logit(EVENTLOG, "Done sending/receiving a group of files\n");
      postlocmsg(txmeth == TXLPT ? 8 : 7);
      plat::deletefile(tsendparms.listfile);
      --groupsopen;
      if (groupdonehook) groupdonehook();
      if (!endsestom()) return;
      reinit();
      continue;
    }
    DoItCom& it = doitcom;
    // With attributes inline agreed, they travelled within the transfer.
    const bool inl = linkext.on && linkext.xattrs;
    if (it.direction == LOCALSEND && tsendsmall(it.localpath, it.remotepath)) {
      // Sent in one packet; its answer is taken while the next ones go.
    } else if (it.direction != LOCALSEND && trcvsmall(it.localpath, it.remotepath)) {
      // Asked for as a small file; it comes while the next ones are asked.
    } else {
      tsmalldrain();
      const bool send = it.direction == LOCALSEND;
      // A copy followed by its attribute step ends with it: a file whose
      // attributes failed is no copy.
      const EaStepFn step = inl ? nullptr : send ? easend : earcv;
      if (step) awaitattrs(it.localpath);
      const int got = send ? tsendafile(it.localpath, it.remotepath) : trcvafile(it.localpath, it.remotepath);
      if (got == 0 && step) step(it.localpath, it.remotepath);
      if (step) attrsdone();
    }
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    t1isactive = 1;
  }
  if (mutcom.ownedbyme()) {
    tsmalldrain();
    mutcom.unlock();
  }
}

void stt1x() {
  for (;;) {
    if (!t1isdone.wait(-1)) return;
    t1isdone.reset();
    while (outlbuf == inlbuf)
      if (!plat::pause(500)) return;
    std::lock_guard<std::recursive_mutex> lock(enginelock);
    if (retrydone) return;
    tsendparms = lbuf[outlbuf];
    worklistread = false;
    outlbuf = (outlbuf + 1) % QUEUESLOTS;
    // The group is in hand from now on: the saving at the end takes it from
    // here, since it is no longer in the queue.
    t1isactive = 1;
    hevt1start.post();
  }
}

}  // namespace

void setgroupdonehook(GroupDoneHook hook) { groupdonehook = hook; }
void seteasteps(EaStepFn tstripsendeas, EaStepFn trcvemeas) {
  easend = tstripsendeas;
  earcv = trcvemeas;
}

void initt1send() {
  openlist();
  // Cancel of "Communication Error" saves the pending work before the end.
  savetoretryhook = savetoretry;
}

int startt1() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  // Every group queued or in hand keeps its list file until it is done, and
  // the list numbers wrap at 100: the queue takes a group only while its
  // number cannot come round to a file still needed. A refused Copy keeps
  // its lines in the current list, which travels with the next Copy.
  if (groupsopen >= QUEUESLOTS - 1) return 1;
  const int num = myconfig.listnum;
  inclist();
  lbuf[inlbuf] = slotnow(listfilename(num));
  inlbuf = (inlbuf + 1) % QUEUESLOTS;
  ++groupsopen;
  if (t1started == 1) {
    t1started = 0;
    tsendparms = lbuf[outlbuf];
    worklistread = false;
    outlbuf = (outlbuf + 1) % QUEUESLOTS;
    t1isactive = 1;
    t1thread = plat::Thread(t1send);
    settransferthread(t1thread.id());
    schedthread = plat::Thread(stt1x);
  }
  return 0;
}

int bklist(const std::string& line, DoItCom& item) {
  if (line.size() < 4) return 1;
  if (line.compare(0, 6, "Local ") != 0) return 1;
  if (line.compare(6, 5, "Drive") == 0) return 11;
  if (line.compare(6, 3, "Dir") == 0) return 10;
  const size_t to = line.find(" TO Remote ", 6);
  const size_t from = line.find(" FROM Remote ", 6);
  size_t at;
  if (to != std::string::npos && (from == std::string::npos || to < from)) {
    at = to;
    item.direction = LOCALSEND;
    item.remotepath = line.substr(to + 11);
  } else if (from != std::string::npos) {
    at = from;
    item.direction = REMOTESEND;
    item.remotepath = line.substr(from + 13);
  } else {
    return 1;
  }
  item.localpath = line.substr(6, at - 6);
  // The line end goes; a last line without one keeps its whole path.
  stripcr(item.remotepath);
  item.line = line;
  if (item.line.empty() || item.line.back() != '\n') item.line += '\n';
  if (item.localpath.empty() || item.remotepath.empty()) return 1;
  return 0;
}

std::string checklistline(const std::string& body, bool toolong, DoItCom& item, int& kind) {
  std::string plain = body;
  kind = 0;
  if (plain.compare(0, 10, "Local Dir ") == 0) {
    kind = 10;
    plain = "Local " + plain.substr(10);
  } else if (plain.compare(0, 12, "Local Drive ") == 0) {
    kind = 11;
    plain = "Local " + plain.substr(12);
  }
  if (toolong || body.size() + 1 > MAXLISTLINE)
    return "longer than " + std::to_string(MAXLISTLINE) + " bytes";
  if (body.find('\0') != std::string::npos || bklist(plain + "\n", item) != 0)
    return "not a list line (Local [Dir |Drive ]PATH TO|FROM Remote PATH)";
  const std::string& l = item.localpath;
  if (l.size() < 3 || l[1] != ':' || l[0] < 'C' || l[0] > 'Z')
    return "the local path is not a full path on a drive C: to Z:";
  return "";
}

int getrd() {
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  if (!sendliststrm) return 200;
  std::string line;
  for (;;) {
    const int r = readlistline(sendliststrm, line);
    if (r == 1) {
      std::fclose(sendliststrm);
      sendliststrm = nullptr;
      worklistread = true;
      return 200;
    }
    if (r == 2) continue;
    // Drive and directory lines and anything that is no list line are passed
    // over; directories arrive as the files the expansion listed.
    if (bklist(line, doitcom) == 0) return 0;
  }
}

void reinit() {
  // A group whose list file has gone is an empty group, never the last one's.
  plat::deletefile(basefile("TEMPDIRS.LST"));
  copyafile(tsendparms.listfile, basefile("TEMPDIRS.LST"));
  // The work files move under the force rule, never held back by the
  // newer-only or archive-only rule.
  const int32_t rule = tsendparms.copytype;
  tsendparms.copytype = COPYFORCE;
  const long refused = remotelinesrefused(), skipped = dirsskipped();
  expandgroup();
  tsendparms.copytype = rule;
  startgroup(remotelinesrefused() - refused, dirsskipped() - skipped);
  std::lock_guard<std::recursive_mutex> lock(enginelock);
  if (sendliststrm) std::fclose(sendliststrm);
  sendliststrm = retrydone ? nullptr : plat::fsopen(basefile("LOCREM.LST"), "rb");
}

void endt1send() {
  t1thread.requeststop();
  schedthread.requeststop();
  t1thread.join();
  schedthread.join();
  t1thread = plat::Thread();
  schedthread = plat::Thread();
  settransferthread(std::thread::id());
  hevt1start.reset();
  t1isdone.reset();
}
