// SPDX-License-Identifier: GPL-2.0-or-later
// commands/exchange.h - one request and its one answer.
//
// Every exchange of Local's numbered requests is the same: the request goes
// out (sendpk), one answer is waited for (rcvpk), and what came is looked
// at. exchange does the first two and gives back what came; awaitreply
// only waits, for a request sent earlier. Neither looks at the answer: each
// request routine checks it before it uses it.
#pragma once

#include <cstdint>

#include "link/frame.h"   // RCVBUFSIZE
#include "link/packet.h"  // ACK, MFALSE

struct Answer {
  bool came = false;  // an answer arrived (false: the link gave up, or a stop)
  int cmd = 0;
  int16_t value = 0;
  int16_t len = 0;
  uint8_t data[RCVBUFSIZE];

  // The answer came and is ACK.
  bool ack() const { return came && cmd == ACK; }
  // The result of most request routines: 0 for ACK, else the answer's code,
  // MFALSE when no answer came.
  int code() const { return !came ? MFALSE : cmd == ACK ? 0 : cmd; }
};

// Sends cmd with value and len bytes of data and waits for the answer.
Answer exchange(int cmd, int16_t value = 0, const uint8_t* data = nullptr, int16_t len = 0);
// Waits for the answer to a request already sent.
Answer awaitreply();
