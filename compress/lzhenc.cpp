// SPDX-License-Identifier: GPL-2.0-or-later
// compress/lzhenc.cpp - the encoder of the LZH codec: match finder, greedy
// parse, token buffer, Huffman code construction and the bit writer.
//
// The match finder is a Patricia tree over the strings that start at the
// positions of the block. Node numbers:
//   1 .. DICSIZ-1            inner nodes, handed out in order (`avail`)
//   DICSIZ + c (c a byte)    the top node of all strings starting with c
//   DICSIZ .. 2*DICSIZ-1     leaves: the position itself
// Top nodes and leaves share numbers, but never a role: top nodes only use
// `level` and are never children; leaves only use `parent`, `prev`, `next`.
// The children of node q are found by hashing (q, first byte of the edge) into
// a bucket at 2*DICSIZ + q + 8c of `next`; the bucket's nodes are chained
// through `next` and `prev`, and the child is the one whose parent is q.
// Every inner node keeps in `position` the latest position inserted below it,
// updated on every pass, so it is always a valid and the closest match source.
//
// A block holds at most DICSIZ bytes, so no position ever leaves the window:
// the tree only grows during a block, and it is emptied for the next block.
#include <bit>
#include <cstring>

#include "compress/lzh.h"

namespace {

constexpr uint16_t NIL = 0;
constexpr uint32_t TEXTSIZE = 2 * DICSIZ + MAXMATCH;          // comptext
constexpr uint32_t TOPNODES = DICSIZ + 256;                   // inner and top nodes
constexpr uint32_t HASHBASE = 2 * DICSIZ;                     // first bucket in next
constexpr uint32_t NEXTSIZE = HASHBASE + TOPNODES + 255 * 8;  // 14584
constexpr uint32_t BUFSIZE = 16384;                           // token buffer
constexpr int NCNODES = 2 * NC - 1;                           // symbols and inner tree nodes

struct EncoderState {
  // Window and match finder.
  uint8_t comptext[TEXTSIZE];
  uint8_t level[TOPNODES];      // matched length at an inner node (1 at a top node)
  uint16_t position[TOPNODES];  // latest position below an inner node
  uint16_t parent[2 * DICSIZ];
  uint16_t prev[2 * DICSIZ];
  uint16_t next[NEXTSIZE];  // chains, then buckets from HASHBASE
  uint16_t avail;           // next free inner node
  uint32_t pos;             // current position in comptext
  uint32_t remainder;       // bytes not yet parsed
  uint32_t matchlen;        // longest match at pos
  uint32_t matchpos;        // where it starts

  // Token buffer: groups of eight tokens behind a flag byte.
  uint8_t buf[BUFSIZE];
  uint32_t output_pos;
  uint32_t output_mask;
  uint32_t cpos;  // the current flag byte

  // Frequencies (with room for inner nodes), lengths and codes.
  uint16_t c_freq[NCNODES];
  uint16_t p_freq[2 * NP - 1];
  uint16_t t_freq[2 * NT - 1];
  uint8_t c_len[NC];
  uint8_t pt_len[NPT];
  uint16_t c_code[NC];
  uint16_t pt_code[NPT];

  // Scratch of make_tree.
  uint16_t left[NCNODES];
  uint16_t right[NCNODES];
  uint32_t heap[NC + 2];  // (frequency << 16) | node, then HEAPEND
  uint16_t order[NC];     // symbols in the order they left the heap
  uint16_t used[NC];      // symbols that occur, in increasing order

