// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/codec/seeds.h - hand-built block streams, sound and damaged, for the
// decoder's unit tests and as the seed corpus of the decoder fuzz target.
//
// Each case is a bit stream written field by field (most significant bit
// first, as the codec writes) with the size the decoder is asked to expand and
// the status it must give. The fuzz input form of a case is
//   byte 0: 0 (decode mode), bytes 1-2: the size, little-endian, then the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress/lzh.h"

class SeedBits {
 public:
  // Appends the low n bits of x, most significant first.
  SeedBits& put(uint32_t n, uint32_t x) {
    for (uint32_t k = n; k > 0; --k) {
      cur_ = static_cast<uint8_t>((cur_ << 1) | ((x >> (k - 1)) & 1u));
      if (++count_ == 8) {
        bytes_.push_back(cur_);
        cur_ = 0;
        count_ = 0;
      }
    }
    return *this;
  }
  // A run of n one bits.
  SeedBits& ones(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) put(1, 1);
    return *this;
  }
  // The stream so far with the 7 filler bits.
  std::vector<uint8_t> finish() {
    put(7, 0);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t cur_ = 0;
  uint32_t count_ = 0;
};

struct SeedCase {
  std::string name;
  std::vector<uint8_t> stream;
  uint32_t size;  // bytes the decoder is asked for
  int status;     // what decode and decode_end together must report
};

namespace seed_detail {

// Code-length table in its single-symbol form.
inline SeedBits& t_single(SeedBits& b, uint32_t sym) { return b.put(TBIT, 0).put(TBIT, sym); }
inline SeedBits& c_single(SeedBits& b, uint32_t sym) { return b.put(CBIT, 0).put(CBIT, sym); }
inline SeedBits& p_single(SeedBits& b, uint32_t sym) { return b.put(PBIT, 0).put(PBIT, sym); }

// A block header whose literal/length code has two symbols of length 1:
// 'a' (code 0) and 256, a match of 3 (code 1). The code-length code is
// symbol 0 length 1 (code 0), symbol 2 length 2 (code 10), symbol 3 length 2
// (code 11).
inline SeedBits& two_symbol_header(SeedBits& b, uint32_t tokens) {
  b.put(16, tokens);
  b.put(TBIT, 4).put(3, 1).put(3, 0).put(3, 2).put(2, 0).put(3, 2);  // lengths 1,0,2,[no extra zeros],2
  b.put(CBIT, 257);
  b.put(2, 2).put(CBIT, 97 - 20);   // 97 zeros
  b.put(2, 3);                      // 'a': length 1
  b.put(2, 2).put(CBIT, 158 - 20);  // 98..255: 158 zeros
  b.put(2, 3);                      // 256: length 1
  return b;
}

}  // namespace seed_detail

// A sound stream whose literal/length code has codes of every length from 1
// to 16: the bytes 0 to 15 have lengths 1 to 16, the byte 16 length 16 too
// (byte L-1 has the code of L-1 ones and a zero, 15 and 16 the codes of
// sixteen bits ending 0 and 1). The code-length code gives the length symbols
// 3 to 18 four bits each. The tokens are the given bytes, each below 17.
inline std::vector<uint8_t> long_code_stream(const std::vector<uint8_t>& bytes) {
  SeedBits b;
  b.put(16, static_cast<uint32_t>(bytes.size()));
  b.put(TBIT, NT).put(3, 0).put(3, 0).put(3, 0).put(2, 0);
  for (int t = 3; t < NT; ++t) b.put(3, 4);
  b.put(CBIT, 17);
  for (uint32_t sym = 0; sym < 17; ++sym) {
    const uint32_t len = sym < 16 ? sym + 1 : 16;
    b.put(4, len + 2 - 3);  // the code of length symbol len + 2
  }
  b.put(PBIT, 0).put(PBIT, 0);
  for (uint8_t c : bytes) {
    if (c < 15) {
      b.ones(c).put(1, 0);
    } else {
      b.ones(15).put(1, c == 16 ? 1 : 0);
    }
  }
  return b.finish();
}

