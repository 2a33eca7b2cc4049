// SPDX-License-Identifier: GPL-2.0-or-later
// The file a sender sends, watched from its opening to its end: what
// happens to it between two reads decides whether what went is the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands/srcwatch.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

// Reads the file in blocks of 1000 as a sender does, and between the first
// block and the rest does what the case says ("ahead": beyond what the
// stream has read into its buffer by then).
struct Case {
  const char* name;
  std::function<void(const std::string& path)> meanwhile;
  bool whole;
};

void rewrite(const std::string& path, long at, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, at, SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

TEST(SourceWatch, WhatWentIsTheFileOnlyWhenNoByteThatWentChanged) {
  const testsupport::TempDir tmp("tdwatch");
  const std::string path = tmp.path("f.bin");
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"appended", [](const std::string& p) { rewrite(p, 20000, "more"); }, true},
      {"cut ahead of the copy", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 12000), 0); }, true},
      {"written ahead of the copy", [](const std::string& p) { rewrite(p, 15000, "later"); }, true},
      {"written behind the copy", [](const std::string& p) { rewrite(p, 10, "early"); }, false},
      {"cut behind the copy", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 500), 0); }, false},
      {"replaced",
       [](const std::string& p) {
         testsupport::writefile(p + ".new", std::string(20000, 'n'));
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false},
      {"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, false},
      {"stamp changed alone",
       [](const std::string& p) {
         const timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writefile(path, std::string(20000, 'a'));
    std::string ospath;
    ASSERT_EQ(plat::toos2(path, ospath), plat::NO_ERROR);
    std::FILE* f = plat::fsopen(ospath, "rb");
    ASSERT_NE(f, nullptr);
    SourceWatch w;
    w.begin(f, ospath);
    std::vector<uint8_t> block(1000);
    int64_t at = 0;
    for (bool first = true;; first = false) {
      const size_t n = std::fread(block.data(), 1, block.size(), f);
      w.sent(at, block.data(), n);
      at += static_cast<int64_t>(n);
      if (first) c.meanwhile(path);
      if (n == 0) break;
    }
    EXPECT_EQ(w.whole(), c.whole);
    uint8_t stamp[12];
    EXPECT_TRUE(w.stamp(stamp));
    std::fclose(f);
  }
}

// A resumed copy counts the part already there as it is when it resumes.
TEST(SourceWatch, AResumedCopyCountsThePartAlreadyThere) {
  const testsupport::TempDir tmp("tdwatch");
  const std::string path = tmp.path("f.bin");
  testsupport::writefile(path, std::string(3000, 'r'));
  std::string ospath;
  ASSERT_EQ(plat::toos2(path, ospath), plat::NO_ERROR);
  std::FILE* f = plat::fsopen(ospath, "rb");
  ASSERT_NE(f, nullptr);
  SourceWatch w;
  w.begin(f, ospath);
  w.resumed(2000);
  ASSERT_EQ(std::fseek(f, 2000, SEEK_SET), 0);
  std::vector<uint8_t> block(1000);
  ASSERT_EQ(std::fread(block.data(), 1, block.size(), f), 1000u);
  w.sent(2000, block.data(), 1000);
  EXPECT_TRUE(w.whole());
  std::fclose(f);
}

// A stream that starts again before the end of what went cuts its blocks
// elsewhere: a block sent again that reaches past the bytes that went
// counts the bytes beyond them, and the file is whole.
TEST(SourceWatch, BlocksSentAgainCutElsewhereCountTheirNewBytes) {
  const testsupport::TempDir tmp("tdwatch");
  const std::string path = tmp.path("f.bin");
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  testsupport::writefile(path, bytes);
  std::string ospath;
  ASSERT_EQ(plat::toos2(path, ospath), plat::NO_ERROR);
  std::FILE* f = plat::fsopen(ospath, "rb");
  ASSERT_NE(f, nullptr);
  SourceWatch w;
  w.begin(f, ospath);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  w.sent(0, p, 1000);
  w.sent(1000, p + 1000, 1000);
  for (int64_t at = 500; at < 3000; at += 700)
    w.sent(at, p + at, static_cast<size_t>(std::min<int64_t>(700, 3000 - at)));
  EXPECT_TRUE(w.whole());
  std::fclose(f);
}
