// SPDX-License-Identifier: GPL-2.0-or-later
// link/frame.h - the packet frame and its checksum.
//
// Principles of operation
//   Everything that crosses the cable is a packet: a fixed 12-byte header
//   followed by 0 to 499 data bytes. The header is five little-endian fields
//   (len, cmd, value, seq, crc). crc holds a CRC-16/XMODEM checksum
//   (polynomial 0x1021, initial value 0, no reflection, no final inversion),
//   sign-extended to 32 bits: bytes 10 and 11 are 0x00 0x00 when bit 15 is 0
//   and 0xFF 0xFF when it is 1. The checksum covers the 12 header bytes as
//   sent with all four crc bytes 0, followed by the len data bytes; so bytes
//   10 and 11 never influence it and byte 3 (the high byte of cmd) does.
//   The byte layout is written down in doc/packet-frame.md.
//
// Interface summary
//   PacketHeader            the five fields; tobytes/frombytes give the wire form
//   outcrc_clear/_update/_finish, incrc_clear/_update   the checksum steps
//   compcrc(h, data)        stamp a header (its crc must be 0); returns 0
//   chkcrc(h, data)         verify a received packet: MTRUE intact, MFALSE damaged;
//                           leaves h.crc at 0 either way
//
// Contract: compcrc and chkcrc read exactly max(len, 0) bytes of data. They
// trust len; the drivers bound it before anything is stored (at most
// MAXDATA - 1 in the exact protocol, EXTMAXDATA with the link extensions on),
// and every buffer a receive fills is RCVBUFSIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the link layer.
inline constexpr int MTRUE = 0;      // success
inline constexpr int MFALSE = 1;     // failure
inline constexpr int TWAITING = 60;  // a serial read found nothing

// Size of the header on the cable, and the exact protocol's data limit: a
// receiver takes at most MAXDATA - 1 data bytes and appends a NUL.
inline constexpr int HEADERSIZE = 12;
inline constexpr int MAXDATA = 500;
// The largest packet data length of the link extensions (link/ext.h): a block
// of 4096 file bytes behind a stream header, and room to spare; and the size
// of every buffer a receive fills, which holds that and the NUL.
inline constexpr int EXTMAXDATA = 4096 + 64;
inline constexpr int RCVBUFSIZE = EXTMAXDATA + 1;

// True while the link extensions agreed on CRC-32C (link/ext.h keeps it here,
// where the checksum is made). The two connection packets always carry CRC-16.
extern bool framecrc32c;

struct PacketHeader {
  int16_t len = 0;    // number of data bytes after the header
  uint16_t cmd = 0;   // command code, 0 to 255 from every sender
  int16_t value = 0;  // meaning depends on cmd
  int16_t seq = 0;    // 1 to 254 on ordinary packets, 0 on the connection packets
  int32_t crc = 0;    // CRC-16/XMODEM, sign-extended

  // The 12 bytes as they travel, little-endian, in field order.
  void tobytes(uint8_t out[HEADERSIZE]) const;
  static PacketHeader frombytes(const uint8_t in[HEADERSIZE]);

  bool operator==(const PacketHeader&) const = default;
};

// The checksum steps. The running value is kept in the augmented form: each
// update shifts a byte in at the low end (eight shift-and-XOR steps with
// 0x1021); finish folds in two zero bytes and returns the checksum.
uint16_t outcrc_clear();
uint16_t outcrc_update(uint16_t crc, uint8_t byte);
uint16_t outcrc_finish(uint16_t crc);
uint16_t incrc_clear();
uint16_t incrc_update(uint16_t crc, uint8_t byte);

// CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial value and
// final XOR 0xFFFFFFFF) of n bytes, continuing from crc (0 to begin).
uint32_t crc32c(uint32_t crc, const uint8_t* p, size_t n);

// True when h is checked with CRC-32C: framecrc32c and h is not one of the
// two connection packets (seq 0, cmd 31 or 33).
bool usescrc32c(const PacketHeader& h);

// Stamps h.crc with the checksum over the header (h.crc must already be 0)
// and max(h.len, 0) bytes of data (CRC-32C when usescrc32c). Returns 0.
int compcrc(PacketHeader& h, const uint8_t* data);

// A header for len data bytes, stamped with its checksum: the command code
// (its low byte), the value and the number given.
PacketHeader stampedheader(int cmd, int16_t value, const uint8_t* data, int16_t len, int16_t seq);

// Verifies a received header and its max(h.len, 0) data bytes against the
// low 16 bits of h.crc (all 32 when usescrc32c). Returns MTRUE when they match, MFALSE otherwise.
// Leaves h.crc set to 0 whatever the result.
int chkcrc(PacketHeader& h, const uint8_t* data);
