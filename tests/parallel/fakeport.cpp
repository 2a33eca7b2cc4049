// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/parallel/fakeport.h"

#include <cstring>

#include "link/frame.h"

namespace {

uint8_t fakestatus(void* self) {
  auto* f = static_cast<FakePort*>(self);
  // The count goes up before the rule runs: script indexes with the old value, from 0, while a
  // custom fn sees reads == 1 on the first read.
  const long n = f->reads++;
  switch (f->mode) {
    case FakePort::Mode::script:
      return static_cast<size_t>(n) < f->values.size() ? f->values[static_cast<size_t>(n)] : f->fallback;
    case FakePort::Mode::mirror: return f->data.empty() ? f->fallback : plat::lptcable(f->data.back());
    case FakePort::Mode::sender:
      // The index is the number of data writes, not reads, so repeated reads see the same line
      // until the driver writes again.
      return f->data.size() < f->values.size() ? plat::lptcable(f->values[f->data.size()]) : f->fallback;
    case FakePort::Mode::custom: return f->fn(*f);
  }
  return f->fallback;
}

void fakedata(void* self, uint8_t v) { static_cast<FakePort*>(self)->data.push_back(v); }
void fakecontrol(void* self, uint8_t v) { static_cast<FakePort*>(self)->control.push_back(v); }

constexpr plat::LptOps fakeops{fakestatus, fakedata, fakecontrol, nullptr, nullptr};

}  // namespace

plat::LptPort FakePort::port() { return plat::LptPort{&fakeops, this}; }

std::vector<uint8_t> senderlines(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> lines;
  for (const uint8_t b : image) {
    lines.push_back(static_cast<uint8_t>(b >> 4));
    lines.push_back(static_cast<uint8_t>((b & 0x0F) | 0x10));
  }
  // For a last byte 0xE5 the lines are 0x0E, 0x15, then 0xF5 ^ 0x0F = 0xFA; bits 5-7 left in the
  // mark do not reach the status lines.
  if (!image.empty()) lines.push_back(static_cast<uint8_t>(((image.back() | 0x10) ^ 0x0F) | 0x10));
  return lines;
}

// len is not checked against data.size(), so a test can build a header that disagrees with its
// data.
std::vector<uint8_t> makeimage(int16_t len, uint16_t cmd, int16_t value, int16_t seq,
                               const std::vector<uint8_t>& data) {
  PacketHeader h;
  h.len = len;
  h.cmd = cmd;
  h.value = value;
  h.seq = seq;
  std::vector<uint8_t> image(HEADERSIZE);
  h.tobytes(image.data());
  image.insert(image.end(), data.begin(), data.end());
  return image;
}
