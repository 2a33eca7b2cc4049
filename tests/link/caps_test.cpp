// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/caps_test.cpp - the capability record: reading what a peer sent,
// however damaged, writing it, agreeing, and Local's check of the answer;
// and the bytes of doc/link-extensions.md's example.
#include "link/caps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts marker T, X and version 1 in front, so the first byte of the tail sits at offset 3; that is
// why a lone type byte is reported as "cut short at byte 3". The tail is given as ints so that
// values such as 0xC2 need no cast at each use.
Bytes rec(std::initializer_list<int> tail) {
  Bytes b = {'T', 'X', 1};
  for (int v : tail) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The bytes at the very end of a readable page with an unreadable one after
// it: a reader that looks one byte past the record faults.
class Fenced {
 public:
  // Maps two pages in one call, so that they are surely adjacent, and then takes all access away
  // from the second. A failed mapping leaves mem_ at MAP_FAILED, which ok() reports and the
  // destructor checks.
  Fenced() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mem_ = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mem_ != MAP_FAILED) mprotect(mem_ + page_, page_, PROT_NONE);
  }
  ~Fenced() {
    if (mem_ != MAP_FAILED) munmap(mem_, 2 * page_);
  }
  bool ok() const { return mem_ != MAP_FAILED; }
  // Aligns the bytes to the right, so the last one lies directly before the fence. An empty record
  // yields the address of the fence itself, where reading even one byte faults. Needs ok() and at
  // most one page of bytes; the pointer holds until the next place() overwrites the page or the
  // object goes away.
  const uint8_t* place(const Bytes& b) {
    uint8_t* at = mem_ + page_ - b.size();
    // The data() of an empty vector may be null, and memcpy must not be given null even for zero
    // bytes.
    if (!b.empty()) std::memcpy(at, b.data(), b.size());
    return at;
  }

 private:
  size_t page_ = 0;
  // Starts as MAP_FAILED, not null, because that is the value mmap returns on failure and the one
  // that ok() and the destructor compare with.
  uint8_t* mem_ = static_cast<uint8_t*>(MAP_FAILED);
};

// Reads a record through the fence. The argument types keep this overload apart from the read() of
// unistd.h.
bool read(Fenced& f, const Bytes& b, Caps& c, std::string& why) {
  return readcaps(f.place(b), b.size(), c, why);
}

// Each byte becomes two digits and a space, which with the terminating zero fills t exactly. The
// last space is dropped, so results compare equal to the golden strings below.
std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    std::snprintf(t, sizeof t, "%02x ", x);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Sets only these four members. The on/off extensions added later keep their defaults, so a
// comparison with the result also checks that a reader left those alone.
Caps caps(bool crc, int window, int block, std::vector<long> rates = {}) {
  Caps c;
  c.crc32c = crc;
  c.window = window;
  c.block = block;
  c.rates = std::move(rates);
  return c;
}

