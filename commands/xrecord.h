// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xrecord.h - the file coming in and the file going out.
//
// Each side of the program has at most one file coming in and one going out
// at a time. Everything known of each lives in its record here, and only
// here: the path and the stream, the codec stream of its blocks, how far
// it has come and the blocks held or kept beside it, its stamp and its
// attribute record, and whether it has failed. The transfers (xfer.h), the
// streams of blocks (xstream.h), the attribute records (xattrs.h) and the
// resumed copies (resume.h) all work on these two records and never reset
// each other's state.
//
//   On Remote, infile is the file (or hold file) that LO_PUTFILE or
//   LO_PUTEAS created, outfile the file that LO_GETFILE, LO_GETARCH,
//   LO_GETNEWER or LO_GETEAS opened. On Local, infile is the file the copy
//   driver receives into; the file Local sends is read by the copy driver
//   itself, and only the codec stream of outfile is used.
//
//   open      closes what the record held and opens the path
//   close     closes the stream (flushing it) and forgets the file's blocks
//   restart   the blocks of the stream go on from an offset (a resumed copy)
//   clear     everything back to its start value (a new connection, tests)
//
// Every record is touched by one thread at a time: on Remote the command
// loop's thread, on Local the thread that owns the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands/srcwatch.h"
#include "compress/block.h"  // CBUFSIZE
#include "compress/zstream.h"

// Kept stamps (link/ext.h): a file's last-write time as it travels, seconds
// since 1970 (i64) and nanoseconds (u32), little-endian, STAMPSIZE bytes.
// The end of a file sent to Remote is FILE_DATA with value STAMPEND and the
// stamp; the end of a file Remote sends carries the stamp as its data.
inline constexpr int STAMPSIZE = 12;
inline constexpr int STAMPEND = -1;
bool stampof(const std::string& path, uint8_t out[STAMPSIZE]);
bool setstamp(const std::string& path, const uint8_t in[STAMPSIZE]);

// What the file coming in holds, so that a data packet is never written
// into the wrong file.
enum class RecvKind { none, file, eas };

// A block that arrived ahead of a gap, as it came (its packet data and its
// file bytes): blocks are unpacked in the order of the file, each once,
// since with one stream per file a block expands only after the ones before it.
struct Held {
  int usize = 0;
  std::vector<uint8_t> data;
  bool fresh = false;  // the block begins a new stream (xstream.h, full packets)
};
// A block sent with one stream per file, kept so that a block asked again
// is sent again as it went.
struct Sent {
  uint64_t off = 0;
  int usize = 0;
  std::vector<uint8_t> data;
  uint64_t marks = 0;  // the marks its offset went with (xstream.h, full packets)
};

struct InFile {
  std::string path;
  std::FILE* stream = nullptr;  // strm1 on Remote, rcvfile on Local
  // A file (not a hold file) is written into its temporary file beside
  // path (plat::stagingpath), which replaces path only once it is whole;
  // "" while nothing is staged.
  std::string stage;
  // The permission bits the file's attribute record gave it (modes agreed),
  // -1 when none did.
  int recordmode = -1;
  RecvKind kind = RecvKind::none;
  bool failed = false;  // a write failed: the rest of the file is refused (strm1failed)

  // The codec stream of the blocks, with one stream per file.
  ZDecoder dec;
  bool decoding = false;
  uint8_t decoded[ZMAXBLOCK];

  // The stream of blocks (xstream.h): the bytes written in order, and the
  // blocks that arrived ahead of a gap.
  uint64_t written = 0;
  std::map<uint64_t, Held> held;
  // Remote, with one stream agreed: the history the file's stream began
  // with (kept while the stream may refer to it), and whether the blocks
  // of a stream begun with a history this side has not are passed over
  // until the file's stream begins again (xstream.h).
  std::vector<uint8_t> putprefix;
  bool awaitfresh = false;

  // Local: the stamp the end of the file carried, and whether the end said
  // an attribute record follows.
  bool havestamp = false;
  uint8_t stamp[STAMPSIZE] = {};
  bool hasattrs = false;

  // Remote: the attribute record received for the file (xattrs.h), and
  // whether it outgrew what a record may be.
  std::vector<uint8_t> attrs;
  bool attrstoolong = false;

  // Remote: of the small files received each in one packet (xstream.h), the
  // last answers by number and the directories of the last ones that came
  // with their whole paths. Kept across files; cleared with the record.
  std::deque<std::pair<uint64_t, int>> recent;
  std::deque<std::pair<uint64_t, std::string>> dirs;
  // Remote, with history agreed: the last small files received whole, by
  // number, as their bytes, for the files packed with their history
  // (xstream.h); histbytes is their sum. Cleared with the record.
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> histfiles;
  size_t histbytes = 0;
  // Remote, with one stream agreed: the stream of the small files received
  // (xstream.h), whether it is whole, and the number of the last file
  // expanded from it. Cleared with the record.
  ZDecoder batchdec;
  bool batchok = false;
  uint64_t batchlast = 0;

