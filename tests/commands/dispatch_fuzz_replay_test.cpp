// SPDX-License-Identifier: GPL-2.0-or-later
// The dispatcher fuzz target's seeds replayed as a unit test, with what each
// seed must have done to the sandbox drive checked afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fuzz/commands/dispatch_fuzz.h"
#include "fuzz/commands/seeds.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::string readall(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) return "";
  std::string s(static_cast<size_t>(n), '\0');
  std::ifstream f(p, std::ios::binary);
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

std::string str(const cmdseeds::Bytes& b) { return std::string(b.begin(), b.end()); }

class DispatchReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cmdfuzz_setup(root_.string()));
    drive_ = fs::canonical(root_ / "c");
  }
  void TearDown() override { cmdfuzz_teardown(); }
  void run(const std::string& name) {
    for (const auto& [n, bytes] : cmdseeds::all()) {
      if (n != name) continue;
      cmdfuzz_dispatch(bytes.data(), bytes.size());
      return;
    }
    FAIL() << "no seed " << name;
  }
  testsupport::TempDir dir_{"cmdreplay"};
  fs::path root_ = dir_.path(), drive_;
};

TEST_F(DispatchReplay, PathLayerKeepsDotDotAtTheSandboxRoot) {
  struct Case {
    const char* os2;
    const char* under;  // expected Linux path below the drive
  } cases[] = {
      {"C:\\..\\..\\etc\\passwd", "/etc/passwd"},
      {"..\\..\\..\\x", "/x"},
      {"C:/../../../outside/CANARY.TXT", "/outside/CANARY.TXT"},
      {"DIR1\\..\\..\\..\\A.TXT", "/A.TXT"},
      {"\\..\\", ""},
  };
  for (const auto& c : cases) {
    std::string lin;
    ASSERT_EQ(plat::tolinux(c.os2, lin), plat::NO_ERROR) << c.os2;
    EXPECT_EQ(lin, drive_.string() + c.under) << c.os2;
  }
  std::string lin;
  for (const char* other : {"A:\\", "D:\\x", "Z:y"})
    EXPECT_NE(plat::tolinux(other, lin), plat::NO_ERROR) << other;
}

TEST_F(DispatchReplay, EverySeedKeepsItsPromises) {
  // The harness traps on a broken promise; each seed but the bare
  // disconnect (which Remote does not answer) also gets answers.
  for (const auto& [name, bytes] : cmdseeds::all()) {
    cmdfuzz_dispatch(bytes.data(), bytes.size());
    if (name != "disconnect") {
      EXPECT_GT(cmdfuzz_answers(), 0) << name;
    }
    EXPECT_EQ(readall(root_ / "outside" / "CANARY.TXT"), "outside the sandbox\n") << name;
  }
}

TEST_F(DispatchReplay, ADescriptorLeftOpenOnTheDriveTraps) {
  // What a handler that forgot to close its file would leave behind.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const auto& seed = cmdseeds::all().front().second;
  EXPECT_DEATH(
      {
        std::FILE* f = std::fopen((drive_ / "LEFT.OPEN").c_str(), "wb");
        if (f) cmdfuzz_dispatch(seed.data(), seed.size());
      },
      "");
}

TEST_F(DispatchReplay, FilesArriveWholeRawAndPacked) {
  run("putraw");
  EXPECT_EQ(readall(drive_ / "NEW.TXT"), str(cmdseeds::rawblock()));
  EXPECT_EQ(cmdfuzz_answers(), 3);
  run("putpacked");
  EXPECT_EQ(readall(drive_ / "DIR1" / "C.DAT"), str(cmdseeds::bigblock(1)) + str(cmdseeds::bigblock(2)));
}

TEST_F(DispatchReplay, DamagedBlocksAreNeverWritten) {
  run("putdamaged");
  // A damaged block is refused, and so is everything after it.
  // A refused copy makes no file.
  EXPECT_FALSE(fs::exists(drive_ / "BAD.DAT"));
  EXPECT_FALSE(fs::exists(drive_ / "BAD2.DAT"));
  EXPECT_TRUE(fs::is_directory(drive_ / "EMPTY"));
  // "..\..\..\outside" stayed on the drive: a new folder was not made there.
  EXPECT_FALSE(fs::exists(drive_ / "outside" / "CANARY.TXT"));
}

TEST_F(DispatchReplay, MaintenanceStaysOnTheDrive) {
  run("maint");
  EXPECT_TRUE(fs::is_directory(drive_ / "NEWDIR"));
  EXPECT_TRUE(fs::is_directory(drive_ / "ESC"));
  EXPECT_FALSE(fs::exists(root_ / "ESC"));
  EXPECT_FALSE(fs::exists(drive_ / "EMPTY"));
  EXPECT_TRUE(fs::is_directory(drive_ / "DIR1"));
  EXPECT_FALSE(fs::exists(drive_ / "A.TXT"));
  EXPECT_TRUE(fs::exists(drive_ / "BIG.DAT"));
}

TEST_F(DispatchReplay, SmallFilesLandOnlyWhereTheirDirectoryIsKnown) {
  run("extended");
  EXPECT_EQ(readall(drive_ / "DIR1" / "S1.TXT"), str(cmdseeds::rawblock()));
  EXPECT_EQ(readall(drive_ / "DIR1" / "S2.TXT"), str(cmdseeds::rawblock()));
  struct stat st {};
  ASSERT_EQ(::stat((drive_ / "DIR1" / "S1.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);  // the stamp it came with
  for (const auto& p : {drive_ / "DIR1" / "S3.TXT", drive_ / "S3.TXT", drive_ / "S4.TXT", root_ / "S4.TXT"})
    EXPECT_FALSE(fs::exists(p)) << p;
  // The second P.TXT asked to go on beyond what it holds: refused, nothing
  // written, and the whole first copy stays as it was.
  EXPECT_EQ(fs::file_size(drive_ / "P.TXT"), cmdseeds::rawblock().size());
  EXPECT_GT(cmdfuzz_answers(), 20);
}

TEST_F(DispatchReplay, LoopEndsAtExitDisconnectAndAbort) {
  // The packet after the end is never dispatched: A.TXT survives.
  for (const char* name : {"exit", "disconnect", "abort"}) {
    run(name);
    EXPECT_TRUE(fs::exists(drive_ / "A.TXT")) << name;
  }
  // The copy the abort broke off made no file.
  EXPECT_FALSE(fs::exists(drive_ / "PART.TXT"));
}

}  // namespace