TEST(Caps, ReaderTakesWholeRecordsAndRefusesEveryDamageWithItsReason) {
  Bytes padded = rec({});
  while (padded.size() < CAPSMAX) padded.insert(padded.end(), {200, 0});
  // Three bytes plus pairs make an odd length, so the loop stops at 499. Cutting to 498 leaves a
  // lone type byte at offset 497, which becomes the value of the one-byte entry set up at 495 and
  // 496.
  padded.resize(CAPSMAX);
  padded[CAPSMAX - 3] = 200;  // an unknown entry of length 1 ends it exactly
  padded[CAPSMAX - 2] = 1;
  // One byte over the limit. The expected reason is the length and not the stray type byte at the
  // end, so the length has to be judged before the entries.
  Bytes toolong = padded;
  toolong.push_back(0);

  // An entry is a type byte, a length byte and that many value bytes, with numbers low byte first:
  // 3, 2, 0x00, 0x10 is a block of 4096, and 0x00, 0xC2, 0x01, 0 is a rate of 115200. Offsets in
  // the reasons count from the marker: in "type byte alone" the window entry fills bytes 3 to 5,
  // so the lone 1 is at byte 6.
  struct Case {
    const char* name;
    Bytes in;
    bool ok;
    const char* why;  // when refused
    Caps want;        // when taken
  } cases[] = {
      {"empty", {}, false, "no capability record", {}},
      {"marker only", {'T', 'X'}, false, "no capability record", {}},
      {"wrong marker", {'T', 'Y', 1}, false, "no capability record", {}},
      {"version 0", {'T', 'X', 0, 1, 0}, false, "capability record of version 0", {}},
      {"no entries", rec({}), true, "", caps(false, 1, 480)},
      {"all four", rec({1, 0, 2, 1, 16, 3, 2, 0x00, 0x10, 4, 8, 0x00, 0xC2, 0x01, 0, 0x00, 0x84, 0x03, 0}),
       true, "", caps(true, 16, 4096, {115200, 230400})},
      {"order free", rec({3, 2, 0xE0, 0x01, 2, 1, 32}), true, "", caps(false, 32, 480)},
      {"type byte alone", rec({2, 1, 4, 1}), false, "capability entry cut short at byte 6", {}},
      {"one byte", rec({1}), false, "capability entry cut short at byte 3", {}},
      {"length past the end", rec({3, 2, 0x00}), false, "capability entry 3 runs past the record", {}},
      {"unknown length past the end",
       rec({99, 5, 1, 2}),
       false,
       "capability entry 99 runs past the record",
       {}},
      {"crc with a value", rec({1, 1, 0}), false, "capability entry 1 has a bad value", {}},
      {"window 0", rec({2, 1, 0}), false, "capability entry 2 has a bad value", {}},
      {"window 33", rec({2, 1, 33}), false, "capability entry 2 has a bad value", {}},
      {"window of 2 bytes", rec({2, 2, 4, 0}), false, "capability entry 2 has a bad value", {}},
      {"block 479", rec({3, 2, 0xDF, 0x01}), false, "capability entry 3 has a bad value", {}},
      {"block 4097", rec({3, 2, 0x01, 0x10}), false, "capability entry 3 has a bad value", {}},
      {"block of 1 byte", rec({3, 1, 0xFF}), false, "capability entry 3 has a bad value", {}},
      {"rates empty", rec({4, 0}), false, "capability entry 4 has a bad value", {}},
      {"rates of 3 bytes", rec({4, 3, 0, 0xC2, 1}), false, "capability entry 4 has a bad value", {}},
      {"rate 57600", rec({4, 4, 0x00, 0xE1, 0, 0}), false, "capability entry 4 has a bad value", {}},
      {"rates descending",
       rec({4, 8, 0x00, 0x84, 0x03, 0, 0x00, 0xC2, 0x01, 0}),
       false,
       "capability entry 4 has a bad value",
       {}},
      {"rate twice",
       rec({4, 8, 0x00, 0xC2, 0x01, 0, 0x00, 0xC2, 0x01, 0}),
       false,
       "capability entry 4 has a bad value",
       {}},
      {"rate above 16000000",
       rec({4, 4, 0x01, 0x24, 0xF4, 0x00}),
       false,
       "capability entry 4 has a bad value",
       {}},
      {"crc twice", rec({1, 0, 1, 0}), false, "capability entry 1 twice", {}},
      {"window twice, same value", rec({2, 1, 8, 2, 1, 8}), false, "capability entry 2 twice", {}},
      {"unknown type twice", rec({20, 0, 20, 1, 7}), false, "capability entry 20 twice", {}},
      {"unknown types passed over", rec({21, 3, 1, 2, 3, 2, 1, 4, 250, 0, 0, 0}), true, "",
       caps(false, 4, 480)},
      {"type 0 passed over", rec({0, 2, 0xFF, 0xFF}), true, "", caps(false, 1, 480)},
      {"later version", {'T', 'X', 7, 1, 0, 60, 1, 0}, true, "", caps(true, 1, 480)},
      {"498 bytes", padded, true, "", caps(false, 1, 480)},
      {"499 bytes", toolong, false, "capability record longer than 498 bytes", {}},
  };
  Fenced f;
  // Stops here on failure, since place() would otherwise compute addresses from MAP_FAILED.
  ASSERT_TRUE(f.ok());
  for (const auto& c : cases) {
    // Starts from values that no case expects. A taken record must replace them all, absent
    // entries falling back to window 1, block 480 and no rates; a refused one must leave them as
    // they are.
    Caps got = caps(true, 9, 999, {1});
    std::string why;
    EXPECT_EQ(read(f, c.in, got, why), c.ok) << c.name << ": " << why;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_EQ(why, c.why) << c.name;
      EXPECT_EQ(got, caps(true, 9, 999, {1})) << c.name << ": a refused record leaves nothing behind";
    }
  }
}

