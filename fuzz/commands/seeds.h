// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/commands/seeds.h - hand-made packet sequences for the dispatcher's
// fuzz target, in its input format (dispatch_fuzz.h). Together they reach
// every code of the table; the replay test runs them and commands_seedgen
// writes them out as the fuzzer's starting corpus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/codes.h"
#include "commands/xfer.h"
#include "fuzz/commands/dispatch_fuzz.h"

namespace cmdseeds {

using Bytes = std::vector<uint8_t>;

// Builds one fuzz input by appending records to a single byte vector. Each call returns the same
// object, so the order of a chain is the order in which the harness meets the packets. Nothing is
// checked on the way in, which lets a sequence carry lengths and values that contradict each
// other.
class Seq {
 public:
  // Writes the five header bytes and then the data. A negative value survives the split: -5 goes
  // out as FB FF, and parse casts the pair back to int16_t. Data must stay below MAXDATA bytes,
  // because parse takes the length modulo MAXDATA and would read the rest as further records.
  Seq& pk(int cmd, int value = 0, const Bytes& data = {}) {
    const size_t n = data.size();
    b_.push_back(static_cast<uint8_t>(cmd));
    b_.push_back(static_cast<uint8_t>(value & 0xFF));
    b_.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    b_.push_back(static_cast<uint8_t>(n & 0xFF));
    b_.push_back(static_cast<uint8_t>(n >> 8));
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
  }
  // Copies by iterator, so NULs inside the text are kept and counted. No terminator is stored; the
  // harness puts one behind the data itself.
  Seq& pk(int cmd, int value, const std::string& text) {
    return pk(cmd, value, Bytes(text.begin(), text.end()));
  }
  Seq& txt(int cmd, const std::string& text) { return pk(cmd, 0, text); }
  // The reference lives as long as its Seq. The chains in all() end in a temporary, which is
  // enough because emplace_back copies the bytes within the same statement.
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// Repeats an 11-byte cycle, and seed only shifts where it starts: seed 1 begins at the first b,
// and seed 12 would give the same bytes as seed 1.
inline Bytes pattern(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>("abcabcabd\r\n"[(i + static_cast<size_t>(seed)) % 11]);
  return b;
}

// A block packed as the sender packs it.
inline Bytes packed(const Bytes& raw) {
  int c = 0;
  // The result is copied out at once, so the block does not depend on packblock's buffer
  // afterwards.
  const uint8_t* out = packblock(raw.data(), static_cast<int>(raw.size()), c);
  return Bytes(out, out + c);
}

// Puts d and then t in front of the path, low byte first. The path has neither length nor NUL and
// runs to the end of the record, so an empty one leaves exactly four bytes.
inline Bytes stamp(uint16_t d, uint16_t t, const std::string& path) {
  Bytes b(4 + path.size());
  b[0] = static_cast<uint8_t>(d & 0xFF);
  b[1] = static_cast<uint8_t>(d >> 8);
  b[2] = static_cast<uint8_t>(t & 0xFF);
  b[3] = static_cast<uint8_t>(t >> 8);
  for (size_t i = 0; i < path.size(); ++i) b[4 + i] = static_cast<uint8_t>(path[i]);
  return b;
}

// Contents of the files the sequences below write, for the replay test.
inline Bytes rawblock() { return pattern(100, 1); }
// Blocks of equal size whose contents differ by k, so that blocks written in the wrong order or
// twice can be told apart.
inline Bytes bigblock(int k) { return pattern(480, k); }

// The names become file names in commands_seedgen, which truncates on opening, so they must be
// unique. The harness rebuilds the tree for each input, so a sequence cannot rely on files from an
// earlier one: A.TXT is back in "dates" after "maint" asked for its deletion.
inline std::vector<std::pair<std::string, Bytes>> all() {
  std::vector<std::pair<std::string, Bytes>> s;
  // The longest data a record can carry; a length of 500 would wrap to 0.
  const std::string long499(499, 'L');
  s.emplace_back("nav", Seq()
                            .txt(LO_CWD, "")
                            .txt(LO_CD, "DIR1")
                            .txt(LO_CD, "..\\..\\..\\..")
                            .txt(LO_CD, "C:\\NOPE")
                            .txt(LO_CD, long499)
                            .txt(LO_DRIVE, "C:")
                            .txt(LO_DRIVE, "D:")
                            .txt(LO_DRIVE, "")
                            .txt(LO_DRIVE, long499)
                            .txt(LO_GETBASE, "")
                            .txt(LO_SENDTEST, "")
                            .txt(CODE250, "")
                            .bytes());
  {
    Seq q;
    q.txt(LO_DIRLIST, "stuff");
    // The listing takes these from the line while it waits. Surplus ACKs reach the dispatcher as
    // ordinary packets, but one too few would set the stop flag and end the run before the DIR1
    // listing, so the count should err on the high side.
    for (int k = 0; k < 12; ++k) q.pk(ACK);
    q.txt(LO_CD, "DIR1").txt(LO_DIRLIST, "");
    for (int k = 0; k < 4; ++k) q.pk(ACK);
    s.emplace_back("dirlist", q.bytes());
  }
  s.emplace_back(
      "putraw", Seq().txt(LO_PUTFILE, "NEW.TXT\r\n").pk(FILE_DATA, 100, rawblock()).pk(FILE_DATA, 0).bytes());
  // Two ways to a packed block: the harness packs the first and sets its value itself, ignoring
  // the 0 given here, while the second arrives already packed with its unpacked size, 480, stated.
  s.emplace_back("putpacked", Seq()
                                  .txt(LO_PUTFILE, "DIR1\\C.DAT")
                                  .pk(CMDFUZZ_PACKED, 0, bigblock(1))
                                  .pk(FILE_DATA, 480, packed(bigblock(2)))
                                  .pk(FILE_DATA, 0)
                                  .bytes());
  {
    Bytes bad = packed(bigblock(3));
    // XOR with a nonzero constant changes every byte it touches, here 2, 9, 16 and so on. The
    // length and the claimed 480 stay as they were, so only the packed contents are wrong.
    for (size_t i = 2; i < bad.size(); i += 7) bad[i] = static_cast<uint8_t>(bad[i] ^ 0x5A);
    s.emplace_back("putdamaged", Seq()
                                     .pk(FILE_DATA, 10, pattern(10, 0))  // nothing open
                                     .txt(LO_PUTFILE, "BAD.DAT")
                                     .pk(FILE_DATA, 480, bad)
                                     .pk(FILE_DATA, 0)
                                     .txt(LO_PUTFILE, "BAD2.DAT")
                                     .pk(FILE_DATA, 30000, packed(bigblock(4)))
                                     .pk(FILE_DATA, -5, pattern(20, 0))
                                     .pk(FILE_DATA, 499, pattern(499, 0))
                                     .pk(FILE_DATA, 0)
                                     .txt(LO_PUTFILE, "EMPTY")
                                     .txt(LO_PUTFILE, "..\\..\\..\\outside\\CANARY.TXT")
                                     .pk(FILE_DATA, 3, "abc")
                                     .pk(FILE_DATA, 0)
                                     .bytes());
  }
  s.emplace_back("getfile", Seq()
                                .txt(LO_GETFILE, "BIG.DAT\r\n")
                                .txt(LO_GETDATA, "")
                                .txt(LO_GETDATA, "")
                                .txt(LO_GETDATA9, "")
                                .txt(LO_GETDATA, "")
                                .txt(LO_GETDATA, "")
                                .txt(LO_GETEND, "BIG.DAT")
                                .txt(LO_GETFILE, "NOPE")
                                .txt(LO_GETDATA, "")
                                .txt(LO_GETFILE, "DIR1")
                                .txt(LO_GETEND, "")
                                .bytes());
  // Order matters: the second LO_MKDIR of NEWDIR repeats a name already asked for. EMPTY has no
  // entries, whereas DIR1 holds B.TXT.
  s.emplace_back("maint", Seq()
                              .txt(LO_MKDIR, "NEWDIR")
                              .txt(LO_MKDIR, "..\\..\\ESC")
                              .txt(LO_MKDIR, "NEWDIR")
                              .txt(LO_RMDIR, "EMPTY")
                              .txt(LO_RMDIR, "DIR1")
                              .txt(LO_RMDIR, "\\")
                              .txt(LO_DELFILE, "A.TXT")
                              .txt(LO_DELFILE, "..\\..\\outside\\CANARY.TXT")
                              .txt(LO_DELFILE, "NOPE")
                              .txt(LO_DELFILE, "DIR1")
                              .txt(LO_DELFILE, long499)
                              .bytes());
  // The stamps cover both extremes, and Bytes{0x21, 0} ends before the four stamp bytes are
  // complete.
  s.emplace_back("dates", Seq()
                              .txt(LO_GETDATE, "A.TXT\r\n")
                              .txt(LO_GETDATE, "*")
                              .txt(LO_GETDATE, "")
                              .pk(LO_GETNEWER, 0, stamp(0, 0, "A.TXT\r\n"))
                              .txt(LO_GETDATA, "")
                              .txt(LO_GETDATA, "")
                              .pk(LO_GETNEWER, 0, stamp(0xFFFF, 0xFFFF, "A.TXT"))
                              .pk(LO_GETNEWER, 0, Bytes{0x21, 0})
                              .pk(LO_GETNEWER, 0, Bytes{})
                              .pk(LO_GETNEWER, 0, stamp(0, 0, ""))
                              .txt(LO_GETARCH, "A.TXT")
                              .txt(LO_GETDATA, "")
                              .txt(LO_GETDATA, "")
                              .txt(LO_GETARCH, "A.TXT")
                              .txt(LO_GETARCH, "NOPE")
                              .bytes());
  s.emplace_back("eas", Seq()
                            .pk(EA_DATA, 0, "stray")
                            .txt(LO_PUTEAS, "A.TXT")
                            .pk(EA_DATA, 0, pattern(480, 5))
                            .pk(EA_DATA, 1, pattern(17, 6))
                            .txt(LO_GETEAS, "A.TXT\r\n")
                            .txt(LO_GETEADATA, "")
                            .txt(LO_GETEADATA, "")
                            .txt(LO_GETEADATA, "")
                            .txt(LO_GETEAS, "NOPE")
                            .txt(LO_GETEADATA, "")
                            .bytes());
  {
    Seq q;
    // With 499 data bytes the harness's NUL falls on the last byte of the 500-byte buffer, so
    // reading past it leaves the allocation.
    q.txt(LO_REMCURS, long499).txt(LO_LOCCURS, long499).txt(LO_DIRCURSE, "");
    q.pk(LO_REMCURS, 0, Bytes(499, 0xFF)).pk(LO_LOCCURS, 0, Bytes{'a', 0, 'b'});
    for (int code : {0, 3, 8, 15, 100, 200, 218, 255, NACK, ACK, LO_CONNECT, RE_ACCEPT, DIR_ENTRY,
                     END_DIRLIST, RE_OLDER, RE_NOARCH, RE_NOFILE})
      q.pk(code, 7, long499);
    s.emplace_back("texts", q.bytes());
  }
  // The file is still being written when the loop ends; afterwards the harness requires that
  // resetloop has left no descriptor open on the drive.
  s.emplace_back("abort", Seq()
                              .txt(LO_PUTFILE, "PART.TXT")
                              .pk(FILE_DATA, 100, rawblock())
                              .txt(ABORT_FX, "")
                              .txt(LO_DELFILE, "A.TXT")  // never reached: the loop has ended
                              .bytes());
  s.emplace_back("exit", Seq().txt(LO_GETFILE, "A.TXT").txt(LO_EXIT, "").txt(LO_DELFILE, "A.TXT").bytes());
  s.emplace_back("disconnect", Seq().txt(LO_DISCONNECT, "").txt(LO_DELFILE, "A.TXT").bytes());
  {
    // The link extensions' exchanges: small files in one packet each (a
    // whole path, a name in its directory, one sent again, one whose
    // directory Remote has not had), small files asked for, a resumed
    // transfer each way, and a stream of blocks.
    auto le = [](uint64_t v, int n) {
      // Emits the low n bytes of v, least significant first: le(1024, 8) is 00 04 and six zeros. n
      // must not exceed 8, since a shift by 64 is undefined.
      Bytes b;
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
      return b;
    };
    auto cat = [](Bytes a, const Bytes& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const Bytes stampbytes = cat(le(1000000000, 8), le(5, 4));
    // Number (8 bytes), flags (1), stamp (12), path length (2), then ref (8) only if flag 2 is
    // set, the path and the packed block. The length is needed because data follows the path. For
    // smallfile(2, 3, 1, "S2.TXT") ref starts at byte 23, the path at 31 and the block at 37.
    auto smallfile = [&](uint64_t no, int flags, uint64_t ref, const std::string& path) {
      Bytes d = cat(cat(le(no, 8), Bytes{static_cast<uint8_t>(flags)}), stampbytes);
      d = cat(d, le(path.size(), 2));
      if (flags & 2) d = cat(d, le(ref, 8));
      d.insert(d.end(), path.begin(), path.end());
      return cat(d, packed(rawblock()));
    };
    auto fget = [&](uint64_t no, const std::string& path) {
      return cat(le(no, 8), Bytes(path.begin(), path.end()));
    };
    // The NUL ends the name it is appended to, and 20 more bytes follow: "P.TXT" + id is 26 bytes.
    // It is built from counts because a literal would be cut at its NUL.
    const std::string id = std::string(1, '\0') + std::string(20, '\x01');
    Seq q;
    // Must come first, as records ahead of it run without the extensions. Value 0 leaves zstd off.
    q.pk(CMDFUZZ_EXTENDED);
    q.pk(XS_FILE, 100, smallfile(1, 1, 0, "DIR1\\S1.TXT"));
    q.pk(XS_FILE, 100, smallfile(2, 3, 1, "S2.TXT"));
    q.pk(XS_FILE, 100, smallfile(1, 1, 0, "DIR1\\S1.TXT"));
    q.pk(XS_FILE, 100, smallfile(3, 2, 99, "S3.TXT"));
    q.pk(XS_FILE, 100, smallfile(4, 2, 1, "..\\S4.TXT"));
    q.pk(XS_FGET, 4096, fget(5, "A.TXT"));
    q.pk(XS_FGET, 4096, fget(6, "BIG.DAT"));
    q.pk(XS_FGET, 4096, fget(7, "NOPE"));
    q.pk(XS_FGET, 4096, fget(8, "DIR1"));
    q.pk(LO_PUTFILE, 1, "P.TXT" + id);
    q.pk(LO_XFROM, 0, le(0, 8));
    q.pk(XS_PUT, 100, cat(le(0, 8), packed(rawblock())));
    q.pk(FILE_DATA, -1, stampbytes);
    // Same name and id as before, now with 100 bytes sent: 50 lies inside them, 5000 far beyond.
    q.pk(LO_PUTFILE, 1, "P.TXT" + id);
    q.pk(LO_XFROM, 0, le(50, 8));
    q.pk(LO_XFROM, 0, le(5000, 8));
    q.pk(FILE_DATA, 0);
    q.txt(LO_GETFILE, "BIG.DAT");
    q.pk(LO_XFROM, 1, cat(le(10, 8), le(0, 4)));
    // BIG.DAT has 1500 bytes, so 1024 fit from 0, only 476 remain from 1024, and 4096 lies past
    // the end.
    q.pk(XS_GET, 1024, le(0, 8));
    q.pk(XS_GET, 1024, le(1024, 8));
    q.pk(XS_GET, 1024, le(4096, 8));
    q.txt(LO_GETEND, "BIG.DAT");
    // A group's start: both directories with their NULs, one without its
    // second, one with bytes behind it; the list to expand, and none.
    q.pk(LO_XBASES, 0, Bytes{'D', ':', '\\', 0, 'C', ':', '\\', 0});
    q.pk(LO_XBASES, 0, Bytes{'D', ':', '\\', 0, 'C'});
    q.pk(LO_XBASES, 0, Bytes{0, 0, 'x'});
    q.txt(LO_XDIRCURSE, "Local Dir C:\\L\\DIR1 FROM Remote DIR1\n");
    q.pk(LO_XDIRCURSE, 0, Bytes{});
    s.emplace_back("extended", q.bytes());
  }
  return s;
}

}  // namespace cmdseeds