  // Opens path as kind, closing (and flushing) a file still open first, so
  // that no open file is lost (one that was not finished is dropped, see
  // drop). A file is opened as its temporary file; keep: a partial copy to
  // be continued there, opened as it is.
  bool open(const std::string& ospath, RecvKind k, bool keep = false);
  // Local: path opened with mode by the copy driver (a hold file), or, with
  // openstaged, the temporary file of a copy to path.
  bool openlocal(const std::string& ospath, const char* mode);
  bool openstaged(const std::string& ospath, const char* mode);
  // Closes the stream if open; true when the close itself succeeded (or
  // nothing was open). The kind and the blocks of the stream are forgotten.
  bool close();
  // A file received whole, closed, its stamp and attributes set on the
  // temporary file: it replaces path with the mode given (plat::commitstage);
  // false when it cannot, and the temporary file is gone.
  bool commit(int withmode = -1);
  // A file not received whole: closed, and its temporary file deleted, but
  // for a marked partial copy when keepmarked (it is continued next time).
  // path, the file it was to replace, stays as it was.
  void drop(bool keepmarked = true);
  void restart(uint64_t from);
  void clear();
};

struct OutFile {
  std::string path;
  std::FILE* stream = nullptr;  // sendfile on Remote
  bool eas = false;             // the stream is a hold file (sendfileeas)
  // Remote: the file sent as it was opened, and the bytes that went.
  SourceWatch watch;

  // The codec stream of the blocks, with one stream per file.
  ZEncoder enc;
  bool encoding = false;
  std::vector<uint8_t> encoded;

  // The stream of blocks with one stream per file: the next offset packed,
  // and the last blocks sent.
  uint64_t next = 0;
  std::deque<Sent> kept;

  // Remote: the attribute record of the file whose end was sent, and how
  // much of it went.
  std::vector<uint8_t> attrs;
  size_t attrsat = 0;

  // Remote: the numbers of the last small files sent whole; one asked again
  // is sent again, not counted again. Kept across files.
  std::deque<uint64_t> sentagain;
  // Remote: the small files sent whole and then asked again for fewer bytes
  // (their answers were lost): each goes the ordinary way once the small
  // files are in, and that transfer is the same copy, not a second one.
  // Kept across files (the latest few hundred).
  std::deque<std::string> continued;
  // Remote, with history agreed: the last small files sent whole, by
  // number, as they went, for the files asked after them (xstream.h).
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> histfiles;
  size_t histbytes = 0;
  // Local, with one stream agreed: the stream the small files sent share
  // (xstream.h), whether it has begun, and the number of the last file
  // packed into it. Cleared with the record.
  ZEncoder batchenc;
  bool batchbegun = false;
  uint64_t batchlast = 0;

  // Opens path for sending, closing a file still open from a transfer Local
  // did not finish. A directory is not a file to send. eas: a hold file.
  bool open(const std::string& ospath, bool holdfile);
  void close();
  void restart(uint64_t from);
  void clear();
};

extern InFile infile;
extern OutFile outfile;

// The names the command exchanges have always used for them.
inline std::FILE*& strm1 = infile.stream;
inline std::FILE*& rcvfile = infile.stream;
inline RecvKind& strm1kind = infile.kind;
inline bool& strm1failed = infile.failed;
inline std::FILE*& sendfile = outfile.stream;
inline bool& sendfileeas = outfile.eas;

// Remote: the current transfer's file name (after stripcr), as the command
// loop keeps it; the kept target of LO_PUTEAS and the hold-file path built
// for it.
extern std::string curxfername;
extern std::string eatargetname;
extern std::string eaholdpath;

// Closes both records' files and restores every start value.
void clearrecords();

// Closes strm1 (flushing what it holds) and forgets its kind; true when the
// close itself succeeded (or nothing was open).
bool closestrm1();
void closesendfile();
// Remote: the path of the file being sent.
const std::string& sentpath();

// Block coding through the compression wrapper: packblock compresses the n
// bytes at in (1..480) and gives the packet data and its length; unpackblock
// expands a received block of c bytes that holds u file bytes and gives the
// bytes, or nullptr when the sizes contradict each other or the data do not
// expand to u bytes.
const uint8_t* packblock(const uint8_t* in, int n, int& size);
const uint8_t* unpackblock(const uint8_t* data, int c, int u);

// The blocks of the file this side sends and of the file it receives, in
// the mode agreed for the connection: each block by itself as above, or,
// with the link extensions' zstd, one stream per file (compress/zstream.h),
// whose blocks must be packed and unpacked in the order of the file, each
// once. beginfilepack / beginfileunpack start a file; the others work as
// packblock / unpackblock.
void beginfilepack();
const uint8_t* packfileblock(const uint8_t* in, int n, int& size);
void beginfileunpack();
const uint8_t* unpackfileblock(const uint8_t* data, int c, int u);
// True while the file sent is packed as one stream.
bool filepacking();
// With one stream per file, a new stream from the next block on, on the
// side that packs and on the side that unpacks (full packets, xstream.h).
bool restartfilepack();
bool restartfileunpack();
// Local: begins the stream the small files sent share (outfile.batchenc),
// at the level of the link.
bool beginbatchpack();
// The most file bytes one block of the file sent or received may hold: 4096
// (CBUFSIZE), or FULLMAX with one stream per file and full packets.
int fileblockmost();

// Local: the stamp the end of the file received carried, if any.
void clearrecvstamp();
void keeprecvstamp(const uint8_t in[STAMPSIZE]);
void applyrecvstamp(const std::string& localpath);
bool recvhasattrs();
