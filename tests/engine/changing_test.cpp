// SPDX-License-Identifier: GPL-2.0-or-later
// A source that changes while it travels, each way, in the exact protocol
// and with the link extensions: the copy is the file as it is at the end of
// the copy, or the item fails with "changed while it was copied" and its
// retry line; never a mix of old and new bytes reported copied.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/logs.h"
#include "engine/copydrv.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/t1send.h"
#include "tests/engine/enginefixture.h"

namespace fs = std::filesystem;

namespace {

// What happens to the source once part of it has gone: done bytes have
// arrived of size.
struct Change {
  const char* name;
  std::function<void(const std::string& path, int64_t done, int64_t size)> act;
  bool copied;  // the copy stands (it is the file as it is now)
};

void overwrite(const std::string& path, int64_t at, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  std::fseek(f, static_cast<long>(at), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

const Change changes[] = {
    {"rewritten", [](const std::string& p, int64_t, int64_t) { overwrite(p, 0, std::string(4096, 'X')); },
     false},
    {"appended",
     [](const std::string& p, int64_t, int64_t size) { overwrite(p, size, std::string(10000, 'A')); }, true},
    {"cutbelow",
     [](const std::string& p, int64_t done, int64_t) { ASSERT_EQ(truncate(p.c_str(), done / 2), 0); }, false},
    {"cutahead",
     [](const std::string& p, int64_t done, int64_t size) {
       // Far ahead of what has been read (a window of blocks at most).
       ASSERT_LT(done + (512 << 10), size * 3 / 4) << "the copy went too fast to be cut ahead of it";
       ASSERT_EQ(truncate(p.c_str(), size * 3 / 4), 0);
     },
     true},
    {"replaced",
     [](const std::string& p, int64_t, int64_t size) {
       testsupport::writefile(p + ".new", std::string(static_cast<size_t>(size), 'N'));
       ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
     },
     false},
};

class ChangingSource : public EngineGroup {
 protected:
  void each(bool ext);
};

void ChangingSource::each(bool ext) {
  extensions_ = ext;
  const size_t size = ext ? (4u << 20) : (1u << 20);
  // name -> the source's Linux path, and whether its change was made.
  std::map<std::string, std::string> source;
  std::map<std::string, bool> acted;
  std::mutex m;
  for (const auto& c : changes) {
    const std::string up = std::string("up_") + c.name, down = std::string("down_") + c.name;
    writefile("local/" + up, std::string(reinterpret_cast<const char*>(randombytes(size, 7).data()), size));
    writefile("remote/" + down,
              std::string(reinterpret_cast<const char*>(randombytes(size, 8).data()), size));
    source[up] = lx("local/" + up);
    source[down] = lx("remote/" + down);
  }
  setprogresshook([&](const Progress& p) {
    if (p.finished || p.done <= 0) return;
    const std::string name = p.localpath->substr(p.localpath->rfind('\\') + 1);
    std::lock_guard<std::mutex> l(m);
    if (acted[name] || !source.count(name)) return;
    acted[name] = true;
    for (const auto& c : changes)
      if (name.ends_with(std::string("_") + c.name)) c.act(source[name], p.done, static_cast<int64_t>(size));
  });
  // Each failure's error-log text with its cause.
  std::vector<std::string> errors;
  setloghook([&](int kind, const std::string& text) {
    if (kind != ERRORLOG) return;
    std::lock_guard<std::mutex> l(m);
    errors.push_back(text.substr(0, text.size() - 1) + ": " + failreason());
  });
  begin();
  for (const auto& c : changes) {
    lofileto(std::string("up_") + c.name);
    refileto(std::string("down_") + c.name);
  }
  startt1();
  ASSERT_TRUE(waitgroups(1, 240000));
  setloghook(nullptr);
  const std::string L = os("local"), R = os("remote");
  const std::string retry = basetext("RETRY.TDB");
  for (const auto& c : changes) {
    for (const bool up : {true, false}) {
      const std::string name = std::string(up ? "up_" : "down_") + c.name;
      SCOPED_TRACE(name);
      EXPECT_TRUE(acted[name]) << "the copy went too fast to be changed during it";
      const std::string copy = lx((up ? "remote/" : "local/") + name);
      const std::string item =
          "Local " + L + "\\" + name + (up ? " TO " : " FROM ") + "Remote " + R + "\\" + name + "\n";
      const std::string failed =
          (up ? "Local send failed for file " + L + "\\" + name : "Receive " + L + "\\" + name + " failed") +
          ": changed while it was copied";
      const bool saidfailed = std::find(errors.begin(), errors.end(), failed) != errors.end();
      if (c.copied) {
        EXPECT_EQ(readfile((up ? "local/" : "remote/") + name), testsupport::readfile(copy));
        EXPECT_FALSE(saidfailed);
        EXPECT_EQ(retry.find(item), std::string::npos);
        if (ext) {
          struct stat a {
          }, b{};
          stat(source[name].c_str(), &a);
          stat(copy.c_str(), &b);
          EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
          EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
        }
      } else {
        EXPECT_TRUE(saidfailed) << ::testing::PrintToString(errors);
        EXPECT_NE(retry.find(item), std::string::npos) << retry;
        // A file fetched is not kept; one sent is not closed as whole on Remote.
        if (!up) {
          EXPECT_FALSE(fs::exists(copy));
        }
      }
    }
  }
}

}  // namespace

TEST_P(ChangingSource, InTheExactProtocol) { each(false); }
TEST_P(ChangingSource, WithTheLinkExtensions) { each(true); }

INSTANTIATE_TEST_SUITE_P(Links, ChangingSource,
                         ::testing::Values(harness::Link::Serial, harness::Link::Parallel),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });
