// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/frame_test.cpp - the packet frame: wire layout and checksum.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds the bytes through the clear, update and finish steps in the order a sender needs them.
// Taking each as unsigned char keeps values above 0x7F from being sign-extended before they reach
// the update.
uint16_t crcof(const std::string& s) {
  uint16_t c = outcrc_clear();
  for (unsigned char ch : s) c = outcrc_update(c, ch);
  return outcrc_finish(c);
}

// An independent CRC-16/XMODEM (the usual table-free, non-augmented form)
// to check the augmented steps against.
uint16_t xmodem(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    // The bit about to be shifted out decides whether 0x1021 is folded in. The arithmetic runs in
    // int, so the cast is what drops bit 16.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

PacketHeader header(int16_t len, uint16_t cmd, int16_t value, int16_t seq) {
  PacketHeader h;
  h.len = len;
  h.cmd = cmd;
  h.value = value;
  h.seq = seq;
  return h;
}

TEST(Frame, StandardCheckValues) {
  EXPECT_EQ(crcof("abc"), 0x9DD6);
  EXPECT_EQ(crcof("123456789"), 0x31C3);
  EXPECT_EQ(crcof(""), 0x0000);
  EXPECT_EQ(incrc_clear(), 0);
  // Both ends must step alike, or a receiver would reject intact packets.
  EXPECT_EQ(incrc_update(0x1234, 0x56), outcrc_update(0x1234, 0x56));
}

TEST(Frame, WireLayoutIsLittleEndianInFieldOrder) {
  // The two bytes of 0x0102 differ, so a swapped order would show; -2 must come out as FE FF,
  // while 254 stays positive as FE 00.
  PacketHeader h = header(0x0102, 0x0003, -2, 254);
  h.crc = static_cast<int32_t>(0xFFFF8001u);
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  const uint8_t want[HEADERSIZE] = {0x02, 0x01, 0x03, 0x00, 0xFE, 0xFF, 0xFE, 0x00, 0x01, 0x80, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(raw, want, HEADERSIZE));
  EXPECT_EQ(PacketHeader::frombytes(raw), h);
}

TEST(Frame, StampCoversHeaderWithZeroCrcThenData) {
  const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  PacketHeader h = header(5, 4, 7, 1);
  compcrc(h, data);
  // Twelve header bytes, the last four being the zeroed crc field, then the five data bytes.
  std::vector<uint8_t> covered = {5, 0, 4, 0, 7, 0, 1, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  // The field is 32 bits wide and its upper half holds the sign extension, so only the low 16 bits
  // are compared.
  EXPECT_EQ(static_cast<uint16_t>(h.crc & 0xFFFF), xmodem(covered));
}

TEST(Frame, SignExtensionFollowsBit15) {
  // Find one header whose checksum has bit 15 set and one with it clear.
  bool seenhigh = false, seenlow = false;
  for (int16_t v = 0; v < 64 && !(seenhigh && seenlow); ++v) {
    PacketHeader h = header(0, 2, v, 1);
    compcrc(h, nullptr);
    uint8_t raw[HEADERSIZE];
    h.tobytes(raw);
    const bool high = (h.crc & 0x8000) != 0;
    (high ? seenhigh : seenlow) = true;
    EXPECT_EQ(raw[10], high ? 0xFF : 0x00) << v;
    EXPECT_EQ(raw[11], high ? 0xFF : 0x00) << v;
    // A receiver fed 0x00 0x00 (or 0xFF 0xFF) in bytes 10 and 11 accepts it alike.
    for (uint8_t ext : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
      // 0x5A is neither valid extension, so accepting it shows that the upper half is not compared
      // at all.
      raw[10] = raw[11] = ext;
      // Parsed afresh for each value, because chkcrc leaves crc at zero.
      PacketHeader r = PacketHeader::frombytes(raw);
      EXPECT_EQ(chkcrc(r, nullptr), MTRUE) << v << " ext " << int(ext);
      EXPECT_EQ(r.crc, 0);
    }
  }
  EXPECT_TRUE(seenhigh && seenlow);
}

TEST(Frame, EveryCoveredByteMattersAndOnlyThose) {
  uint8_t data[3] = {1, 2, 3};
  PacketHeader h = header(3, 9, -5, 200);
  compcrc(h, data);
  uint8_t good[HEADERSIZE];
  h.tobytes(good);
  for (int i = 0; i < HEADERSIZE; ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      uint8_t raw[HEADERSIZE];
      std::memcpy(raw, good, HEADERSIZE);
      raw[i] ^= flip;
      PacketHeader r = PacketHeader::frombytes(raw);
      // Flipping 0x80 in byte 0, for example, turns len 3 into 131, and the check would run past
      // the three data bytes.
      if (r.len != 3) continue;  // a changed len would read other bytes; covered below
      const int want = (i == 10 || i == 11) ? MTRUE : MFALSE;
      EXPECT_EQ(chkcrc(r, data), want) << "byte " << i;
      // The field is cleared on a mismatch as well as on a match.
      EXPECT_EQ(r.crc, 0);
    }
  }
  // len bytes: a changed len with the same data fails.
  PacketHeader r = PacketHeader::frombytes(good);
  // Shorter rather than longer, so the check stays inside data.
  r.len = 2;
  EXPECT_EQ(chkcrc(r, data), MFALSE);
  // Byte 3, the high byte of cmd, is covered.
  r = PacketHeader::frombytes(good);
  r.cmd = static_cast<uint16_t>(r.cmd | 0x0100);
  EXPECT_EQ(chkcrc(r, data), MFALSE);
  for (int i = 0; i < 3; ++i) {
    PacketHeader d = PacketHeader::frombytes(good);
    uint8_t bad[3] = {1, 2, 3};
    bad[i] ^= 0x10;
    EXPECT_EQ(chkcrc(d, bad), MFALSE) << "data " << i;
    EXPECT_EQ(d.crc, 0);
  }
}

TEST(Frame, ZeroLengthIsVerifiedOverTheHeaderAlone) {
  PacketHeader h = header(0, 2, 0, 17);
  compcrc(h, nullptr);
  std::vector<uint8_t> covered = {0, 0, 2, 0, 0, 0, 17, 0, 0, 0, 0, 0};
  EXPECT_EQ(static_cast<uint16_t>(h.crc & 0xFFFF), xmodem(covered));
  EXPECT_EQ(chkcrc(h, nullptr), MTRUE);
  EXPECT_EQ(h.crc, 0);
}

TEST(Frame, NegativeLengthFoldsNoData) {
  // Read as unsigned, -1 would be 65535 bytes from a null pointer; the length has to be treated as
  // signed and the data skipped on both the stamping and the checking side.
  PacketHeader h = header(-1, 2, 0, 3);
  compcrc(h, nullptr);
  EXPECT_EQ(chkcrc(h, nullptr), MTRUE);
}

}  // namespace
