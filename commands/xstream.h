// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xstream.h - file data over the serial link with the link
// extensions on: a window of blocks in flight, acknowledged by offset, and
// only what was lost sent again.
//
// Principles of operation
//   The file transfer's start and end stay the numbered exchanges of the
//   exact protocol (LO_PUTFILE ... the empty FILE_DATA; LO_GETFILE,
//   LO_GETARCH, LO_GETNEWER ... LO_GETEND). Between them the data travel as
//   stream packets (link/packet.h: seq 255, outside the numbering), and Local
//   drives both directions:
//     Local to Remote: XS_PUT, value = the block's file bytes, data = the
//       block's offset (8 bytes, little-endian) and the block as the block
//       coder packs it. Remote answers each with XS_ACK, value 0 or the
//       refusal 6 (a block it cannot expand or write; the rest of the file
//       is then refused), data = the offset answered and the bytes written
//       in order so far (8 bytes each).
//     Remote to Local: XS_GET, value = the file bytes asked, data = the
//       offset. Remote answers each with XS_BLK, value = the file bytes of
//       the block (0 at the end of the file, -1 when it cannot read the file,
//       NOTYET when with one stream per file it has not come to the block:
//       Local then asks again what it asked before), data = the offset and
//       the packed block. With one stream per file Remote packs the blocks in
//       order and keeps the last ones, so a block asked again goes again as
//       it went.
//   Up to linkext.window requests or blocks are unanswered at a time (with
//   full packets, no more requests than keep the line busy over a round
//   trip, so that each is asked at the size the packing shows by then). The
//   line keeps their order, so an answer to a packet sent after one still
//   unanswered shows that one lost (or its answer): it is sent again at once.
//   An answer that does not come within the time the line needs for what is
//   in flight, and the read time-out beside it, has the oldest unanswered
//   packet sent again. Such a time-out, an answer that cannot be used (of
//   another kind, too short, naming an offset or number not in flight, save
//   the one late answer each packet sent again may still get) and each
//   round of "not yet" (the request everything waits for asked once more)
//   count alike: eight in a row, with no answer of use between them, ask
//   "Communication Error" as the numbered exchange does, so that a Remote
//   whose answers never help is given up as a silent one is. An answer is
//   never taken for a packet it does not name. The receiving side writes each
//   block once, in the order of the file: a block that arrives ahead of a
//   gap is held (at most EXTMAXWINDOW of them) until the gap is filled, one
//   that arrives again is answered and not written.
//
//   The block size follows the line (Sizer): it starts at 1024 bytes on a
//   new link, doubles after 4 blocks in a row that came through at the first
//   try, up to linkext.maxblock, and halves, down to 120, after each loss
//   (once per loss: packets sent before the last change do not halve it
//   again). Each file starts at the size the file before it in the same
//   direction had reached, so it shrinks only on loss.
//   A block that went twice without an answer and is larger than the size
//   the line has since shrunk to is not sent a third time as it went: with
//   resume agreed the stream starts again before it, with the numbered
//   LO_XFROM of a resumed copy (Local to Remote: the offset of the oldest
//   unanswered block; Remote to Local: the bytes written and their CRC-32C,
//   the copy having written all of them), and both sides go on in a new
//   stream at that offset at the size of the moment.
//
//   When another thread asks for the link (commands/handover.h), no new
//   packet goes out; once everything in flight is answered the link is lent,
//   and the stream goes on when it comes back.
//
// Small files, each in one packet (linkext.batch)
//   A file of at most one block travels Local to Remote as one XS_FILE, its
//   start and end with it: value = its bytes, data = a number (8 bytes, new
//   for every file a Local sends), a flag byte (1: the stamp is the file's,
//   2: the path is a name within the directory of an earlier file), the
//   stamp (xrecord.h, 12 bytes, 0xFF when none), the path's length (2 bytes),
//   with flag 2 the number of that earlier file (8 bytes), and the path, then
//   the file packed as one block of its own stream. The files after one that
//   came with its whole path, in its directory, carry their names only; when
//   Remote has not had that earlier file (it was lost), it answers NODIR (7)
//   and the file goes again with its whole path. Remote writes the file
//   whole, sets its stamp and attributes as at the end of any copy, and
//   answers XS_FILEACK, value 0 or the refusal 6, data = the number. Up to
//   linkext.window files are unanswered at a time, so that the next file
//   travels while the one before is answered; one sent again whose answer was
//   lost is answered again, not written again. Local takes the outcomes in
//   the order it sent the files: an answer ahead of one still unanswered is
//   held until that one is in.
//
//   Remote to Local, Local asks XS_FGET: value = the most bytes it takes,
//   data = a number and the path. Remote answers XS_FBLK, data = the number,
//   the stamp (12 bytes, 0xFF when none) and the file packed as one block of
//   its own stream, value = its bytes; or value ORDINARY with nothing more
//   when the file is not one it sends that way (larger, attributes of its
//   own, no plain file, unreadable): Local then fetches it the ordinary way.
//   A request that comes again is answered again (the file read again).
//   Local hands the files over in the order it asked for them: an answer
//   that arrives while one asked before it is unanswered is held until that
//   one is in, so that an answer under another request's number never
//   completes a file.
//
// Interface summary (each Remote routine sends its answer; Local's results
// are those of commands/results.h, besides RE_NOFILE, Remote's refusal to read)
//   Local   xputfile(f, progress, from)   send f from offset from: XS_OK,
//                                          XS_REFUSED, XS_LINK or XS_READ
//   Local   xgetfile(f, progress, from, size)   receive into f from offset from: XS_OK,
//                                          BADBLOCK, LOCWRITEFAIL, RE_NOFILE or XS_LINK
//   Remote  rexsput(value, d, n)          one XS_PUT, into the record of the file coming in
//   Remote  rexsget(value, d, n)          one XS_GET, from the record of the file going out
//   Remote  rexsputwhole()                at the file's end: no block is held behind a gap
//           Sizer                         the block size rule above
//   Local   xbatchfits(path, n)           a file of n bytes to path goes in one packet
//   Local   xbatchpacks(path, d, n)       so do its bytes d (with full packets: once packed)
//   Local   xbatchput(path, d, n, stamp, done)   send it, waiting while the window is
//                                          full: XS_OK, XS_READ (it does not fit or
//                                          cannot be packed) or XS_LINK (the link is
//                                          given up); only after XS_OK did it go, and
//                                          its done(status) is called once: XS_OK,
//                                          XS_REFUSED, ORDINARY (lost twice in a packet
//                                          larger than the line's size of the moment:
//                                          not sent again, the caller sends it the
//                                          ordinary way), or XS_LINK when the link is
//                                          given up before its answer
//   Local   xbatchget(path, done)         ask for a small file, waiting while the window
//                                          is full: XS_OK, XS_READ (no path a packet can
//                                          hold) or XS_LINK; only after XS_OK was it
//                                          asked, and its done(status, bytes, n, stamp or
//                                          nullptr) is called once, status XS_OK,
//                                          ORDINARY, BADBLOCK or XS_LINK
//   Local   xbatchgetmost()               the most bytes xbatchget's file may have now
//   Local   xbatchdrain()                 wait for every answer: XS_OK or XS_LINK
//   Remote  rexsfile(value, d, n, name)   one XS_FILE; true when the file is whole; name: its path
//   Remote  rexsfget(value, d, n, name)   one XS_FGET; true when the file went (the first
//                                          time it was asked)
// What each side keeps of a file between two packets is in its record
// (commands/xrecord.h), the offsets and the blocks held and kept included.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "commands/results.h"  // XS_OK, XS_REFUSED, XS_LINK, XS_READ