// Any bytes at all, of every length up to 498 and with the marker or
// without: the reader never reads past them, and what it takes is a record
// it would write the same way again.
TEST(Caps, RandomBytesOfEveryLengthAreReadSafely) {
  Fenced f;
  ASSERT_TRUE(f.ok());
  // The fixed seed and the generator defined by the standard give the same bytes on each run, so a
  // failure can be repeated.
  std::mt19937 rng(20261222);
  int taken = 0;
  for (size_t n = 0; n <= CAPSMAX; ++n) {
    // Even rounds are raw noise; rounds 1 and 5 get the marker before a random tail; rounds 3 and
    // 7 also get entries of types 0 to 5 and lengths 0 to 4. The loop that builds those steps by
    // the length it has just written, so each header lands where the reader will look for it.
    for (int round = 0; round < 8; ++round) {
      Bytes b(n);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      if (round % 2 == 1 && n >= 3) b[0] = 'T', b[1] = 'X', b[2] = 1;
      // Every other marked round is built of plausible entries: small types
      // and lengths, so the reader gets past the first one.
      if (round % 4 == 3)
        for (size_t i = 3; i + 1 < n; i += 2 + b[i + 1])
          b[i] = static_cast<uint8_t>(rng() % 6), b[i + 1] = static_cast<uint8_t>(rng() % 5);
      Caps c;
      std::string why;
      if (read(f, b, c, why)) {
        ++taken;
        Caps again;
        // The bytes written need not equal those read, because entries may come in any order and
        // unknown ones are passed over. So the test compares the fields after a second reading,
        // not the bytes.
        const Bytes w = writecaps(c);
        ASSERT_TRUE(read(f, w, again, why)) << why;
        EXPECT_EQ(again, c);
      } else {
        // A refusal must always give a reason; why is new in each round, so no older text can
        // satisfy this.
        EXPECT_FALSE(why.empty());
      }
    }
  }
  EXPECT_GT(taken, 0) << "the plausible rounds should yield some readable records";
}

TEST(Caps, WrittenRecordsReadBackTheSame) {
  // Sixteen rates from 100000 to 1600000, ascending as the reader demands. They take 64 value
  // bytes, and that record comes to 76 bytes: 3 for marker and version, 3 for the window, 4 for
  // the block and 66 for the rates.
  std::vector<long> sixteen;
  for (long r = 100000; sixteen.size() < 16; r += 100000) sixteen.push_back(r);
  for (const Caps& c : {caps(false, 1, 480), caps(true, 32, 4096), caps(true, 16, 4096, {115200}),
                        caps(false, 7, 1500, sixteen)}) {
    const Bytes w = writecaps(c);
    EXPECT_LE(w.size(), CAPSMAX);
    Caps back;
    std::string why;
    ASSERT_TRUE(readcaps(w.data(), w.size(), back, why)) << why;
    EXPECT_EQ(back, c) << hex(w);
  }
}

TEST(Caps, AgreementIsWhatBothShare) {
  // The checksum needs both sides, window and block take the smaller value, and of the rates only
  // the highest common one remains: 115200 and 230400 against those two and 460800 leave 230400.
  // Without a common rate the list is empty and the rest still holds.
  struct Case {
    const char* name;
    Caps mine, theirs, want;
  } cases[] = {
      {"both everything", caps(true, 32, 4096), caps(true, 16, 4096), caps(true, 16, 4096)},
      {"they lack the checksum", caps(true, 32, 4096), caps(false, 16, 2048), caps(false, 16, 2048)},
      {"I lack the checksum", caps(false, 1, 4096), caps(true, 16, 4096), caps(false, 1, 4096)},
      {"highest common rate", caps(true, 32, 4096, {115200, 230400}),
       caps(true, 16, 4096, {115200, 230400, 460800}), caps(true, 16, 4096, {230400})},
      {"no common rate", caps(true, 32, 4096, {115200}), caps(true, 16, 4096, {230400}),
       caps(true, 16, 4096)},
      {"I list none", caps(true, 32, 4096), caps(true, 16, 4096, {115200}), caps(true, 16, 4096)},
  };
  for (const auto& c : cases) {
    const Caps a = agreecaps(c.mine, c.theirs);
    EXPECT_EQ(a, c.want) << c.name;
    std::string why;
    // Ties the two functions together: whatever agreecaps returns must pass as an answer to the
    // side whose offer was theirs.
    EXPECT_TRUE(checkanswer(c.theirs, a, why)) << c.name << ": " << why;
  }
}

