// SPDX-License-Identifier: GPL-2.0-or-later
// link/caps.cpp - writing, reading and agreeing capability records (see caps.h).
// The on/off extensions are handled row by row from EXTENSIONS (link/ext.h);
// the three with a value by hand.
#include "link/caps.h"

#include <algorithm>

#include "platform/lebytes.h"

namespace {

// The types of the entries with a value.
enum Type : uint8_t { WINDOW = 2, BLOCK = 3, RATES = 4 };
constexpr bool valued(Type t) {
  const ExtRow* r = extrowoftype(t);
  return r != nullptr && r->flag == nullptr;
}
static_assert(valued(WINDOW) && valued(BLOCK) && valued(RATES),
              "EXTENSIONS: window, block and rates have values");

// An exclusive bound: the first rate must exceed it, so 57600 itself is refused.
constexpr long RATEFLOOR = 57600;
constexpr size_t MAXRATES = 16;

// Appends v, little-endian, in n bytes (2 or 4).
void append(std::vector<uint8_t>& o, uint32_t v, size_t n) {
  o.resize(o.size() + n);
  if (n == 2) put16(o.data() + o.size() - 2, v);
  else put32(o.data() + o.size() - 4, v);
}

}  // namespace

std::vector<uint8_t> writecaps(const Caps& c) {
  std::vector<uint8_t> o = {'T', 'X', CAPSVERSION};
  // The on/off extensions that are on, then the values, in ENTRYORDER.
  for (const uint8_t type : ENTRYORDER) {
    const ExtRow* r = extrowoftype(type);
    if (r == nullptr) continue;
    if (r->flag != nullptr) {
      if (c.*r->flag) {
        o.push_back(type);
        o.push_back(0);
      }
      continue;
    }
    switch (type) {
      case WINDOW:
        o.push_back(WINDOW);
        o.push_back(1);
        o.push_back(static_cast<uint8_t>(std::clamp(c.window, 1, EXTMAXWINDOW)));
        break;
      case BLOCK:
        o.push_back(BLOCK);
        o.push_back(2);
        append(o, static_cast<uint32_t>(std::clamp(c.block, 480, EXTMAXBLOCK)), 2);
        break;
      case RATES: {
        const size_t k = std::min(c.rates.size(), MAXRATES);
        if (k == 0) break;
        o.push_back(RATES);
        o.push_back(static_cast<uint8_t>(4 * k));
        for (size_t i = 0; i < k; ++i) append(o, static_cast<uint32_t>(c.rates[i]), 4);
        break;
      }
      default: break;
    }
  }
  return o;
}

bool readcaps(const uint8_t* p, size_t n, Caps& out, std::string& why) {
  if (n < 3 || p[0] != 'T' || p[1] != 'X') {
    why = "no capability record";
    return false;
  }
  if (p[2] == 0) {
    why = "capability record of version 0";
    return false;
  }
  if (n > CAPSMAX) {
    why = "capability record longer than " + std::to_string(CAPSMAX) + " bytes";
    return false;
  }
  Caps c;
  uint32_t seen = 0;
  size_t i = 3;
  while (i < n) {
    if (n - i < 2) {
      why = "capability entry cut short at byte " + std::to_string(i);
      return false;
    }
    const uint8_t type = p[i];
    const size_t len = p[i + 1];
    const uint8_t* v = p + i + 2;
    if (n - i - 2 < len) {
      why = "capability entry " + std::to_string(type) + " runs past the record";
      return false;
    }
    if (type < 32) {
      if (seen & (1u << type)) {
        why = "capability entry " + std::to_string(type) + " twice";
        return false;
      }
      seen |= 1u << type;
    }
    bool ok = true;
    switch (type) {
      case WINDOW:
        ok = len == 1 && v[0] >= 1 && v[0] <= EXTMAXWINDOW;
        if (ok) c.window = v[0];
        break;
      case BLOCK:
        ok = len == 2 && get16(v) >= 480 && get16(v) <= EXTMAXBLOCK;
        if (ok) c.block = static_cast<int>(get16(v));
        break;
      case RATES: {
        ok = len >= 4 && len % 4 == 0 && len / 4 <= MAXRATES;
        long last = RATEFLOOR;
        for (size_t k = 0; ok && k < len / 4; ++k) {
          const long r = static_cast<long>(get32(v + 4 * k));
          // Ascending, above the highest rate of the Connect menus, and no
          // more than a serial port of today goes to.
          ok = r > last && r <= 16000000;
          last = r;
          if (ok) c.rates.push_back(r);
        }
        break;
      }
      default:
        // An on/off extension of the table, or a later version's entry: passed over.
        if (const ExtRow* r = extrowoftype(type); r != nullptr && r->flag != nullptr) {
          ok = len == 0;
          c.*r->flag = true;
        }
        break;
    }
    if (!ok) {
      why = "capability entry " + std::to_string(type) + " has a bad value";
      return false;
    }
    i += 2 + len;
  }
  out = c;
  return true;
}

Caps agreecaps(const Caps& mine, const Caps& theirs) {
  Caps a;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr) a.*r.flag = mine.*r.flag && theirs.*r.flag;
  a.window = std::min(mine.window, theirs.window);
  a.block = std::min(mine.block, theirs.block);
  // The highest rate both ports take.
  for (auto r = theirs.rates.rbegin(); r != theirs.rates.rend(); ++r) {
    if (std::find(mine.rates.begin(), mine.rates.end(), *r) != mine.rates.end()) {
      a.rates = {*r};
      break;
    }
  }
  return a;
}

bool checkanswer(const Caps& offer, const Caps& answer, std::string& why) {
  // An answer with more than one fault is refused for the first, in the table's order.
  for (const ExtRow& r : EXTENSIONS) {
    if (r.flag != nullptr && answer.*r.flag && !(offer.*r.flag)) {
      why = r.unasked;
      return false;
    }
  }
  if (answer.window > offer.window) {
    why = "a window larger than offered";
    return false;
  }
  if (answer.block > offer.block) {
    why = "packets larger than offered";
    return false;
  }
  if (answer.rates.size() > 1) {
    why = "more than one rate";
    return false;
  }
  if (answer.rates.size() == 1 &&
      std::find(offer.rates.begin(), offer.rates.end(), answer.rates[0]) == offer.rates.end()) {
    why = "a rate that was not offered";
    return false;
  }
  return true;
}

LinkExt extof(const Caps& c) {
  LinkExt e;
  e.on = true;
  static_cast<ExtFlags&>(e) = c;
  e.window = c.window;
  e.maxblock = c.block;
  e.rate = c.rates.empty() ? 0 : c.rates[0];
  return e;
}
