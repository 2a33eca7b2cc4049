// commands/xattrs.cpp - attribute records within a transfer (see xattrs.h).
#include "commands/xattrs.h"

#include <algorithm>
#include <cstring>

#include "commands/codes.h"
#include "platform/lebytes.h"
#include "commands/resume.h"
#include "commands/xfer.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/xattr.h"

namespace {

constexpr uint8_t VERSION = 1;
constexpr size_t NAMEMAX = 250;
constexpr size_t VALUEMAX = 65536;
constexpr size_t PIECE = 4096;
constexpr uint32_t DOSBITS = plat::FILE_HIDDEN | plat::FILE_SYSTEM;
const std::string DOSATTRIB = "user.DOSATTRIB";

bool linuxpath(const std::string& ospath, std::string& out) { return plat::tolinux(ospath, out) == 0; }

// Remote's records: the one being received, the one of the file sent.
std::vector<uint8_t> recvrecord;
bool recvtoolong = false;
std::vector<uint8_t> sentrecord;
size_t sentat = 0;

int answer(int code, int16_t value = 0, const uint8_t* d = nullptr, int16_t n = 0) { return sendpk(code, value, d, n); }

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
  std::vector<uint8_t> r = {VERSION, static_cast<uint8_t>(fs.attrFile & DOSBITS)};
  bool any = (fs.attrFile & DOSBITS) != 0;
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

bool applyattrrecord(const std::string& ospath, const uint8_t* p, size_t n) {
  std::string path;
  if (!linuxpath(ospath, path) || n < 2 || n > ATTRMAX || p[0] != VERSION) return false;
  // Read the whole record before anything is set: a damaged one sets nothing.
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t i = 2;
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
  return ok;
}

// ---- Local ----------------------------------------------------------------
int losendattrs(const std::string& localpath) {
  if (!linkext.on || !linkext.xattrs) return 0;
  std::vector<uint8_t> r;
  if (!attrrecord(localpath, r)) return MFALSE;
  for (size_t at = 0; at < r.size();) {
    const size_t n = std::min(PIECE, r.size() - at);
    const bool last = at + n == r.size();
    sendpk(LO_XATTRS, static_cast<int16_t>(last ? 0 : 1), r.data() + at, static_cast<int16_t>(n));
    uint8_t buf[RCVBUFSIZE];
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
    if (cmd != ACK) return cmd;
    at += n;
  }
  return 0;
}

int lorcvattrs(const std::string& localpath) {
  std::vector<uint8_t> r;
  for (;;) {
    sendpk(LO_XGETATTRS, 0, nullptr, 0);
    uint8_t buf[RCVBUFSIZE];
    int cmd = 0;
    int16_t value = 0, len = 0;
    if (rcvpk(cmd, value, buf, len) != MTRUE) return MFALSE;
    if (cmd != ACK) return cmd;
    r.insert(r.end(), buf, buf + len);
    if (r.size() > ATTRMAX) return MFALSE;
    if (value == 0) break;
  }
  return applyattrrecord(localpath, r.data(), r.size()) ? 0 : MFALSE;
}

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
  recvrecord.clear();
  recvtoolong = false;
  if (linkext.on && linkext.xattrs) clearuserattrs(ospath);
}

bool reapplyattrs(const std::string& ospath) {
  if (recvtoolong) return false;
  if (recvrecord.empty()) return true;
  const bool ok = applyattrrecord(ospath, recvrecord.data(), recvrecord.size());
  recvrecord.clear();
  return ok;
}

int rexattrs(int value, const uint8_t* data, int len) {
  if (len < 0 || recvrecord.size() + static_cast<size_t>(len) > ATTRMAX) {
    recvtoolong = true;
    return answer(REFUSAL);
  }
  recvrecord.insert(recvrecord.end(), data, data + len);
  (void)value;
  return answer(ACK);
}

bool resentattrs(const std::string& ospath) {
  sentat = 0;
  if (!attrrecord(ospath, sentrecord)) sentrecord.clear();
  return !sentrecord.empty();
}

int rexgetattrs() {
  const size_t n = std::min(PIECE, sentrecord.size() - std::min(sentat, sentrecord.size()));
  const bool last = sentat + n >= sentrecord.size();
  const int r = answer(ACK, static_cast<int16_t>(last ? 0 : 1), sentrecord.data() + sentat, static_cast<int16_t>(n));
  sentat += n;
  if (last) {
    sentrecord.clear();
    sentat = 0;
  }
  return r;
}
