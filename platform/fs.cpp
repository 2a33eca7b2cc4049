// SPDX-License-Identifier: GPL-2.0-or-later
// platform/fs.cpp - OS/2 paths, current directories, searches, attributes and
// stamps on Linux. The interface and its principles are in platform/fs.h; the
// drive map is described for users in doc/paths.md and the attribute value in
// doc/dosattrib.md.
//
// Module state (the drive map, the current drive, each drive's current
// directory) lives in one FsState guarded by one mutex; every entry point
// takes a snapshot of what it needs under the lock and touches the disk
// outside it. resetfs() puts the state back to "not yet initialised", so the
// next call reads TANDEMO_DRIVES and the working directory again.
#include "platform/fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/fs_detail.h"

namespace plat {
namespace {

constexpr const char* DOSATTRIB = "user.DOSATTRIB";
constexpr long FAT_MAGIC = 0x4d44;  // MSDOS_SUPER_MAGIC: msdos and vfat alike
// Read-only and directory are left out because attributesof takes them from the file's mode and
// type. These three bits are what goes into the extended attribute, and the mask also limits what
// is accepted from it.
constexpr uint32_t XATTRBITS = FILE_ARCHIVED | FILE_HIDDEN | FILE_SYSTEM;

// ---------------------------------------------------------------------------
// Module state.
struct FsState {
  bool ready = false;
  // Entries pass through normaldir before they are stored, so a mapped drive has an absolute path
  // without a trailing slash, except "/" itself.
  std::array<std::string, 26> drives;                // Linux directory per letter, "" unmapped
  // Components are relative to the drive's directory, and an empty vector means its root. Each
  // drive keeps its own entry while another drive is current, so "d:x" can be resolved without
  // switching drives.
  std::array<std::vector<std::string>, 26> curdirs;  // current directory per drive, components
  int curdrive = 3;                                  // 1 = A
};
// Not recursive: code that holds it must not call resolve, tolinux or another function that locks
// it again. ensureready is written to be called with the lock already held.
std::mutex fsmutex;
FsState st;

int letterindex(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

std::string joinlinux(const std::vector<std::string>& comps) {
  if (comps.empty()) return "/";
  std::string s;
  for (const auto& c : comps) s += "/" + c;
  return s;
}

// An empty argument stays empty, which is how setdrivemap can unmap a drive. A relative directory
// is taken from the process's working directory, not from the drive's current directory kept here.
std::string normaldir(const std::string& dir) {
  std::string d = dir;
  if (d.empty()) return d;
  if (d[0] != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    d = (ec ? std::string("/") : cwd.string()) + "/" + d;
  }
  return joinlinux(detail::splitlinux(d));
}

// Longest drive directory that is a prefix of comps (by whole components);
// ties go to the earlier letter. -1 when none.
int drivefor(const FsState& s, const std::vector<std::string>& comps, size_t& prefixlen) {
  int best = -1;
  size_t bestlen = 0;
  for (int i = 0; i < 26; ++i) {
    if (s.drives[i].empty()) continue;
    auto dc = detail::splitlinux(s.drives[i]);
    if (dc.size() > comps.size() || !std::equal(dc.begin(), dc.end(), comps.begin())) continue;
    // The test on best lets a drive mapped to "/" win with a prefix of length 0. The strict
    // comparison after it keeps the earlier letter on a tie.
    if (best < 0 || dc.size() > bestlen) {
      best = i;
      bestlen = dc.size();
    }
  }
  prefixlen = bestlen;
  return best;
}

// First use: the drive map from TANDEMO_DRIVES, then the current drive and
// directory from the process's working directory. Called with the lock held.
void ensureready() {
  if (st.ready) return;
  st.ready = true;
  // C: starts as the whole Linux tree. An entry for C in the variable replaces it.
  st.drives[2] = "/";
  if (const char* env = std::getenv("TANDEMO_DRIVES")) {
    std::string all = env;
    size_t i = 0;
    // Entries look like "D=/srv;E=/data". The bound includes all.size() so that the last entry,
    // which has no semicolon after it, is handled too. Malformed entries and relative directories
    // are skipped without a report, and a repeated letter takes its last valid entry.
    while (i <= all.size()) {
      size_t j = all.find(';', i);
      if (j == std::string::npos) j = all.size();
      std::string item = all.substr(i, j - i);
      i = j + 1;
      if (item.size() < 3 || item[1] != '=') continue;
      int li = letterindex(item[0]);
      std::string dir = item.substr(2);
      if (li < 0 || dir.empty() || dir[0] != '/') continue;
      st.drives[li] = normaldir(dir);
    }
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) {
    auto comps = detail::splitlinux(cwd.string());
    size_t plen = 0;
    int d = drivefor(st, comps, plen);
    if (d >= 0) {
      st.curdrive = d + 1;
      // What is left after the drive's own prefix becomes the current directory: with D: on
      // /home/u and the process in /home/u/a/b, the result is drive 4 with components a and b.
      st.curdirs[d].assign(comps.begin() + static_cast<std::ptrdiff_t>(plen), comps.end());
      return;
    }
  }
  // The working directory lies on no drive: the root of C:, or of the first
  // drive mapped when C: is not.
  if (!st.drives[2].empty()) return;
  for (int i = 0; i < 26; ++i) {
    if (!st.drives[i].empty()) {
      st.curdrive = i + 1;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Path resolution.
struct Resolved {
  int drive = 0;                   // 1..26
  std::string root;                // the drive's Linux directory
  std::vector<std::string> comps;  // below the root; the stored case where found
  // Equals comps.size() when the whole path exists. resolve returns NO_ERROR for a missing path as
  // well, so callers that need an existing file must test found().
  size_t missing = 0;              // index of the first component that does not exist
  bool found() const { return missing == comps.size(); }
  std::string linux() const {
    std::string s = root;
    for (const auto& c : comps) {
      // The separator is left out when s is just "/", so root "/" with a and b gives /a/b, not
      // //a/b.
      if (s.size() > 1 || s.empty()) s += '/';
      s += c;
    }
    return s;
  }
  // At the drive's root this gives the root itself, so a path cannot climb out of the drive.
  std::string parentlinux() const {
    Resolved p = *this;
    if (!p.comps.empty()) p.comps.pop_back();
    return p.linux();
  }
};

std::string childpath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool issep(char c) { return c == '\\' || c == '/'; }

// The existing entry of dir whose name equals name ignoring case; the
// smallest such name when several do; "" when none. name is the program's
// (in the code page, when one is chosen): each entry is compared in that
// form, and one the code page cannot write matches nothing.
std::string findcase(const std::string& dir, const std::string& name) {
  std::string best;
  DIR* d = opendir(dir.c_str());
  if (!d) return best;
  const bool cp = codepage() != 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string asnamed = cp ? tocablelossy(n) : n;
    if (cp && asnamed.find(SUBSTCHAR) != std::string::npos) continue;
    if (detail::sameignorecase(asnamed, name) && (best.empty() || n < best)) best = n;
  }
  closedir(d);
  return best;
}

// The Linux name of a component the program wrote (in the code page).
std::string linuxname(const std::string& comp) {
  std::string out;
  fromcable(comp, out);
  return out;
}

// The real place of a Linux path, every link followed; "" when it cannot be
// resolved (a dangling link, a component that vanished).
std::string realof(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return "";
  std::string s = p;
  std::free(p);
  return s;
}

// True when real (a path without links) is realroot or lies below it.
bool beneath(const std::string& real, const std::string& realroot) {
  if (real.empty() || realroot.empty()) return false;
  if (realroot == "/") return true;
  return real.compare(0, realroot.size(), realroot) == 0 &&
         (real.size() == realroot.size() || real[realroot.size()] == '/');
}

// followlast: the last component is used as what it names (opened, its
// stamp read or set); without it only the directory that holds it must lie
// inside the drive (a link is deleted as itself).

bool onfat(const std::string& path);

// True when the file system of dir folds case itself (FAT, or a directory
// marked case-insensitive): there a lookup of a name finds its case twin.
bool foldscase(const std::string& dir) {
  if (onfat(dir)) return true;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  unsigned flags = 0;
  const bool folds = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  close(fd);
  return folds;
}

// True when dir holds an entry whose name is name byte for byte.
bool holdsexactly(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (name == e->d_name) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// How the last component of a path is found: as every other (exactly, then
// ignoring case), or, for a file to be written, only byte for byte: a name
// that matches only when case is ignored is another file, never this one.
enum class Last { anycase, exact };

int resolve(const std::string& ospath, Resolved& r, bool followlast = true, Last last = Last::anycase) {
  if (ospath.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  std::string rest = ospath;
  int drive;
  {
    std::lock_guard<std::mutex> lk(fsmutex);
    ensureready();
    drive = st.curdrive;
    if (rest.size() >= 2 && rest[1] == ':') {
      int li = letterindex(rest[0]);
      if (li < 0) return ERROR_INVALID_DRIVE;
      drive = li + 1;
      rest = rest.substr(2);
    }
    if (st.drives[drive - 1].empty()) return ERROR_INVALID_DRIVE;
    r.drive = drive;
    r.root = st.drives[drive - 1];
    r.comps.clear();
    if (rest.empty() || !issep(rest[0])) r.comps = st.curdirs[drive - 1];
  }
  // The current directory is kept by its Linux names; below, every
  // component is the program's until it is found on the disk.
  if (codepage() != 0)
    for (auto& c : r.comps) c = tocablelossy(c);
  // Lexical: separators, "." and ".." (never above the drive's root).
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !issep(rest[j])) ++j;
    std::string c = rest.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!r.comps.empty()) r.comps.pop_back();
      continue;
    }
    r.comps.push_back(std::move(c));
  }
  // A name with a character the code page lacked names nothing here.
  if (codepage() != 0)
    for (const auto& c : r.comps)
      if (c.find(SUBSTCHAR) != std::string::npos) return ERROR_NO_TRANSLATION;
  // On the disk: exact first, then ignoring case; the rest stays as written
  // (as Linux names).
  std::string cur = r.root;
  r.missing = r.comps.size();
  for (size_t k = 0; k < r.comps.size(); ++k) {
    std::string exact = childpath(cur, linuxname(r.comps[k]));
    struct stat sb;
    if (last == Last::exact && k + 1 == r.comps.size()) {
      if (lstat(exact.c_str(), &sb) != 0) {
        r.missing = k;
        break;
      }
      // A file system that folds case finds a twin under this name: it
      // cannot hold both, and the twin is not written over.
      if (foldscase(cur) && !holdsexactly(cur, r.comps[k])) return ERROR_ALREADY_EXISTS;
      break;
    }
    if (lstat(exact.c_str(), &sb) != 0) {
      std::string other = findcase(cur, r.comps[k]);
      if (other.empty()) {
        r.missing = k;
        break;
      }
      r.comps[k] = other;
    } else {
      r.comps[k] = linuxname(r.comps[k]);
    }
    cur = childpath(cur, r.comps[k]);
  }
  for (size_t k = r.missing; k < r.comps.size(); ++k) r.comps[k] = linuxname(r.comps[k]);
  // The drive confines the path: what exists of it, its links followed, must
  // lie in the drive's directory, so that a link inside a drive never leads
  // out of it, to read or to write. A dangling link counts as leading out
  // (creating through it would make its target). The check and the use are
  // two steps: a link put in place between them is not seen.
  if (r.root != "/") {
    size_t upto = r.missing;
    if (!followlast && r.found() && upto > 0) --upto;
    std::string have = r.root;
    for (size_t k = 0; k < upto; ++k) have = childpath(have, r.comps[k]);
    if (!beneath(realof(have), realof(r.root))) return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

// ENOENT tells apart a missing file from a missing directory on its way.
int notfound(const Resolved& r) {
  return r.missing + 1 >= r.comps.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

int fromerrno(int e) {
  switch (e) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
    case EINVAL: return ERROR_INVALID_NAME;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return ERROR_NOT_READY;
    // Errors not listed end here, among them EXDEV from a rename between two file systems.
    default: return ERROR_GEN_FAILURE;
  }
}

// ---------------------------------------------------------------------------
// Stamps and attributes.
struct Info {
  struct statx sx;
};

// Returns an errno value, not an OS/2 code, so callers pass it through fromerrno. Not each file
// system can supply the birth time; stx_mask tells fillstatus whether it was filled in.
int getinfo(const std::string& path, Info& out, bool follow = true) {
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &out.sx) != 0) return errno;
  return 0;
}

bool isdir(const Info& i) { return S_ISDIR(i.sx.stx_mode); }
bool isreg(const Info& i) { return S_ISREG(i.sx.stx_mode); }

// A failed statfs counts as not FAT, which sends the caller to the extended attribute instead.
bool onfat(const std::string& path) {
  struct statfs sf;
  return statfs(path.c_str(), &sf) == 0 && static_cast<long>(sf.f_type) == FAT_MAGIC;
}

// The raw user.DOSATTRIB value; false when there is none (or none is possible).
bool readxattr(const std::string& path, std::string& value) {
  value.assign(64, '\0');
  for (int tries = 0; tries < 4; ++tries) {
    // The buffer must not be empty: with size 0 getxattr reports the length and reads nothing.
    // That is why the retry below allocates one byte more than needed.
    ssize_t n = getxattr(path.c_str(), DOSATTRIB, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return true;
    }
    // ERANGE means the value is larger than the buffer. It can grow again between asking for its
    // size and reading it, hence the loop, which gives up after four tries.
    if (errno != ERANGE) return false;
    ssize_t need = getxattr(path.c_str(), DOSATTRIB, nullptr, 0);
    if (need < 0) return false;
    value.assign(static_cast<size_t>(need) + 1, '\0');
  }
  return false;
}

bool fatattrs(const std::string& path, uint32_t& a, bool set) {
  // O_NONBLOCK keeps the open from waiting on a pipe with no writer. A read-only descriptor serves
  // for setting the attributes as well as for reading them.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int rc = ioctl(fd, set ? FAT_IOCTL_SET_ATTRIBUTES : FAT_IOCTL_GET_ATTRIBUTES, &a);
  // close may change errno, and setpathinfo reports the ioctl's error from it after this function
  // returns.
  int e = errno;
  close(fd);
  errno = e;
  return rc == 0;
}

uint32_t attributesof(const std::string& path, const Info& info, bool fat) {
  uint32_t bits = 0;
  const bool dir = isdir(info);
  if (dir) {
    bits |= FILE_DIRECTORY;
  } else if (!(info.sx.stx_mode & S_IWUSR)) {
    bits |= FILE_READONLY;
  }
  if (fat) {
    uint32_t fa = 0;
    if (fatattrs(path, fa, false)) {
      bits |= fa & XATTRBITS;
    } else if (!dir) {
      bits |= FILE_ARCHIVED;
    }
    return bits;
  }
  std::string value;
  detail::DosAttrib da;
  if (!readxattr(path, value) || !detail::decodedosattrib(value, da)) {
    if (!dir) bits |= FILE_ARCHIVED;  // never backed up
    return bits;
  }
  bits |= da.bits & XATTRBITS;
  // A cleared archive bit holds only while write time and size match those recorded when it was
  // cleared. Cleared at 100 bytes, a file that has grown to 120 reads as archived again without
  // anyone having set the bit. A value without a stamp is taken as it stands.
  if (!dir && !(da.bits & FILE_ARCHIVED) && da.hasstamp &&
      (da.sec != info.sx.stx_mtime.tv_sec || da.nsec != info.sx.stx_mtime.tv_nsec ||
       da.size != info.sx.stx_size)) {
    bits |= FILE_ARCHIVED;  // modified since the bit was cleared
  }
  return bits;
}

// Sizes too large for 32 bits stop at the maximum instead of wrapping: 5 GiB would otherwise read
// as 1 GiB.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void fillstatus(const std::string& path, const Info& info, bool fat, FileStatus3& out) {
  const auto& sx = info.sx;
  // Without a birth time the last write time stands in for the creation time.
  std::time_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  tostamp(created, out.fdateCreation, out.ftimeCreation);
  tostamp(sx.stx_atime.tv_sec, out.fdateLastAccess, out.ftimeLastAccess);
  tostamp(sx.stx_mtime.tv_sec, out.fdateLastWrite, out.ftimeLastWrite);
  const bool dir = isdir(info);
  out.cbFile = dir ? 0 : clamp32(sx.stx_size);
  // statx counts blocks in units of 512 bytes, whatever the file system's own block size is.
  out.cbFileAlloc = dir ? 0 : clamp32(sx.stx_blocks * 512);
  out.attrFile = attributesof(path, info, fat);
}

bool zero(const FDATE& d, const FTIME& t) { return d.pack() == 0 && t.pack() == 0; }

// ---------------------------------------------------------------------------
// Directory search.
}  // namespace

struct FindState {
  std::string dir;       // Linux directory searched
  std::string realroot;  // the real place of its drive's directory
  std::string parent;
  std::string pattern;
  uint32_t attr = 0;
  bool fat = false;
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

// The low byte of the filter says which special entries may appear, the high byte which bits an
// entry must have. 0x0010 gives files and directories; 0x1010 gives directories alone. 0x1000
// gives nothing, since directories are required but not admitted.
bool attrmatch(uint32_t have, uint32_t filter) {
  const uint32_t may = filter & 0xFF;
  const uint32_t must = (filter >> 8) & 0xFF;
  if ((have & must) != must) return false;
  // Hidden, system and directory entries only when asked for; read-only and
  // archived never exclude an entry.
  return (have & ~may & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY)) == 0;
}

int nextmatch(FindState& s, FileFindBuf3& out) {
  while (s.next < s.names.size()) {
    const std::string& n = s.names[s.next++];
    // The program's name for it: in the code page, when one is chosen.
    const std::string asnamed = codepage() != 0 ? tocablelossy(n) : n;
    if (!detail::wildmatch(s.pattern, asnamed)) continue;
    std::string path = n == "." ? s.dir : n == ".." ? s.parent : childpath(s.dir, n);
    Info info;
    if (getinfo(path, info) != 0) continue;      // vanished, or a dangling link
    if (!isdir(info) && !isreg(info)) continue;  // devices, pipes, sockets are no files here
    // A link is listed only when it leads to a place inside the drive.
    struct stat lsb;
    const bool link = n != "." && n != ".." && lstat(path.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode);
    if (link && !beneath(realof(path), s.realroot)) continue;
    FileFindBuf3 e;
    e.islink = link;
    fillstatus(path, info, s.fat, e);
    if (!attrmatch(e.attrFile, s.attr)) continue;
    e.achName = asnamed;
    out = std::move(e);
    return NO_ERROR;
  }
  return ERROR_NO_MORE_FILES;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stamps.
void tostamp(std::time_t t, FDATE& d, FTIME& tm) {
  std::tm lt{};
  // The year field counts from 1980 and ends at 127, so times outside 1980 to 2107 are pinned to
  // the nearest end. A time that cannot be converted gives the lower end too.
  if (!localtime_r(&t, &lt) || lt.tm_year + 1900 < 1980) {
    d = {1, 1, 0};
    tm = {0, 0, 0};
    return;
  }
  if (lt.tm_year + 1900 > 2107) {
    d = {31, 12, 127};
    tm = {29, 59, 23};
    return;
  }
  d.day = static_cast<uint16_t>(lt.tm_mday);
  d.month = static_cast<uint16_t>(lt.tm_mon + 1);
  d.year = static_cast<uint16_t>(lt.tm_year + 1900 - 1980);
  tm.hours = static_cast<uint16_t>(lt.tm_hour);
  tm.minutes = static_cast<uint16_t>(lt.tm_min);
  // Seconds are kept in steps of two, rounded down: 45 is stored as 22 and reads back as 44. The
  // cap at 59 keeps a leap second from giving 30, one beyond the highest value.
  tm.twosecs = static_cast<uint16_t>(std::min(lt.tm_sec, 59) / 2);
}

std::time_t fromstamp(const FDATE& d, const FTIME& tm) {
  std::tm lt{};
  // tm_year counts from 1900 and the stamp from 1980: a stamp year of 45 is 2025, which is 125
  // here.
  lt.tm_year = d.year + 80;
  lt.tm_mon = d.month - 1;
  lt.tm_mday = d.day;
  lt.tm_hour = tm.hours;
  lt.tm_min = tm.minutes;
  lt.tm_sec = tm.twosecs * 2;
  // -1 lets mktime work out whether daylight saving applied at that local time.
  lt.tm_isdst = -1;
  return std::mktime(&lt);
}

// ---------------------------------------------------------------------------
// Drive map and path conversion.
void setdrivemap(char letter, const std::string& dir) {
  int li = letterindex(letter);
  if (li < 0) return;
  std::lock_guard<std::mutex> lk(fsmutex);
  // Initialising first matters: otherwise the first later call would run ensureready and could
  // overwrite this mapping from the environment.
  ensureready();
  st.drives[li] = normaldir(dir);
  // The old components belonged to the previous directory and may not exist below the new one.
  st.curdirs[li].clear();
}

std::string drivedir(char letter) {
  int li = letterindex(letter);
  if (li < 0) return "";
  std::lock_guard<std::mutex> lk(fsmutex);
  ensureready();
  return st.drives[li];
}

// Searches already open carry on, since a FindState holds its own copies of the paths.
void resetfs() {
  std::lock_guard<std::mutex> lk(fsmutex);
  st = FsState{};
}

// A path that does not exist still converts, with its missing components as the caller wrote them.
// This lets a caller name something it is about to create.
int tolinux(const std::string& ospath, std::string& out) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  out = r.linux();
  return NO_ERROR;
}

int toos2(const std::string& linuxpath, std::string& out) {
  if (linuxpath.empty() || linuxpath[0] != '/') return ERROR_PATH_NOT_FOUND;
  auto comps = detail::splitlinux(linuxpath);
  size_t plen = 0;
  int d;
  {
    std::lock_guard<std::mutex> lk(fsmutex);
    ensureready();
    d = drivefor(st, comps, plen);
  }
  if (d < 0) return ERROR_PATH_NOT_FOUND;
  std::string s(1, static_cast<char>('A' + d));
  s += ":\\";
  for (size_t i = plen; i < comps.size(); ++i) {
    if (i > plen) s += '\\';
    s += comps[i];
  }
  out = codepage() != 0 ? tocablelossy(s) : s;
  return NO_ERROR;
}

// ---------------------------------------------------------------------------
// Current drive and directory.
int querycurrentdisk(int& drive) {
  std::lock_guard<std::mutex> lk(fsmutex);
  ensureready();
  drive = st.curdrive;
  return NO_ERROR;
}

int querycurrentdir(int drive, std::string& dir) {
  std::lock_guard<std::mutex> lk(fsmutex);
  ensureready();
  if (drive == 0) drive = st.curdrive;
  if (drive < 1 || drive > 26 || st.drives[drive - 1].empty()) return ERROR_INVALID_DRIVE;
  std::string s;
  for (const auto& c : st.curdirs[drive - 1]) {
    if (!s.empty()) s += '\\';
    s += c;
  }
  dir = codepage() != 0 ? tocablelossy(s) : s;
  return NO_ERROR;
}

// Changes the directory of the drive named in the path, without making that drive current;
// setdefaultdisk does that.
int setcurrentdir(const std::string& ospath) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  Info info;
  if (!r.found() || getinfo(r.linux(), info) != 0 || !isdir(info)) return ERROR_PATH_NOT_FOUND;
  std::lock_guard<std::mutex> lk(fsmutex);
  // The disk was checked without the lock, so the drive may have been mapped elsewhere since.
  // Storing these components then would point them at an unrelated tree.
  if (st.drives[r.drive - 1] != r.root) return ERROR_PATH_NOT_FOUND;  // remapped meanwhile
  st.curdirs[r.drive - 1] = r.comps;
  return NO_ERROR;
}

