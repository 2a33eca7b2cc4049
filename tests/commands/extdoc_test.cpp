// SPDX-License-Identifier: GPL-2.0-or-later
// What doc/link-extensions.md tells a peer, read back against the tables the
// code itself works from: the order of the entries in every capability
// record this side writes (ENTRYORDER, link/caps.h) and the form of the
// resume mark (IDFIELDS and marktext, commands/resume.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "commands/resume.h"
#include "link/caps.h"
#include "platform/lebytes.h"
#include "tests/support/files.h"

namespace {

std::string document() { return testsupport::readfile(DOC_DIR "/link-extensions.md"); }

// The type bytes of a record, entry by entry.
std::vector<int> typesof(const std::vector<uint8_t>& rec) {
  std::vector<int> types;
  for (size_t i = 3; i + 1 < rec.size(); i += 2 + rec[i + 1]) types.push_back(rec[i]);
  return types;
}

}  // namespace

TEST(ExtDoc, TheDocumentGivesTheEntryOrderTheWriterUses) {
  const std::string doc = document();
  ASSERT_FALSE(doc.empty());
  const std::string head = "\nEntry order: ";
  const size_t at = doc.find(head);
  ASSERT_NE(at, std::string::npos) << "the document names no entry order";
  std::istringstream in(doc.substr(at + head.size(), doc.find('\n', at + 1) - at - head.size()));
  std::vector<int> written;
  for (int t = 0; in >> t;) {
    written.push_back(t);
    in.ignore(1);  // the comma, or the full stop
  }
  const std::vector<int> order(ENTRYORDER.begin(), ENTRYORDER.end());
  EXPECT_EQ(written, order);
  // A record with every entry, as a request or an answer would carry it, is
  // written in that order.
  Caps all;
  for (const ExtRow& r : EXTENSIONS)
    if (r.flag != nullptr) all.*r.flag = true;
  all.window = 16;
  all.block = 4096;
  all.rates = {115200};
  EXPECT_EQ(typesof(writecaps(all)), order);
}

TEST(ExtDoc, TheDocumentGivesTheMarkTheCodeWrites) {
  const std::string doc = document();
  ASSERT_FALSE(doc.empty());
  // The form: the id's fields by name, one space between them.
  std::string form;
  size_t next = 0;
  for (const IdField& f : IDFIELDS) {
    form += (form.empty() ? "" : " ") + std::string(f.name);
    EXPECT_EQ(f.at, next) << f.name;
    next = f.at + f.width;
  }
  EXPECT_EQ(next, RESUMEID);
  EXPECT_NE(doc.find("\"" + form + "\""), std::string::npos) << form;
  // The document's example is the mark of its id; seconds before 1970 have
  // their minus.
  const struct {
    uint64_t size;
    int64_t sec;
    uint32_t nsec;
    const char* text;
    bool indoc;
  } cases[] = {
      {30000, 1700000000, 5, "30000 1700000000 5", true},
      {0, -1, 999999999, "0 -1 999999999", false},
      {5368709120, 0, 0, "5368709120 0 0", false},
  };
  for (const auto& c : cases) {
    uint8_t id[RESUMEID];
    put64(id, c.size);
    put64(id + 8, static_cast<uint64_t>(c.sec));
    put32(id + 16, c.nsec);
    EXPECT_EQ(marktext(id), c.text);
    if (c.indoc) {
      EXPECT_NE(doc.find(std::string("`") + c.text + "`"), std::string::npos) << c.text;
    }
  }
}
