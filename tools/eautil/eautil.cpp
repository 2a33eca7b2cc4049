// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/eautil/eautil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/xattr.h"
#include "tools/eautil/hold.h"

namespace {

// Turns one command line into a Command, then moves a file's attributes into a hold file (split)
// or back out of one (join). eautil() sorts options from paths, refuses contradictory switches and
// maps both paths before it calls either operation. Both operations check first and change last:
// split writes the complete hold file before it removes an attribute, and join reads the old
// values before it sets a new one. The byte layout and its checks are left to hold::makehold and
// hold::readhold.
struct Command {
  std::string file, holdfile;    // Linux paths
  std::string filearg, holdarg;  // as given, for messages
  bool split = false, join = false, replace = false, overwrite = false, keep = false;
};

// Takes a slash plus one of the five letters in either case, so /S gives 's'. Other text such as
// /x or /tmp returns false, and eautil() then counts it as a path.
bool isoption(const std::string& a, char& letter) {
  if (a.size() != 2 || a[0] != '/') return false;
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
  return std::strchr("sjrop", letter) != nullptr;
}

// An OS/2 path (a drive letter and a colon) through the drive map; any
// other text is a Linux path.
bool tolinuxpath(const std::string& arg, std::string& out) {
  // The cast is needed because isalpha is undefined for negative char values. C:\A goes to the
  // drive map, /home/a is copied unchanged.
  if (arg.size() >= 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':')
    return plat::tolinux(arg, out) == plat::NO_ERROR;
  out = arg;
  return !arg.empty();
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string errtext(int e) { return std::strerror(e); }

bool readwhole(const std::string& path, std::vector<uint8_t>& out, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = "cannot open the hold file: " + errtext(errno);
    return false;
  }
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.insert(out.end(), buf, buf + n);
    // Stopping here bounds memory at MAXHOLD plus one buffer. The excess stays in out, so that
    // readhold sees a size over the limit.
    if (out.size() > hold::MAXHOLD) break;  // readhold says it is too large
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) why = "cannot read the hold file";
  return !failed;
}

// Writes the bytes beside path and renames them into place, so that a hold
// file is either whole or not there.
bool writewhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
  // The temporary file sits in the same directory because rename cannot cross file systems; the
  // process id keeps concurrent runs apart.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  // A new file of our own: never one that is there already, nor through a link.
  std::remove(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "cannot create the hold file: " + errtext(errno);
    return false;
  }
  bool ok = true;
  int e = 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write is normal and only moves done on by n. A zero return becomes EIO, since errno
    // would say nothing and the loop might never end.
    if (n <= 0) {
      e = n < 0 ? errno : EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Some file systems report a failed write only at close, so this comes before the rename puts
  // the file in place. An earlier error in e is kept.
  if (close(fd) != 0 && ok) {
    e = errno;
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ok = false;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    why = "cannot write the hold file: " + errtext(e);
  }
  return ok;
}

// Collects the attributes, settles what to do about an existing hold file, writes it, and removes
// from the file last. A failure up to and including the write leaves the attributes untouched. The
// removal goes by attrs, so names that were skipped stay on the file.
int split(const Command& c, std::string& err) {
  std::vector<std::string> names;
  if (!exists(c.file)) {
    err += "EAUTIL: " + c.filearg + ": no such file\n";
    return EAU_FAILED;
  }
  if (int e = plat::listuserattrs(c.file, names)) {
    err += "EAUTIL: " + c.filearg + ": cannot list its attributes: " + errtext(e) + "\n";
    return EAU_FAILED;
  }
  std::vector<hold::Attr> attrs;
  for (const std::string& name : names) {
    // The mark of a partial copy is this side's own, never the file's.
    if (name == DOSATTRIBNAME || name == plat::PARTIALMARK || !hold::validname(name)) continue;
    hold::Attr a{name, {}};
    const int e = plat::getattr(c.file, name, a.value);
    if (e == ENODATA) continue;  // removed meanwhile
    if (e) {
      err += "EAUTIL: " + c.filearg + ": cannot read " + name + ": " + errtext(e) + "\n";
      return EAU_FAILED;
    }
    attrs.push_back(std::move(a));
  }
  // This refusal comes before the empty case, so without /r an existing hold file fails the run
  // even when there is nothing to split.
  const bool there = exists(c.holdfile);
  if (there && !c.replace) {
    err += "EAUTIL: " + c.holdarg + " exists (/r replaces it)\n";
    return EAU_FAILED;
  }
  if (attrs.empty()) {
    // No attributes, no hold file.
    if (there && std::remove(c.holdfile.c_str()) != 0) {
      err += "EAUTIL: cannot remove " + c.holdarg + ": " + errtext(errno) + "\n";
      return EAU_FAILED;
    }
    return EAU_DONE;
  }
  std::string why;
  if (!writewhole(c.holdfile, hold::makehold(attrs), why)) {
    err += "EAUTIL: " + c.holdarg + ": " + why + "\n";
    return EAU_FAILED;
  }
  if (!c.keep) {
    for (const hold::Attr& a : attrs) {
      const int e = plat::removeattr(c.file, a.name);
      if (e && e != ENODATA) {
        err += "EAUTIL: " + c.filearg + ": cannot remove " + a.name + ": " + errtext(e) + "\n";
        return EAU_FAILED;
      }
    }
  }
  return EAU_DONE;
}

