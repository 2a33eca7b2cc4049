// SPDX-License-Identifier: GPL-2.0-or-later
// compress/lzhdec.cpp - the decoder of the LZH codec: bit reader, block
// header, lookup tables and the expansion loop.
//
// Every field read from the stream is checked before it indexes anything:
// entry counts against their tables, code lengths against 16, single symbols
// against their alphabets, each set of code lengths for being a whole code
// (then every lookup entry and tree slot is filled and every walk ends at a
// symbol within 16 bits), match distances against the bytes expanded so far.
// The bit reader supplies zero bits past the end of the stream and counts
// them, so a stream that ends early is noticed.
#include <bit>
#include <cstring>

#include "compress/lzh.h"

namespace {

constexpr int NCNODES = 2 * NC - 1;  // symbols and inner tree nodes
constexpr uint16_t EMPTY = 0xFFFF;   // lookup slot or tree link not yet filled
constexpr int CTABLEBITS = 12;
constexpr int PTTABLEBITS = 8;
// A lookup entry of a code within the table's width holds the code's length
// above its symbol, so one load gives both; tree roots and tree links hold
// bare node or symbol numbers (length 0 above them).
constexpr uint32_t LENSHIFT = 11;
constexpr uint32_t SYMMASK = (1u << LENSHIFT) - 1;

// Bit reader: bitcount valid bits at the top of bitbuf. The decoding loop
// works on a local copy, which the compiler can keep in registers while the
// window is written.
struct BitReader {
  uint64_t bitbuf;
  uint32_t bitcount;
  const uint8_t* begin;
  const uint8_t* in;
  const uint8_t* end;
  uint32_t zerobytes;  // bytes of zero bits supplied past the end

  // Tops bitbuf up to at least 57 valid bits.
  void fillbuf() {
    if (bitcount > 56) return;
    if (end - in >= 8) {
      uint64_t v;
      std::memcpy(&v, in, sizeof v);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      bitbuf |= v >> bitcount;
      in += (63 - bitcount) >> 3;
      bitcount |= 56;
      return;
    }
    while (bitcount <= 56) {
      uint64_t byte = 0;
      if (in < end) {
        byte = *in++;
      } else {
        ++zerobytes;
      }
      bitbuf |= byte << (56 - bitcount);
      bitcount += 8;
    }
  }
  // The next 16 bits, not consumed (the reader must hold at least 16).
  uint32_t peek16() const { return static_cast<uint32_t>(bitbuf >> 48); }
  // The next n bits, 1 <= n <= 16, not consumed.
  uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bitbuf >> (64 - n)); }
  void dropbits(uint32_t n) {
    bitbuf <<= n;
    bitcount -= n;
  }
  // The next n bits (n <= 16), consumed.
  uint32_t getbits(uint32_t n) {
    if (n == 0) return 0;
    fillbuf();
    const uint32_t v = peek(n);
    dropbits(n);
    return v;
  }
  // True when more bits were consumed than the stream holds.
  bool overrun() const { return static_cast<uint64_t>(zerobytes) * 8 > bitcount; }
  // Bits consumed since the start.
  uint64_t consumed() const { return (static_cast<uint64_t>(in - begin) + zerobytes) * 8 - bitcount; }
};

struct DecoderState {
  uint16_t c_table[1u << CTABLEBITS];
  uint16_t pt_table[1u << PTTABLEBITS];
  uint16_t left[NCNODES];
  uint16_t right[NCNODES];
  uint8_t c_len[NC];
  uint8_t pt_len[NPT];
  // The symbols of the table being read, by code length, each list in
  // increasing order: the order in which they receive their codes.
  uint16_t bylen[CODE_BIT + 1][NC];
  uint16_t nbylen[CODE_BIT + 1];
  int c_bits;          // lookup width of c_table: the longest code, at most 12
  int pt_bits;         // lookup width of pt_table: the longest code, at most 8
  uint32_t blocksize;  // tokens left in the current block
  uint32_t copypos;    // source of the pending match in the window
  uint32_t copyleft;   // bytes of it still to copy
  uint64_t expanded;   // bytes produced by earlier decode calls
  int status;
  BitReader br;
};

DecoderState D;

inline uint32_t getbits(uint32_t n) { return D.br.getbits(n); }
inline bool overrun() { return D.br.overrun(); }

// ---- tables --------------------------------------------------------------------

