// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/capture.cpp - reading a capture file back (doc/capture-format.md).
//
// The reader trusts nothing in the file: every field is checked, a bad line is
// reported by its number and stops the reading; a last line without its line
// feed (a capture cut short while the cable ran) is left out.
#include "tools/vcable/vcable.h"

#include <cstdlib>
#include <sstream>

namespace vcable {

namespace {

bool parseHex(const std::string& s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = nib(s[i]), lo = nib(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool parseNumber(const std::string& s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

bool parseTime(const std::string& s, double& out) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

// One record line; false when any field is wrong.
bool parseLine(const std::string& line, CaptureRecord& r) {
  std::istringstream in(line);
  std::string t, chan, kind, arg, extra;
  if (!(in >> t >> chan >> kind)) return false;
  bool hasArg = static_cast<bool>(in >> arg);
  if (in >> extra) return false;
  if (!parseTime(t, r.time)) return false;
  r.kind = kind;
  r.bytes.clear();
  r.number = 0;
  using C = CaptureRecord::Channel;
  if (chan == "A>B" || chan == "B>A") {
    r.channel = chan == "A>B" ? C::AtoB : C::BtoA;
    if (kind == "noise") return !hasArg;
    if (kind != "data" && kind != "drop" && kind != "cut" && kind != "corrupt" && kind != "garble")
      return false;
    if (!hasArg || !parseHex(arg, r.bytes) || r.bytes.empty()) return false;
    if ((kind == "corrupt" || kind == "garble") && r.bytes.size() != 1) return false;
    return true;
  }
  if (chan == "A" || chan == "B") {
    r.channel = chan == "A" ? C::EndA : C::EndB;
    return (kind == "rate" || kind == "limit" || kind == "held") && hasArg && parseNumber(arg, r.number);
  }
  if (chan == "--") {
    r.channel = C::Line;
    if (kind == "stall" || kind == "latency") return hasArg && parseNumber(arg, r.number);
    return (kind == "cut" || kind == "restore") && !hasArg;
  }
  return false;
}

}  // namespace

bool parseCapture(std::istream& in, std::vector<CaptureRecord>& out, std::string* error) {
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (in.eof()) break;  // no line feed after it: cut short, left out
    if (line.empty() || line[0] == '#') continue;
    CaptureRecord r;
    if (!parseLine(line, r)) {
      if (error) *error = "line " + std::to_string(number) + ": not a capture record";
      return false;
    }
    out.push_back(std::move(r));
  }
  return true;
}

std::vector<std::uint8_t> deliveredBytes(const std::vector<CaptureRecord>& records,
                                         CaptureRecord::Channel direction) {
  std::vector<std::uint8_t> bytes;
  for (const CaptureRecord& r : records)
    if (r.channel == direction && r.kind == "data") bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
  return bytes;
}

}  // namespace vcable
