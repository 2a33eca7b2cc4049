// SPDX-License-Identifier: GPL-2.0-or-later
// tests/parallel/fakeport.h - a port of the tests' own for the nibble driver.
//
// A FakePort records every register write and answers status reads from a
// rule the test chooses:
//   - script: fixed values, one per read, then `fallback`;
//   - mirror: the cable's view of the last value written to the data register
//     (an ideal peer that echoes every nibble at once);
//   - sender: a peer that sends: it shows lines[k] until the driver's k-th data
//     write (the receiver's echo), then lines[k+1]; after the last, `fallback`;
//   - custom: whatever fn returns.
// Bits 0-2 of every status value are set (not wired, read as 1) unless the
// test's values say otherwise, so the driver's masking is exercised.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/lpt.h"

struct FakePort {
  enum class Mode { script, mirror, sender, custom };
  Mode mode = Mode::script;
  std::vector<uint8_t> values;  // script: status values; sender: data lines of the peer
  uint8_t fallback = plat::lptcable(0x1F);
  long reads = 0;
  std::vector<uint8_t> data;     // every value written to the data register
  std::vector<uint8_t> control;  // every value written to the control register
  std::function<uint8_t(const FakePort&)> fn;

  // A port for openparport; the FakePort must outlive its use.
  plat::LptPort port();
};

// The data lines a sender shows for an image: per byte the high nibble, then
// the low nibble with the handshake line, then the end mark.
std::vector<uint8_t> senderlines(const std::vector<uint8_t>& image);

// A packet image: the header bytes of h, then its data.
std::vector<uint8_t> makeimage(int16_t len, uint16_t cmd, int16_t value, int16_t seq,
                               const std::vector<uint8_t>& data);
