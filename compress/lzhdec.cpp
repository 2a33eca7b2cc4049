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
#include <cstring>

#include "compress/lzh.h"

namespace {

constexpr int NCNODES = 2 * NC - 1;  // symbols and inner tree nodes
constexpr uint16_t EMPTY = 0xFFFF;   // lookup slot or tree link not yet filled
constexpr int CTABLEBITS = 12;
constexpr int PTTABLEBITS = 8;

struct DecoderState {
  uint16_t c_table[1u << CTABLEBITS];
  uint16_t pt_table[1u << PTTABLEBITS];
  uint16_t left[NCNODES];
  uint16_t right[NCNODES];
  uint8_t c_len[NC];
  uint8_t pt_len[NPT];
  uint32_t blocksize;   // tokens left in the current block
  uint32_t copypos;     // source of the pending match in the window
  uint32_t copyleft;    // bytes of it still to copy
  uint64_t expanded;    // bytes produced by earlier decode calls
  int status;

  // Bit reader: bitcount valid bits at the top of bitbuf.
  uint64_t bitbuf;
  uint32_t bitcount;
  const uint8_t* begin;
  const uint8_t* in;
  const uint8_t* end;
  uint32_t zerobytes;   // bytes of zero bits supplied past the end
};

DecoderState D;

// ---- bit reader --------------------------------------------------------------

// Tops bitbuf up to at least 57 valid bits.
inline void fillbuf() {
  if (D.bitcount > 56) return;
  if (D.end - D.in >= 8) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | D.in[k];
    D.bitbuf |= v >> D.bitcount;
    D.in += (63 - D.bitcount) >> 3;
    D.bitcount |= 56;
    return;
  }
  while (D.bitcount <= 56) {
    uint64_t byte = 0;
    if (D.in < D.end) {
      byte = *D.in++;
    } else {
      ++D.zerobytes;
    }
    D.bitbuf |= byte << (56 - D.bitcount);
    D.bitcount += 8;
  }
}

// The next 16 bits, not consumed (the reader must hold at least 16).
inline uint32_t peek16() { return static_cast<uint32_t>(D.bitbuf >> 48); }

inline void dropbits(uint32_t n) {
  D.bitbuf <<= n;
  D.bitcount -= n;
}

// The next n bits (n <= 16), consumed.
inline uint32_t getbits(uint32_t n) {
  if (n == 0) return 0;
  fillbuf();
  const auto v = static_cast<uint32_t>(D.bitbuf >> (64 - n));
  dropbits(n);
  return v;
}

// True when more bits were consumed than the stream holds.
inline bool overrun() { return static_cast<uint64_t>(D.zerobytes) * 8 > D.bitcount; }

// ---- tables --------------------------------------------------------------------

