// SPDX-License-Identifier: GPL-2.0-or-later
// platform/fs.h - the file system as the program sees it: OS/2 paths on Linux.
//
// Principles of operation
//   The program speaks OS/2 paths everywhere (C:\DIR\SUB, on the cable and in
//   its files). This layer maps each drive letter to a Linux directory (C: is
//   "/" unless mapped elsewhere; other letters only when mapped), keeps a
//   current drive and a current directory per drive for the whole process, and
//   resolves every path component exactly first, then case-insensitively among
//   the entries that exist, so that the disks behave case-insensitive and
//   case-preserving. No other module builds a Linux path by hand.
//
//   Drive map: setdrivemap() at run time, or the environment variable
//   TANDEMO_DRIVES read once on first use, "D=/srv/share;E=/media/usb" (letters
//   in either case; C may be remapped too).
//
//   A drive confines its paths: a path whose existing part, symbolic links
//   followed, lies outside the drive's directory fails with
//   ERROR_ACCESS_DENIED (a dangling link counts as leading out), and a search
//   does not list a link that leads out. Each path is checked when it is
//   resolved, just before it is used.
//
//   Attributes: read-only follows the owner's write permission; archive, hidden
//   and system live in the extended attribute user.DOSATTRIB. A file counts as
//   archived (changed since its last backup) until its archive bit is cleared,
//   and again once it is modified after that. Stamps are the mtime in local
//   time at two-second resolution, clamped to 1980..2107.
//
// Interface summary
//   setdrivemap / drivedir        the drive map
//   tolinux / toos2               path conversion (resolving case)
//   querycurrentdisk/dir, setcurrentdir, setdefaultdisk   current drive and directory
//   findfirst / findnext / findclose   directory search with attribute filter
//   querypathinfo / setpathinfo   stamps, size and attributes of one path
//   querykind / samefile          what a path names, and whether two name one file
//   liesbeneath                   whether a path, links followed, lies inside a directory
//   queryfsinfo / takeslongnames  per-drive file-system facts
//   createdir / deletedir / deletefile   changes
//   fsopen                         buffered stdio stream on an OS/2 path
//   streamsize / truncatestream    the file under an open stream
//   streamid / pathid / readat     which file, in which state; reading it again
//   isterminal                     whether a stream is a terminal
//   errnotext / errortext          the text of an errno value or a result code
//
// Names: with a code page chosen (platform/codepage.h) every OS/2 path and
// name these calls take or give is in the code page, and each is converted
// here to and from the Linux name (UTF-8); case folds over the code page's
// letters. An entry the code page cannot write is found with SUBSTCHAR in
// its name, and a path with SUBSTCHAR in it fails with ERROR_NO_TRANSLATION.
//
// Every call returns 0 for success and a non-zero OS/2-style error code
// otherwise (the codes below); none throws and none uses a fixed buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace plat {

// OS/2-style result codes.
enum : int {
  NO_ERROR = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_INVALID_DRIVE = 15,
  ERROR_CURRENT_DIRECTORY = 16,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_GEN_FAILURE = 31,
  ERROR_DISK_FULL = 112,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_ALREADY_EXISTS = 183,
  // A path holds a name that the chosen code page could not write
  // (platform/codepage.h); fsopen sets errno to EILSEQ for it.
  ERROR_NO_TRANSLATION = 1113,
};

// File attribute bits (FILESTATUS3 / FILEFINDBUF3 attrFile) and find filters.
enum : uint32_t {
  FILE_NORMAL = 0x00,
  FILE_READONLY = 0x01,
  FILE_HIDDEN = 0x02,
  FILE_SYSTEM = 0x04,
  FILE_DIRECTORY = 0x10,
  FILE_ARCHIVED = 0x20,
  MUST_HAVE_DIRECTORY = 0x1000,
};

// FDATE: day bits 0-4, month bits 5-8, years since 1980 bits 9-15.
struct FDATE {
  uint16_t day = 0, month = 0, year = 0;  // year counts from 1980
  uint16_t pack() const { return static_cast<uint16_t>(day | (month << 5) | (year << 9)); }
  static FDATE unpack(uint16_t v) {
    return {static_cast<uint16_t>(v & 0x1F), static_cast<uint16_t>((v >> 5) & 0x0F),
            static_cast<uint16_t>(v >> 9)};
  }
  bool operator==(const FDATE&) const = default;
};

// FTIME: two-second count bits 0-4, minutes bits 5-10, hours bits 11-15.
struct FTIME {
  uint16_t twosecs = 0, minutes = 0, hours = 0;
  uint16_t pack() const { return static_cast<uint16_t>(twosecs | (minutes << 5) | (hours << 11)); }
  static FTIME unpack(uint16_t v) {
    return {static_cast<uint16_t>(v & 0x1F), static_cast<uint16_t>((v >> 5) & 0x3F),
            static_cast<uint16_t>(v >> 11)};
  }
  bool operator==(const FTIME&) const = default;
};