  // Bit writer.
  uint64_t subbitbuf;  // bits not yet written: the low bitcount bits
  uint32_t bitcount;
  uint8_t* out;
  uint32_t outlimit;
  uint32_t compsize;
  bool unpackable;
};

EncoderState E;

// ---- bit writer ------------------------------------------------------------

void init_putbits() {
  E.subbitbuf = 0;
  E.bitcount = 0;
}

// One output byte, while there is room; the first that does not fit marks the
// block unpackable.
inline void xputc(uint32_t byte) {
  if (E.compsize < E.outlimit) {
    E.out[E.compsize++] = static_cast<uint8_t>(byte);
  } else {
    E.unpackable = true;
  }
}

// Writes the complete bytes of subbitbuf, oldest first.
inline void flushbits() {
  while (E.bitcount >= 8) {
    E.bitcount -= 8;
    xputc(static_cast<uint32_t>(E.subbitbuf >> E.bitcount));
  }
}

// Appends the low n bits of x (n <= 16), most significant first. Bits gather
// in subbitbuf and leave it four bytes at a time.
inline void putbits(uint32_t n, uint32_t x) {
  E.subbitbuf = (E.subbitbuf << n) | (x & ((1u << n) - 1u));
  E.bitcount += n;
  if (E.bitcount < 32) return;
  if (E.compsize + 4 <= E.outlimit) {
    const auto word = static_cast<uint32_t>(E.subbitbuf >> (E.bitcount - 32));
    uint8_t* o = E.out + E.compsize;
    o[0] = static_cast<uint8_t>(word >> 24);
    o[1] = static_cast<uint8_t>(word >> 16);
    o[2] = static_cast<uint8_t>(word >> 8);
    o[3] = static_cast<uint8_t>(word);
    E.compsize += 4;
    E.bitcount -= 32;
  } else {
    flushbits();
  }
}

// ---- Huffman code construction -----------------------------------------------

// Heap entries carry their frequency in the high half and the node in the
// low half, so that ordering needs no look-up; only the frequency orders.
inline uint32_t heapfreq(uint32_t e) { return e >> 16; }

// Restores the heap order below heap slot i (1-based, heapsize entries): the
// less frequent child moves up, the left one when both are equal; the entry
// stays where it is not more frequent than that child. heap[heapsize + 1]
// holds HEAPEND, which no entry is more frequent than, so a lone left child
// needs no test of its own.
constexpr uint32_t HEAPEND = 0xFFFFFFFFu;

void downheap(uint32_t i, uint32_t heapsize) {
  uint32_t* heap = E.heap;
  const uint32_t k = heap[i];
  uint32_t j;
  while ((j = 2 * i) <= heapsize) {
    j += heapfreq(heap[j]) > heapfreq(heap[j + 1]) ? 1u : 0u;
    if (heapfreq(k) <= heapfreq(heap[j])) break;
    heap[i] = heap[j];
    i = j;
  }
  heap[i] = k;
}

// Code lengths from the tree below root: leaves deeper than 16 count as 16,
// then the counts are evened out until they form a whole code, and the
// lengths are handed out from 16 down to the symbols in heap-leaving order.
void make_len(int nparm, int root, uint8_t* len) {
  uint32_t count[CODE_BIT + 1] = {};
  // Walk the tree with an explicit stack of (node, depth).
  uint16_t stack_node[NCNODES];
  uint8_t stack_depth[NCNODES];
  int sp = 0;
  stack_node[sp] = static_cast<uint16_t>(root);
  stack_depth[sp] = 0;
  ++sp;
  while (sp > 0) {
    --sp;
    const int node = stack_node[sp];
    const uint32_t depth = stack_depth[sp];
    if (node < nparm) {
      ++count[depth < CODE_BIT ? depth : CODE_BIT];
    } else {
      const auto d = static_cast<uint8_t>(depth < 255 ? depth + 1 : 255);
      stack_node[sp] = E.left[node];
      stack_depth[sp] = d;
      ++sp;
      stack_node[sp] = E.right[node];
      stack_depth[sp] = d;
      ++sp;
    }
  }
  uint32_t cum = 0;
  for (int d = CODE_BIT; d > 0; --d) cum += count[d] << (CODE_BIT - d);
  while (cum != (1u << CODE_BIT)) {
    // Too many codes for 16 bits: give up one 16-bit code and split a shorter leaf.
    --count[CODE_BIT];
    for (int d = CODE_BIT - 1; d > 0; --d) {
      if (count[d] != 0) {
        --count[d];
        count[d + 1] += 2;
        break;
      }
    }
    --cum;
  }
  uint32_t k = 0;
  for (int d = CODE_BIT; d > 0; --d) {
    for (uint32_t c = count[d]; c > 0; --c) len[E.order[k++]] = static_cast<uint8_t>(d);
  }
}

// Canonical codes: for each length, consecutive codes in increasing symbol
// order. used lists the nused symbols whose length is not 0, in increasing order.
void make_code(const uint16_t* used, uint32_t nused, const uint8_t* len, uint16_t* code) {
  uint32_t count[CODE_BIT + 1] = {};
  for (uint32_t k = 0; k < nused; ++k) ++count[len[used[k]]];
  uint32_t start[CODE_BIT + 2];
  start[1] = 0;
  for (int d = 1; d <= CODE_BIT; ++d) start[d + 1] = (start[d] + count[d]) << 1;
  for (uint32_t k = 0; k < nused; ++k) {
    const uint32_t i = used[k];
    code[i] = static_cast<uint16_t>(start[len[i]]++);
  }
}

// Builds the Huffman code for nparm symbols of freq (which has room for
// nparm - 1 inner nodes after them). Returns the root: a symbol (below nparm)
// when fewer than two symbols occur, whose length is then 0; else an inner node.
int make_tree(int nparm, uint16_t* freq, uint8_t* len, uint16_t* code) {
  std::memset(len, 0, static_cast<size_t>(nparm));
  // The symbols that occur, in increasing order (appended without a branch).
  uint32_t nused = 0;
  for (int i = 0; i < nparm; ++i) {
    E.used[nused] = static_cast<uint16_t>(i);
    nused += freq[i] != 0 ? 1u : 0u;
  }
  if (nused < 2) {
    const int only = nused == 1 ? E.used[0] : 0;
    code[only] = 0;
    return only;
  }
  uint32_t heapsize = nused;
  for (uint32_t k = 0; k < nused; ++k)
    E.heap[k + 1] = (static_cast<uint32_t>(freq[E.used[k]]) << 16) | E.used[k];
  E.heap[heapsize + 1] = HEAPEND;
  for (uint32_t i = heapsize / 2; i >= 1; --i) downheap(i, heapsize);
  uint32_t k = 0;
  uint32_t avail = static_cast<uint32_t>(nparm);
  const auto n = static_cast<uint32_t>(nparm);
  do {
    const uint32_t ei = E.heap[1];
    const uint32_t i = ei & 0xFFFFu;
    if (i < n) E.order[k++] = static_cast<uint16_t>(i);
    E.heap[1] = E.heap[heapsize];
    E.heap[heapsize--] = HEAPEND;
    downheap(1, heapsize);
    const uint32_t ej = E.heap[1];
    const uint32_t j = ej & 0xFFFFu;
    if (j < n) E.order[k++] = static_cast<uint16_t>(j);
    const uint32_t node = avail++;
    const uint32_t f = heapfreq(ei) + heapfreq(ej);
    freq[node] = static_cast<uint16_t>(f);
    E.left[node] = static_cast<uint16_t>(i);
    E.right[node] = static_cast<uint16_t>(j);
    E.heap[1] = (f << 16) | node;
    downheap(1, heapsize);
  } while (heapsize > 1);
  const int root = static_cast<int>(E.heap[1] & 0xFFFFu);
  make_len(nparm, root, len);
  make_code(E.used, nused, len, code);
  return root;
}

// ---- table writers -------------------------------------------------------------

// Frequencies of the code-length symbols that write_c_len will send.
void count_t_freq() {
  for (int i = 0; i < NT; ++i) E.t_freq[i] = 0;
  int n = NC;
  while (n > 0 && E.c_len[n - 1] == 0) --n;
  int i = 0;
  while (i < n) {
    const int k = E.c_len[i++];
    if (k == 0) {
      int run = 1;
      while (i < n && E.c_len[i] == 0) {
        ++i;
        ++run;
      }
      if (run <= 2) {
        E.t_freq[0] = static_cast<uint16_t>(E.t_freq[0] + run);
      } else if (run <= 18) {
        ++E.t_freq[1];
      } else if (run == 19) {
        ++E.t_freq[0];
        ++E.t_freq[1];
      } else {
        ++E.t_freq[2];
      }
    } else {
      ++E.t_freq[k + 2];
    }
  }
}

// Code-length or position table: count, then each length in 3 bits (7 and
// more as a run of ones ended by a zero); after entry `special` a 2-bit count
// of further zero entries.
void write_pt_len(int n, uint32_t nbit, int special) {
  while (n > 0 && E.pt_len[n - 1] == 0) --n;
  putbits(nbit, static_cast<uint32_t>(n));
  int i = 0;
  while (i < n) {
    const uint32_t k = E.pt_len[i++];
    if (k <= 6) {
      putbits(3, k);
    } else {
      putbits(k - 3, (1u << (k - 3)) - 2);
    }
    if (i == special) {
      while (i < 6 && E.pt_len[i] == 0) ++i;
      putbits(2, static_cast<uint32_t>(i - 3) & 3u);
    }
  }
}

inline void put_t(int sym) { putbits(E.pt_len[sym], E.pt_code[sym]); }

// Literal/length table: count, then the lengths in the code-length code with
// runs of zeros folded.
void write_c_len() {
  int n = NC;
  while (n > 0 && E.c_len[n - 1] == 0) --n;
  putbits(CBIT, static_cast<uint32_t>(n));
  int i = 0;
  while (i < n) {
    const int k = E.c_len[i++];
    if (k == 0) {
      int run = 1;
      while (i < n && E.c_len[i] == 0) {
        ++i;
        ++run;
      }
      if (run <= 2) {
        for (int r = 0; r < run; ++r) put_t(0);
      } else if (run <= 18) {
        put_t(1);
        putbits(4, static_cast<uint32_t>(run - 3));
      } else if (run == 19) {
        put_t(0);
        put_t(1);
        putbits(4, 15);
      } else {
        put_t(2);
        putbits(CBIT, static_cast<uint32_t>(run - 20));
      }
    } else {
      put_t(k + 2);
    }
  }
}

inline void encode_c(uint32_t c) { putbits(E.c_len[c], E.c_code[c]); }

// Number of significant bits of a distance field: its position class.
inline uint32_t pclass(uint32_t p) { return static_cast<uint32_t>(std::bit_width(p)); }

inline void encode_p(uint32_t p) {
  const uint32_t k = pclass(p);
  putbits(E.pt_len[k], E.pt_code[k]);
  if (k > 1) putbits(k - 1, p);
}

// Sends the tokens collected in buf as one Huffman block.
void send_block() {
  int root = make_tree(NC, E.c_freq, E.c_len, E.c_code);
  const uint32_t size = E.c_freq[root];
  putbits(16, size);
  if (root >= NC) {
    count_t_freq();
    root = make_tree(NT, E.t_freq, E.pt_len, E.pt_code);
    if (root >= NT) {
      write_pt_len(NT, TBIT, 3);
    } else {
      putbits(TBIT, 0);
      putbits(TBIT, static_cast<uint32_t>(root));
    }
    write_c_len();
  } else {
    // One literal/length symbol: its code takes no bits.
    putbits(TBIT, 0);
    putbits(TBIT, 0);
    putbits(CBIT, 0);
    putbits(CBIT, static_cast<uint32_t>(root));
  }
  root = make_tree(NP, E.p_freq, E.pt_len, E.pt_code);
  if (root >= NP) {
    write_pt_len(NP, PBIT, -1);
  } else {
    putbits(PBIT, 0);
    putbits(PBIT, static_cast<uint32_t>(root));
  }
  uint32_t p = 0;
  uint32_t flags = 0;
  for (uint32_t i = 0; i < size && !E.unpackable; ++i) {
    if (i % 8 == 0) {
      flags = E.buf[p++];
    } else {
      flags <<= 1;
    }
    if (flags & 0x80u) {
      encode_c(E.buf[p] + 256u);
      encode_p((static_cast<uint32_t>(E.buf[p + 1]) << 8) | E.buf[p + 2]);
      p += 3;
    } else {
      encode_c(E.buf[p++]);
    }
  }
  std::memset(E.c_freq, 0, sizeof(uint16_t) * NC);
  std::memset(E.p_freq, 0, sizeof(uint16_t) * NP);
}

void huf_encode_start() {
  std::memset(E.c_freq, 0, sizeof(uint16_t) * NC);
  std::memset(E.p_freq, 0, sizeof(uint16_t) * NP);
  E.output_pos = 0;
  E.output_mask = 0;
  E.cpos = 0;
  init_putbits();
}

void huf_encode_end() {
  if (!E.unpackable) {
    send_block();
    putbits(7, 0);  // completes the last byte
    flushbits();
  }
}

// Stores one token: c below 256 a literal, else a match of length c - 253
// with distance field p.
void xoutput(uint32_t c, uint32_t p) {
  E.output_mask >>= 1;
  if (E.output_mask == 0) {
    E.output_mask = 0x80;
    if (E.output_pos >= BUFSIZE - 24) {
      send_block();
      if (E.unpackable) return;
      E.output_pos = 0;
    }
    E.cpos = E.output_pos++;
    E.buf[E.cpos] = 0;
  }
  E.buf[E.output_pos++] = static_cast<uint8_t>(c);
  ++E.c_freq[c];
  if (c >= 256) {
    E.buf[E.cpos] = static_cast<uint8_t>(E.buf[E.cpos] | E.output_mask);
    E.buf[E.output_pos++] = static_cast<uint8_t>(p >> 8);
    E.buf[E.output_pos++] = static_cast<uint8_t>(p);
    ++E.p_freq[pclass(p)];
  }
}

// ---- match finder ------------------------------------------------------------

inline uint32_t hashof(uint32_t q, uint32_t c) { return HASHBASE + q + (c << 3); }

// The child of q whose edge starts with byte c, or NIL.
inline uint32_t child(uint32_t q, uint32_t c) {
  uint32_t r = E.next[hashof(q, c)];
  while (r != NIL && E.parent[r] != q) r = E.next[r];
  return r;
}

// Links node r below q as the child for byte c.
inline void makechild(uint32_t q, uint32_t c, uint32_t r) {
  const uint32_t h = hashof(q, c);
  const uint16_t t = E.next[h];
  E.next[h] = static_cast<uint16_t>(r);
  E.prev[r] = static_cast<uint16_t>(h);
  E.next[r] = t;
  E.prev[t] = static_cast<uint16_t>(r);  // prev[NIL] is scratch
  E.parent[r] = static_cast<uint16_t>(q);
}

// Puts node nw into old's place in its bucket chain.
inline void replace_in_chain(uint32_t old, uint32_t nw) {
  const uint16_t p = E.prev[old];
  const uint16_t n = E.next[old];
  E.prev[nw] = p;
  E.next[nw] = n;
  E.next[p] = static_cast<uint16_t>(nw);
  E.prev[n] = static_cast<uint16_t>(nw);
}

void init_slide() {
  for (uint32_t c = 0; c < 256; ++c) E.level[DICSIZ + c] = 1;
  std::memset(E.next + HASHBASE, 0, sizeof(uint16_t) * (NEXTSIZE - HASHBASE));
  E.avail = 1;
}

// Inserts position pos into the tree and leaves in matchlen and matchpos the
// longest earlier match found on the way (matchlen 256 at most).
void insert_node() {
  const uint8_t* text = E.comptext;
  const uint32_t pos = E.pos;
  uint32_t q;
  uint32_t r;
  if (E.matchlen >= 4) {
    // The previous position matched matchlen bytes at matchpos, so this one
    // matches matchlen - 1 bytes at matchpos + 1: start below the deepest node
    // above that leaf whose depth is below that length.
    --E.matchlen;
    r = E.matchpos + 1;
    while (E.parent[r] == NIL) r = E.next[r];  // the leaf was replaced by a later one
    q = E.parent[r];
    while (E.level[q] >= E.matchlen) {
      r = q;
      q = E.parent[q];
    }
    for (uint32_t t = q; t < DICSIZ; t = E.parent[t]) E.position[t] = static_cast<uint16_t>(pos);
  } else {
    q = DICSIZ + text[pos];
    r = child(q, text[pos + 1]);
    if (r == NIL) {
      makechild(q, text[pos + 1], pos);
      E.matchlen = 1;
      return;
    }
    E.matchlen = 2;
  }
  uint32_t matchlen = E.matchlen;
  for (;;) {
    // r is a child of q; the first matchlen bytes along the edge into r match.
    uint32_t depth;
    uint32_t mpos;
    if (r >= DICSIZ) {
      depth = MAXMATCH;
      mpos = r;
    } else {
      depth = E.level[r];
      mpos = E.position[r];
    }
    E.matchpos = mpos;
    const uint8_t* a = text + pos;
    const uint8_t* b = text + mpos;
    while (matchlen < depth && a[matchlen] == b[matchlen]) ++matchlen;
    if (matchlen < depth) {
      // Split the edge into r at the mismatch.
      const uint32_t n = E.avail++;
      E.level[n] = static_cast<uint8_t>(matchlen);
      E.position[n] = static_cast<uint16_t>(pos);
      replace_in_chain(r, n);
      E.parent[n] = static_cast<uint16_t>(q);
      makechild(n, b[matchlen], r);
      makechild(n, a[matchlen], pos);
      E.matchlen = matchlen;
      return;
    }
    if (matchlen >= MAXMATCH) break;
    E.position[r] = static_cast<uint16_t>(pos);
    q = r;
    r = child(q, a[matchlen]);
    if (r == NIL) {
      makechild(q, a[matchlen], pos);
      E.matchlen = matchlen;
      return;
    }
    ++matchlen;
  }
  // 256 bytes match: the new position takes the old leaf's place, and the old
  // leaf forwards to it.
  replace_in_chain(r, pos);
  E.parent[pos] = E.parent[r];
  E.parent[r] = NIL;
  E.next[r] = static_cast<uint16_t>(pos);
  E.matchlen = MAXMATCH;
}

// Advances one position and finds the longest match there.
void get_next_match() {
  --E.remainder;
  ++E.pos;
  if (E.remainder > 0) {
    insert_node();
  } else {
    E.matchlen = 0;
  }
}

inline void cut_matchlen() {
  if (E.matchlen > E.remainder) E.matchlen = E.remainder;
}

}  // namespace

EncodeOutcome encode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t outlimit) {
  if (n == 0 || n > DICSIZ) return {0, true};
  E.out = out;
  E.outlimit = outlimit;
  E.compsize = 0;
  E.unpackable = false;
  init_slide();
  huf_encode_start();

  std::memcpy(E.comptext + DICSIZ, in, n);
  // Bytes after the block take part in comparisons (matches are cut to the
  // block afterwards); zero them so that the output depends on the block alone.
  std::memset(E.comptext + DICSIZ + n, 0, MAXMATCH);
  E.remainder = n;
  E.matchlen = 0;
  E.pos = DICSIZ;
  insert_node();
  cut_matchlen();
  while (E.remainder > 0 && !E.unpackable) {
    const uint32_t lastmatchlen = E.matchlen;
    const uint32_t lastmatchpos = E.matchpos;
    get_next_match();
    cut_matchlen();
    if (E.matchlen > lastmatchlen || lastmatchlen < THRESHOLD) {
      xoutput(E.comptext[E.pos - 1], 0);
    } else {
      xoutput(lastmatchlen + (256 - THRESHOLD), (E.pos - lastmatchpos - 2) & (DICSIZ - 1));
      for (uint32_t k = lastmatchlen - 1; k > 0; --k) get_next_match();
      cut_matchlen();
    }
  }
  huf_encode_end();
  return {E.compsize, E.unpackable};
}

void lzh_reset_encoder() { std::memset(&E, 0, sizeof E); }
