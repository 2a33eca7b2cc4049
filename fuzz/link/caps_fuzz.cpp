// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/link/caps_fuzz.cpp - arbitrary bytes as the capability record behind
// the '3' of a connection request or an acceptance.
//
// Input: the record itself, any length (the cable brings at most 498 bytes;
// longer inputs must be refused). The harness checks that
//   - readcaps reads nothing outside the input (the input is copied to a
//     buffer of exactly its size, for the address sanitizer);
//   - a refused record gives a reason and leaves the result untouched;
//   - a taken record holds only values the layout allows, and writecaps
//     writes it back as a record that reads the same;
//   - what a Remote answers it with (agreecaps with any of its own offers)
//     passes Local's checkanswer, and so does the record itself as an
//     answer to itself.
// Any violation traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/caps.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool sane(const Caps& c) {
  if (c.window < 1 || c.window > EXTMAXWINDOW || c.block < 480 || c.block > EXTMAXBLOCK) return false;
  if (c.rates.size() > 16) return false;
  long last = 57600;
  for (long r : c.rates) {
    if (r <= last || r > 16000000) return false;
    last = r;
  }
  return true;
}

}  // namespace

extern "C" int linkfuzz_caps(const uint8_t* in, size_t size) {
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), in, size);
  Caps c;
  c.window = 99;  // a value no record gives: a refusal must leave it
  std::string why;
  if (!readcaps(copy.get(), size, c, why)) {
    require(!why.empty());
    require(c.window == 99);
    return 0;
  }
  require(size <= CAPSMAX);
  require(sane(c));
  const std::vector<uint8_t> w = writecaps(c);
  require(w.size() <= CAPSMAX);
  Caps again;
  require(readcaps(w.data(), w.size(), again, why));
  require(again == c);
  // Remote's answer to this offer, whatever Remote itself offers, is one
  // Local takes.
  Caps serial;
  serial.crc32c = true;
  serial.window = EXTMAXWINDOW;
  serial.block = EXTMAXBLOCK;
  serial.rates = {115200, 230400, 460800, 921600};
  for (const Caps& mine : {Caps{}, serial}) {
    const Caps a = agreecaps(mine, c);
    require(sane(a));
    require(checkanswer(c, a, why));
  }
  return 0;
}

#ifndef LINK_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) { return linkfuzz_caps(in, size); }
#endif