// Conversions between a Linux time and an OS/2 stamp (local time, two-second
// resolution, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58).
void tostamp(std::time_t t, FDATE& d, FTIME& tm);
std::time_t fromstamp(const FDATE& d, const FTIME& tm);

// FILESTATUS3: what querypathinfo reports and setpathinfo sets.
struct FileStatus3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  uint32_t cbFile = 0;       // size in bytes (clamped to 0xFFFFFFFF)
  uint32_t cbFileAlloc = 0;  // allocated size
  uint32_t attrFile = 0;     // FILE_* bits
};

// FILEFINDBUF3: one directory entry found.
struct FileFindBuf3 : FileStatus3 {
  std::string achName;  // the entry's name as stored (no directory part)
  bool islink = false;  // a symbolic link (inside the drive); the rest describes what it names
};

// Drive map. letter: 'A'..'Z' in either case; dir: an absolute Linux directory.
// An empty dir unmaps the letter. drivedir() gives "" for an unmapped drive.
void setdrivemap(char letter, const std::string& dir);
std::string drivedir(char letter);
// Forget the map, the current directories and the environment's map (tests).
void resetfs();

// OS/2 path (absolute "C:\X", drive-relative "C:X", rooted "\X", relative "X\Y";
// "/" accepted as a separator; "." and ".." resolved) to the Linux path of what
// it names. Components that exist are matched exactly, then case-insensitively;
// components that do not exist are kept as written. Fails with
// ERROR_INVALID_DRIVE for an unmapped drive.
int tolinux(const std::string& ospath, std::string& out);
// Linux absolute path to the OS/2 path under the drive whose directory is its
// longest prefix (C: for "/" by default). Fails when no drive holds it.
int toos2(const std::string& linuxpath, std::string& out);

// Current drive (1 = A ... 26 = Z) and current directories, per process. At
// first use the current drive and its directory come from the process's
// working directory (toos2 of getcwd()).
int querycurrentdisk(int& drive);
// The current directory of drive (0 = the current drive) without the drive
// and without a leading backslash: "" for the root, "OS2\APPS" otherwise.
int querycurrentdir(int drive, std::string& dir);
int setcurrentdir(const std::string& ospath);  // the directory must exist
int setdefaultdisk(int drive);                 // the drive must be mapped

// Directory search. pattern: an OS/2 path whose last component may hold * and ?
// ("*" and "*.*" match every name). attr: the may-have bits in the low byte and
// the must-have bits in the high byte, as DosFindFirst takes them: 0x1010
// directories only, 0x27 files only (read-only, hidden, system, archived
// allowed), 0x37 everything. "." and ".." are reported first for every
// directory but a drive's root. Entries come in the file system's order.
struct FindState;
struct FindHandle {
  std::shared_ptr<FindState> s;
};
int findfirst(const std::string& pattern, uint32_t attr, FindHandle& h, FileFindBuf3& out);
int findnext(FindHandle& h, FileFindBuf3& out);  // ERROR_NO_MORE_FILES at the end
int findclose(FindHandle& h);

// Stamps, size and attributes of one file or directory.
int querypathinfo(const std::string& ospath, FileStatus3& out);
// Sets the last-write stamp (creation and access likewise, where the platform
// keeps them) unless the FDATE and FTIME given are both zero, then the
// attributes: FILE_READONLY to the owner's write permission, FILE_ARCHIVED,
// FILE_HIDDEN and FILE_SYSTEM to user.DOSATTRIB. cbFile and cbFileAlloc are
// ignored.
int setpathinfo(const std::string& ospath, const FileStatus3& in);

// The last-write time of a path to the nanosecond (seconds since 1970, UTC),
// and setting it, the access time left as it is. NO_ERROR or the error.
int querywritetime(const std::string& ospath, int64_t& sec, uint32_t& nsec);
int setwritetime(const std::string& ospath, int64_t sec, uint32_t nsec);

// What a path names, symbolic links followed: a regular file, a directory,
// or something else (a device, a pipe, a socket).
enum class FileKind { regular, directory, other };
// The kind of what ospath names and its size in bytes, in full (FileStatus3's
// cbFile stops at 0xFFFFFFFF). ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
// when nothing is there.
int querykind(const std::string& ospath, FileKind& kind, int64_t& size);
// True when what ospath names, links followed, lies below the directory
// osdir (itself resolved the same way); false when either names nothing.
bool liesbeneath(const std::string& ospath, const std::string& osdir);
// True when the two paths name one file (the same file on the same device,
// symbolic links followed); false when either names nothing.
bool samefile(const std::string& ospath1, const std::string& ospath2);

