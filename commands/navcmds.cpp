// SPDX-License-Identifier: GPL-2.0-or-later
// commands/navcmds.cpp - resendcmd, resendonly, losendexit and Remote's short handlers.
#include "commands/navcmds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/exchange.h"
#include "compress/zstream.h"
#include "config/shared.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/lebytes.h"
#include "remote/fsprim.h"

namespace {
std::atomic<RerecursFn> rerecurs{nullptr};
// The longest text one packet carries: 499 bytes in the exact protocol,
// more with the link extensions on (paths up to 4096 bytes).
size_t maxtext() { return static_cast<size_t>(extmaxlen()); }
}  // namespace

void setrerecursdir(RerecursFn fn) { rerecurs.store(fn); }

int sendtext(int code, const std::string& text) {
  const size_t n = std::min(text.size(), maxtext());
  return sendpk(code, 0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(n));
}

int resendcmd(std::string& text, int code) {
  if (text.size() > maxtext()) return MFALSE;
  // Request: the code with value 0 and the text; reply: one packet, ACK
  // carrying the answer text.
  const Answer a =
      exchange(code, 0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
  if (!a.came) return MFALSE;  // stopped, or the program is ending
  if (a.cmd != ACK) return a.cmd;
  text.assign(reinterpret_cast<const char*>(a.data), static_cast<size_t>(std::max<int16_t>(a.len, 0)));
  return ACK;
}

int resendonly(const std::string& text, int code) {
  if (text.size() <= maxtext()) sendtext(code, text);
  return 1;
}

void losendexit() {
  if (connected == MFALSE) return;
  // Remote does not answer LO_EXIT (only a stepped-up one does, and the
  // send waits for that answer); the pause lets the packet leave before
  // the program ends. With the extensions agreed there is none: the port's
  // close at the end waits for its output to leave (the driver's own bound).
  sendpk(LO_EXIT, 0, nullptr, 0);
  if (!linkext.on) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int recd(const std::string& text) {
  docd(text);  // on failure locwpath keeps its value
  return sendtext(ACK, locwpath);
}

int redrive(const std::string& text) {
  dodrive(text);  // a text without a drive letter changes nothing
  return sendtext(ACK, locwpath);
}

int redelfile(const std::string& text) {
  const int rc = dodel(text);
  return sendpk(rc == 0 ? ACK : RE_NOFILE, 0, nullptr, 0);
}

// With the link extensions agreed a directory that could not be removed or
// made is refused, so that Local can tell its user; the exact protocol
// answers ACK whatever came of it.
int remkdir(const std::string& text) {
  // A directory that was there already is no failure.
  plat::FileStatus3 fs;
  const bool there = domkdir(text) == 0 || (plat::querypathinfo(text, fs) == plat::NO_ERROR &&
                                            (fs.attrFile & plat::FILE_DIRECTORY) != 0);
  return sendpk(there || !linkext.on ? ACK : REFUSAL, 0, nullptr, 0);
}

int rexmkdirs(int value, const uint8_t* data, int len) {
  std::vector<std::string> paths;
  for (int at = 0; at < len;) {
    const void* nul = std::memchr(data + at, '\0', static_cast<size_t>(len - at));
    if (nul == nullptr) break;
    const int end = static_cast<int>(static_cast<const uint8_t*>(nul) - data);
    paths.emplace_back(reinterpret_cast<const char*>(data + at), static_cast<size_t>(end - at));
    at = end + 1;
  }
  // Every byte in a path ended by its NUL, and as many paths as said.
  if (value < 1 || len <= 0 || data[len - 1] != '\0' || static_cast<int>(paths.size()) != value)
    return sendpk(REFUSAL, 0, nullptr, 0);
  for (const std::string& p : paths) domkdir(p);
  return sendpk(ACK, static_cast<int16_t>(value), nullptr, 0);
}

void lomkdirs(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& failed) {
  const bool many = linkext.on && linkext.mkdirs;
  for (size_t i = 0; i < paths.size();) {
    // As many paths as one packet holds (one alone when it does not fit).
    std::vector<uint8_t> d;
    size_t n = 0;
    while (many && i + n < paths.size() && n < 0x7FFF) {
      const std::string& p = paths[i + n];
      if (p.find('\0') != std::string::npos) break;
      if (d.size() + p.size() + 1 > maxtext()) break;
      d.insert(d.end(), p.begin(), p.end());
      d.push_back(0);
      ++n;
    }
    if (n > 0) {
      const Answer a =
          exchange(LO_XMKDIRS, static_cast<int16_t>(n), d.data(), static_cast<int16_t>(d.size()));
      // Taken whole: every path was made as LO_MKDIR makes it.
      if (a.came && a.cmd == ACK && a.value == static_cast<int16_t>(n) && a.len == 0) {
        i += n;
        continue;
      }
      if (!a.came) {
        for (size_t k = 0; k < n; ++k) failed(paths[i + k]);
        i += n;
        continue;
      }
      // An answer of no use: each of them the exchange of its own.
    } else {
      n = 1;
    }
    for (size_t k = 0; k < n; ++k) {
      std::string path = paths[i + k];
      if (resendcmd(path, LO_MKDIR) != ACK) failed(paths[i + k]);
    }
    i += n;
  }
}

int rermdir(const std::string& text) {
  const int rc = dormdir(text);
  return sendpk(rc == 0 || !linkext.on ? ACK : REFUSAL, 0, nullptr, 0);
}

int recwd() {
  getcwdir();
  return sendtext(ACK, locwpath);
}

int resendbasedir() { return sendtext(ACK, basedir); }

int regetremcurs(const std::string& text) {
  currebase = text;
  return sendpk(ACK, 0, nullptr, 0);
}

int regetloccurs(const std::string& text) {
  curlobase = text;
  return sendpk(ACK, 0, nullptr, 0);
}

int rexdircurse(const uint8_t* data, int len) {
  const std::string list = basefile("TEMPREM.LST");
  std::FILE* f = plat::fsopen(list, "wb");
  bool whole = f != nullptr &&
               (len <= 0 || std::fwrite(data, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len));
  if (f != nullptr && std::fclose(f) != 0) whole = false;
  if (!whole) {
    plat::deletefile(list);
    return sendpk(REFUSAL, 0, nullptr, 0);
  }
  const int skipped = [] {
    RerecursFn fn = rerecurs.load();
    return fn ? fn() : 0;
  }();
  uint8_t head[12];
  put32(head, static_cast<uint32_t>(std::max(skipped, 0)));
  // The two lists the expansion made, whole, one behind the other.
  std::vector<uint8_t> both;
  size_t dirs = 0;
  bool read = true;
  for (const char* name : {"ALLDIRS.LST", "ALLFILES.LST"}) {
    std::FILE* in = read ? plat::fsopen(basefile(name), "rb") : nullptr;
    if (in == nullptr) {
      read = false;
      continue;
    }
    const size_t at = both.size();
    both.resize(static_cast<size_t>(ZMAXBLOCK) + 1);
    const size_t n = at < both.size() ? std::fread(both.data() + at, 1, both.size() - at, in) : 0;
    read = !std::ferror(in) && at + n <= static_cast<size_t>(ZMAXBLOCK);
    std::fclose(in);
    both.resize(at + n);
    if (dirs == 0 && std::string(name) == "ALLDIRS.LST") dirs = n;
  }
  put32(head + 4, static_cast<uint32_t>(dirs));
  put32(head + 8, static_cast<uint32_t>(both.size() - dirs));
  std::vector<uint8_t> d;
  // With zstd agreed the lists go packed (paths pack to a fraction of
  // themselves), else as they are; when neither fits, Local fetches them.
  std::vector<uint8_t> packed;
  ZEncoder enc;
  if (read && linkext.zstd && !both.empty() && enc.begin(ZFAST) &&
      enc.encode(both.data(), both.size(), packed) && sizeof head + packed.size() <= maxtext()) {
    d.assign(head, head + 12);
    d.insert(d.end(), packed.begin(), packed.end());
    return sendpk(ACK, 4, d.data(), static_cast<int16_t>(d.size()));
  }
  if (read && 8 + both.size() <= maxtext()) {
    d.assign(head, head + 8);
    d.insert(d.end(), both.begin(), both.end());
    return sendpk(ACK, 3, d.data(), static_cast<int16_t>(d.size()));
  }
  return sendpk(ACK, 2, head, 4);
}

int rexbases(const uint8_t* data, int len) {
  // Two texts, each ended by its NUL, and nothing behind them.
  const auto* first =
      len > 0 ? static_cast<const uint8_t*>(std::memchr(data, '\0', static_cast<size_t>(len))) : nullptr;
  const int at = first != nullptr ? static_cast<int>(first - data) + 1 : 0;
  const auto* second =
      first != nullptr && at < len
          ? static_cast<const uint8_t*>(std::memchr(data + at, '\0', static_cast<size_t>(len - at)))
          : nullptr;
  if (second == nullptr || second != data + len - 1) return sendpk(REFUSAL, 0, nullptr, 0);
  currebase.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(at - 1));
  curlobase.assign(reinterpret_cast<const char*>(data + at), static_cast<size_t>(len - 1 - at));
  const std::string text = basedir.substr(0, maxtext());
  return sendpk(ACK, 2, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
}

bool lobases(const std::string& rcurs, const std::string& lcurs, std::string& base) {
  const bool one = linkext.on && linkext.bases && rcurs.find('\0') == std::string::npos &&
                   lcurs.find('\0') == std::string::npos && rcurs.size() + lcurs.size() + 2 <= maxtext();
  if (one) {
    std::vector<uint8_t> d(rcurs.begin(), rcurs.end());
    d.push_back(0);
    d.insert(d.end(), lcurs.begin(), lcurs.end());
    d.push_back(0);
    const Answer a = exchange(LO_XBASES, 0, d.data(), static_cast<int16_t>(d.size()));
    if (!a.came) return false;
    if (a.cmd == ACK && a.value == 2) {
      base.assign(reinterpret_cast<const char*>(a.data), static_cast<size_t>(std::max<int16_t>(a.len, 0)));
      return true;
    }
    // An answer of no use: the three exchanges of the exact protocol.
  }
  std::string b;
  const int got = resendcmd(b, LO_GETBASE);
  if (got == ACK) base = b;
  std::string r = rcurs;
  resendcmd(r, LO_REMCURS);
  std::string l = lcurs;
  resendcmd(l, LO_LOCCURS);
  return got != MFALSE;
}

int restartdircurse() {
  // The answer follows the expansion, whatever its result, so that Local's
  // next command finds Remote's list files complete.
  const int skipped = [] {
    RerecursFn fn = rerecurs.load();
    return fn ? fn() : 0;
  }();
  // With the link extensions the answer says how many symbolic links the
  // scan skipped, so that Local counts them in its tally.
  if (linkext.on && skipped > 0) {
    uint8_t d[4];
    put32(d, static_cast<uint32_t>(skipped));
    return sendpk(ACK, 0, d, 4);
  }
  return sendpk(ACK, 0, nullptr, 0);
}
