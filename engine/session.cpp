// SPDX-License-Identifier: GPL-2.0-or-later
// engine/session.cpp - resetall (see session.h).
#include "engine/session.h"

#include "commands/cmdstate.h"
#include "commands/handover.h"
#include "compress/block.h"
#include "config/logs.h"
#include "config/shared.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "link/speed.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "remote/fsprim.h"

void resetall() {
  // Local's keep-alive first: it uses the link the layers below reset.
  stopkeepalive();
  // The engine, top down: what it has open is closed before the layers below.
  resetengine();
  resetsellist();
  // The command exchanges, the records of the files in transfer with them
  // (all that Remote's loop keeps: its resetloop is this one).
  resetcmdstate();
  resethandover();
  resetfsprim();
  // The link: the connection, the numbering, both ports.
  resetconnect();
  resetpacket();
  resetserial();
  resetparallel();
  // The block coder's buffers and dictionaries (the link extensions' state,
  // extreset, goes with resetconnect).
  compress_reset();
  // Configuration and the platform.
  closelogs();
  resetshared();
  resetpm();
  plat::resetfs();
}