// Works in two passes: the first reads the target's present values into plan and refuses
// conflicts, the second sets the new ones. No attribute is set until every name has passed, and
// the hold file is deleted last, so its data is there until the target has it. An empty hold file
// joins nothing and succeeds.
int join(const Command& c, std::string& err) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!readwhole(c.holdfile, bytes, why)) {
    err += "EAUTIL: " + c.holdarg + ": " + why + "\n";
    return EAU_FAILED;
  }
  std::vector<hold::Attr> attrs;
  if (!hold::readhold(bytes.data(), bytes.size(), attrs, why)) {
    err += "EAUTIL: " + c.holdarg + ": " + why + "; nothing joined\n";
    return EAU_FAILED;
  }
  if (!exists(c.file)) {
    err += "EAUTIL: " + c.filearg + ": no such file\n";
    return EAU_FAILED;
  }
  // What the file holds now under each name, so that a refusal can put it back.
  struct Before {
    // Points into attrs, which must therefore not change while plan is in use.
    const hold::Attr* attr;
    bool had;
    std::string value;
  };
  std::vector<Before> plan;
  for (const hold::Attr& a : attrs) {
    // The target keeps its own bits, and only this side marks a partial copy.
    if (a.name == DOSATTRIBNAME || a.name == plat::PARTIALMARK) continue;
    Before b{&a, false, {}};
    const int e = plat::getattr(c.file, a.name, b.value);
    if (e && e != ENODATA) {
      err += "EAUTIL: " + c.filearg + ": cannot read " + a.name + ": " + errtext(e) + "\n";
      return EAU_FAILED;
    }
    // Tells an absent attribute from one with an empty value: the undo removes the first and
    // restores the second.
    b.had = e == 0;
    if (b.had && !c.overwrite) {
      err += "EAUTIL: " + c.filearg + " already has " + a.name + " (/o overwrites it); nothing joined\n";
      return EAU_FAILED;
    }
    plan.push_back(std::move(b));
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    const int e = plat::setattr(c.file, plan[i].attr->name, plan[i].attr->value);
    if (e == 0) continue;
    err += "EAUTIL: " + c.filearg + ": the file system refused " + plan[i].attr->name + " (" +
           std::to_string(plan[i].attr->value.size()) + " bytes): " + errtext(e) + "; nothing joined\n";
    // Undo, newest first, what this run set.
    for (size_t k = i; k-- > 0;) {
      // After a refusal at i = 2, k takes 1 and then 0; entry 2 was not set and is left out.
      if (plan[k].had) plat::setattr(c.file, plan[k].attr->name, plan[k].value);
      else plat::removeattr(c.file, plan[k].attr->name);
    }
    return EAU_FAILED;
  }
  if (!c.keep && std::remove(c.holdfile.c_str()) != 0) {
    err += "EAUTIL: joined, but cannot remove " + c.holdarg + ": " + errtext(errno) + "\n";
    return EAU_FAILED;
  }
  return EAU_DONE;
}

}  // namespace

const char* eautilusage() {
  return "usage: EAUTIL FILE HOLDFILE /s [/r] [/p]   split FILE's extended attributes into HOLDFILE\n"
         "       EAUTIL FILE HOLDFILE /j [/o] [/p]   join HOLDFILE's attributes onto FILE\n"
         "  /r  replace a HOLDFILE that exists\n"
         "  /o  overwrite attributes of the same names that FILE already has\n"
         "  /p  keep: the split leaves FILE's attributes, the join leaves HOLDFILE\n"
         "Attributes are those of the user.* namespace except user.DOSATTRIB (the file's own\n"
         "archive, hidden and system bits). A file without attributes gives no HOLDFILE.\n"
         "Paths are OS/2 paths (C:\\DIR\\FILE, through TANDEMO_DRIVES) or Linux paths.\n"
         "Exit code: 0 done, 1 refused or failed (nothing changed on FILE), 2 wrong command line.\n";
}

int eautil(const std::vector<std::string>& args, std::string& err) {
  Command c;
  std::vector<std::string> paths;
  for (const std::string& a : args) {
    char letter = 0;
    if (isoption(a, letter)) {
      switch (letter) {
        case 's': c.split = true; break;
        case 'j': c.join = true; break;
        case 'r': c.replace = true; break;
        case 'o': c.overwrite = true; break;
        case 'p': c.keep = true; break;
        default: break;
      }
    } else {
      paths.push_back(a);
    }
  }
  // Comparing split with join catches both given and neither given in one test. /o belongs to the
  // join and /r to the split, while /p suits both, so A B /s /o ends here with the usage text.
  if (paths.size() != 2 || c.split == c.join || (c.split && c.overwrite) || (c.join && c.replace)) {
    err += eautilusage();
    return EAU_USAGE;
  }
  c.filearg = paths[0];
  c.holdarg = paths[1];
  if (!tolinuxpath(paths[0], c.file)) {
    err += "EAUTIL: " + paths[0] + ": not a path on a mapped drive\n";
    return EAU_FAILED;
  }
  if (!tolinuxpath(paths[1], c.holdfile)) {
    err += "EAUTIL: " + paths[1] + ": not a path on a mapped drive\n";
    return EAU_FAILED;
  }
  return c.split ? split(c, err) : join(c, err);
}