// Lookup table and, in left/right, trees for the codes longer than the
// table, for the code lengths (each at most 16) of an alphabet of nchar
// symbols, whose symbols of length d are listed in bylen[d]. The table
// is as wide as the longest code, at most maxbits; its width goes to *width.
// Fails, touching nothing outside table, left and right, unless the lengths
// form a whole code.
bool make_table(int nchar, int maxbits, uint16_t* table, int* width) {
  const uint16_t* count = D.nbylen;
  // start[d]: first code of length d, left-aligned to 16 bits.
  uint32_t start[CODE_BIT + 2];
  start[1] = 0;
  int longest = 0;
  for (int d = 1; d <= CODE_BIT; ++d) {
    start[d + 1] = start[d] + (static_cast<uint32_t>(count[d]) << (CODE_BIT - d));
    if (count[d] != 0) longest = d;
  }
  if (start[CODE_BIT + 1] != (1u << CODE_BIT)) return false;

  const int tablebits = longest < maxbits ? longest : maxbits;
  *width = tablebits;
  const uint32_t tablesize = 1u << tablebits;
  const uint32_t shift = static_cast<uint32_t>(CODE_BIT - tablebits);
  // Slots from the first longer code on are the roots of trees.
  for (uint32_t k = start[tablebits + 1] >> shift; k < tablesize; ++k) table[k] = EMPTY;
  // Codes within the width fill the table from its start, one stretch of
  // 2^(width - length) entries each, in code order.
  uint16_t* t = table;
  for (int d = 1; d <= tablebits; ++d) {
    const uint32_t n = 1u << (tablebits - d);
    const uint32_t packed = static_cast<uint32_t>(d) << LENSHIFT;
    const uint16_t* list = D.bylen[d];
    const uint32_t m = count[d];
    if (n >= 4) {
      for (uint32_t k = 0; k < m; ++k, t += n) {
        const uint64_t four = (packed | list[k]) * 0x0001000100010001ull;
        for (uint32_t f = 0; f < n; f += 4) std::memcpy(t + f, &four, sizeof four);
      }
    } else {
      for (uint32_t k = 0; k < m; ++k, t += n) {
        const auto e = static_cast<uint16_t>(packed | list[k]);
        t[0] = e;
        t[n - 1] = e;
      }
    }
  }
  // Longer codes: trees below the remaining entries.
  uint32_t avail = static_cast<uint32_t>(nchar);
  for (int len = tablebits + 1; len <= CODE_BIT; ++len) {
    for (uint32_t k = 0; k < count[len]; ++k) {
      const int sym = D.bylen[len][k];
      const uint32_t code = start[len];
      start[len] += 1u << (CODE_BIT - len);
      uint16_t* p = &table[code >> shift];
      for (int b = CODE_BIT - 1 - tablebits; b >= CODE_BIT - len; --b) {
        if (*p == EMPTY) {
          if (avail >= static_cast<uint32_t>(2 * nchar - 1)) return false;
          D.left[avail] = EMPTY;
          D.right[avail] = EMPTY;
          *p = static_cast<uint16_t>(avail++);
        } else if (*p < nchar || *p >= 2 * nchar - 1) {
          return false;  // a shorter code is a prefix of this one
        }
        p = ((code >> b) & 1u) ? &D.right[*p] : &D.left[*p];
      }
      if (*p != EMPTY) return false;
      *p = static_cast<uint16_t>(sym);
    }
  }
  return true;
}

// Follows the tree below lookup result j with the bits of x after the first
// tablebits; returns a symbol below nchar, or EMPTY when the tree is broken.
inline uint32_t walk(uint32_t j, uint32_t x, int tablebits, int nchar) {
  uint32_t mask = 1u << (CODE_BIT - 1 - tablebits);
  while (j >= static_cast<uint32_t>(nchar)) {
    if (mask == 0 || j >= static_cast<uint32_t>(NCNODES)) return EMPTY;
    j = (x & mask) ? D.right[j] : D.left[j];
    mask >>= 1;
  }
  return j;
}

// One symbol of the code in table (width bits) and the trees below it, its
// bits consumed; EMPTY when the trees are broken. The reader holds at least
// 16 bits.
inline uint32_t decode_sym(BitReader& br, const uint16_t* table, int bits, int nchar, const uint8_t* len) {
  const uint32_t x = br.peek16();
  const uint32_t e = table[x >> (CODE_BIT - bits)];
  uint32_t j = e & SYMMASK;
  if (j < static_cast<uint32_t>(nchar)) {
    br.dropbits(e >> LENSHIFT);
    return j;
  }
  j = walk(e, x, bits, nchar);
  if (j != EMPTY) br.dropbits(len[j]);
  return j;
}

