// commands/xfer.cpp - the packets of both file transfers and of the hold
// files, Local's request routines and Remote's handlers.
#include "commands/xfer.h"

#include <array>
#include <atomic>
#include <cstring>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/datechk.h"
#include "platform/lebytes.h"
#include "commands/resume.h"
#include "commands/xattrs.h"
#include "commands/xstream.h"
#include "compress/block.h"
#include "compress/zstream.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "remote/fsprim.h"

namespace {

std::atomic<EaJoinFn> joinhook{nullptr};
// Remote: the paths of the file received and of the file sent, for their stamps.
std::string recvpath;
std::string sendpath;
std::atomic<EaSplitFn> splithook{nullptr};

int sendempty(int code, int16_t value = 0) { return sendpk(code, value, nullptr, 0); }

// The data of the last start request's answer.
std::vector<uint8_t> startdata;

// A request with value 1 and a path; the reply's code (ACK 0).
int startrequest(int code, const uint8_t* data, size_t n) {
  startdata.clear();
  if (n > static_cast<size_t>(MAXDATA - 1)) return MFALSE;  // no packet holds it
  sendpk(code, 1, data, static_cast<int16_t>(n));
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
  if (cmd == ACK && len > 0) startdata.assign(buf, buf + len);
  return cmd == ACK ? 0 : cmd;
}

int startrequest(int code, const std::string& path) {
  return startrequest(code, reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

// Writes n bytes and pushes them to the file at once, so that a full disk is
// seen at the block that meets it.
bool writeall(std::FILE* f, const uint8_t* p, size_t n) {
  if (!f) return false;
  if (n && std::fwrite(p, 1, n, f) != n) return false;
  return std::fflush(f) == 0;
}

bool isdirectory(const std::string& path) {
  plat::FileStatus3 fs;
  return plat::querypathinfo(path, fs) == plat::NO_ERROR && (fs.attrFile & plat::FILE_DIRECTORY);
}

// Opens path for sending into sendfile, closing any file still open from a
// transfer Local did not finish. A directory is not a file to send.
bool opensend(const std::string& path, bool eas) {
  closesendfile();
  if (isdirectory(path)) return false;
  sendfile = plat::fsopen(path, "rb");
  sendfileeas = eas && sendfile;
  sendpath = path;
  beginfilepack();
  return sendfile != nullptr;
}

// Opens path for receiving into strm1 as kind, flushing and closing a file
// that is still being received first, so that no open file is lost. keep:
// a partial copy to be continued, opened as it is.
bool openrecv(const std::string& path, RecvKind kind, bool keep = false) {
  closestrm1();
  strm1failed = false;
  strm1 = plat::fsopen(path, keep ? "r+b" : "w+b");
  if (!strm1) return false;
  recvpath = path;
  if (kind == RecvKind::file) rerecvattrs(path);
  beginfileunpack();
  strm1kind = kind;
  return true;
}

const char* const workfiles[] = {"ALLDIRS.LST",  "ALLFILES.LST", "ALLREM.LST", "ALLRECUR.LST",
                                 "CDIRS1.LST",   "CDIRS2.LST",   "LOCREM.LST", "TEMPDIRS.LST",
                                 "TEMPLOC.LST",  "TEMPREM.LST",  "TREMDIRS.LST"};

}  // namespace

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

namespace {
// Local: the stamp of the file received.
bool haverecvstamp = false;
uint8_t recvstamp[STAMPSIZE];
bool stampson() { return linkext.on && linkext.stamps; }
}  // namespace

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

const std::string& sentpath() { return sendpath; }

namespace {
bool recvattrs = false;
bool xattrson() { return linkext.on && linkext.xattrs; }
}  // namespace

size_t enddatalen() { return (stampson() ? STAMPSIZE : 0) + (xattrson() ? 1 : 0); }

bool enddata(const std::string& path, uint8_t* out) {
  size_t at = 0;
  if (stampson()) {
    if (!stampof(path, out)) std::memset(out, 0xFF, STAMPSIZE);
    at = STAMPSIZE;
  }
  if (xattrson()) out[at] = resentattrs(path) ? 1 : 0;
  return enddatalen() > 0;
}

void takeenddata(const uint8_t* in) {
  size_t at = 0;
  if (stampson()) {
    static const uint8_t none[STAMPSIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(in, none, STAMPSIZE) != 0) keeprecvstamp(in);
    at = STAMPSIZE;
  }
  if (xattrson()) recvattrs = in[at] == 1;
}

bool recvhasattrs() { return recvattrs; }

void clearrecvstamp() {
  haverecvstamp = false;
  recvattrs = false;
}
void keeprecvstamp(const uint8_t in[STAMPSIZE]) {
  std::memcpy(recvstamp, in, STAMPSIZE);
  haverecvstamp = true;
}
void applyrecvstamp(const std::string& localpath) {
  if (haverecvstamp) setstamp(localpath, recvstamp);
  haverecvstamp = false;
}

namespace {
ZEncoder fileenc;
ZDecoder filedec;
bool encoding = false;  // the file sent goes through fileenc
bool decoding = false;  // the file received through filedec
std::vector<uint8_t> encoded;
uint8_t decoded[CBUFSIZE];
bool zstdon() { return linkext.on && linkext.zstd; }
}  // namespace

void beginfilepack() {
  // The processor waits for a serial line anyway; the parallel cable is fast.
  encoding = zstdon() && fileenc.begin(txmeth == TXLPT ? ZFAST : ZSTRONG);
  resetxget();
}

const uint8_t* packfileblock(const uint8_t* in, int n, int& size) {
  if (!encoding) return packblock(in, n, size);
  size = 0;
  if (n < 1 || n > static_cast<int>(CBUFSIZE) || !fileenc.encode(in, static_cast<size_t>(n), encoded)) return nullptr;
  size = static_cast<int>(encoded.size());
  return encoded.data();
}

bool filepacking() { return encoding; }

void beginfileunpack() { decoding = zstdon() && filedec.begin(); }

const uint8_t* unpackfileblock(const uint8_t* data, int c, int u) {
  if (!decoding) return unpackblock(data, c, u);
  if (u < 1 || u > static_cast<int>(CBUFSIZE) || c < 1) return nullptr;
  return filedec.decode(data, static_cast<size_t>(c), static_cast<size_t>(u), decoded) ? decoded : nullptr;
}

// ---------------------------------------------------------------- Local to Remote, Local

int losendfilestart(const std::string& path, const uint8_t* id) {
  if (id == nullptr) return startrequest(LO_PUTFILE, path);
  // With resume agreed: the path, a NUL and the source's id.
  std::vector<uint8_t> d(path.begin(), path.end());
  d.push_back(0);
  d.insert(d.end(), id, id + RESUMEID);
  return startrequest(LO_PUTFILE, d.data(), d.size());
}

const std::vector<uint8_t>& startanswer() { return startdata; }

int losendfiledata(const uint8_t* data, int csize, int usize) {
  return sendpk(FILE_DATA, static_cast<int16_t>(usize), data, static_cast<int16_t>(csize));
}

int logetanack() {
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  if (rcvpk(cmd, value, buf, len) != MTRUE) return 1;
  return cmd == ACK ? 0 : 1;
}

int losendfileend(const std::string& localpath) {
  uint8_t stamp[STAMPSIZE];
  if (stampson() && !localpath.empty() && stampof(localpath, stamp)) {
    sendpk(FILE_DATA, STAMPEND, stamp, STAMPSIZE);
  } else {
    sendempty(FILE_DATA);
  }
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
  return cmd == ACK ? 0 : cmd;
}

// ---------------------------------------------------------------- Local to Remote, Remote

int rercvfile(const std::string& path, const uint8_t* id) {
  // A name no peer can hold is not created (a Linux disk would take it).
  if (badname(path)) {
    sendempty(REFUSAL);
    return REFUSAL;
  }
  // With resume agreed, a partial copy of the same source is offered to be
  // continued; every new copy is marked until it is whole.
  const bool resume = resumeon() && id != nullptr;
  const std::vector<uint8_t> offer = resume ? reputoffer(path, id) : std::vector<uint8_t>();
  if (!openrecv(path, RecvKind::file, !offer.empty())) {
    sendempty(REFUSAL);
    return REFUSAL;
  }
  if (resume) markpartial(path, id);
  if (!offer.empty() && fseeko(strm1, 0, SEEK_END) == 0) {
    resetxput(get64(offer.data()));
    sendpk(ACK, 0, offer.data(), static_cast<int16_t>(offer.size()));
  } else {
    sendempty(ACK);
  }
  return 0;
}

int refiledata(int value, const uint8_t* data, int len) {
  if (strm1kind != RecvKind::file) {
    // No file is being received (or strm1 holds a hold file): nothing is
    // written, and Local hears that the block went nowhere.
    sendempty(REFUSAL);
    return XFER_FAILED;
  }
  const bool stamped = stampson() && value == STAMPEND && len == STAMPSIZE;
  if (len <= 0 || stamped) {
    // End of file: close it; the answer says whether all of it is there
    // (with the link extensions, no block may still wait behind a gap).
    const bool streamed = rexsputwhole();
    const bool closed = closestrm1() && streamed;
    // A whole copy is no partial one any more, and takes its source's
    // attributes and last-write time.
    if (closed && !strm1failed && resumeon()) unmarkpartial(recvpath);
    if (closed && !strm1failed && !reapplyattrs(recvpath)) strm1failed = true;
    if (stamped && closed && !strm1failed) setstamp(recvpath, data);
    const bool whole = closed && !strm1failed;
    strm1failed = false;
    sendempty(whole ? ACK : REFUSAL);
    return whole ? XFER_DONE : XFER_FAILED;
  }
  if (!strm1failed) {
    const uint8_t* block = unpackfileblock(data, len, value);
    if (!block || !writeall(strm1, block, static_cast<size_t>(value))) strm1failed = true;
  }
  // After a failed block the rest of the file is refused unwritten, so the
  // copy never has a hole in the middle.
  sendempty(strm1failed ? REFUSAL : ACK);
  return strm1failed ? XFER_FAILED : XFER_OK;
}

int reabortfx() {
  closestrm1();
  strm1failed = false;
  sendempty(ACK);
  return 1;
}

// ---------------------------------------------------------------- Remote to Local, Local

int lorcvfilestart(const std::string& path) { return startrequest(LO_GETFILE, path); }

int lorcvarchstart(const std::string& path) { return startrequest(LO_GETARCH, path); }

int lorcvnewerstart(const std::string& localpath, const std::string& remotepath) {
  // Local's stamp; a local copy that cannot be queried sends the earliest
  // stamp, so that Remote sends any file it has.
  plat::FileStatus3 fs;
  uint16_t d = 0, t = 0;
  // A partial copy's stamp is when it was broken off: it counts as earliest.
  if (!(resumeon() && ispartial(localpath)) && plat::querypathinfo(localpath, fs) == plat::NO_ERROR) {
    d = fs.fdateLastWrite.pack();
    t = fs.ftimeLastWrite.pack();
  }
  if (remotepath.size() > static_cast<size_t>(MAXDATA - 5)) return MFALSE;
  uint8_t data[MAXDATA];
  data[0] = static_cast<uint8_t>(d & 0xFF);
  data[1] = static_cast<uint8_t>(d >> 8);
  data[2] = static_cast<uint8_t>(t & 0xFF);
  data[3] = static_cast<uint8_t>(t >> 8);
  std::memcpy(data + 4, remotepath.data(), remotepath.size());
  return startrequest(LO_GETNEWER, data, 4 + remotepath.size());
}

int lorcvfiledata(int want) {
  sendempty(LO_GETDATA, static_cast<int16_t>(linkext.on ? want : 1));
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
  if (cmd != ACK) return cmd;
  if (len == 0) return XFEREOF;
  if (value == 0 && enddatalen() > 0 && len == static_cast<int>(enddatalen())) {
    takeenddata(buf);
    return XFEREOF;
  }
  const uint8_t* block = unpackfileblock(buf, len, value);
  if (!block) return BADBLOCK;
  if (!writeall(rcvfile, block, static_cast<size_t>(value))) return LOCWRITEFAIL;
  return 0;
}

void lorcvfileend(const std::string& remotepath) {
  sendpk(LO_GETEND, 0, reinterpret_cast<const uint8_t*>(remotepath.data()),
         static_cast<int16_t>(std::min<size_t>(remotepath.size(), MAXDATA - 1)));
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  rcvpk(cmd, value, buf, len);
}

// ---------------------------------------------------------------- Remote to Local, Remote

int resendfilestart(const std::string& path) {
  if (!opensend(path, false)) {
    sendempty(RE_NOFILE);
    return 1;
  }
  // With resume agreed, the answer names the file, so that Local can tell
  // whether a partial copy it has is of this one.
  uint8_t id[RESUMEID];
  if (resumeon() && sourceid(path, id)) sendpk(ACK, 0, id, RESUMEID);
  else sendempty(ACK);
  return 0;
}

int resendarchivestart(const std::string& path) {
  // A pipe or a device is no file to send: never opened, its bit untouched.
  if (isspecial(path)) {
    sendempty(RE_NOFILE);
    return 1;
  }
  if (chkarch(path) != MTRUE) {
    sendempty(RE_NOARCH);
    return 1;
  }
  // The bit is cleared before a byte travels.
  updfilearch(path);
  resendfilestart(path);
  return 0;
}

int resendnewerstart(const uint8_t* data, int len) {
  if (len >= 4) {
    std::string path(reinterpret_cast<const char*>(data + 4), static_cast<size_t>(len - 4));
    stripcr(path);
    // A pipe or a device is no file to send, whatever its stamp.
    if (isspecial(path)) {
      sendempty(RE_NOFILE);
      return 1;
    }
  }
  if (rechknewer(data, len) != 0) {
    sendempty(RE_OLDER);
    return 1;
  }
  std::string path(reinterpret_cast<const char*>(data + 4), static_cast<size_t>(len - 4));
  stripcr(path);
  resendfilestart(path);
  return 0;
}

int resendfiledata(int want) {
  if (!sendfile || sendfileeas) {
    // No file is being sent: there is no next block to give.
    sendempty(RE_NOFILE);
    return 2;
  }
  // With the link extensions Local names the block size it wants (the
  // exact protocol's value is 1).
  std::array<uint8_t, EXTMAXBLOCK> block{};
  const size_t size = linkext.on && want > 1 && want <= EXTMAXBLOCK ? static_cast<size_t>(want) : XFERBLOCK;
  const size_t n = std::fread(block.data(), 1, size, sendfile);
  if (n == 0) {
    const bool failed = std::ferror(sendfile) != 0;
    closesendfile();
    if (failed) {
      // A read error is not the end of the file: Local must not keep a
      // shorter copy as if it were whole.
      sendempty(RE_NOFILE);
      return 2;
    }
    // The empty block: end of file (with kept stamps, the stamp as its data).
    uint8_t end[STAMPSIZE + 1];
    if (enddata(sendpath, end)) sendpk(ACK, 0, end, static_cast<int16_t>(enddatalen()));
    else sendempty(ACK);
    return 1;
  }
  int csize = 0;
  const uint8_t* out = packfileblock(block.data(), static_cast<int>(n), csize);
  if (out == nullptr) {
    closesendfile();
    sendempty(RE_NOFILE);
    return 2;
  }
  sendpk(ACK, static_cast<int16_t>(n), out, static_cast<int16_t>(csize));
  return 0;
}

int resendfileend() {
  closesendfile();
  sendempty(ACK, 1);
  return 0;
}

// ---------------------------------------------------------------- hold files, Local

int losendeastart(const std::string& path) { return startrequest(LO_PUTEAS, path); }

namespace {
// One EA_DATA packet and its one reply: 0 for ACK, else the reply's code.
int eadatapacket(int16_t value, const uint8_t* data, int len) {
  if (len < 0 || len > XFERBLOCK) return MFALSE;
  sendpk(EA_DATA, value, data, static_cast<int16_t>(len));
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t v = 0, n = 0;
  if (rcvpk(cmd, v, buf, n) != MTRUE) return MFALSE;
  return cmd == ACK ? 0 : cmd;
}
}  // namespace

int losendeadata(const uint8_t* data, int len) {
  if (len < 1) return MFALSE;  // a block holds at least one byte
  return eadatapacket(0, data, len);
}

int losendeaend() { return eadatapacket(1, nullptr, 0); }

int lorcveastart(const std::string& path) { return startrequest(LO_GETEAS, path); }

int lorcveadata() {
  sendempty(LO_GETEADATA, 1);
  uint8_t buf[RCVBUFSIZE];
  int cmd = 0;
  int16_t value = 0, len = 0;
  if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
  if (cmd != ACK) return cmd;
  if (value == 1) return XFEREOF;
  // A block carries 1 to 480 bytes; anything else is no block.
  if (len < 1 || len > XFERBLOCK) return BADBLOCK;
  if (!writeall(rcvfile, buf, static_cast<size_t>(len))) return LOCWRITEFAIL;
  return 0;
}

// ---------------------------------------------------------------- hold files, Remote

void seteahooks(EaJoinFn combeas, EaSplitFn earexx) {
  joinhook.store(combeas);
  splithook.store(earexx);
}

int rercveas(const std::string& holdpath) {
  // The attributes are for the file named last; one no peer can hold is
  // never created here, so its attributes are refused as well.
  if (badname(eatargetname) || !openrecv(holdpath, RecvKind::eas)) {
    sendempty(REFUSAL);
    return REFUSAL;
  }
  sendempty(ACK);
  return 0;
}

int reeadata(int value, const uint8_t* data, int len) {
  if (strm1kind != RecvKind::eas) {
    sendempty(REFUSAL);  // no hold file is being received: nothing is written
    return XFER_FAILED;
  }
  if (len > 0 && !strm1failed && !writeall(strm1, data, static_cast<size_t>(len)))
    strm1failed = true;
  if (value != 1) {
    sendempty(strm1failed ? REFUSAL : ACK);
    return strm1failed ? XFER_FAILED : XFER_OK;
  }
  const bool whole = closestrm1() && !strm1failed;
  strm1failed = false;
  sendempty(whole ? ACK : REFUSAL);
  // The join runs after the answer; a damaged hold file is not joined.
  if (whole) {
    if (EaJoinFn join = joinhook.load()) join(eatargetname, eaholdpath);
  }
  return whole ? XFER_DONE : XFER_FAILED;
}

int resendeastart(const std::string& path) {
  const std::string hold = basefile("TEMP.EAS");
  if (EaSplitFn split = splithook.load()) split(path, hold);
  opensend(hold, true);
  sendempty(ACK);  // whether or not there is a hold file: it then reads as empty
  return 0;
}

int resendeadata() {
  if (!sendfile || !sendfileeas) {
    sendempty(ACK, 1);  // no hold file open: it reads as empty
    return 1;
  }
  std::array<uint8_t, XFERBLOCK> block{};
  const size_t n = std::fread(block.data(), 1, block.size(), sendfile);
  if (n == 0) {
    const bool failed = std::ferror(sendfile) != 0;
    closesendfile();
    sendempty(failed ? RE_NOFILE : ACK, failed ? 0 : 1);
    return failed ? 2 : 1;
  }
  sendpk(ACK, 0, block.data(), static_cast<int16_t>(n));
  return 0;
}

int chknodisp(const std::string& path) {
  // The base directory followed by "\" and the name, compared with case; for
  // a base directory that is a root the single-backslash form counts too.
  for (const char* name : workfiles) {
    if (path == basedir + "\\" + name || path == basefile(name)) return 1;
  }
  return 0;
}
