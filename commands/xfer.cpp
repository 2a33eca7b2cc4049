// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xfer.cpp - the packets of both file transfers and of the hold
// files, Local's request routines and Remote's handlers.
#include "commands/xfer.h"

#include <array>
#include <atomic>
#include <cstring>

#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/exchange.h"
#include "commands/resume.h"
#include "commands/xattrs.h"
#include "commands/xrecord.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "remote/fsprim.h"

namespace {

std::atomic<EaJoinFn> joinhook{nullptr};
std::atomic<EaSplitFn> splithook{nullptr};

int sendempty(int code, int16_t value = 0) { return sendpk(code, value, nullptr, 0); }
bool stampson() { return linkext.on && linkext.stamps; }

// The data of the last start request's answer.
std::vector<uint8_t> startdata;

// A request with value 1 and a path; the reply's code (ACK 0).
int startrequest(int code, const uint8_t* data, size_t n) {
  startdata.clear();
  if (n > static_cast<size_t>(extmaxlen())) return PATHTOOLONG;  // no packet holds it
  const Answer a = exchange(code, 1, data, static_cast<int16_t>(n));
  if (a.ack() && a.len > 0) startdata.assign(a.data, a.data + a.len);
  return a.code();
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

// Opens path for receiving as kind (see InFile::open). For a file, the
// attribute record received before it is forgotten and the user attributes
// the target had go (xattrs.h).
bool openrecv(const std::string& path, RecvKind kind, bool keep = false) {
  if (!infile.open(path, kind, keep)) return false;
  if (kind == RecvKind::file) rerecvattrs(infile.stage);
  return true;
}

const char* const workfiles[] = {"ALLDIRS.LST", "ALLFILES.LST", "ALLREM.LST",  "ALLRECUR.LST",
                                 "CDIRS1.LST",  "CDIRS2.LST",   "LOCREM.LST",  "TEMPDIRS.LST",
                                 "TEMPLOC.LST", "TEMPREM.LST",  "TREMDIRS.LST"};

}  // namespace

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

int logetanack() { return awaitreply().ack() ? 0 : 1; }

int losendfileend(const std::string& localpath, const uint8_t* as) {
  uint8_t stamp[STAMPSIZE];
  if (as != nullptr) std::memcpy(stamp, as, STAMPSIZE);
  const bool stamped = stampson() && (as != nullptr || (!localpath.empty() && stampof(localpath, stamp)));
  return (stamped ? exchange(FILE_DATA, STAMPEND, stamp, STAMPSIZE) : exchange(FILE_DATA)).code();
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
  if (resume) markpartial(infile.stage, id);
  if (!offer.empty() && fseeko(infile.stream, 0, SEEK_END) == 0) {
    infile.restart(get64(offer.data()));
    sendpk(ACK, 0, offer.data(), static_cast<int16_t>(offer.size()));
  } else {
    sendempty(ACK);
  }
  return 0;
}

XferResult refiledata(int value, const uint8_t* data, int len) {
  if (infile.kind != RecvKind::file) {
    // No file is being received (or strm1 holds a hold file): nothing is
    // written, and Local hears that the block went nowhere.
    sendempty(REFUSAL);
    return XFER_FAILED;
  }
  const bool stamped = stampson() && value == STAMPEND && len == STAMPSIZE;
  if (len <= 0 || stamped) {
    // End of file: close it; the answer says whether all of it is there
    // (with the link extensions, no block may still wait behind a gap).
    const bool streamed = infile.held.empty();
    const bool closed = infile.close() && streamed;
    // A whole copy is no partial one any more, and takes its source's
    // attributes and last-write time; only then does it replace the file
    // of its name. A copy not whole leaves that file as it was.
    const std::string stage = infile.stage;
    if (closed && !infile.failed && resumeon()) unmarkpartial(stage);
    if (closed && !infile.failed && !reapplyattrs(stage)) infile.failed = true;
    if (stamped && closed && !infile.failed) setstamp(stage, data);
    if (closed && !infile.failed && !infile.commit(recvmode())) infile.failed = true;
    const bool whole = closed && !infile.failed;
    if (!whole) infile.drop();
    infile.failed = false;
    sendempty(whole ? ACK : REFUSAL);
    return whole ? XFER_DONE : XFER_FAILED;
  }
  if (!infile.failed) {
    const uint8_t* block = unpackfileblock(data, len, value);
    if (!block || !writeall(infile.stream, block, static_cast<size_t>(value))) infile.failed = true;
  }
  // After a failed block the rest of the file is refused unwritten, so the
  // copy never has a hole in the middle.
  sendempty(infile.failed ? REFUSAL : ACK);
  return infile.failed ? XFER_FAILED : XFER_OK;
}

int reabortfx() {
  infile.drop();
  infile.failed = false;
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
  std::vector<uint8_t> data(4 + remotepath.size());
  data[0] = static_cast<uint8_t>(d & 0xFF);
  data[1] = static_cast<uint8_t>(d >> 8);
  data[2] = static_cast<uint8_t>(t & 0xFF);
  data[3] = static_cast<uint8_t>(t >> 8);
  std::memcpy(data.data() + 4, remotepath.data(), remotepath.size());
  return startrequest(LO_GETNEWER, data.data(), data.size());
}

int lorcvfiledata(int want) {
  const Answer a = exchange(LO_GETDATA, static_cast<int16_t>(linkext.on ? want : 1));
  if (!a.ack()) return a.code();
  if (a.len == 0) return XFEREOF;
  if (a.value == 0 && enddatalen() > 0 && a.len == static_cast<int>(enddatalen())) {
    takeenddata(a.data);
    return XFEREOF;
  }
  const uint8_t* block = unpackfileblock(a.data, a.len, a.value);
  if (!block) return BADBLOCK;
  if (!writeall(infile.stream, block, static_cast<size_t>(a.value))) return LOCWRITEFAIL;
  return 0;
}

void lorcvfileend(const std::string& remotepath) {
  exchange(LO_GETEND, 0, reinterpret_cast<const uint8_t*>(remotepath.data()),
           static_cast<int16_t>(std::min<size_t>(remotepath.size(), static_cast<size_t>(extmaxlen()))));
}

// ---------------------------------------------------------------- Remote to Local, Remote

int resendfilestart(const std::string& path) {
  if (!outfile.open(path, false)) {
    sendempty(RE_NOFILE);
    return 1;
  }
  // With resume agreed, the answer names the file, so that Local can tell
  // whether a partial copy it has is of this one; with sizes agreed it does
  // so too, and Local asks for the blocks up to that size and no further.
  uint8_t id[RESUMEID];
  if ((resumeon() || linkext.sizes) && sourceid(path, id)) sendpk(ACK, 0, id, RESUMEID);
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
  if (!outfile.stream || outfile.eas) {
    // No file is being sent: there is no next block to give.
    sendempty(RE_NOFILE);
    return 2;
  }
  // With the link extensions Local names the block size it wants (the
  // exact protocol's value is 1).
  std::array<uint8_t, EXTMAXBLOCK> block{};
  const size_t size = linkext.on && want > 1 && want <= EXTMAXBLOCK ? static_cast<size_t>(want) : XFERBLOCK;
  const int64_t at = ftello(outfile.stream);
  const size_t n = std::fread(block.data(), 1, size, outfile.stream);
  if (n == 0) {
    const bool failed = std::ferror(outfile.stream) != 0;
    // The end of the file, if it is still the file that went.
    const bool whole = !failed && outfile.watch.whole();
    uint8_t stamp[STAMPSIZE];
    const bool stamped = whole && outfile.watch.stamp(stamp);
    outfile.close();
    if (failed) {
      // A read error is not the end of the file: Local must not keep a
      // shorter copy as if it were whole.
      sendempty(RE_NOFILE);
      return 2;
    }
    if (!whole) {
      sendempty(RE_CHANGED);
      return 2;
    }
    // The empty block: end of file (with kept stamps, the stamp as its data).
    uint8_t end[STAMPSIZE + 1];
    if (enddata(outfile.path, end, stamped ? stamp : nullptr))
      sendpk(ACK, 0, end, static_cast<int16_t>(enddatalen()));
    else sendempty(ACK);
    return 1;
  }
  outfile.watch.sent(at, block.data(), n);
  int csize = 0;
  const uint8_t* out = packfileblock(block.data(), static_cast<int>(n), csize);
  if (out == nullptr) {
    outfile.close();
    sendempty(RE_NOFILE);
    return 2;
  }
  sendpk(ACK, static_cast<int16_t>(n), out, static_cast<int16_t>(csize));
  return 0;
}

int resendfileend() {
  outfile.close();
  sendempty(ACK, 1);
  return 0;
}

// ---------------------------------------------------------------- hold files, Local

int losendeastart(const std::string& path) { return startrequest(LO_PUTEAS, path); }

namespace {
// One EA_DATA packet and its one reply: 0 for ACK, else the reply's code.
int eadatapacket(int16_t value, const uint8_t* data, int len) {
  if (len < 0 || len > XFERBLOCK) return MFALSE;
  return exchange(EA_DATA, value, data, static_cast<int16_t>(len)).code();
}
}  // namespace

int losendeadata(const uint8_t* data, int len) {
  if (len < 1) return MFALSE;  // a block holds at least one byte
  return eadatapacket(0, data, len);
}

int losendeaend() { return eadatapacket(1, nullptr, 0); }

int lorcveastart(const std::string& path) { return startrequest(LO_GETEAS, path); }

int lorcveadata() {
  const Answer a = exchange(LO_GETEADATA, 1);
  if (!a.ack()) return a.code();
  if (a.value == 1) return XFEREOF;
  // A block carries 1 to 480 bytes; anything else is no block.
  if (a.len < 1 || a.len > XFERBLOCK) return BADBLOCK;
  if (!writeall(infile.stream, a.data, static_cast<size_t>(a.len))) return LOCWRITEFAIL;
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

XferResult reeadata(int value, const uint8_t* data, int len) {
  if (infile.kind != RecvKind::eas) {
    sendempty(REFUSAL);  // no hold file is being received: nothing is written
    return XFER_FAILED;
  }
  if (len > 0 && !infile.failed && !writeall(infile.stream, data, static_cast<size_t>(len)))
    infile.failed = true;
  if (value != 1) {
    sendempty(infile.failed ? REFUSAL : ACK);
    return infile.failed ? XFER_FAILED : XFER_OK;
  }
  const bool whole = infile.close() && !infile.failed;
  infile.failed = false;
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
  outfile.open(hold, true);
  sendempty(ACK);  // whether or not there is a hold file: it then reads as empty
  return 0;
}

int resendeadata() {
  if (!outfile.stream || !outfile.eas) {
    sendempty(ACK, 1);  // no hold file open: it reads as empty
    return 1;
  }
  std::array<uint8_t, XFERBLOCK> block{};
  const size_t n = std::fread(block.data(), 1, block.size(), outfile.stream);
  if (n == 0) {
    const bool failed = std::ferror(outfile.stream) != 0;
    outfile.close();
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
