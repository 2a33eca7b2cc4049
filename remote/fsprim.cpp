// SPDX-License-Identifier: GPL-2.0-or-later
// remote/fsprim.cpp - the file-system primitives; see remote/fsprim.h.
#include "remote/fsprim.h"

#include <filesystem>

#include <cstring>

#include "config/logs.h"
#include "config/shared.h"
#include "platform/fs.h"
#include "platform/fs_detail.h"

// Module state: the current drive as this module last read it.
int locwdrivenum = 0;
std::string locwdrivenam;

namespace {

// The directory to make: the path as received, its names in the case the
// user (or the copied tree) gave them, without the ". " tweakdir appends
// (Linux keeps trailing periods and blanks in a name, so they are dropped
// before the call) and without a trailing backslash. The log lines still
// show tweakdir's upper-case form. On a case-insensitive disk the two name
// the same directory; here a copied tree keeps the case of its names.
std::string tweakedbare(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  return path.substr(0, end);
}

// The last name of path: after its last separator or its drive, trailing
// separators ignored.
std::string lastname(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  size_t cut = end;
  while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/') --cut;
  if (cut == 0 && end >= 2 && path[1] == ':') cut = 2;
  return path.substr(cut, end - cut);
}

}  // namespace

bool badname(const std::string& path) {
  for (const char ch : lastname(path)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::strchr("*?\"<>|", ch) != nullptr) return true;
  }
  return false;
}

void resetfsprim() {
  locwdrivenum = 0;
  locwdrivenam.clear();
}

int getcwdrive() {
  int drive = 0;
  if (plat::querycurrentdisk(drive) != plat::NO_ERROR) return 1;
  locwdrivenum = drive;
  return 0;
}

int getcwdir() {
  // Step 1: the drive (its result is not examined).
  getcwdrive();
  if (locwdrivenum < 1 || locwdrivenum > 26) return 1;
  // Step 2: the drive text.
  locwdrivenam = std::string(1, static_cast<char>('A' + locwdrivenum - 1)) + ":\\";
  // Step 3: that drive's current directory; a failure keeps locwpath.
  std::string dir;
  if (plat::querycurrentdir(locwdrivenum, dir) != plat::NO_ERROR) return 1;
  // Step 4: the drive text, then the directory without a leading backslash.
  if (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
  locwpath = locwdrivenam + dir;
  return 0;
}

int docd(const std::string& path) {
  if (plat::setcurrentdir(path) != plat::NO_ERROR) return 1;
  getcwdir();
  return 0;
}

int getdrnum(const std::string& text) {
  if (text.empty()) return -1;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return -1;
  return c - 'A' + 1;
}

int dodrive(const std::string& text) {
  int n = getdrnum(text);
  if (n < 0) return 1;
  if (plat::setdefaultdisk(n) != plat::NO_ERROR) return 1;
  getcwdir();
  return 0;
}

int tweakdir(const std::string& path, std::string& out) {
  out = plat::detail::upperascii(path) + ". ";
  return 0;
}

int domkdir(const std::string& path) {
  // Step 1: the platform form of the path.
  std::string tweaked;
  tweakdir(path, tweaked);
  // Step 2: make the directory; success writes nothing.
  if (!badname(path) && plat::createdir(tweakedbare(path)) == plat::NO_ERROR) return 0;
  // Step 3: the failure line, in both logs.
  const std::string line = "Make local directory " + tweaked + "failed\n";
  logit(EVENTLOG, line);
  logit(ERRORLOG, line);
  return 1;
}

int dormdir(const std::string& path) {
  // Step 1: remove the directory. On a case-insensitive disk the upper-case
  // platform form and the path as received name the same directory; Linux
  // can hold both "abc" and "ABC", and the one named is the one removed.
  if (plat::deletedir(path) == plat::NO_ERROR) {
    // Step 2: success, with the path as received.
    logit(EVENTLOG, path + " directory deleted\n");
    return 0;
  }
  // Step 3: failure, in both logs.
  const std::string line = path + " directory delete failed\n";
  logit(EVENTLOG, line);
  logit(ERRORLOG, line);
  return 1;
}

int dodel(const std::string& path) {
  // Step 1: delete the file named as received.
  if (plat::deletefile(path) == plat::NO_ERROR) {
    logit(EVENTLOG, path + " file deleted\n");
    return 0;
  }
  const std::string line = path + " file delete failed\n";
  logit(EVENTLOG, line);
  logit(ERRORLOG, line);
  return 1;
}

int removeem() { return 0; }

int doneremoveem() {
  removeem();
  return plat::deletefile(basedir + "\\TRYEAS.CMD") == plat::NO_ERROR ? 0 : 1;
}

void getmyenv() {
  getcwdir();
  basedir = locwpath;
}

std::string usebase(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec);
  if (ec || dir.empty()) return "no base directory '" + dir + "': " + (ec ? ec.message() : "an empty name");
  fs::create_directories(p, ec);
  if (ec) return "cannot make the base directory " + p.string() + ": " + ec.message();
  p = fs::canonical(p, ec);
  if (ec || !fs::is_directory(p, ec)) return "the base directory " + dir + " is not a directory";
  // Its drive-letter path, which must name it again.
  std::string os2, back;
  if (plat::toos2(p.string(), os2) != plat::NO_ERROR || plat::tolinux(os2, back) != plat::NO_ERROR ||
      !fs::equivalent(back, p, ec))
    return "the base directory " + p.string() + " lies on no drive (see TANDEMO_DRIVES)";
  basedir = os2;
  return "";
}