// Code-length or position table: nn entries, fields of nbit bits, the 2-bit
// count of extra zeros after entry `special` (or none for -1).
int read_pt_len(int nn, uint32_t nbit, int special) {
  const uint32_t n = getbits(nbit);
  if (n == 0) {
    const uint32_t c = getbits(nbit);
    if (c >= static_cast<uint32_t>(nn)) return LZH_BADSYMBOL;
    // One symbol, in no bits: a table of width 1 that gives it for either bit.
    std::memset(D.pt_len, 0, sizeof D.pt_len);
    D.pt_table[0] = D.pt_table[1] = static_cast<uint16_t>(c);
    D.pt_bits = 1;
    return LZH_OK;
  }
  if (n > static_cast<uint32_t>(nn)) return LZH_BADCOUNT;
  uint32_t i = 0;
  std::memset(D.nbylen, 0, sizeof D.nbylen);
  while (i < n) {
    uint32_t c = getbits(3);
    if (c == 7) {
      while (getbits(1) != 0) {
        if (++c > CODE_BIT) return LZH_BADLENGTH;
      }
    }
    D.bylen[c][D.nbylen[c]++] = static_cast<uint16_t>(i);
    D.pt_len[i++] = static_cast<uint8_t>(c);
    if (static_cast<int>(i) == special) {
      uint32_t zeros = getbits(2);
      while (zeros-- > 0 && i < static_cast<uint32_t>(nn)) D.pt_len[i++] = 0;
    }
  }
  while (i < static_cast<uint32_t>(nn)) D.pt_len[i++] = 0;
  return make_table(nn, PTTABLEBITS, D.pt_table, &D.pt_bits) ? LZH_OK : LZH_BADTABLE;
}

// Literal/length table, its lengths coded with the code-length code.
int read_c_len() {
  const uint32_t n = getbits(CBIT);
  std::memset(D.c_len, 0, sizeof D.c_len);
  if (n == 0) {
    const uint32_t c = getbits(CBIT);
    if (c >= static_cast<uint32_t>(NC)) return LZH_BADSYMBOL;
    D.c_table[0] = D.c_table[1] = static_cast<uint16_t>(c);
    D.c_bits = 1;
    return LZH_OK;
  }
  if (n > static_cast<uint32_t>(NC)) return LZH_BADCOUNT;
  BitReader br = D.br;  // kept in registers while c_len is written
  const int ptbits = D.pt_bits;
  uint32_t i = 0;
  std::memset(D.nbylen, 0, sizeof D.nbylen);
  int st = LZH_OK;
  while (i < n) {
    br.fillbuf();
    const uint32_t c = decode_sym(br, D.pt_table, ptbits, NT, D.pt_len);
    if (c > 2) {
      if (c == EMPTY) {
        st = LZH_BADTABLE;
        break;
      }
      const uint32_t len = c - 2;
      D.bylen[len][D.nbylen[len]++] = static_cast<uint16_t>(i);
      D.c_len[i++] = static_cast<uint8_t>(len);
      continue;
    }
    // A run of zeros: 1, 3 to 18, or 20 to 531 entries.
    uint32_t run = 1;
    if (c == 1) {
      run = br.peek(4) + 3;
      br.dropbits(4);
    } else if (c == 2) {
      run = br.peek(CBIT) + 20;
      br.dropbits(CBIT);
    }
    if (i + run > n) {
      st = LZH_BADCOUNT;
      break;
    }
    i += run;
  }
  D.br = br;
  if (st != LZH_OK) return st;
  return make_table(NC, CTABLEBITS, D.c_table, &D.c_bits) ? LZH_OK : LZH_BADTABLE;
}

int read_block_header() {
  D.blocksize = getbits(16);
  if (D.blocksize == 0) return overrun() ? LZH_OVERRUN : LZH_BADCOUNT;
  int st = read_pt_len(NT, TBIT, 3);
  if (st == LZH_OK) st = read_c_len();
  if (st == LZH_OK) st = read_pt_len(NP, PBIT, -1);
  if (st == LZH_OK && overrun()) st = LZH_OVERRUN;
  return st;
}

// One literal/length symbol (the reader holds at least 43 bits), or EMPTY.
inline uint32_t decode_c(BitReader& br, int cbits) { return decode_sym(br, D.c_table, cbits, NC, D.c_len); }

// One distance field (the reader holds at least 27 bits), or EMPTY.
inline uint32_t decode_p(BitReader& br, int ptbits) {
  const uint32_t j = decode_sym(br, D.pt_table, ptbits, NP, D.pt_len);
  if (j <= 1 || j == EMPTY) return j;
  const uint32_t extra = j - 1;
  const uint32_t v = br.peek(extra);
  br.dropbits(extra);
  return (1u << extra) + v;
}

}  // namespace