int setdefaultdisk(int drive) {
  std::lock_guard<std::mutex> lk(fsmutex);
  ensureready();
  if (drive < 1 || drive > 26 || st.drives[drive - 1].empty()) return ERROR_INVALID_DRIVE;
  st.curdrive = drive;
  return NO_ERROR;
}

// ---------------------------------------------------------------------------
// Search.
int findfirst(const std::string& pattern, uint32_t attr, FindHandle& h, FileFindBuf3& out) {
  h.s.reset();
  // Directory part (up to the last separator, or the drive) and name pattern.
  size_t cut = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (issep(pattern[i])) cut = i + 1;
  }
  if (cut == 0 && pattern.size() >= 2 && pattern[1] == ':') cut = 2;
  Resolved r;
  if (int rc = resolve(pattern.substr(0, cut), r)) return rc;
  auto s = std::make_shared<FindState>();
  s->dir = r.linux();
  s->parent = r.parentlinux();
  s->pattern = pattern.substr(cut);
  s->attr = attr;
  s->realroot = realof(r.root);
  Info info;
  if (!r.found() || getinfo(s->dir, info) != 0 || !isdir(info)) return ERROR_PATH_NOT_FOUND;
  DIR* d = opendir(s->dir.c_str());
  if (!d) return fromerrno(errno);
  if (!r.comps.empty()) {
    s->names.push_back(".");
    s->names.push_back("..");
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n.find('\\') != std::string::npos) continue;  // no OS/2 path can name it
    if (isstagingname(n)) continue;                   // a copy on its way, not yet a file
    s->names.push_back(std::move(n));
  }
  closedir(d);
  s->fat = onfat(s->dir);
  int rc = nextmatch(*s, out);
  if (rc == NO_ERROR) h.s = std::move(s);
  return rc;
}

