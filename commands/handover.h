// SPDX-License-Identifier: GPL-2.0-or-later
// commands/handover.h - ownership of the link on Local and its hand-over.
//
// Principles of operation
//   One link, several threads on Local that exchange packets over it: the
//   window thread, the listing thread and the transfer thread. A thread
//   exchanges packets only while it owns the mutex mutcom, and it holds it
//   for a whole exchange. The transfer thread owns the link while a group
//   runs; another thread that wants it calls grabacom, which, when the
//   transfer thread is the owner, posts hevgimmecom and waits for the mutex.
//   The transfer thread tests that event at its safe points (checkgtom:
//   between items, between two data blocks, when no request is waiting for
//   its reply) and lends the link (givegettom) until the borrower gives it
//   back with releaseacom, which posts hevt1restart. The transfer thread
//   takes the link back only when no thread is left between grabacom and
//   releaseacom, so two borrowers that ask at once are both served in one
//   loan, and an ask or a restart left over from an earlier borrower (one
//   that asked just as a group ended and the link went free) neither ends a
//   loan early nor leaves the transfer thread waiting for a restart that
//   never comes. A borrower that waits while the transfer thread holds the
//   link asks again every 50 ms, in case the link went back to it meanwhile.
//   A thread asked to stop while it waits returns from grabacom without the
//   link; its releaseacom then lets nothing go.
//
// Interface summary
//   grabacom()     take the link, asking the transfer thread for it if needed
//   releaseacom()  give it back (and wake the transfer thread if borrowed)
//   checkgtom()    0 when someone has asked for the link, else 1
//   givegettom()   lend the link and wait until it is given back
//   settransferthread(id)  name the thread that grabacom asks (t1tid)
//   resethandover()        forget every post and owner (tests)
//
// Whether the calling thread borrowed the link from the transfer thread
// (semgot) is kept per thread, so the window thread and the listing thread,
// which may both be waiting for the link, never give back each other's loan.
#pragma once

#include <thread>

#include "platform/threads.h"

extern plat::OwnedMutex mutcom;
extern plat::EventSem hevgimmecom;
extern plat::EventSem hevt1restart;
// The transfer thread's identity; a default id means there is none.
extern std::thread::id t1tid;

void settransferthread(std::thread::id id);
void grabacom();
void releaseacom();
int checkgtom();
void givegettom();
// 0 while the calling thread holds a link it borrowed with grabacom, else 1.
int semgotofme();
void resethandover();
