// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/engine/listline_fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/options.h"
#include "config/shared.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "engine/t1send.h"

int listfuzz_one(const uint8_t* data, size_t n) {
  std::FILE* f = std::tmpfile();
  if (!f) return 0;
  if (n > 0) std::fwrite(data, 1, n, f);
  std::rewind(f);
  const std::string input(reinterpret_cast<const char*>(data), n);
  size_t at = 0;  // where the next line starts in the input
  int files = 0;
  std::string line;
  for (;;) {
    const int r = readlistline(f, line);
    if (r == 1) break;
    if (r != 0 && r != 2) __builtin_trap();
    if (line.empty() || line.size() > MAXREADLINE) __builtin_trap();
    // The line is the next bytes of the input, cut at its line feed; a line
    // too long keeps its beginning and the rest up to the line feed is passed.
    if (input.compare(at, line.size(), line) != 0) __builtin_trap();
    const size_t lf = input.find('\n', at);
    const size_t end = lf == std::string::npos ? n : lf + 1;
    if ((r == 2) != (end - at > MAXREADLINE)) __builtin_trap();
    if (r == 0 && line.size() != end - at) __builtin_trap();
    at = end;

    DoItCom item;
    const int b = bklist(line, item);
    if (b == 0) {
      ++files;
      if (line.compare(0, 6, "Local ") != 0) __builtin_trap();
      if (item.localpath.empty() || item.remotepath.empty()) __builtin_trap();
      if (item.line.empty() || item.line.back() != '\n') __builtin_trap();
      if (item.direction != LOCALSEND && item.direction != REMOTESEND) __builtin_trap();
      const std::string word = item.direction == LOCALSEND ? " TO Remote " : " FROM Remote ";
      // The local path runs from offset 6 to the direction word.
      if (line.compare(6, item.localpath.size(), item.localpath) != 0) __builtin_trap();
      if (line.compare(6 + item.localpath.size(), word.size(), word) != 0) __builtin_trap();
      if (item.remotepath.back() == '\n') __builtin_trap();
    } else if (b != 1 && b != 10 && b != 11) {
      __builtin_trap();
    }

    // The headless run's check of the same line.
    std::string body = line;
    stripcr(body);
    if (body.empty()) continue;
    DoItCom checked;
    int kind = -1;
    const std::string why = checklistline(body, r == 2, checked, kind);
    if (why.empty()) {
      if (r == 2 || body.size() + 1 > MAXLISTLINE || body.find('\0') != std::string::npos) __builtin_trap();
      if (kind != 0 && kind != 10 && kind != 11) __builtin_trap();
      if (kind == 10 && body.compare(0, 10, "Local Dir ") != 0) __builtin_trap();
      if (kind == 11 && body.compare(0, 12, "Local Drive ") != 0) __builtin_trap();
      const std::string& l = checked.localpath;
      if (l.size() < 3 || l[1] != ':' || l[0] < 'C' || l[0] > 'Z' || checked.remotepath.empty())
        __builtin_trap();
    } else if (kind != 0 && kind != 10 && kind != 11) {
      __builtin_trap();
    }
  }
  if (at != n) __builtin_trap();
  std::fclose(f);
  return files;
}

namespace {

// A directory of its own as the base directory, made once.
const std::string& cfgdir() {
  static const std::string dir = [] {
    std::string d =
        std::filesystem::temp_directory_path().string() + "/tdcfgfuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    std::string os = "C:" + d;
    for (auto& c : os)
      if (c == '/') c = '\\';
    basedir = os;
    // Removed at the end, through a copy that outlives the static strings.
    static const std::string* gone = new std::string(d);
    std::atexit([] { std::filesystem::remove_all(*gone); });
    return d;
  }();
  return dir;
}

}  // namespace

void configfuzz_one(const uint8_t* data, size_t n) {
  const std::string path = cfgdir() + "/TANDEMO.CFG";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (n > 0) std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
  // What the record held before: a known pattern the short file's tail keeps.
  OptionRecord before;
  int32_t* bf = &before.listcnt1;
  for (int i = 0; i < CONFIGSIZE / 4; ++i) bf[i] = 0x01010101 * (i + 1);
  myconfig = before;
  loadconfig();
  unsigned char want[CONFIGSIZE];
  for (int i = 0; i < CONFIGSIZE / 4; ++i)
    for (int b = 0; b < 4; ++b)
      want[i * 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(bf[i]) >> (8 * b));
  std::memcpy(want, data, n < CONFIGSIZE ? n : CONFIGSIZE);
  unsigned char got[CONFIGSIZE];
  const int32_t* mf = &myconfig.listcnt1;
  for (int i = 0; i < CONFIGSIZE / 4; ++i)
    for (int b = 0; b < 4; ++b)
      got[i * 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(mf[i]) >> (8 * b));
  if (std::memcmp(want, got, CONFIGSIZE) != 0) __builtin_trap();
  // The file written back is exactly the record's image.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) __builtin_trap();
  unsigned char back[CONFIGSIZE + 1];
  const size_t m = std::fread(back, 1, sizeof back, f);
  std::fclose(f);
  if (m != CONFIGSIZE || std::memcmp(back, got, CONFIGSIZE) != 0) __builtin_trap();
}

#ifndef ENGINEFUZZ_REPLAY
#ifdef ENGINEFUZZ_CONFIG
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  configfuzz_one(data, size);
  return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  listfuzz_one(data, size);
  return 0;
}
#endif
#endif