// After the last match the handle stays open and further calls return ERROR_NO_MORE_FILES again,
// until findclose empties it.
int findnext(FindHandle& h, FileFindBuf3& out) {
  if (!h.s) return ERROR_INVALID_HANDLE;
  return nextmatch(*h.s, out);
}

int findclose(FindHandle& h) {
  h.s.reset();
  return NO_ERROR;
}

// ---------------------------------------------------------------------------
// Path information.
int querypathinfo(const std::string& ospath, FileStatus3& out) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  const std::string path = r.linux();
  Info info;
  if (int e = getinfo(path, info)) return e == ENOENT ? ERROR_FILE_NOT_FOUND : fromerrno(e);
  // Filled apart from the caller's structure, so out is untouched when the call fails.
  FileStatus3 s;
  fillstatus(path, info, onfat(path), s);
  out = s;
  return NO_ERROR;
}

// Gives the write time to the nanosecond, where the stamps of querypathinfo keep two-second steps.
// The local st hides the module state of that name inside this function.
int querywritetime(const std::string& ospath, int64_t& sec, uint32_t& nsec) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  struct stat st {};
  if (::stat(r.linux().c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : fromerrno(errno);
  sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return NO_ERROR;
}

int querykind(const std::string& ospath, FileKind& kind, int64_t& size) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  struct stat st {};
  if (::stat(r.linux().c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : fromerrno(errno);
  kind = S_ISREG(st.st_mode)   ? FileKind::regular
         : S_ISDIR(st.st_mode) ? FileKind::directory
                               : FileKind::other;
  size = static_cast<int64_t>(st.st_size);
  return NO_ERROR;
}

bool liesbeneath(const std::string& ospath, const std::string& osdir) {
  std::string a, b;
  if (tolinux(ospath, a) != NO_ERROR || tolinux(osdir, b) != NO_ERROR) return false;
  const std::string real = realof(a), realdir = realof(b);
  return !real.empty() && real != realdir && beneath(real, realdir);
}

bool samefile(const std::string& ospath1, const std::string& ospath2) {
  std::string a, b;
  if (tolinux(ospath1, a) != NO_ERROR || tolinux(ospath2, b) != NO_ERROR) return false;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Moving the write time also makes attributesof report a cleared archive bit as set again, because
// the recorded stamp no longer matches.
int setwritetime(const std::string& ospath, int64_t sec, uint32_t nsec) {
  // utimensat gives special meaning to certain nanosecond values above this range (set to now,
  // leave alone), so they must not get through as times.
  if (nsec > 999999999u) return ERROR_GEN_FAILURE;
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  if (utimensat(AT_FDCWD, r.linux().c_str(), times, 0) != 0) return fromerrno(errno);
  return NO_ERROR;
}

// Stamps come before attributes because clearing the archive bit records the write time, which
// must already be final. If the second step fails, the stamps set by the first stay changed. The
// creation stamp and the sizes in the structure are not used.
int setpathinfo(const std::string& ospath, const FileStatus3& in) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  const std::string path = r.linux();
  Info info;
  if (int e = getinfo(path, info)) return e == ENOENT ? ERROR_FILE_NOT_FOUND : fromerrno(e);
  const bool dir = isdir(info);

  // Step 1: the stamps the caller gives (both halves zero: leave that one).
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (!zero(in.fdateLastAccess, in.ftimeLastAccess)) {
    times[0].tv_sec = fromstamp(in.fdateLastAccess, in.ftimeLastAccess);
    times[0].tv_nsec = 0;
  }
  if (!zero(in.fdateLastWrite, in.ftimeLastWrite)) {
    times[1].tv_sec = fromstamp(in.fdateLastWrite, in.ftimeLastWrite);
    times[1].tv_nsec = 0;
  }
  if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
      utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return fromerrno(errno);
  }

  // Step 2: the attributes. On FAT the file system keeps them itself.
  if (onfat(path)) {
    uint32_t fa = (in.attrFile & XATTRBITS) | (dir ? FILE_DIRECTORY : (in.attrFile & FILE_READONLY));
    if (!fatattrs(path, fa, true)) return fromerrno(errno);
    return NO_ERROR;
  }
  const bool wantro = !dir && (in.attrFile & FILE_READONLY);
  const bool hasro = !dir && !(info.sx.stx_mode & S_IWUSR);
  const mode_t mode = info.sx.stx_mode & 07777;
  // Write permission goes back before the attribute value is written (a
  // non-root owner needs it for that) and is taken away after; a file that
  // stays read-only gets its own mode back, on failure too.
  if (hasro && chmod(path.c_str(), mode | S_IWUSR) != 0) return fromerrno(errno);
  auto restore = [&](int rc) {
    // The first error wins: a failure to put the mode back is reported only when nothing failed
    // before it. A file meant to become writable keeps the added write bit.
    if (hasro && wantro && chmod(path.c_str(), mode) != 0 && rc == NO_ERROR) rc = fromerrno(errno);
    return rc;
  };

  detail::DosAttrib da;
  da.bits = in.attrFile & XATTRBITS;
  std::string old;
  const bool hadvalue = readxattr(path, old);
  // Without a value a file reads as archived and a directory as having none of the three bits.
  // When that is what the caller wants and no old value exists, nothing needs writing.
  if (hadvalue || da.bits != (dir ? 0u : static_cast<uint32_t>(FILE_ARCHIVED))) {
    if (!dir && !(da.bits & FILE_ARCHIVED)) {
      // The chmod above and the setxattr below leave the write time alone, so the stamp taken here
      // still matches afterwards.
      Info now;  // the stamp as it is after step 1
      if (int e = getinfo(path, now)) return restore(fromerrno(e));
      da.hasstamp = true;
      da.sec = now.sx.stx_mtime.tv_sec;
      da.nsec = now.sx.stx_mtime.tv_nsec;
      da.size = now.sx.stx_size;
    }
    const std::string v = detail::encodedosattrib(da);
    // Where extended attributes are not supported, the three bits are dropped and the call goes
    // on, so that read-only can still be applied.
    if (setxattr(path.c_str(), DOSATTRIB, v.data(), v.size(), 0) != 0 && errno != ENOTSUP) {
      return restore(fromerrno(errno));
    }
  }
  if (hasro && wantro) return restore(NO_ERROR);
  // Write permission goes for group and others too: 0664 becomes 0444. Clearing read-only gives it
  // back to the owner alone.
  if (wantro && !hasro && chmod(path.c_str(), mode & ~static_cast<mode_t>(0222)) != 0) {
    return fromerrno(errno);
  }
  return NO_ERROR;
}

// ---------------------------------------------------------------------------
// File-system facts.
int queryfsinfo(int drive, FsInfo& out) {
  std::string root;
  {
    std::lock_guard<std::mutex> lk(fsmutex);
    ensureready();
    if (drive == 0) drive = st.curdrive;
    if (drive < 1 || drive > 26 || st.drives[drive - 1].empty()) return ERROR_INVALID_DRIVE;
    root = st.drives[drive - 1];
  }
  struct statfs sf;
  struct stat sb;
  if (statfs(root.c_str(), &sf) != 0 || stat(root.c_str(), &sb) != 0) return ERROR_NOT_READY;
  // Block counts are in fragment units when f_frsize is given: 1000 free blocks of 4096 bytes make
  // 4096000 bytes free. f_bavail leaves out the space reserved for root.
  const uint64_t unit = sf.f_frsize ? static_cast<uint64_t>(sf.f_frsize) : static_cast<uint64_t>(sf.f_bsize);
  FsInfo fi;
  fi.bytesfree = static_cast<uint64_t>(sf.f_bavail) * unit;
  fi.bytestotal = static_cast<uint64_t>(sf.f_blocks) * unit;
  std::ifstream mi("/proc/self/mountinfo");
  std::stringstream text;
  text << mi.rdbuf();
  fi.fstype = detail::fstypefrommountinfo(text.str(), major(sb.st_dev), minor(sb.st_dev));
  // A FAT file system is msdos or vfat, and only mountinfo knows which.
  if (fi.fstype.empty()) fi.fstype = detail::fstypefrommagic(static_cast<long>(sf.f_type));
  if (fi.fstype.empty()) fi.fstype = "unknown";
  out = fi;
  return NO_ERROR;
}

// Only msdos answers false; vfat takes long names, and a drive that cannot be queried is assumed
// to.
bool takeslongnames(int drive) {
  FsInfo fi;
  if (queryfsinfo(drive, fi) != NO_ERROR) return true;
  return fi.fstype != "msdos";
}

// ---------------------------------------------------------------------------
// Changes.
int createdir(const std::string& ospath) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  // resolve ignores case, so making DOCS next to an existing docs is refused here. A drive's root
  // counts as existing too.
  if (r.found()) return ERROR_ALREADY_EXISTS;
  if (r.missing + 1 != r.comps.size()) return ERROR_PATH_NOT_FOUND;
  if (mkdir(r.linux().c_str(), 0777) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : fromerrno(errno);
  return NO_ERROR;
}

int deletedir(const std::string& ospath) {
  Resolved r;
  if (int rc = resolve(ospath, r, false)) return rc;
  if (!r.found()) return ERROR_PATH_NOT_FOUND;
  if (r.comps.empty()) return ERROR_ACCESS_DENIED;  // a drive's root
  {
    std::lock_guard<std::mutex> lk(fsmutex);
    if (st.drives[r.drive - 1] == r.root && st.curdirs[r.drive - 1] == r.comps)
      return ERROR_CURRENT_DIRECTORY;
  }
  const std::string path = r.linux();
  Info info;
  if (getinfo(path, info, false) != 0 || !isdir(info)) return ERROR_PATH_NOT_FOUND;
  if (rmdir(path.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return ERROR_DIR_NOT_EMPTY;
    return fromerrno(errno);
  }
  return NO_ERROR;
}

int renamefile(const std::string& from, const std::string& to) {
  std::string a;
  if (int rc = tolinux(from, a)) return rc;
  Resolved r;
  if (int rc = resolve(to, r, false, Last::exact)) return rc;
  if (r.comps.empty()) return ERROR_ACCESS_DENIED;
  if (!r.found() && r.missing + 1 != r.comps.size()) return ERROR_PATH_NOT_FOUND;
  if (std::rename(a.c_str(), r.linux().c_str()) != 0) return fromerrno(errno);
  return NO_ERROR;
}

namespace {
// Which names the file system of a Linux directory can store (see
// detail::stagingname): FAT keeps no '|', msdos only 8.3 names.
detail::StageNames stagenamesof(const std::string& dir) {
  struct statfs sf;
  if (statfs(dir.c_str(), &sf) != 0 || static_cast<long>(sf.f_type) != FAT_MAGIC)
    return detail::StageNames::plain;
  struct stat sb {};
  if (stat(dir.c_str(), &sb) != 0) return detail::StageNames::fat;
  std::ifstream mi("/proc/self/mountinfo");
  std::stringstream text;
  text << mi.rdbuf();
  return detail::fstypefrommountinfo(text.str(), major(sb.st_dev), minor(sb.st_dev)) == "msdos"
             ? detail::StageNames::shortnames
             : detail::StageNames::fat;
}
}  // namespace

std::string stagingpath(const std::string& ospath) {
  size_t cut = 0;
  for (size_t i = 0; i < ospath.size(); ++i) {
    if (issep(ospath[i])) cut = i + 1;
  }
  if (cut == 0 && ospath.size() >= 2 && ospath[1] == ':') cut = 2;
  const std::string dir = ospath.substr(0, cut);
  Resolved r;
  const detail::StageNames kind =
      resolve(dir, r) == NO_ERROR && r.found() ? stagenamesof(r.linux()) : detail::StageNames::plain;
  return dir + detail::stagingname(ospath.substr(cut), kind);
}

std::FILE* fsopenstage(const std::string& ospath, const char* mode) {
  Resolved r;
  if (int rc = resolve(ospath, r, true, Last::exact)) {
    errno = rc == ERROR_ALREADY_EXISTS  ? EEXIST
            : rc == ERROR_INVALID_NAME  ? EINVAL
            : rc == ERROR_ACCESS_DENIED ? EACCES
                                        : ENOENT;
    return nullptr;
  }
  if (r.comps.empty()) {
    errno = EISDIR;
    return nullptr;
  }
  if (!r.found() && r.missing + 1 != r.comps.size()) {
    errno = ENOENT;
    return nullptr;
  }
  // A name the directory cannot hold is refused now, not at the rename.
  const long namemax = pathconf(r.parentlinux().c_str(), _PC_NAME_MAX);
  if (r.comps.back().size() > static_cast<size_t>(namemax > 0 ? namemax : NAME_MAX) ||
      r.linux().size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  Info info;
  if (r.found() && getinfo(r.linux(), info) == 0) {
    errno = isdir(info) ? EISDIR : !isreg(info) ? EINVAL : !(info.sx.stx_mode & S_IWUSR) ? EACCES : 0;
    if (errno != 0) return nullptr;  // a read-only file is not replaced, whoever asks
  }
  std::FILE* f = fsopen(stagingpath(ospath), mode);
  if (f != nullptr && fchmod(fileno(f), S_IRUSR | S_IWUSR) != 0) {
    const int e = errno;
    std::fclose(f);
    errno = e;
    return nullptr;
  }
  return f;
}

unsigned umaskbits() {
  static const unsigned bits = [] {
    // /proc tells it without changing it; only a kernel without the line
    // has it set and put back.
    std::ifstream st("/proc/self/status");
    std::string line;
    while (std::getline(st, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t m = umask(022);
    umask(m);
    return static_cast<unsigned>(m);
  }();
  return bits;
}

int commitstage(const std::string& stage, const std::string& target, int mode) {
  std::string from;
  if (int rc = tolinux(stage, from)) return rc;
  mode_t m = static_cast<mode_t>(0666 & ~umaskbits());
  if (mode >= 0) {
    m = static_cast<mode_t>(static_cast<unsigned>(mode) & 0777 & ~umaskbits());
  } else {
    Resolved r;
    struct stat sb {};
    if (resolve(target, r, true, Last::exact) == NO_ERROR && r.found() && stat(r.linux().c_str(), &sb) == 0 &&
        S_ISREG(sb.st_mode))
      m = sb.st_mode & 0777;
  }
  // FAT keeps no modes (its chmod is refused): there the copy is as FAT has it.
  if (chmod(from.c_str(), m) != 0 && !onfat(from)) return fromerrno(errno);
  return renamefile(stage, target);
}

bool isstagingname(const std::string& name) { return detail::isstagingname(name); }

int deletefile(const std::string& ospath) {
  Resolved r;
  if (int rc = resolve(ospath, r, false)) return rc;
  if (!r.found()) return notfound(r);
  if (r.comps.empty()) return ERROR_ACCESS_DENIED;
  const std::string path = r.linux();
  Info info;
  if (int e = getinfo(path, info, false)) return e == ENOENT ? ERROR_FILE_NOT_FOUND : fromerrno(e);
  if (isdir(info)) return ERROR_ACCESS_DENIED;
  // A read-only file cannot be deleted, whoever asks.
  if (isreg(info) && !(info.sx.stx_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  if (unlink(path.c_str()) != 0) return fromerrno(errno);
  return NO_ERROR;
}

// ---------------------------------------------------------------------------
// Streams.
std::FILE* fsopen(const std::string& ospath, const char* mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string m;
  for (const char* p = mode; *p; ++p) {
    if (*p != 'b') m += *p;
  }
  // The stdio modes the program uses, their open flags and binary forms.
  struct Mode {
    const char* name;
    int flags;
    const char* fmode;
  };
  static const Mode modes[] = {
      {"r", O_RDONLY, "rb"},
      {"w", O_WRONLY | O_CREAT | O_TRUNC, "wb"},
      {"a", O_WRONLY | O_CREAT | O_APPEND, "ab"},
      {"r+", O_RDWR, "r+b"},
      {"w+", O_RDWR | O_CREAT | O_TRUNC, "w+b"},
      {"a+", O_RDWR | O_CREAT | O_APPEND, "a+b"},
  };
  const Mode* chosen = nullptr;
  for (const Mode& md : modes)
    if (m == md.name) chosen = &md;
  if (chosen == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const int flags = chosen->flags;
  const char* const fmode = chosen->fmode;
  // A file written is the entry of exactly its name; one read may be found
  // ignoring case.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  Resolved r;
  if (int rc = resolve(ospath, r, true, writes ? Last::exact : Last::anycase)) {
    errno = rc == ERROR_INVALID_NAME     ? EINVAL
            : rc == ERROR_ACCESS_DENIED  ? EACCES
            : rc == ERROR_NO_TRANSLATION ? EILSEQ
            : rc == ERROR_ALREADY_EXISTS ? EEXIST
                                         : ENOENT;
    return nullptr;
  }
  if (r.comps.empty()) {
    errno = EISDIR;
    return nullptr;
  }
  const bool creates = flags & O_CREAT;
  if (!r.found() && (!creates || r.missing + 1 != r.comps.size())) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string path = r.linux();
  Info info;
  if (r.found() && getinfo(path, info) == 0) {
    if (isdir(info)) {
      errno = EISDIR;
      return nullptr;
    }
    if (!isreg(info)) {
      errno = EINVAL;  // a device or pipe would block or never end
      return nullptr;
    }
    if ((flags & O_ACCMODE) != O_RDONLY && !(info.sx.stx_mode & S_IWUSR)) {
      errno = EACCES;  // read-only, whoever asks
      return nullptr;
    }
  }
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, fmode);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

int streamsize(std::FILE* f, int64_t& size) {
  if (!f) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return fromerrno(errno);
  size = static_cast<int64_t>(st.st_size);
  return NO_ERROR;
}

int truncatestream(std::FILE* f, int64_t size) {
  if (!f) return ERROR_INVALID_HANDLE;
  if (std::fflush(f) != 0) return fromerrno(errno);
  if (ftruncate(fileno(f), static_cast<off_t>(size)) != 0) return fromerrno(errno);
  return NO_ERROR;
}

namespace {
FileId idof(const struct stat& sb) {
  FileId id;
  id.dev = static_cast<uint64_t>(sb.st_dev);
  id.ino = static_cast<uint64_t>(sb.st_ino);
  id.size = static_cast<int64_t>(sb.st_size);
  id.msec = static_cast<int64_t>(sb.st_mtim.tv_sec);
  id.mnsec = static_cast<uint32_t>(sb.st_mtim.tv_nsec);
  id.csec = static_cast<int64_t>(sb.st_ctim.tv_sec);
  id.cnsec = static_cast<uint32_t>(sb.st_ctim.tv_nsec);
  return id;
}
}  // namespace

int streamid(std::FILE* f, FileId& out) {
  if (!f) return ERROR_INVALID_HANDLE;
  struct stat sb {};
  if (fstat(fileno(f), &sb) != 0) return fromerrno(errno);
  out = idof(sb);
  return NO_ERROR;
}

int pathid(const std::string& ospath, FileId& out) {
  Resolved r;
  if (int rc = resolve(ospath, r)) return rc;
  if (!r.found()) return notfound(r);
  struct stat sb {};
  if (::stat(r.linux().c_str(), &sb) != 0) return fromerrno(errno);
  out = idof(sb);
  return NO_ERROR;
}

long readat(std::FILE* f, int64_t off, uint8_t* buf, size_t n) {
  if (!f || off < 0) return -1;
  for (;;) {
    const ssize_t r = pread(fileno(f), buf, n, static_cast<off_t>(off));
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

bool isterminal(std::FILE* f) { return f && isatty(fileno(f)) != 0; }

std::string errnotext(int e) {
  // With a code page chosen, EILSEQ comes only from a name it cannot write.
  if (e == EILSEQ && codepage() != 0) return notincodepage();
  // The GNU strerror_r gives its own buffer or ours; either holds the text.
  char buf[256] = {};
  const char* t = strerror_r(e, buf, sizeof buf);
  return t != nullptr ? std::string(t) : "error " + std::to_string(e);
}

std::string errortext(int code) {
  switch (code) {
    case NO_ERROR: return "";
    case ERROR_FILE_NOT_FOUND: return errnotext(ENOENT);
    case ERROR_PATH_NOT_FOUND: return "Path not found";
    case ERROR_ACCESS_DENIED: return errnotext(EACCES);
    case ERROR_INVALID_HANDLE: return errnotext(EBADF);
    case ERROR_INVALID_DRIVE: return "No such drive";
    case ERROR_CURRENT_DIRECTORY: return "It is the current directory";
    case ERROR_NO_MORE_FILES: return "No more files";
    case ERROR_WRITE_PROTECT: return errnotext(EROFS);
    case ERROR_NOT_READY: return errnotext(ENODEV);
    case ERROR_DISK_FULL: return errnotext(ENOSPC);
    case ERROR_INVALID_NAME: return "Invalid name";
    case ERROR_DIR_NOT_EMPTY: return errnotext(ENOTEMPTY);
    case ERROR_ALREADY_EXISTS: return errnotext(EEXIST);
    case ERROR_NO_TRANSLATION: return notincodepage();
    default: return "Error " + std::to_string(code);
  }
}

}  // namespace plat