const char* lzh_errtext(int status) {
  switch (status) {
    case LZH_OK: return "no damage";
    case LZH_BADCOUNT: return "damaged block: a table or run holds more entries than its table";
    case LZH_BADLENGTH: return "damaged block: a code length above 16";
    case LZH_BADSYMBOL: return "damaged block: a single symbol outside its alphabet";
    case LZH_BADTABLE: return "damaged block: code lengths that form no whole code";
    case LZH_BADDIST: return "damaged block: a match reaching before the block";
    case LZH_OVERRUN: return "damaged block: the stream ends early";
    case LZH_LEFTOVER: return "damaged block: the stream holds more than the block size";
    case LZH_BADCALL: return "damaged block: more than 4096 bytes asked at once";
    default: return "damaged block";
  }
}

void decode_start(const uint8_t* in, uint32_t compsize) {
  D.br = BitReader{0, 0, in, in, in + compsize, 0};
  D.blocksize = 0;
  D.copypos = 0;
  D.copyleft = 0;
  D.expanded = 0;
  D.status = LZH_OK;
}

int decode(uint32_t count, uint8_t* buffer) {
  if (D.status != LZH_OK) return D.status;
  if (count > DICSIZ) return D.status = LZH_BADCALL;
  constexpr uint32_t MASK = DICSIZ - 1;
  uint32_t r = 0;
  // Finish the match left over from the previous call.
  while (D.copyleft > 0 && r < count) {
    buffer[r++] = buffer[D.copypos];
    D.copypos = (D.copypos + 1) & MASK;
    --D.copyleft;
  }
  BitReader br = D.br;
  uint32_t blocksize = D.blocksize;
  int cbits = D.c_bits;
  int ptbits = D.pt_bits;
  const uint64_t expanded = D.expanded;
  // A pending match that this call could not finish stays pending.
  uint32_t from = D.copypos;
  uint32_t left = D.copyleft;
  int st = LZH_OK;
  while (r < count) {
    if (blocksize == 0) {
      D.br = br;
      st = read_block_header();
      br = D.br;
      blocksize = D.blocksize;
      cbits = D.c_bits;
      ptbits = D.pt_bits;
      if (st != LZH_OK) break;
    }
    --blocksize;
    br.fillbuf();
    const uint32_t c = decode_c(br, cbits);
    if (c < 256) {
      buffer[r++] = static_cast<uint8_t>(c);
      continue;
    }
    if (c == EMPTY) {
      st = LZH_BADTABLE;
      break;
    }
    const uint32_t len = c - (256 - THRESHOLD);
    const uint32_t d = decode_p(br, ptbits);
    if (d == EMPTY) {
      st = LZH_BADTABLE;
      break;
    }
    if (expanded + r < d + 1u) {
      st = LZH_BADDIST;
      break;
    }
    from = (r - d - 1) & MASK;
    const uint32_t now = len < count - r ? len : count - r;
    left = len - now;
    if (from < r && d >= 7) {
      // Source at least 8 bytes behind the destination, no wrap: eight at a time.
      uint8_t* dst = buffer + r;
      const uint8_t* src = buffer + from;
      uint32_t k = 0;
      for (; k + 8 <= now; k += 8) std::memcpy(dst + k, src + k, 8);
      for (; k < now; ++k) dst[k] = src[k];
      r += now;
      from += now;
    } else if (d == 0 && from < r) {
      // Repetition of the byte before.
      std::memset(buffer + r, buffer[from], now);
      r += now;
      from += now;
    } else {
      for (uint32_t k = 0; k < now; ++k) {
        buffer[r++] = buffer[from];
        from = (from + 1) & MASK;
      }
    }
  }
  D.br = br;
  D.blocksize = blocksize;
  if (st != LZH_OK) return D.status = st;
  D.copypos = from & MASK;
  D.copyleft = left;
  D.expanded += count;
  if (br.overrun()) return D.status = LZH_OVERRUN;
  return LZH_OK;
}

int decode_end() {
  if (D.status != LZH_OK) return D.status;
  if (D.br.overrun()) return D.status = LZH_OVERRUN;
  if (D.blocksize != 0 || D.copyleft != 0) return D.status = LZH_LEFTOVER;
  // A stream ends in the byte that holds its last bit (the rest of that byte
  // is filler); a whole byte after it is not part of this block.
  if (D.br.consumed() + 8 <= static_cast<uint64_t>(D.br.end - D.br.begin) * 8) return D.status = LZH_LEFTOVER;
  return LZH_OK;
}

void lzh_reset_decoder() { std::memset(&D, 0, sizeof D); }

void lzh_reset() {
  lzh_reset_encoder();
  lzh_reset_decoder();
}
