// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xattrs.cpp - attribute records within a transfer (see xattrs.h).
#include "commands/xattrs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/resume.h"
#include "commands/xrecord.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "platform/xattr.h"

namespace {

constexpr uint8_t VERSION = 1;
constexpr uint8_t MODEVERSION = 2;    // with modes agreed: the permission bits behind the bits byte
constexpr unsigned PLAINMODE = 0644;  // a file without a record, with modes agreed
constexpr size_t NAMEMAX = 250;
constexpr size_t VALUEMAX = 65536;
constexpr size_t PIECE = 4096;
constexpr uint32_t DOSBITS = plat::FILE_HIDDEN | plat::FILE_SYSTEM;
const std::string DOSATTRIB = "user.DOSATTRIB";

bool linuxpath(const std::string& ospath, std::string& out) { return plat::tolinux(ospath, out) == 0; }

bool stampson() { return linkext.on && linkext.stamps; }
bool xattrson() { return linkext.on && linkext.xattrs; }
bool modeson() { return xattrson() && linkext.modes; }

int answer(int code, int16_t value = 0, const uint8_t* d = nullptr, int16_t n = 0) {
  return sendpk(code, value, d, n);
}

}  // namespace

bool attrrecord(const std::string& ospath, std::vector<uint8_t>& out) {
  out.clear();
  std::string path;
  if (!linuxpath(ospath, path)) return false;
  plat::FileStatus3 fs;
  if (plat::querypathinfo(ospath, fs) != plat::NO_ERROR) return false;
  std::vector<std::string> names;
  if (plat::listuserattrs(path, names) != 0) return false;
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> r = {modeson() ? MODEVERSION : VERSION, static_cast<uint8_t>(fs.attrFile & DOSBITS)};
  bool any = (fs.attrFile & DOSBITS) != 0;
  if (modeson()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const unsigned mode = st.st_mode & 0777;
    r.push_back(static_cast<uint8_t>(mode & 0xFF));
    r.push_back(static_cast<uint8_t>(mode >> 8));
    any = any || mode != PLAINMODE;
  }
  for (const std::string& name : names) {
    // A partial copy's mark is this side's own, never the file's.
    if (name == DOSATTRIB || name == PARTIALMARK || name.rfind(plat::USERPREFIX, 0) != 0) continue;
    const std::string bare = name.substr(5);
    std::string value;
    if (plat::getattr(path, name, value) != 0) return false;
    if (bare.empty() || bare.size() > NAMEMAX || value.size() > VALUEMAX) return false;
    r.push_back(static_cast<uint8_t>(bare.size()));
    r.insert(r.end(), bare.begin(), bare.end());
    const auto n = static_cast<uint32_t>(value.size());
    uint8_t len4[4];
    put32(len4, n);
    r.insert(r.end(), len4, len4 + 4);
    r.insert(r.end(), value.begin(), value.end());
    if (r.size() > ATTRMAX) return false;
    any = true;
  }
  if (any) out = std::move(r);
  return true;
}

// Goes on after a failed removal and reports it at the end. It also takes off the partial mark, so
// a mark for a new copy has to be set after this call, as rercvfile does.
bool clearuserattrs(const std::string& ospath) {
  std::string path;
  if (!linuxpath(ospath, path)) return false;
  std::vector<std::string> names;
  if (plat::listuserattrs(path, names) != 0) return false;
  bool ok = true;
  for (const std::string& name : names) {
    if (name != DOSATTRIB && plat::removeattr(path, name) != 0) ok = false;
  }
  return ok;
}

bool applyattrrecord(const std::string& ospath, const uint8_t* p, size_t n, int* mode) {
  std::string path;
  if (mode != nullptr) *mode = -1;
  // A record with the mode only where modes were agreed.
  const bool withmode = n >= 1 && p[0] == MODEVERSION && modeson();
  if (!linuxpath(ospath, path) || n < (withmode ? 4u : 2u) || n > ATTRMAX || (p[0] != VERSION && !withmode))
    return false;
  const int bits = withmode ? (p[2] | (p[3] << 8)) : -1;
  if (bits > 0777) return false;
  // Read the whole record before anything is set: a damaged one sets nothing.
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t i = withmode ? 4 : 2;
  while (i < n) {
    const size_t k = p[i++];
    if (k == 0 || k > NAMEMAX || n - i < k + 4) return false;
    const std::string bare(reinterpret_cast<const char*>(p + i), k);
    i += k;
    const uint32_t vlen = get32(p + i);
    i += 4;
    if (vlen > VALUEMAX || n - i < vlen) return false;
    if (bare.find('\0') != std::string::npos || bare.find('/') != std::string::npos) return false;
    const std::string name = plat::USERPREFIX + bare;
    if (name == DOSATTRIB) return false;
    // A partial copy's mark is the holding side's own: whatever sent it, it
    // never marks a whole file here.
    if (name != PARTIALMARK)
      attrs.emplace_back(name, std::string(reinterpret_cast<const char*>(p + i), vlen));
    i += vlen;
  }
  bool ok = true;
  for (const auto& [name, value] : attrs) {
    if (plat::setattr(path, name, value) != 0) ok = false;
  }
  // The hidden and system bits of the source; the copy is archived (new).
  plat::FileStatus3 fs;
  if (plat::querypathinfo(ospath, fs) != plat::NO_ERROR) return false;
  plat::FileStatus3 set;
  set.attrFile = (fs.attrFile & ~DOSBITS) | (p[1] & DOSBITS) | plat::FILE_ARCHIVED;
  if (plat::setpathinfo(ospath, set) != plat::NO_ERROR) ok = false;
  if (mode != nullptr) *mode = bits;
  return ok;
}

