// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/rexx.h"

#define INCL_RXSUBCOM
#include <rexxsaa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/proc.h"

namespace plat {

bool splitcommand(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inword = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inword = true;
    } else if (c == ' ' && !quoted) {
      if (inword) words.push_back(word);
      word.clear();
      inword = false;
    } else {
      word += c;
      inword = true;
    }
  }
  if (quoted) {
    words.clear();
    return false;
  }
  if (inword) words.push_back(word);
  return true;
}

namespace {

// The command environment under the empty name: the line is run as a
// program with its arguments; the exit code is the command's RC. The flag
// stays "no error" so that the interpreter traces nothing of its own; the
// program decides what an RC means.
APIRET APIENTRY runcommand(PRXSTRING command, PUSHORT flags, PRXSTRING retstr) {
  std::string line;
  if (command && command->strptr) line.assign(command->strptr, command->strlength);
  std::vector<std::string> words;
  int code = -1;
  if (splitcommand(line, words) && !words.empty()) code = runwait(words);
  *flags = RXSUBCOM_OK;
  // The interpreter hands a buffer of at least 256 bytes for the answer.
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", code);
  if (retstr && retstr->strptr && n > 0 && static_cast<size_t>(n) < 256) {
    std::memcpy(retstr->strptr, text, static_cast<size_t>(n));
    retstr->strlength = static_cast<ULONG>(n);
  }
  return 0;
}

}  // namespace

namespace {

// One run of the interpreter on the calling thread.
int rexxrun(const std::string& name, std::string_view source, const std::string& arg, int& rc) {
  rc = -1;
  // The interpreter keeps its environments per thread: the handler is
  // registered on the thread that runs the program.
  RexxRegisterSubcomExe("", runcommand, nullptr);

  std::string src(source);  // the interpreter takes non-const pointers
  std::string a(arg);
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], src.data(), static_cast<ULONG>(src.size()));
  MAKERXSTRING(instore[1], nullptr, 0);
  RXSTRING argv;
  MAKERXSTRING(argv, a.data(), static_cast<ULONG>(a.size()));
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);
  SHORT ret = 0;
  const APIRET r = RexxStart(1, &argv, name.c_str(), instore, "", RXSUBROUTINE, nullptr, &ret, &result);
  // Both the result and the program's tokenised image are the interpreter's
  // memory when it filled them in.
  if (result.strptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr) RexxFreeMemory(instore[1].strptr);
  if (r != 0) return static_cast<int>(r);
  rc = ret;
  return 0;
}

}  // namespace

int rexxcall(const std::string& name, std::string_view source, const std::string& arg, int& rc) {
  // Each run gets a thread of its own: the interpreter keeps about 60 bytes
  // of its per-thread state for every RexxStart on a thread and gives them
  // back only when the thread ends, so one thread that runs the step for
  // every file of a large tree would grow without end.
  int result = -1;
  std::thread t([&] { result = rexxrun(name, source, arg, rc); });
  t.join();
  return result;
}

}  // namespace plat
