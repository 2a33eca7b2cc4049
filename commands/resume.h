// SPDX-License-Identifier: GPL-2.0-or-later
// commands/resume.h - a copy broken off continues where it stopped, for two
// Tandemo instances that agreed on it (link/ext.h linkext.resume).
//
// Principles of operation
//   A file is known by its id: its size (u64), then its last-write time in
//   seconds since 1970 (i64) and nanoseconds (u32), little-endian, RESUMEID
//   bytes (IDFIELDS). The receiving side marks each file it creates with the
//   attribute user.tandemo.partial, "SIZE SECONDS NANOSECONDS" of the
//   source's id (marktext: the fields of IDFIELDS in decimal, one space
//   between them), and removes the mark once the file is whole. A copy broken off (Cancel, the
//   line down, the end of either program) leaves the partial file with its
//   mark; the next copy of the same source continues it.
//
//   Local to Remote: LO_PUTFILE's data is the path, a NUL and the source's
//   id. Remote answers ACK; when its target carries the mark of that id, the
//   answer's data are the bytes there (u64) and their CRC-32C (u32). Local
//   then sends LO_XFROM, value 0, data the offset to go on from (u64): those
//   bytes when its source's first bytes have that CRC-32C, else 0. Remote
//   cuts its file there and answers ACK; the file data follow from there.
//
//   Remote to Local: the ACK to LO_GETFILE, LO_GETARCH or LO_GETNEWER carries
//   the id of the file opened. When Local's target carries the mark of that
//   id, Local sends LO_XFROM, value 1, data the bytes there (u64) and their
//   CRC-32C (u32); Remote answers ACK with the offset it sends from (u64):
//   those bytes when its file's first bytes match, else 0.
//
//   A copy is written into a temporary file beside its target and replaces
//   it only once whole (plat::stagingpath); a partial copy stays there with
//   its mark, and the target stays as it was.
//
//   A partial copy takes no part in the newer-only rule: its stamp is the
//   time it was broken off, so it answers as the earliest stamp.
//
// Interface summary
//   resumeon()                     the extension is agreed on this connection
//   IDFIELDS, marktext(id)         the id's fields; the text of the mark of an id
//   sourceid(path, id)             the id of a file; false when it cannot be read
//   idafterpath(d, n)              Remote: the id behind LO_PUTFILE's path, or nullptr
//   partialof(path, id)            bytes of a partial copy marked with id, else -1
//   stagedpartial(target, id)      the same for the partial copy a copy to target continues
//   ispartial(path)                the file carries a mark (of any source)
//   markpartial(path, id) / unmarkpartial(path)
//   prefixcrc(f, n, crc)           CRC-32C of a file's first n bytes
//   cutfile(f, off)                cut an open file at off and go there
//   loputfrom(f, answer, from)     Local, after LO_PUTFILE's ACK: agree where to go on
//   logetfrom(path, answer, from)  Local, after a receive start's ACK: agree, and mark
//   rexfrom(value, d, n)           Remote: one LO_XFROM; the offset the file goes on from, -1 refused
//   reputoffer(path, id)           Remote, a file to receive: its answer's data (empty: none)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xattr.h"

inline constexpr size_t RESUMEID = 20;
using plat::PARTIALMARK;

// The fields of an id, in the order of its bytes and of the mark's text;
// doc/link-extensions.md gives them, and a test reads them there.
struct IdField {
  const char* name;  // its word in the mark's form
  size_t at;         // offset in the id
  size_t width;      // bytes, little-endian
  bool sign;         // a signed number
};
inline constexpr IdField IDFIELDS[] = {
    {"SIZE", 0, 8, false},
    {"SECONDS", 8, 8, true},
    {"NANOSECONDS", 16, 4, false},
};
// The mark's text for an id: each field in decimal, one space between them.
std::string marktext(const uint8_t id[RESUMEID]);

bool resumeon();
bool sourceid(const std::string& ospath, uint8_t id[RESUMEID]);
const uint8_t* idafterpath(const uint8_t* data, int len);
int64_t partialof(const std::string& ospath, const uint8_t id[RESUMEID]);
// Remote: bytes of the partial copy marked with id that a copy to target
// continues: its temporary file (plat::stagingpath), where every partial
// copy is kept; one an older version left marked in the target's place is
// first moved there. -1 when there is none. (Local's logetfrom moves such
// a one only once Remote has agreed to go on from it.)
int64_t stagedpartial(const std::string& target, const uint8_t id[RESUMEID]);
bool ispartial(const std::string& ospath);
bool markpartial(const std::string& ospath, const uint8_t id[RESUMEID]);
void unmarkpartial(const std::string& ospath);
bool prefixcrc(std::FILE* f, int64_t n, uint32_t& crc);
// Cuts f at off and goes there; false when it cannot be.
bool cutfile(std::FILE* f, int64_t off);

// Local. Each returns 0, or the failure (the reply's code, MFALSE for none).
int loputfrom(std::FILE* f, const std::vector<uint8_t>& answer, int64_t& from);
int logetfrom(const std::string& localpath, const std::vector<uint8_t>& answer, int64_t& from);

// Remote.
int64_t rexfrom(int value, const uint8_t* data, int len);
std::vector<uint8_t> reputoffer(const std::string& ospath, const uint8_t id[RESUMEID]);