// File-system facts of one drive (0 = the current drive).
struct FsInfo {
  uint64_t bytesfree = 0;
  uint64_t bytestotal = 0;
  std::string fstype;  // Linux file-system type name: "ext4", "msdos", "vfat", ...
};
int queryfsinfo(int drive, FsInfo& out);
// True unless the drive's file system keeps only 8.3 names (msdos).
bool takeslongnames(int drive);

int createdir(const std::string& ospath);   // ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND, ...
int deletedir(const std::string& ospath);   // ERROR_DIR_NOT_EMPTY, ...
int deletefile(const std::string& ospath);  // ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...
// Gives a file another name in one step, replacing the file of exactly that
// name (a reader sees the old file or the new one, never neither); a file
// whose name matches only when case is ignored is another one and stays.
int renamefile(const std::string& from, const std::string& to);

// The temporary file a copy to ospath is written into, beside its target,
// renamed over it once the copy is whole: ".tandemo|" and 16 lower-case
// hexadecimal digits of a hash of the target's name, byte for byte. No file
// Tandemo makes on request has a '|' in its name (the other machine's file
// systems cannot store one), so it is never a user's file; two names that
// differ only in case have two; and no search (findfirst) reports it, so no
// listing or tree shows it. On FAT, which keeps no '|', the name is
// ".tandemo~" and the digits, and on msdos (8.3 names) "TD", 6 digits and
// ".$$$" (detail::stagingname); there a user's file of such a name would be
// hidden and, were it a copy's, replaced.
std::string stagingpath(const std::string& ospath);
bool isstagingname(const std::string& name);
// Opens the temporary file of a copy to ospath with mode ("wb", "w+b" or, for
// a partial copy to be continued, "r+b"), once the target has passed the
// checks a write to it would: nullptr with errno set (EISDIR, EINVAL, EACCES
// for a read-only target, ENOENT for a missing directory, EEXIST for a case
// twin on a file system that folds case). The temporary file is the
// owner's alone (mode 600) until commitstage gives it its mode.
std::FILE* fsopenstage(const std::string& ospath, const char* mode);
// Gives the whole temporary file stage its mode and renames it over target
// in one step. mode < 0: the mode of the file it replaces, or for a new file
// the default of a new file here (0666 without the process's umask);
// otherwise mode's permission bits (0777) without the umask.
int commitstage(const std::string& stage, const std::string& target, int mode = -1);
// The process's umask, read once.
unsigned umaskbits();
// As on OS/2, a read-only file (no owner write permission) is neither deleted
// nor opened for writing, whatever the Linux user's rights; deletedir refuses
// the current directory of its drive (ERROR_CURRENT_DIRECTORY) and a root.

// A buffered stdio stream on an OS/2 path, for the modes the program uses
// ("rb", "wb", "ab", "a+b", "w+b", "r+b"); no line-end translation. nullptr on
// failure, with errno set. Only regular files open (a device or a pipe gives
// EINVAL); a creating mode resolves the parent ignoring case and keeps the
// case of an existing file whose name matches.
std::FILE* fsopen(const std::string& ospath, const char* mode);

// The size in bytes of the file under an open stream, as the file system
// holds it now (what the stream's buffer holds is not counted).
int streamsize(std::FILE* f, int64_t& size);
// Cuts the file under an open stream to size bytes. What the stream's buffer
// holds is written out first, so none of it lands behind the cut later; the
// stream's position stays where it was.
int truncatestream(std::FILE* f, int64_t size);
// Which file, and in which state: its device and inode, its size, and its
// last-write and last-change times. A file whose FileId is the same as
// before has not been written meanwhile (short of a change that also put
// back both times, which only the superuser can do).
struct FileId {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t msec = 0, csec = 0;
  uint32_t mnsec = 0, cnsec = 0;
  bool operator==(const FileId&) const = default;
  bool samefile(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
// The file under an open stream, as it is now.
int streamid(std::FILE* f, FileId& out);
// What ospath names now, links followed.
int pathid(const std::string& ospath, FileId& out);
// Reads up to n bytes at offset off of the file under f, leaving the
// stream's position and buffer alone: the count read (0 at the end), or -1.
long readat(std::FILE* f, int64_t off, uint8_t* buf, size_t n);

// True when the stream reads from or writes to a terminal.
bool isterminal(std::FILE* f);

// The system's text of an errno value ("No such file or directory"), and a
// text for one of the result codes above ("" for NO_ERROR).
std::string errnotext(int e);
std::string errortext(int code);

}  // namespace plat