inline std::vector<SeedCase> seed_cases() {
  using namespace seed_detail;
  std::vector<SeedCase> v;
  auto add = [&v](std::string name, SeedBits b, uint32_t size, int status) {
    v.push_back({std::move(name), b.finish(), size, status});
  };
  {
    SeedBits b;
    b.put(16, 3);
    t_single(b, 0);
    c_single(b, 'x');
    p_single(b, 0);
    add("single symbol, three tokens of no bits", b, 3, LZH_OK);
  }
  {
    SeedBits b;
    b.put(16, 2);
    t_single(b, 0);
    c_single(b, 'a');
    p_single(b, 0);
    b.put(16, 3);
    t_single(b, 0);
    c_single(b, 'b');
    p_single(b, 0);
    add("two blocks in one stream", b, 5, LZH_OK);
  }
  {
    SeedBits b;
    two_symbol_header(b, 2);
    p_single(b, 0);
    b.put(1, 0).put(1, 1);  // 'a', then a match of 3 at distance field 0
    add("two-symbol code, overlapping match", b, 4, LZH_OK);
  }
  {
    SeedBits b;
    two_symbol_header(b, 2);
    p_single(b, 3);
    b.put(1, 0).put(1, 1).put(2, 0);  // 'a', then a match at distance field 4
    add("match reaching before the block", b, 4, LZH_BADDIST);
  }
  {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    c_single(b, 256);
    p_single(b, 0);
    add("match as the first token", b, 3, LZH_BADDIST);
  }
  {
    SeedBits b;
    two_symbol_header(b, 100);
    p_single(b, 0);
    b.put(1, 0).put(1, 1);  // then the stream ends; 98 tokens would come from zero bits
    add("stream ends early", b, 100, LZH_OVERRUN);
  }
  {
    SeedBits b;
    b.put(16, 3);
    t_single(b, 0);
    c_single(b, 'x');
    p_single(b, 0);
    add("more tokens than asked for", b, 2, LZH_LEFTOVER);
  }
  {
    SeedBits b;
    b.put(16, 0);
    add("token count 0", b, 1, LZH_BADCOUNT);
  }
  for (uint32_t n : {20u, 31u}) {
    SeedBits b;
    b.put(16, 1).put(TBIT, n);
    add("code-length table of " + std::to_string(n) + " entries", b, 1, LZH_BADCOUNT);
  }
  for (uint32_t n : {511u}) {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    b.put(CBIT, n);
    add("literal/length table of " + std::to_string(n) + " entries", b, 1, LZH_BADCOUNT);
  }
  for (uint32_t n : {14u, 15u}) {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    c_single(b, 'a');
    b.put(PBIT, n);
    add("position table of " + std::to_string(n) + " entries", b, 1, LZH_BADCOUNT);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 3).put(3, 1).put(3, 1).put(3, 7).ones(10).put(1, 0);
    add("code length 17", b, 1, LZH_BADLENGTH);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 1).put(3, 7).ones(40);
    add("endless run of ones in a code length", b, 1, LZH_BADLENGTH);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 3).put(3, 1).put(3, 1).put(3, 1).put(2, 0);
    add("three codes of length 1", b, 1, LZH_BADTABLE);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 4).put(3, 1).put(3, 1).put(3, 1).put(2, 0).put(3, 1);
    add("four codes of length 1 (weight 2^17)", b, 1, LZH_BADTABLE);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 2).put(3, 1).put(3, 2);
    add("lengths 1 and 2: not a whole code", b, 1, LZH_BADTABLE);
  }
  {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 3);  // every literal/length entry is length 1, in no bits
    b.put(CBIT, 3);
    add("literal/length lengths 1, 1, 1", b, 1, LZH_BADTABLE);
  }
  {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    b.put(CBIT, 5);  // five entries of length 0: no code at all
    add("literal/length table without a code", b, 1, LZH_BADTABLE);
  }
  {
    SeedBits b;
    b.put(16, 1).put(TBIT, 3).put(3, 1).put(3, 2).put(3, 2).put(2, 0);
    b.put(CBIT, 5).put(2, 3).put(CBIT, 0);  // a run of 20 zeros in a table of 5
    add("zero run past the entry count", b, 1, LZH_BADCOUNT);
  }
  for (uint32_t s : {510u, 511u}) {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    c_single(b, s);
    add("single literal/length symbol " + std::to_string(s), b, 1, LZH_BADSYMBOL);
  }
  for (uint32_t s : {19u, 31u}) {
    SeedBits b;
    b.put(16, 1);
    t_single(b, s);
    add("single code-length symbol " + std::to_string(s), b, 1, LZH_BADSYMBOL);
  }
  for (uint32_t s : {13u, 15u}) {
    SeedBits b;
    b.put(16, 1);
    t_single(b, 0);
    c_single(b, 'a');
    p_single(b, s);
    add("single position class " + std::to_string(s), b, 1, LZH_BADSYMBOL);
  }
  return v;
}

// The fuzz input form of a case.
inline std::vector<uint8_t> seed_input(const SeedCase& c) {
  std::vector<uint8_t> in = {0, static_cast<uint8_t>(c.size), static_cast<uint8_t>(c.size >> 8)};
  in.insert(in.end(), c.stream.begin(), c.stream.end());
  return in;
}