TEST(Caps, LocalTakesOnlyAnAnswerWithinItsOffer) {
  const Caps offer = caps(true, 16, 4096, {115200, 230400});
  // Offers no checksum, no rates and smaller packets, so that each refused answer below breaks
  // exactly one rule and its reason does not depend on the order of the checks.
  const Caps plainoffer = caps(false, 16, 2048);
  struct Case {
    const char* name;
    Caps offer, answer;
    const char* why;  // "" when taken
  } cases[] = {
      {"the offer itself but one rate", offer, caps(true, 16, 4096, {230400}), ""},
      {"less of everything", offer, caps(false, 1, 480), ""},
      {"CRC-32C not offered", plainoffer, caps(true, 16, 2048), "CRC-32C was not offered"},
      {"a larger window", offer, caps(true, 17, 4096), "a window larger than offered"},
      {"larger packets", plainoffer, caps(false, 16, 4096), "packets larger than offered"},
      {"two rates", offer, caps(true, 16, 4096, {115200, 230400}), "more than one rate"},
      {"a rate not offered", offer, caps(true, 16, 4096, {460800}), "a rate that was not offered"},
      {"a rate when none was offered", plainoffer, caps(false, 16, 2048, {115200}),
       "a rate that was not offered"},
  };
  for (const auto& c : cases) {
    std::string why;
    // An empty expected reason also means that the answer is to be taken, so the table needs no
    // separate result column.
    EXPECT_EQ(checkanswer(c.offer, c.answer, why), std::string(c.why).empty()) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST(Caps, AnAnswerStandsForWhatGoesOn) {
  const LinkExt e = extof(caps(true, 16, 4096));
  EXPECT_TRUE(e.on);
  EXPECT_EQ(describeext(e), "window 16, packets 4096, CRC-32C");
  EXPECT_EQ(describeext(extof(caps(false, 1, 480, {230400}))), "window 1, packets 480, 230400 bit/s");
  // A LinkExt that no answer has filled in reads "off", whereas an agreement on as little as
  // window 1 and packets 480 is still spelled out.
  EXPECT_EQ(describeext(LinkExt{}), "off");
}

// Golden bytes of every extension: each on/off one alone (its entry, what
// reading it back gives, the agreement when one side lacks it, Local's
// reason for refusing it unasked, its --without name and bit, and its word
// in the logs), and a record with every entry at once, in the order written.
TEST(Caps, EachExtensionHasItsEntryReasonAndNames) {
  struct Case {
    const char* name;  // as --without takes it
    // Pointers to members let one loop set the flag in Caps and look up its counterpart in LinkExt
    // for every row.
    bool Caps::*member;
    bool LinkExt::*on;
    unsigned bit;
    // After marker and version comes the extension's own entry, with length 0, then window 1 (02
    // 01 01) and block 480 (03 02 e0 01), which are written even at their defaults.
    const char* record;  // the record with this extension alone
    const char* why;
    const char* described;
  } cases[] = {
      {"crc32c", &Caps::crc32c, &LinkExt::crc32c, EXT_CRC32C, "54 58 01 01 00 02 01 01 03 02 e0 01",
       "CRC-32C was not offered", "window 1, packets 480, CRC-32C"},
      {"zstd", &Caps::zstd, &LinkExt::zstd, EXT_ZSTD, "54 58 01 05 00 02 01 01 03 02 e0 01",
       "zstd was not offered", "window 1, packets 480, zstd"},
      {"stamps", &Caps::stamps, &LinkExt::stamps, EXT_STAMPS, "54 58 01 06 00 02 01 01 03 02 e0 01",
       "kept stamps were not offered", "window 1, packets 480, stamps"},
      {"attributes", &Caps::xattrs, &LinkExt::xattrs, EXT_XATTRS, "54 58 01 07 00 02 01 01 03 02 e0 01",
       "attributes inline were not offered", "window 1, packets 480, attributes"},
      {"resume", &Caps::resume, &LinkExt::resume, EXT_RESUME, "54 58 01 08 00 02 01 01 03 02 e0 01",
       "resume was not offered", "window 1, packets 480, resume"},
      {"batch", &Caps::batch, &LinkExt::batch, EXT_BATCH, "54 58 01 09 00 02 01 01 03 02 e0 01",
       "batches were not offered", "window 1, packets 480, batch"},
      {"modes", &Caps::modes, &LinkExt::modes, EXT_MODES, "54 58 01 0a 00 02 01 01 03 02 e0 01",
       "modes were not offered", "window 1, packets 480, modes"},
      {"sizes", &Caps::sizes, &LinkExt::sizes, EXT_SIZES, "54 58 01 0b 00 02 01 01 03 02 e0 01",
       "sizes were not offered", "window 1, packets 480, sizes"},
      {"listing", &Caps::listing, &LinkExt::listing, EXT_LISTING, "54 58 01 0c 00 02 01 01 03 02 e0 01",
       "listings in parts were not offered", "window 1, packets 480, listing"},
      {"mkdirs", &Caps::mkdirs, &LinkExt::mkdirs, EXT_MKDIRS, "54 58 01 0d 00 02 01 01 03 02 e0 01",
       "directories in one exchange were not offered", "window 1, packets 480, mkdirs"},
      {"full", &Caps::full, &LinkExt::full, EXT_FULL, "54 58 01 0e 00 02 01 01 03 02 e0 01",
       "full packets were not offered", "window 1, packets 480, full packets"},
      {"history", &Caps::history, &LinkExt::history, EXT_HISTORY, "54 58 01 0f 00 02 01 01 03 02 e0 01",
       "history was not offered", "window 1, packets 480, history"},
      {"repeats", &Caps::repeats, &LinkExt::repeats, EXT_REPEATS, "54 58 01 10 00 02 01 01 03 02 e0 01",
       "repeats answered at once were not offered", "window 1, packets 480, repeats"},
      {"bases", &Caps::bases, &LinkExt::bases, EXT_BASES, "54 58 01 11 00 02 01 01 03 02 e0 01",
       "a group's directories in one exchange were not offered", "window 1, packets 480, bases"},
      {"lists", &Caps::lists, &LinkExt::lists, EXT_LISTS, "54 58 01 12 00 02 01 01 03 02 e0 01",
       "a group's lists with its expansion were not offered", "window 1, packets 480, lists"},
      {"stream", &Caps::stream, &LinkExt::stream, EXT_STREAM, "54 58 01 13 00 02 01 01 03 02 e0 01",
       "one stream of small files was not offered", "window 1, packets 480, one stream"},
  };
  for (const auto& c : cases) {
    Caps one;
    one.*c.member = true;
    const Bytes w = writecaps(one);
    EXPECT_EQ(hex(w), c.record) << c.name;
    Caps back;
    std::string why;
    ASSERT_TRUE(readcaps(w.data(), w.size(), back, why)) << c.name << ": " << why;
    EXPECT_EQ(back, one) << c.name;
    // An extension that only one side has must vanish from the agreement, whichever side that is.
    EXPECT_EQ(agreecaps(one, Caps{}), Caps{}) << c.name;
    EXPECT_EQ(agreecaps(Caps{}, one), Caps{}) << c.name;
    EXPECT_EQ(agreecaps(one, one), one) << c.name;
    EXPECT_FALSE(checkanswer(Caps{}, one, why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    // Drops the reason of the refusal just tested, so that a failure of the next check does not
    // print it.
    why.clear();
    EXPECT_TRUE(checkanswer(one, one, why)) << c.name << ": " << why;
    const LinkExt e = extof(one);
    EXPECT_TRUE(e.on && e.*c.on) << c.name;
    EXPECT_EQ(describeext(e), c.described) << c.name;
    EXPECT_EQ(extbit(c.name), c.bit) << c.name;
  }
  // These three carry values and so are not in the table, but they have names and bits as well.
  EXPECT_EQ(extbit("window"), EXT_WINDOW);
  EXPECT_EQ(extbit("block"), EXT_BLOCK);
  EXPECT_EQ(extbit("rates"), EXT_RATES);
  // The member is called xattrs but the name accepted is "attributes"; an unknown or empty name
  // gives 0, no bit at all.
  EXPECT_EQ(extbit("xattrs"), 0u);
  EXPECT_EQ(extbit(""), 0u);
  // The names stand in the order of the entry types, from 1 for crc32c to 19 (0x13) for stream.
  EXPECT_EQ(std::string(EXTNAMES),
            "crc32c, window, block, rates, zstd, stamps, attributes, resume, batch, modes, sizes, listing, "
            "mkdirs, full, history, repeats, bases, lists, stream");

  Caps all = caps(true, 32, 4096, {115200, 230400});
  for (const auto& c : cases) all.*c.member = true;
  const Bytes w = writecaps(all);
  // The writer puts the entries without a value first, then window, block and rates, so the types
  // do not ascend. A reader takes any order, but these bytes pin the one that is sent.
  EXPECT_EQ(hex(w),
            "54 58 01 01 00 05 00 06 00 07 00 08 00 09 00 0a 00 0b 00 0c 00 0d 00 0e 00 0f 00 10 00 11 00 12 "
            "00 13 00 "
            "02 01 20 03 02 00 10 "
            "04 08 00 c2 01 00 00 84 03 00");
  Caps back;
  std::string why;
  ASSERT_TRUE(readcaps(w.data(), w.size(), back, why)) << why;
  EXPECT_EQ(back, all);
  // Agreeing with an equal record keeps every flag but narrows the two rates to 230400, the only
  // one described.
  const Caps agreed = agreecaps(all, back);
  EXPECT_EQ(describeext(extof(agreed)),
            "window 32, packets 4096, CRC-32C, zstd, stamps, attributes, resume, batch, modes, sizes, "
            "listing, mkdirs, full packets, history, repeats, bases, lists, one stream, 230400 bit/s");
}

// A connection packet (seq 0) with the data given, as it travels.
Bytes connpacket(int cmd, const Bytes& data) {
  PacketHeader h;
  h.len = static_cast<int16_t>(data.size());
  h.cmd = static_cast<uint16_t>(cmd);
  // Needs len set beforehand, as the data comes without a length of its own, and must run before
  // tobytes so that the bytes carry the check.
  compcrc(h, data.data());
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  Bytes b(raw, raw + HEADERSIZE);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The data of a handshake packet: the byte 0x33, with the capability record behind it. The plain
// form, without a record, is that byte alone.
Bytes three(const Bytes& record) {
  Bytes d = {0x33};
  d.insert(d.end(), record.begin(), record.end());
  return d;
}

TEST(Caps, TheDocumentedExampleBytes) {
  framecrc32c = true;  // the connection packets keep CRC-16 even so
  const Caps local = caps(true, 16, 4096, {115200, 230400, 460800});
  const Caps remote = caps(true, 32, 4096, {115200, 230400});
  const Bytes req = writecaps(local);
  EXPECT_EQ(hex(req), "54 58 01 01 00 02 01 10 03 02 00 10 04 0c 00 c2 01 00 00 84 03 00 00 08 07 00");
  // The length 1b is 27: the byte 0x33 and a record of 26. The check field is four bytes wide
  // though CRC-16 fills two; the upper two are ff ff where the top bit of the check is set (9f91)
  // and zero where it is clear (63c5 in the answer below).
  EXPECT_EQ(hex(connpacket(31, three(req))),
            "1b 00 1f 00 00 00 00 00 91 9f ff ff 33 54 58 01 01 00 02 01 10 03 02 00 10 "
            "04 0c 00 c2 01 00 00 84 03 00 00 08 07 00");
  Caps theirs;
  std::string why;
  ASSERT_TRUE(readcaps(req.data(), req.size(), theirs, why));
  // Remote agrees on what it read from the request, not on Local's own object: window 16 of 32 and
  // 16, and 230400 as the highest common rate, which shortens the rates entry from 12 value bytes
  // to 4.
  const Bytes ans = writecaps(agreecaps(remote, theirs));
  EXPECT_EQ(hex(connpacket(33, three(ans))),
            "13 00 21 00 00 00 00 00 c5 63 00 00 33 54 58 01 01 00 02 01 10 03 02 00 10 04 04 00 84 03 00");
  EXPECT_EQ(hex(connpacket(33, {0x33})), "01 00 21 00 00 00 00 00 60 31 00 00 33");
  // With no rates the entry of type 4 is left out entirely; one of length 0 would be refused by
  // the reader.
  EXPECT_EQ(hex(writecaps(caps(true, 1, 4096))), "54 58 01 01 00 02 01 01 03 02 00 10");

  // An ordinary packet carries CRC-32C, little-endian, over the same bytes.
  const uint8_t check[] = "123456789";
  // The standard check value of CRC-32C over the nine digits; the length leaves out the
  // terminating zero.
  EXPECT_EQ(crc32c(0, check, 9), 0xE3069283u);
  PacketHeader h;
  h.len = 3;
  h.cmd = 4;
  h.seq = 1;
  compcrc(h, reinterpret_cast<const uint8_t*>("abc"));
  uint8_t raw[HEADERSIZE];
  h.tobytes(raw);
  // The last four bytes are the check 9ac47802, low byte first, and fill the whole field that
  // CRC-16 only half uses.
  EXPECT_EQ(hex(Bytes(raw, raw + HEADERSIZE)), "03 00 04 00 00 00 01 00 02 78 c4 9a");
  // The flag is global, so it is put back for the tests that run later in the same process.
  framecrc32c = false;
}

}  // namespace