// Lookup table of width tablebits, and trees in left/right for longer codes,
// for the nchar code lengths in bitlen (each at most 16). Fails, touching
// nothing outside table, left and right, unless the lengths form a whole code.
bool make_table(int nchar, const uint8_t* bitlen, int tablebits, uint16_t* table) {
  uint32_t count[CODE_BIT + 1] = {};
  for (int i = 0; i < nchar; ++i) ++count[bitlen[i]];
  // start[d]: first code of length d, left-aligned to 16 bits.
  uint32_t start[CODE_BIT + 2];
  start[1] = 0;
  for (int d = 1; d <= CODE_BIT; ++d) start[d + 1] = start[d] + (count[d] << (CODE_BIT - d));
  if (start[CODE_BIT + 1] != (1u << CODE_BIT)) return false;

  const uint32_t tablesize = 1u << tablebits;
  const uint32_t shift = static_cast<uint32_t>(CODE_BIT - tablebits);
  // Slots from the first longer code on are the roots of trees.
  for (uint32_t k = start[tablebits + 1] >> shift; k < tablesize; ++k) table[k] = EMPTY;
  uint32_t avail = static_cast<uint32_t>(nchar);
  for (int sym = 0; sym < nchar; ++sym) {
    const int len = bitlen[sym];
    if (len == 0) continue;
    const uint32_t code = start[len];
    start[len] += 1u << (CODE_BIT - len);
    if (len <= tablebits) {
      const uint32_t first = code >> shift;
      const uint32_t n = 1u << (tablebits - len);
      for (uint32_t k = 0; k < n; ++k) table[first + k] = static_cast<uint16_t>(sym);
      continue;
    }
    uint16_t* p = &table[code >> shift];
    for (int b = CODE_BIT - 1 - tablebits; b >= CODE_BIT - len; --b) {
      if (*p == EMPTY) {
        if (avail >= static_cast<uint32_t>(2 * nchar - 1)) return false;
        D.left[avail] = EMPTY;
        D.right[avail] = EMPTY;
        *p = static_cast<uint16_t>(avail++);
      } else if (*p < nchar) {
        return false;  // a shorter code is a prefix of this one
      }
      p = ((code >> b) & 1u) ? &D.right[*p] : &D.left[*p];
    }
    if (*p != EMPTY) return false;
    *p = static_cast<uint16_t>(sym);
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

// Code-length or position table: nn entries, fields of nbit bits, the 2-bit
// count of extra zeros after entry `special` (or none for -1).
int read_pt_len(int nn, uint32_t nbit, int special) {
  const uint32_t n = getbits(nbit);
  if (n == 0) {
    const uint32_t c = getbits(nbit);
    if (c >= static_cast<uint32_t>(nn)) return LZH_BADSYMBOL;
    std::memset(D.pt_len, 0, sizeof D.pt_len);
    for (uint16_t& e : D.pt_table) e = static_cast<uint16_t>(c);
    return LZH_OK;
  }
  if (n > static_cast<uint32_t>(nn)) return LZH_BADCOUNT;
  uint32_t i = 0;
  while (i < n) {
    uint32_t c = getbits(3);
    if (c == 7) {
      while (getbits(1) != 0) {
        if (++c > CODE_BIT) return LZH_BADLENGTH;
      }
    }
    D.pt_len[i++] = static_cast<uint8_t>(c);
    if (static_cast<int>(i) == special) {
      uint32_t zeros = getbits(2);
      while (zeros-- > 0 && i < static_cast<uint32_t>(nn)) D.pt_len[i++] = 0;
    }
  }
  while (i < static_cast<uint32_t>(nn)) D.pt_len[i++] = 0;
  return make_table(nn, D.pt_len, PTTABLEBITS, D.pt_table) ? LZH_OK : LZH_BADTABLE;
}

// Literal/length table, its lengths coded with the code-length code.
int read_c_len() {
  const uint32_t n = getbits(CBIT);
  if (n == 0) {
    const uint32_t c = getbits(CBIT);
    if (c >= static_cast<uint32_t>(NC)) return LZH_BADSYMBOL;
    std::memset(D.c_len, 0, sizeof D.c_len);
    for (uint16_t& e : D.c_table) e = static_cast<uint16_t>(c);
    return LZH_OK;
  }
  if (n > static_cast<uint32_t>(NC)) return LZH_BADCOUNT;
  uint32_t i = 0;
  while (i < n) {
    fillbuf();
    const uint32_t x = peek16();
    const uint32_t c = walk(D.pt_table[x >> (CODE_BIT - PTTABLEBITS)], x, PTTABLEBITS, NT);
    if (c == EMPTY) return LZH_BADTABLE;
    dropbits(D.pt_len[c]);
    if (c <= 2) {
      uint32_t run;
      if (c == 0) {
        run = 1;
      } else if (c == 1) {
        run = getbits(4) + 3;
      } else {
        run = getbits(CBIT) + 20;
      }
      if (i + run > n) return LZH_BADCOUNT;
      std::memset(D.c_len + i, 0, run);
      i += run;
    } else {
      D.c_len[i++] = static_cast<uint8_t>(c - 2);
    }
  }
  std::memset(D.c_len + i, 0, NC - i);
  return make_table(NC, D.c_len, CTABLEBITS, D.c_table) ? LZH_OK : LZH_BADTABLE;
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

// One literal/length symbol (the reader holds at least 43 bits).
inline uint32_t decode_c() {
  const uint32_t x = peek16();
  uint32_t j = D.c_table[x >> (CODE_BIT - CTABLEBITS)];
  if (j >= static_cast<uint32_t>(NC)) j = walk(j, x, CTABLEBITS, NC);
  if (j != EMPTY) dropbits(D.c_len[j]);
  return j;
}

// One distance field (the reader holds at least 27 bits).
inline uint32_t decode_p() {
  const uint32_t x = peek16();
  uint32_t j = D.pt_table[x >> (CODE_BIT - PTTABLEBITS)];
  if (j >= static_cast<uint32_t>(NP)) j = walk(j, x, PTTABLEBITS, NP);
  if (j == EMPTY) return EMPTY;
  dropbits(D.pt_len[j]);
  if (j <= 1) return j;
  const uint32_t extra = j - 1;
  const auto v = static_cast<uint32_t>(D.bitbuf >> (64 - extra));
  dropbits(extra);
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
  D.begin = in;
  D.in = in;
  D.end = in + compsize;
  D.bitbuf = 0;
  D.bitcount = 0;
  D.zerobytes = 0;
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
  while (r < count) {
    if (D.blocksize == 0) {
      const int st = read_block_header();
      if (st != LZH_OK) return D.status = st;
    }
    --D.blocksize;
    fillbuf();
    const uint32_t c = decode_c();
    if (c < 256) {
      buffer[r++] = static_cast<uint8_t>(c);
      continue;
    }
    if (c == EMPTY) return D.status = LZH_BADTABLE;
    const uint32_t len = c - (256 - THRESHOLD);
    const uint32_t d = decode_p();
    if (d == EMPTY) return D.status = LZH_BADTABLE;
    if (D.expanded + r < d + 1u) return D.status = LZH_BADDIST;
    uint32_t from = (r - d - 1) & MASK;
    const uint32_t now = len < count - r ? len : count - r;
    if (from + now <= r && from + now <= DICSIZ) {
      // Source ends before the destination starts: no overlap, no wrap.
      std::memcpy(buffer + r, buffer + from, now);
      r += now;
      from += now;
    } else {
      for (uint32_t k = 0; k < now; ++k) {
        buffer[r++] = buffer[from];
        from = (from + 1) & MASK;
      }
    }
    D.copypos = from & MASK;
    D.copyleft = len - now;
  }
  D.expanded += count;
  if (overrun()) return D.status = LZH_OVERRUN;
  return LZH_OK;
}

int decode_end() {
  if (D.status != LZH_OK) return D.status;
  if (overrun()) return D.status = LZH_OVERRUN;
  if (D.blocksize != 0 || D.copyleft != 0) return D.status = LZH_LEFTOVER;
  // A stream ends in the byte that holds its last bit (the rest of that byte
  // is filler); a whole byte after it is not part of this block.
  const uint64_t consumed = (static_cast<uint64_t>(D.in - D.begin) + D.zerobytes) * 8 - D.bitcount;
  if (consumed + 8 <= static_cast<uint64_t>(D.end - D.begin) * 8) return D.status = LZH_LEFTOVER;
  return LZH_OK;
}

void lzh_reset_decoder() { std::memset(&D, 0, sizeof D); }

void lzh_reset() {
  lzh_reset_encoder();
  lzh_reset_decoder();
}
