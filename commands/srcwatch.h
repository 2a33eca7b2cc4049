// SPDX-License-Identifier: GPL-2.0-or-later
// commands/srcwatch.h - the file a sender sends, as it was when it was opened.
//
// A file may change while it travels. The sender takes the identity, size
// and stamp of the file it opened (never of its path) when it begins, keeps
// a CRC-32C of the bytes that went, in the order of the file, and asks at
// the end whether what went is the file as it is then:
//   - the file unchanged since the start (the same FileId), every byte of
//     it gone, and its path still naming it: yes, with its stamp of the start;
//   - the file changed meanwhile (grown, cut, written to): yes only when,
//     read again, it is exactly the bytes that went (an append, or a cut
//     or a write before the copy came to them) and it did not change again
//     while it was read; the copy then carries its stamp as it is now;
//   - otherwise (bytes went that the file no longer holds, its path names
//     another file or none): no, and the item fails with CHANGEDWHY.
//
//   begin(f, path)   the file just opened on path
//   resumed(from)    a resumed copy: the first from bytes are already there
//   sent(off, p, n)  n bytes read at off went (only the next ones in order
//                    count: of a block sent again, the bytes beyond those counted)
//   whole()          the question at the end (asked once; the answer is kept)
//   stamp(out)       its last-write time as the copy is to carry it
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/fs.h"

inline constexpr const char* CHANGEDWHY = "changed while it was copied";

class SourceWatch {
 public:
  void begin(std::FILE* f, const std::string& ospath);
  void resumed(int64_t from);
  void sent(int64_t off, const uint8_t* p, size_t n);
  bool whole();
  // Its last-write time in the 12 bytes of a kept stamp (STAMPSIZE,
  // commands/xrecord.h); false when the file's state could not be read.
  bool stamp(uint8_t* out) const;
  bool on() const { return f_ != nullptr; }
  void clear() { *this = SourceWatch(); }

 private:
  // The CRC-32C of the file's first n bytes as they are now; false when
  // they cannot be read.
  bool crcnow(int64_t n, uint32_t& crc) const;
  std::FILE* f_ = nullptr;
  std::string path_;
  plat::FileId id_;
  bool known_ = false;  // id_ was read
  int64_t next_ = 0;    // the bytes from offset 0 that crc_ covers
  uint32_t crc_ = 0;
  bool gap_ = false;  // bytes went beyond next_ (the CRC no longer says what went)
  int verdict_ = -1;  // whole()'s answer once asked: 1 yes, 0 no
};