int recvmode() {
  if (!modeson()) return -1;
  return infile.recordmode >= 0 ? infile.recordmode : static_cast<int>(PLAINMODE);
}

// ---- Local ----------------------------------------------------------------
int losendattrs(const std::string& localpath) {
  if (!linkext.on || !linkext.xattrs) return 0;
  std::vector<uint8_t> r;
  if (!attrrecord(localpath, r)) return MFALSE;
  for (size_t at = 0; at < r.size();) {
    const size_t n = std::min(PIECE, r.size() - at);
    const bool last = at + n == r.size();
    const Answer a =
        exchange(LO_XATTRS, static_cast<int16_t>(last ? 0 : 1), r.data() + at, static_cast<int16_t>(n));
    if (!a.ack()) return a.code();
    at += n;
  }
  return 0;
}

int lorcvattrs(const std::string& localpath) {
  std::vector<uint8_t> r;
  for (;;) {
    const Answer a = exchange(LO_XGETATTRS);
    if (!a.ack()) return a.code();
    r.insert(r.end(), a.data, a.data + a.len);
    if (r.size() > ATTRMAX) return MFALSE;
    if (a.value == 0) break;
  }
  return applyattrrecord(localpath, r.data(), r.size(), &infile.recordmode) ? 0 : MFALSE;
}

// Clearing comes first, even when Remote has no record, so the target's earlier attributes do not
// survive. The stamp is applied last, and also when the attributes failed.
int lofinishrecv(const std::string& localpath) {
  int r = 0;
  if (linkext.on && linkext.xattrs) {
    clearuserattrs(localpath);
    if (recvhasattrs()) r = lorcvattrs(localpath);
  }
  applyrecvstamp(localpath);
  return r;
}

// ---- Remote -----------------------------------------------------------------
void rerecvattrs(const std::string& ospath) {
  infile.attrs.clear();
  infile.attrstoolong = false;
  if (linkext.on && linkext.xattrs) clearuserattrs(ospath);
}

bool reapplyattrs(const std::string& ospath) {
  if (infile.attrstoolong) return false;
  if (infile.attrs.empty()) return true;
  const bool ok = applyattrrecord(ospath, infile.attrs.data(), infile.attrs.size(), &infile.recordmode);
  infile.attrs.clear();
  return ok;
}

int rexattrs(int value, const uint8_t* data, int len) {
  if (len < 0 || infile.attrs.size() + static_cast<size_t>(len) > ATTRMAX) {
    infile.attrstoolong = true;
    return answer(REFUSAL);
  }
  infile.attrs.insert(infile.attrs.end(), data, data + len);
  (void)value;
  return answer(ACK);
}

bool resentattrs(const std::string& ospath) {
  OutFile& o = outfile;
  o.attrsat = 0;
  if (!attrrecord(ospath, o.attrs)) o.attrs.clear();
  return !o.attrs.empty();
}

int rexgetattrs() {
  OutFile& o = outfile;
  const size_t n = std::min(PIECE, o.attrs.size() - std::min(o.attrsat, o.attrs.size()));
  const bool last = o.attrsat + n >= o.attrs.size();
  const int r =
      answer(ACK, static_cast<int16_t>(last ? 0 : 1), o.attrs.data() + o.attrsat, static_cast<int16_t>(n));
  o.attrsat += n;
  if (last) {
    o.attrs.clear();
    o.attrsat = 0;
  }
  return r;
}

// ---- the end data of a file Remote sends -------------------------------------
size_t enddatalen() { return (stampson() ? STAMPSIZE : 0) + (xattrson() ? 1 : 0); }

bool enddata(const std::string& path, uint8_t* out, const uint8_t* stamp) {
  size_t at = 0;
  if (stampson()) {
    if (stamp != nullptr) std::memcpy(out, stamp, STAMPSIZE);
    else if (!stampof(path, out)) std::memset(out, 0xFF, STAMPSIZE);
    at = STAMPSIZE;
  }
  if (xattrson()) out[at] = resentattrs(path) ? 1 : 0;
  return enddatalen() > 0;
}

void takeenddata(const uint8_t* in) {
  size_t at = 0;
  if (stampson()) {
    static const uint8_t none[STAMPSIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(in, none, STAMPSIZE) != 0) keeprecvstamp(in);
    at = STAMPSIZE;
  }
  if (xattrson()) infile.hasattrs = in[at] == 1;
}
