// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xrecord.cpp - the records of the file coming in and of the file
// going out (see xrecord.h).
#include "commands/xrecord.h"

#include <cstring>

#include "commands/resume.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"

InFile infile;
OutFile outfile;
std::string curxfername;
std::string eatargetname;
std::string eaholdpath;

namespace {

bool isdirectory(const std::string& path) {
  plat::FileStatus3 fs;
  return plat::querypathinfo(path, fs) == plat::NO_ERROR && (fs.attrFile & plat::FILE_DIRECTORY);
}

bool zstdon() { return linkext.on && linkext.zstd; }

int packlevel() {
  // The processor waits for a serial line anyway; the parallel cable is fast.
  return txmeth == TXLPT ? ZFAST : ZSTRONG;
}

}  // namespace

// ---------------------------------------------------------------- the file coming in

bool InFile::open(const std::string& ospath, RecvKind k, bool keep) {
  drop();
  failed = false;
  const char* mode = keep ? "r+b" : "w+b";
  stream = k == RecvKind::file ? plat::fsopenstage(ospath, mode) : plat::fsopen(ospath, mode);
  if (!stream) return false;
  path = ospath;
  if (k == RecvKind::file) stage = plat::stagingpath(ospath);
  recordmode = -1;
  beginfileunpack();
  putprefix.clear();
  awaitfresh = false;
  kind = k;
  return true;
}

bool InFile::openlocal(const std::string& ospath, const char* mode) {
  drop();
  stream = plat::fsopen(ospath, mode);
  if (stream) path = ospath;
  return stream != nullptr;
}

bool InFile::openstaged(const std::string& ospath, const char* mode) {
  drop();
  stream = plat::fsopenstage(ospath, mode);
  if (!stream) return false;
  path = ospath;
  stage = plat::stagingpath(ospath);
  recordmode = -1;
  return true;
}

bool InFile::commit(int withmode) {
  if (stage.empty()) return true;
  const std::string from = stage;
  stage.clear();
  recordmode = -1;
  if (plat::commitstage(from, path, withmode) == plat::NO_ERROR) return true;
  const int e = errno;
  plat::deletefile(from);
  errno = e;
  return false;
}

void InFile::drop(bool keepmarked) {
  close();
  recordmode = -1;
  if (stage.empty()) return;
  if (!(keepmarked && ispartial(stage))) plat::deletefile(stage);
  stage.clear();
}

bool InFile::close() {
  bool ok = true;
  if (stream) ok = std::fclose(stream) == 0;
  stream = nullptr;
  kind = RecvKind::none;
  restart(0);
  return ok;
}

void InFile::restart(uint64_t from) {
  written = from;
  held.clear();
  awaitfresh = false;
}

void InFile::clear() {
  drop();
  path.clear();
  failed = false;
  decoding = false;
  havestamp = false;
  hasattrs = false;
  attrs.clear();
  attrstoolong = false;
  recent.clear();
  dirs.clear();
  histfiles.clear();
  histbytes = 0;
  batchok = false;
}

// ---------------------------------------------------------------- the file going out

bool OutFile::open(const std::string& ospath, bool holdfile) {
  close();
  if (isdirectory(ospath)) return false;
  stream = plat::fsopen(ospath, "rb");
  eas = holdfile && stream;
  path = ospath;
  if (stream && !holdfile) watch.begin(stream, ospath);
  beginfilepack();
  return stream != nullptr;
}

void OutFile::close() {
  watch.clear();
  if (stream) std::fclose(stream);
  stream = nullptr;
  eas = false;
}

void OutFile::restart(uint64_t from) {
  next = from;
  kept.clear();
  watch.resumed(static_cast<int64_t>(from));
}

void OutFile::clear() {
  close();
  path.clear();
  encoding = false;
  encoded.clear();
  restart(0);
  attrs.clear();
  attrsat = 0;
  sentagain.clear();
  continued.clear();
  histfiles.clear();
  histbytes = 0;
  batchbegun = false;
}

