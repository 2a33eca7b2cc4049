// SPDX-License-Identifier: GPL-2.0-or-later
// commands/exchange.cpp - one request and its one answer (see exchange.h).
#include "commands/exchange.h"

Answer exchange(int cmd, int16_t value, const uint8_t* data, int16_t len) {
  sendpk(cmd, value, data, len);
  return awaitreply();
}

Answer awaitreply() {
  Answer a;
  a.came = rcvpk(a.cmd, a.value, a.data, a.len) == MTRUE;
  return a;
}