inline constexpr int MINBLOCK = 120;

// The block size of one file's stream. It starts at 1024 file bytes (or the
// agreed block), or where the file before it in the same direction left
// it; doubles after GROWAFTER blocks in a row that came through at the
// first try, up to the agreed block; halves after a loss, down to MINBLOCK.
// Once a loss has shown the line (in any stream of the connection, or the
// file before left the size below 1024), each doubling needs LOSSYGROW
// clean blocks in a row: a block of a size just lost would most likely be lost again, and one
// lost several times in a row asks "Communication Error".
class Sizer {
 public:
  // carry: where the size reached is kept for the next file of the same
  // direction (linkstats.reached*), which starts there; nullptr: none.
  explicit Sizer(int maxblock, std::atomic<int>* carry = nullptr);
  int size() const { return cur_; }
  // At the agreed block: the line has shown no trouble at this size.
  bool full() const { return cur_ >= max_; }
  // A block that came through at the first try.
  void ok();
  // A loss of a packet that went out as number sendno (see above).
  void lost(long sendno, long nextsendno);
  // A loss has shown the line, in any stream of the connection.
  bool lossy() const { return lossy_; }

 private:
  void keep();
  int cur_;
  int max_;
  int clean_ = 0;
  long changedat_ = -1;
  std::atomic<int>* carry_;
  bool lossy_ = false;
};

using XsProgress = std::function<void(int64_t)>;
// from: the offset the file goes on from (f is there), 0 for a whole copy.
class SourceWatch;
// watch, when given, is told every block read (commands/srcwatch.h).
StreamResult xputfile(std::FILE* f, const XsProgress& progress, uint64_t from = 0,
                      SourceWatch* watch = nullptr);
// size: the file's size as Remote announced it when it opened the file
// (UINT64_MAX: not known). The blocks are asked for up to it and the end
// right behind them; an end Remote shows before it, or more of the file
// where the end was to be, stands over it.
int xgetfile(std::FILE* f, const XsProgress& progress, uint64_t from = 0, uint64_t size = UINT64_MAX);

int rexsput(int value, const uint8_t* data, int len);
int rexsget(int value, const uint8_t* data, int len);
bool rexsputwhole();

// XS_BLK's value when Remote packs one stream per file and has not yet come
// to the block asked: the request before it was lost.
inline constexpr int NOTYET = -2;
// XS_BLK's value at the end of a file that changed while it was sent
// (commands/srcwatch.h): the copy fails with RE_CHANGED.
inline constexpr int CHANGED = -4;

// XS_FBLK's value when the file asked is not one Remote sends in one packet.
inline constexpr int ORDINARY = -3;
using FetchDone = std::function<void(int, const uint8_t*, int, const uint8_t*)>;
StreamResult xbatchget(const std::string& remotepath, FetchDone done);
// The most bytes a small file asked now may have: a file known to be larger
// is fetched the ordinary way.
int xbatchgetmost();
bool rexsfget(int value, const uint8_t* data, int len, std::string& name);
bool xbatchfits(const std::string& remotepath, int n);
// The same, for the n bytes read: with full packets, whether they pack into
// one packet (the packed block is kept for xbatchput).
bool xbatchpacks(const std::string& remotepath, const uint8_t* bytes, int n);
StreamResult xbatchput(const std::string& remotepath, const uint8_t* bytes, int n, const uint8_t* stamp,
                       std::function<void(int)> done);
StreamResult xbatchdrain();
bool rexsfile(int value, const uint8_t* data, int len, std::string& name);
