// SPDX-License-Identifier: GPL-2.0-or-later
// platform/portlist.cpp - the machine's serial and parallel ports (see portlist.h).
#include "platform/portlist.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace plat {
namespace fs = std::filesystem;

namespace {

std::string firstline(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// The driver of a device: the first one up its path that is no serial
// core's own.
std::string driverof(const fs::path& device) {
  std::error_code ec;
  fs::path p = fs::canonical(device, ec);
  if (ec) return {};
  for (int up = 0; up < 6 && !p.empty() && p != p.root_path(); ++up, p = p.parent_path()) {
    const fs::path link = p / "driver";
    if (!fs::is_symlink(link, ec)) continue;
    const std::string name = fs::read_symlink(link, ec).filename().string();
    if (!name.empty() && name != "port" && name != "ctrl") return name;
  }
  return {};
}

// Whether this user may open the device; when not, the group that may.
void access(PortInfo& info) {
  info.mayopen = ::access(info.device.c_str(), R_OK | W_OK) == 0;
  if (info.mayopen) return;
  struct stat st {};
  if (::stat(info.device.c_str(), &st) != 0) return;
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return;
  if (const struct group* g = ::getgrgid(st.st_gid)) info.group = g->gr_name;
  if (info.group == "root") info.group.clear();
}

bool numbered(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Sorts names with their numbers as numbers: ttyS2 before ttyS10.
bool byname(const PortInfo& a, const PortInfo& b) {
  const auto split = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    return std::make_pair(s.substr(0, i), i < s.size() ? std::stol(s.substr(i)) : -1L);
  };
  if (a.parallel != b.parallel) return !a.parallel;
  return split(a.device) < split(b.device);
}

}  // namespace

std::string uarttype(int n) {
  static const char* const NAMES[] = {"unknown", "8250",  "16450",    "16550",  "16550A", "Cirrus", "16650",
                                      "16650V2", "16750", "Startech", "16C950", "16654",  "16850",  "RSA"};
  if (n >= 0 && n < static_cast<int>(sizeof NAMES / sizeof NAMES[0])) return NAMES[n];
  return "type " + std::to_string(n);
}

std::vector<PortInfo> listports(const std::string& root) {
  std::vector<PortInfo> out;
  std::error_code ec;
  const fs::path sys = fs::path(root + "/sys/class/tty");
  const std::string dev = root + "/dev/";
  for (const auto& e : fs::directory_iterator(sys, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code le;
    if (!fs::exists(e.path() / "device", le)) continue;  // a virtual terminal, ptmx, console
    PortInfo info;
    info.device = dev + name;
    if (numbered(name, "ttyS")) {
      // The 8250 driver makes ttyS0..3 whether or not a UART is there.
      const std::string type = firstline(e.path() / "type");
      const int t = type.empty() ? 0 : std::atoi(type.c_str());
      if (t == 0) continue;
      info.uart = uarttype(t);
    }
    info.driver = driverof(e.path() / "device");
    out.push_back(info);
  }
  for (const auto& e : fs::directory_iterator(fs::path(root + "/sys/class/parport"), ec)) {
    PortInfo info;
    info.parallel = true;
    info.device = dev + e.path().filename().string();
    info.driver = driverof(e.path() / "device");
    out.push_back(info);
  }
  // The stable names of each (by-id, by-path), resolved within root.
  for (const char* sub : {"serial/by-id", "serial/by-path"}) {
    for (const auto& e : fs::directory_iterator(fs::path(dev + sub), ec)) {
      std::error_code le;
      const fs::path target = fs::read_symlink(e.path(), le);
      if (le) continue;
      const std::string leaf = target.filename().string();
      for (PortInfo& p : out)
        if (!p.parallel && fs::path(p.device).filename() == leaf) p.aliases.push_back(e.path().string());
    }
  }
  for (PortInfo& p : out) {
    std::sort(p.aliases.begin(), p.aliases.end());
    access(p);
  }
  std::sort(out.begin(), out.end(), byname);
  return out;
}

std::string ttydriver(const std::string& device, const std::string& root) {
  std::error_code ec;
  const fs::path real = fs::canonical(root + device, ec);
  if (ec) return {};
  return driverof(fs::path(root + "/sys/class/tty") / real.filename() / "device");
}

}  // namespace plat
