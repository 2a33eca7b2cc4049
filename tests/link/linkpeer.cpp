// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/linkpeer.cpp - the Remote side of the two-process link tests.
//
// Usage: linkpeer SPEEDFLAG        serial: COM1, the device in TANDEMO_COM1
//        linkpeer lpt              parallel: LPT1, the device in TANDEMO_LPT1
// Waits for Local's connection, then answers each packet as tests/link/peercodes.h
// says, until LO_DISCONNECT or PEER_EXIT. Exit code 0 after a disconnect.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "config/shared.h"
#include "link/connect.h"
#include "link/packet.h"
#include "link/parallel.h"
#include "link/serial.h"
#include "platform/tty.h"
#include "tests/link/peercodes.h"

using namespace linktest;

namespace {
// Puts a packet on the line as it stands, outside the exchange's numbering.
int rawsend(const PacketHeader& h, const uint8_t* data) {
  if (txmeth == TXCOM) return putcom(h, data);
  if (syncem() != MTRUE) return MFALSE;
  return putpar(h, data);
}
// Bytes straight onto the serial line, outside any packet.
void online(const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) plat::ttywrite(xhand, bytes.data(), bytes.size(), 60000);
}
}  // namespace

int main(int argc, char** argv) {
  curmode = REMOTEMODE;
  const bool lpt = argc > 1 && std::strcmp(argv[1], "lpt") == 0;
  if (lpt) {
    initremlpt(LPT1BASE);
    if (curlpt == 0) {
      std::fprintf(stderr, "linkpeer: cannot open LPT1\n");
      return 2;
    }
  } else {
    speedflag = argc > 1 ? std::atoi(argv[1]) : 2;
    if (initremcom("COM1") != 0) {
      std::fprintf(stderr, "linkpeer: cannot open COM1\n");
      return 2;
    }
  }
  const int method = txmeth;
  if (remwaitconn() != 0) return 3;
  uint8_t buf[MAXDATA];
  int16_t executed = 0;
  for (;;) {
    int cmd = 0;
    int16_t value = 0;
    int16_t len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) continue;
    ++executed;
    switch (cmd) {
      case LO_DISCONNECT: redisconn(); return 0;
      case PEER_EXIT: redisconn(); return 0;
      case PEER_LOSE: {
        // The answer leaves Remote (it becomes the copy) but is lost on the line.
        txmeth = 0;
        sendpk(ACK, executed, buf, len);
        txmeth = method;
        break;
      }
      case PEER_NACK: sendpk(NACK, executed, nullptr, 0); break;
      case PEER_TWICE:
        // As if Local's repetition of it had been answered too.
        sendpk(ACK, executed, buf, len);
        rtxpack();
        break;
      case PEER_LATE: {
        const uint8_t three[1] = {0x33};
        sendconn(RE_ACCEPT, 0, three, 1);
        sendconn(LO_CONNECT, 0, three, 1);
        sendpk(ACK, executed, buf, len);
        break;
      }
      case PEER_BIG499: {
        uint8_t big[499];
        for (int i = 0; i < 499; ++i) big[i] = static_cast<uint8_t>(i * 7 + 1);
        sendpk(ACK, executed, big, 499);
        break;
      }
      case PEER_BIG500: {
        // The copy is a plain ACK; on the line goes a well-stamped len-500 packet.
        txmeth = 0;
        sendpk(ACK, executed, nullptr, 0);
        txmeth = method;
        static uint8_t big[500];
        std::memset(big, 0x55, sizeof big);
        PacketHeader h;
        h.len = 500;
        h.cmd = ACK;
        h.value = static_cast<int16_t>(executed + 1000);
        h.seq = static_cast<int16_t>(getremseq());
        compcrc(h, big);
        rawsend(h, big);
        break;
      }
      case PEER_SILENT: break;
      case PEER_STRAY: {
        std::vector<uint8_t> stray;
        for (int i = 0; i < value; ++i) stray.push_back(straybyte(i));
        online(stray);
        sendpk(ACK, executed, buf, len);
        break;
      }
      case PEER_GARBAGE: {
        std::mt19937 rng(static_cast<unsigned>(executed));
        std::vector<uint8_t> junk(static_cast<size_t>(value) * 100);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        online(junk);
        sendpk(ACK, executed, buf, len);
        break;
      }
      case PEER_CUT: {
        // The answer becomes the copy; on the line it lacks one header byte.
        txmeth = 0;
        sendpk(ACK, executed, buf, len);
        txmeth = method;
        std::vector<uint8_t> raw(HEADERSIZE);
        bphead.tobytes(raw.data());
        raw.insert(raw.end(), bthedata, bthedata + len);
        if (lpt) {
          halfsendpar(raw.data(), value);
        } else {
          raw.erase(raw.begin() + (value % HEADERSIZE));
          online(raw);
        }
        break;
      }
      default: sendpk(ACK, executed, buf, len); break;
    }
  }
}
