// SPDX-License-Identifier: GPL-2.0-or-later
// link/frame.cpp - the packet header's wire form and the CRC-16/XMODEM steps.
#include "link/frame.h"

bool framecrc32c = false;

namespace {

// The CRC-32C table, one entry per byte value.
struct Crc32cTable {
  uint32_t t[256];
  Crc32cTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
  }
};
const Crc32cTable crctable;

// CRC-32C of the header as it travels with its crc field 0, then the data.
uint32_t packetcrc32c(const PacketHeader& h, const uint8_t* data) {
  PacketHeader z = h;
  z.crc = 0;
  uint8_t raw[HEADERSIZE];
  z.tobytes(raw);
  uint32_t c = crc32c(0, raw, HEADERSIZE);
  if (h.len > 0) c = crc32c(c, data, static_cast<size_t>(h.len));
  return c;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Folds the header (with its crc bytes as given) and the data into a running value.
uint16_t foldpacket(const PacketHeader& h, const uint8_t* data) {
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  uint16_t crc = outcrc_clear();
  for (uint8_t b : raw) crc = outcrc_update(crc, b);
  for (int i = 0; i < h.len; ++i) crc = outcrc_update(crc, data[i]);
  return crc;
}

}  // namespace

void PacketHeader::tobytes(uint8_t out[HEADERSIZE]) const {
  put16(out + 0, static_cast<uint16_t>(len));
  put16(out + 2, cmd);
  put16(out + 4, static_cast<uint16_t>(value));
  put16(out + 6, static_cast<uint16_t>(seq));
  const auto c = static_cast<uint32_t>(crc);
  put16(out + 8, static_cast<uint16_t>(c & 0xFFFF));
  put16(out + 10, static_cast<uint16_t>(c >> 16));
}

PacketHeader PacketHeader::frombytes(const uint8_t in[HEADERSIZE]) {
  PacketHeader h;
  h.len = static_cast<int16_t>(get16(in + 0));
  h.cmd = get16(in + 2);
  h.value = static_cast<int16_t>(get16(in + 4));
  h.seq = static_cast<int16_t>(get16(in + 6));
  h.crc = static_cast<int32_t>(static_cast<uint32_t>(get16(in + 8)) |
                               (static_cast<uint32_t>(get16(in + 10)) << 16));
  return h;
}

uint16_t outcrc_clear() { return 0; }

uint16_t outcrc_update(uint16_t crc, uint8_t byte) {
  // Shift the byte in at the low end, one bit at a time, most significant first;
  // whenever a 1 falls out at the top, subtract (XOR) the generator.
  uint32_t r = crc;
  for (int bit = 7; bit >= 0; --bit) {
    const bool top = (r & 0x8000u) != 0;
    r = ((r << 1) | ((byte >> bit) & 1u)) & 0xFFFFu;
    if (top) r ^= 0x1021u;
  }
  return static_cast<uint16_t>(r);
}

uint16_t outcrc_finish(uint16_t crc) {
  // Two zero bytes complete the division of the augmented message.
  crc = outcrc_update(crc, 0);
  return outcrc_update(crc, 0);
}

uint16_t incrc_clear() { return outcrc_clear(); }
uint16_t incrc_update(uint16_t crc, uint8_t byte) { return outcrc_update(crc, byte); }

uint32_t crc32c(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) c = crctable.t[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return ~c;
}

bool usescrc32c(const PacketHeader& h) {
  return framecrc32c && !(h.seq == 0 && (h.cmd == 31 || h.cmd == 33));
}

int compcrc(PacketHeader& h, const uint8_t* data) {
  if (usescrc32c(h)) {
    h.crc = static_cast<int32_t>(packetcrc32c(h, data));
    return 0;
  }
  // Stamping: header with crc 0, the data, two zero bytes; store sign-extended.
  const uint16_t c = outcrc_finish(foldpacket(h, data));
  h.crc = static_cast<int16_t>(c);
  return 0;
}

PacketHeader stampedheader(int cmd, int16_t value, const uint8_t* data, int16_t len, int16_t seq) {
  PacketHeader h;
  h.len = len;
  h.cmd = static_cast<uint16_t>(cmd & 0xFF);
  h.value = value;
  h.seq = seq;
  h.crc = 0;
  compcrc(h, data);
  return h;
}

int chkcrc(PacketHeader& h, const uint8_t* data) {
  if (usescrc32c(h)) {
    const auto got = static_cast<uint32_t>(h.crc);
    h.crc = 0;
    return packetcrc32c(h, data) == got ? MTRUE : MFALSE;
  }
  // Verifying: take the received 16 bits, clear the field, fold the packet,
  // then the received checksum high byte first; a remainder of 0 is intact.
  const auto got = static_cast<uint16_t>(static_cast<uint32_t>(h.crc) & 0xFFFFu);
  h.crc = 0;
  uint16_t r = foldpacket(h, data);
  r = incrc_update(r, static_cast<uint8_t>(got >> 8));
  r = incrc_update(r, static_cast<uint8_t>(got & 0xFF));
  return r == 0 ? MTRUE : MFALSE;
}
