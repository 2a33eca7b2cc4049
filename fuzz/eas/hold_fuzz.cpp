// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/eas/hold_fuzz.h"

#include <string>
#include <vector>

#include "tools/eautil/hold.h"

// Feeds arbitrary bytes to readhold and traps when verdict, reason and attributes disagree. The
// libFuzzer entry point only wraps holdfuzz_one and ignores its result; defining HOLDFUZZ_REPLAY
// leaves it out.
bool holdfuzz_one(const uint8_t* data, size_t n) {
  // Starts non-empty, so a refusal or an empty input that leaves old attributes behind trips a
  // check below.
  std::vector<hold::Attr> attrs = {{"user.stale", "left from before"}};
  std::string why;
  const bool ok = hold::readhold(data, n, attrs, why);
  if (!ok) {
    if (!attrs.empty() || why.empty()) __builtin_trap();
    return false;
  }
  if (n == 0) {
    if (!attrs.empty()) __builtin_trap();
    return true;
  }
  for (const auto& a : attrs) {
    if (!hold::validname(a.name) || a.value.size() > hold::MAXVALUE) __builtin_trap();
  }
  // What was accepted is exactly what writing it again gives.
  const std::vector<uint8_t> again = hold::makehold(attrs);
  if (again.size() != n || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return true;
}

#ifndef HOLDFUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  holdfuzz_one(data, size);
  return 0;
}
#endif
