// SPDX-License-Identifier: GPL-2.0-or-later
// commands/datechk.cpp - stamp comparison, LO_GETDATE, archive bit.
#include "commands/datechk.h"

#include "commands/codes.h"
#include "commands/exchange.h"
#include "commands/results.h"
#include "commands/resume.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"

namespace {

long datevalue(plat::FDATE d) { return d.year * 10000L + d.month * 100L + d.day; }
long timevalue(plat::FTIME t) { return t.hours * 10000L + t.minutes * 100L + t.twosecs; }

// DosFindFirst for one file that is not a directory (attributes 0x27). A
// file of exactly that name is taken first: a Linux name may hold * or ?,
// and the search would otherwise read them as a pattern and find another file.
// Pipes and devices are no files here, as in a search.
bool findfile(const std::string& path, plat::FileFindBuf3& out) {
  plat::FileStatus3 fs;
  if (plat::querypathinfo(path, fs) == plat::NO_ERROR) {
    if ((fs.attrFile & plat::FILE_DIRECTORY) != 0 || isspecial(path)) return false;
    static_cast<plat::FileStatus3&>(out) = fs;
    const std::size_t cut = path.find_last_of("\\/:");
    out.achName = cut == std::string::npos ? path : path.substr(cut + 1);
    return true;
  }
  plat::FindHandle h;
  const int rc = plat::findfirst(path, 0x27, h, out);
  plat::findclose(h);
  return rc == plat::NO_ERROR;
}

}  // namespace

bool isspecial(const std::string& path) {
  plat::FileKind kind{};
  int64_t size = 0;
  return plat::querykind(path, kind, size) == plat::NO_ERROR && kind == plat::FileKind::other;
}

int rechkfiledate(const plat::FileStatus3& fs, plat::FDATE date, plat::FTIME time) {
  const long fd = datevalue(fs.fdateLastWrite), od = datevalue(date);
  if (fd > od) return 0;
  if (fd < od) return 1;
  return timevalue(fs.ftimeLastWrite) > timevalue(time) ? 0 : 1;
}

int chklocdate(const std::string& localpath, plat::FDATE date, plat::FTIME time) {
  plat::FileStatus3 fs;
  if (plat::querypathinfo(localpath, fs) != plat::NO_ERROR) return 1;
  return rechkfiledate(fs, date, time);
}

int logetremdate(const std::string& remotepath, plat::FDATE& date, plat::FTIME& time) {
  // Ask: LO_GETDATE with the path; the answer carries FDATE then FTIME.
  if (remotepath.size() > static_cast<size_t>(extmaxlen())) return PATHTOOLONG;
  const Answer a = exchange(LO_GETDATE, 1, reinterpret_cast<const uint8_t*>(remotepath.data()),
                            static_cast<int16_t>(remotepath.size()));
  if (!a.ack()) return a.code();
  if (a.len < 4) return RE_NOFILE;  // an answer without a stamp is no date
  date = plat::FDATE::unpack(static_cast<uint16_t>(a.data[0] | (a.data[1] << 8)));
  time = plat::FTIME::unpack(static_cast<uint16_t>(a.data[2] | (a.data[3] << 8)));
  return 0;
}

int regetfiledate(std::string path) {
  stripcr(path);
  plat::FileFindBuf3 f;
  // A partial copy of a file not yet here is on its way to being one.
  const bool staged = resumeon() && ispartial(plat::stagingpath(path));
  const bool found = findfile(path, f);
  if (!found && !staged) {
    sendpk(RE_NOFILE, 0, nullptr, 0);
    return 1;
  }
  // Answer with the entry's last-write FDATE and FTIME; a partial copy's
  // stamp is when it was broken off, so it answers as the earliest.
  const bool partial = !found || (resumeon() && ispartial(path));
  const uint16_t d = partial ? 0 : f.fdateLastWrite.pack(), t = partial ? 0 : f.ftimeLastWrite.pack();
  const uint8_t data[4] = {static_cast<uint8_t>(d & 0xFF), static_cast<uint8_t>(d >> 8),
                           static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>(t >> 8)};
  sendpk(ACK, 0, data, 4);
  return 0;
}

int rechknewer(const uint8_t* data, int n) {
  if (n < 4) return 1;
  const auto d = plat::FDATE::unpack(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  const auto t = plat::FTIME::unpack(static_cast<uint16_t>(data[2] | (data[3] << 8)));
  std::string path(reinterpret_cast<const char*>(data + 4), static_cast<size_t>(n - 4));
  stripcr(path);
  plat::FileStatus3 fs;
  if (plat::querypathinfo(path, fs) != plat::NO_ERROR) return 1;
  return rechkfiledate(fs, d, t);
}

int chkarch(const std::string& path) {
  std::string p = path;
  stripcr(p);
  plat::FileFindBuf3 f;
  if (!findfile(p, f)) return MFALSE;
  return (f.attrFile & plat::FILE_ARCHIVED) ? MTRUE : MFALSE;
}

int updfilearch(std::string path) {
  stripcr(path);
  plat::FileStatus3 fs;
  if (plat::querypathinfo(path, fs) != plat::NO_ERROR) return 1;
  fs.attrFile &= ~static_cast<uint32_t>(plat::FILE_ARCHIVED);
  // Only the attribute changes: stamps given as zero are left as the file
  // has them, to the nanosecond, where writing back the two-second stamps
  // just read would move the file's times.
  fs.fdateCreation = {};
  fs.ftimeCreation = {};
  fs.fdateLastAccess = {};
  fs.ftimeLastAccess = {};
  fs.fdateLastWrite = {};
  fs.ftimeLastWrite = {};
  return plat::setpathinfo(path, fs) == plat::NO_ERROR ? 0 : 1;
}