void clearrecords() {
  infile.clear();
  outfile.clear();
  curxfername.clear();
  eatargetname.clear();
  eaholdpath.clear();
}

bool closestrm1() { return infile.close(); }

void closesendfile() { outfile.close(); }

const std::string& sentpath() { return outfile.path; }

// ---------------------------------------------------------------- stamps

bool stampof(const std::string& path, uint8_t out[STAMPSIZE]) {
  int64_t sec = 0;
  uint32_t nsec = 0;
  if (plat::querywritetime(path, sec, nsec) != plat::NO_ERROR) return false;
  put64(out, static_cast<uint64_t>(sec));
  put32(out + 8, nsec);
  return true;
}

bool setstamp(const std::string& path, const uint8_t in[STAMPSIZE]) {
  return plat::setwritetime(path, static_cast<int64_t>(get64(in)), get32(in + 8)) == plat::NO_ERROR;
}

void clearrecvstamp() {
  infile.havestamp = false;
  infile.hasattrs = false;
}

void keeprecvstamp(const uint8_t in[STAMPSIZE]) {
  std::memcpy(infile.stamp, in, STAMPSIZE);
  infile.havestamp = true;
}

void applyrecvstamp(const std::string& localpath) {
  if (infile.havestamp) setstamp(localpath, infile.stamp);
  infile.havestamp = false;
}

bool recvhasattrs() { return infile.hasattrs; }

// ---------------------------------------------------------------- blocks

const uint8_t* packblock(const uint8_t* in, int n, int& size) {
  // The block goes into xcinbuf; the wrapper leaves the packet data in xcoutbuf.
  if (n < 1 || n > static_cast<int>(CBUFSIZE)) {
    size = 0;
    return nullptr;
  }
  if (in != xcinbuf) std::memcpy(xcinbuf, in, static_cast<size_t>(n));
  doencode(n);
  size = static_cast<int>(compsize);
  return xcoutbuf;
}

const uint8_t* unpackblock(const uint8_t* data, int c, int u) {
  // A data block holds at least one byte; the wrapper checks the rest (a raw
  // block carries exactly its bytes, a stream expands to exactly u bytes).
  if (u < 1 || c < 1 || c > static_cast<int>(XCBUFSIZE)) return nullptr;
  if (data != xcinbuf) std::memcpy(xcinbuf, data, static_cast<size_t>(c));
  if (dodecode(u, c) != 0) return nullptr;
  return cbuffer;
}

void beginfilepack() {
  outfile.encoding = zstdon() && outfile.enc.begin(packlevel());
  outfile.restart(0);
}

bool restartfilepack() { return outfile.encoding && outfile.enc.begin(packlevel()); }

bool beginbatchpack() { return outfile.batchenc.begin(packlevel()); }

bool restartfileunpack() { return infile.decoding && infile.dec.begin(); }

int fileblockmost() {
  static_assert(FULLMAX <= ZMAXBLOCK && FULLMAX <= INT16_MAX, "a full packet's block fits the stream");
  return zstdon() && linkext.full ? FULLMAX : static_cast<int>(CBUFSIZE);
}

const uint8_t* packfileblock(const uint8_t* in, int n, int& size) {
  if (!outfile.encoding) return packblock(in, n, size);
  size = 0;
  if (n < 1 || n > fileblockmost() || !outfile.enc.encode(in, static_cast<size_t>(n), outfile.encoded))
    return nullptr;
  size = static_cast<int>(outfile.encoded.size());
  return outfile.encoded.data();
}

bool filepacking() { return outfile.encoding; }

void beginfileunpack() { infile.decoding = zstdon() && infile.dec.begin(); }

const uint8_t* unpackfileblock(const uint8_t* data, int c, int u) {
  if (!infile.decoding) return unpackblock(data, c, u);
  if (u < 1 || u > fileblockmost() || c < 1) return nullptr;
  return infile.dec.decode(data, static_cast<size_t>(c), static_cast<size_t>(u), infile.decoded)
             ? infile.decoded
             : nullptr;
}
