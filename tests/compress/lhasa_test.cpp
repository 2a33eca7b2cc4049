// SPDX-License-Identifier: GPL-2.0-or-later
// An oracle we did not write: Debian's lhasa expands -lh4- archive members,
// whose compressed data are exactly this codec's stream (4096-byte window,
// the same block format). Each stream of the corpus is wrapped in a level-0
// member header and lhasa prints the members back; the bytes it produces
// must be the original blocks. (Incompressible blocks are given their whole
// stream here, longer than the block, which the wrapper would send raw.) (lhasa's exit code says nothing: a
// damaged header makes it print "Total 0 files" and exit 0.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compress/datagen.h"
#include "compress/lzh.h"
#include "fuzz/codec/seeds.h"
#include "tests/compress/testutil.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0.
uint16_t crc16arc(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ b);
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}

// One level-0 member: header length and checksum, method, sizes, time,
// attribute, level, name, CRC of the original data, then the stream.
void addmember(std::vector<uint8_t>& archive, const std::string& name, const std::vector<uint8_t>& original,
               const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> h;
  const std::string method = "-lh4-";
  h.insert(h.end(), method.begin(), method.end());
  put32(h, static_cast<uint32_t>(stream.size()));
  put32(h, static_cast<uint32_t>(original.size()));
  put32(h, 0x2A210000u);  // 2001-01-01 00:00, DOS time then date
  h.push_back(0x20);      // attribute: archive
  h.push_back(0);         // header level 0
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  const uint16_t crc = crc16arc(original);
  h.push_back(static_cast<uint8_t>(crc));
  h.push_back(static_cast<uint8_t>(crc >> 8));
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  archive.push_back(static_cast<uint8_t>(h.size()));
  archive.push_back(sum);
  archive.insert(archive.end(), h.begin(), h.end());
  archive.insert(archive.end(), stream.begin(), stream.end());
}

std::string lhasa_path() {
  for (const char* p : {"/usr/bin/lhasa", "/usr/local/bin/lhasa"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// Runs "lhasa pq ARCHIVE" and returns what it wrote to stdout.
std::vector<uint8_t> lhasa_print(const std::string& lhasa, const std::string& archive) {
  testsupport::ChildOptions o;
  o.err = testsupport::Stream::null();
  testsupport::Child p({lhasa, "pq", archive}, o);
  p.wait(60000);
  const std::string out = p.out();
  return std::vector<uint8_t>(out.begin(), out.end());
}

struct Member {
  std::string name;
  std::vector<uint8_t> original;
};

// Writes the members, each with its stream, into one archive, has lhasa
// print them, and checks that the bytes printed are the members' originals.
void expect_lhasa_expands(const std::string& lhasa, const std::string& what,
                          const std::vector<Member>& members,
                          const std::vector<std::vector<uint8_t>>& streams) {
  const testsupport::TempDir dir("tandemo-lhasa");
  const std::string archive = dir.path("corpus.lzh");
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < members.size(); ++k)
    addmember(bytes, members[k].name, members[k].original, streams[k]);
  bytes.push_back(0);  // end of archive
  FILE* f = std::fopen(archive.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);

  const std::vector<uint8_t> printed = lhasa_print(lhasa, archive);
  std::vector<uint8_t> expected;
  for (const Member& m : members) expected.insert(expected.end(), m.original.begin(), m.original.end());
  if (printed == expected) return;
  // Say which member went wrong first.
  size_t at = 0;
  while (at < printed.size() && at < expected.size() && printed[at] == expected[at]) ++at;
  size_t off = 0;
  for (const Member& m : members) {
    if (at < off + m.original.size()) {
      ADD_FAILURE() << what << ": lhasa's output differs from member " << m.name << " (" << m.original.size()
                    << " bytes) at its byte " << at - off << "; lhasa printed " << printed.size() << " of "
                    << expected.size() << " bytes";
      return;
    }
    off += m.original.size();
  }
  ADD_FAILURE() << what << ": lhasa printed " << printed.size() << " bytes, more than the " << expected.size()
                << " expected";
}

// The blocks of the round-trip corpus, every size from 1 to 4096 of every
// kind, one archive per kind.
TEST(CompressLhasa, ExpandsEveryBlockOfTheCorpus) {
  const std::string lhasa = lhasa_path();
  ASSERT_FALSE(lhasa.empty()) << "lhasa is missing: ./run-tests installs it (tools/debian-packages)";
  for (DataKind kind : ALLKINDS) {
    std::vector<Member> members;
    std::vector<std::vector<uint8_t>> streams;
    for (uint32_t n = 1; n <= DICSIZ; ++n) {
      members.push_back({"M" + std::to_string(n) + ".BIN", datagen(kind, n, n)});
      streams.push_back(enc(members.back().original).stream);
    }
    expect_lhasa_expands(lhasa, datakind_name(kind), members, streams);
  }
}

// The edge cases by name: one symbol, a match of 256, overlapping matches, a
// whole window of one byte, and a hand-made stream with codes of every length.
TEST(CompressLhasa, ExpandsTheEdgeCases) {
  const std::string lhasa = lhasa_path();
  ASSERT_FALSE(lhasa.empty()) << "lhasa is missing: ./run-tests installs it (tools/debian-packages)";
  std::vector<uint8_t> twice = datagen(DataKind::random, 256, 5);
  twice.insert(twice.end(), twice.begin(), twice.end());
  std::vector<Member> members;
  std::vector<std::vector<uint8_t>> streams;
  for (const std::vector<uint8_t>& special :
       {std::vector<uint8_t>(1, 'a'), std::vector<uint8_t>(3, 'a'), std::vector<uint8_t>(100, 'a'),
        std::vector<uint8_t>(4096, 0), twice, datagen(DataKind::random, 480, 3)}) {
    members.push_back({"E" + std::to_string(members.size()) + ".BIN", special});
    streams.push_back(enc(special).stream);
  }
  std::vector<uint8_t> sixteen;
  for (int c = 16; c >= 0; --c) sixteen.push_back(static_cast<uint8_t>(c));
  for (int c = 0; c < 300; ++c) sixteen.push_back(static_cast<uint8_t>((c * 5) % 17));
  members.push_back({"L.BIN", sixteen});
  streams.push_back(long_code_stream(sixteen));
  expect_lhasa_expands(lhasa, "edge cases", members, streams);
}

}  // namespace
