// SPDX-License-Identifier: GPL-2.0-or-later
// The test-support library itself: the temporary directory goes (or stays
// when asked), a child's streams, environment, directory, limit and results
// are as its options say, whole files round-trip, seeded data repeats.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::ChildOptions;
using testsupport::Stream;

namespace {

// Sets or clears TANDEMO_KEEP_TMP for one scope.
struct KeepTmp {
  // A null pointer clears the variable, while an empty string sets it to an empty value; the two
  // are different cases.
  explicit KeepTmp(const char* v) {
    if (v != nullptr) {
      ::setenv("TANDEMO_KEEP_TMP", v, 1);
    } else {
      ::unsetenv("TANDEMO_KEEP_TMP");
    }
  }
  // Leaves the variable unset, whatever it held before the scope.
  ~KeepTmp() { ::unsetenv("TANDEMO_KEEP_TMP"); }
};

// Makes a directory with a read-only tree in it and lets it go, in a child
// process as the unprivileged user 65534 when this process is root (whose
// rights would remove the tree anyway). 0 when it went; 1 when it stayed;
// 2..4 when the tree could not be made; 255 when the user could not be taken.
int readonlytreegoes() {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(255);
    // Declared outside the try block so that it outlives d, whose destructor has to run before the
    // check for what is left.
    std::string path;
    try {
      testsupport::TempDir d("tdsupport");
      path = d.path();
      d.mkdirs("a/b");
      if (!testsupport::writefile(d.path("a/b/f"), "x")) ::_exit(2);
      // Without write permission on a directory its entries cannot be removed, so "f" and "b" are
      // both held until the modes are changed back.
      if (::chmod(d.path("a/b").c_str(), 0555) != 0) ::_exit(3);
      if (::chmod(d.path("a").c_str(), 0555) != 0) ::_exit(4);
    } catch (...) {
      ::_exit(2);
    }
    std::error_code ec;
    ::_exit(fs::exists(path, ec) ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, as a failed fork does, so neither can pass for the 0 the
  // test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SupportTempDir, GoesWithEverythingInItEvenWhatWasMadeReadOnly) {
  // Cleared before the fork below as well, so the child process inherits an environment that does
  // not ask for keeping.
  KeepTmp keep(nullptr);
  std::string path;
  {
    testsupport::TempDir d("tdsupport");
    path = d.path();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.rfind("/tmp/tdsupport-", 0), 0u) << path;
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readonlytreegoes(), 0);
}

TEST(SupportTempDir, KeptWhenAskedAndOnlyThen) {
  for (const char* v : {"1", "0", ""}) {
    KeepTmp keep(v);
    std::string path;
    { path = testsupport::TempDir("tdsupport").path(); }
    // The temporary object has gone at the end of its statement, so the directory is looked for
    // after its destructor. Of the three values only "1" keeps it.
    EXPECT_EQ(fs::exists(path), std::string(v) == "1") << "TANDEMO_KEEP_TMP=" << v;
    // Clears away the directory kept for "1"; for the others there is nothing to remove.
    fs::remove_all(path);
  }
}

TEST(SupportChild, OutputErrorAndExitStatus) {
  Child c({"/bin/sh", "-c", "echo one; echo two; echo oops >&2; exit 3"});
  ASSERT_TRUE(c.running());
  // wait() joins the reader after the exit, so the output compared below is complete and needs no
  // further waiting.
  EXPECT_EQ(c.wait(10000), 3);
  EXPECT_EQ(c.out(), "one\ntwo\n");
  EXPECT_EQ(c.lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(c.err(), "oops\n");
  EXPECT_EQ(c.count("two"), 1);
  EXPECT_EQ(c.count("tw"), 0);
  EXPECT_FALSE(c.running());
}

TEST(SupportChild, EnvironmentAddedOrReplacedAndItsDirectory) {
  testsupport::TempDir d("tdsupport");
  ::setenv("TDSUPPORT_OLD", "old", 1);
  ChildOptions o;
  o.dir = d.path();
  o.env = {{"TDSUPPORT_OLD", "new"}, {"TDSUPPORT_ADDED", "added"}};
  Child c(
      {"/bin/sh", "-c", "echo \"$TDSUPPORT_OLD $TDSUPPORT_ADDED\"; pwd -P; env | grep -c '^TDSUPPORT_OLD='"},
      o);
  EXPECT_EQ(c.wait(10000), 0);
  ::unsetenv("TDSUPPORT_OLD");
  // The shell prints its directory with links resolved, hence canonical(). The final "1" shows
  // that the old variable was replaced, not listed a second time.
  EXPECT_EQ(c.lines(), (std::vector<std::string>{"new added", fs::canonical(d.path()).string(), "1"}));
}

TEST(SupportChild, WaitsAreBoundedAndASignalShows) {
  Child c({"/bin/sleep", "30"});
  ASSERT_TRUE(c.running());
  // A wait that runs out leaves the child alive, so the same child can still be polled and
  // signalled afterwards.
  EXPECT_EQ(c.wait(100), Child::STILLRUNNING);
  EXPECT_EQ(c.poll(), Child::STILLRUNNING);
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(10000), -SIGTERM);
  Child k({"/bin/sleep", "30"});
  EXPECT_EQ(k.kill(), -SIGKILL);
  EXPECT_FALSE(k.running());
}

TEST(SupportChild, AProgramThatCannotStartIsRefused) {
  Child c;
  // This one fails at the exec and the next at the chdir; both come back as an errno from the
  // forked process. Neither leaves a child, so c can be started again.
  EXPECT_FALSE(c.start({"/nonexistent/program"}));
  EXPECT_FALSE(c.running());
  ChildOptions o;
  o.dir = "/nonexistent/dir";
  EXPECT_FALSE(c.start({"/bin/true"}, o));
  // Drops the bad directory, which would make the next start fail too.
  o = {};
  o.searchpath = true;
  EXPECT_TRUE(c.start({"true"}, o));
  EXPECT_EQ(c.wait(10000), 0);
}

TEST(SupportChild, InputPipeOutputWaitedForAndStreamsIntoFiles) {
  ChildOptions o;
  o.in = Stream::pipe();
  Child cat({"/bin/cat"}, o);
  ASSERT_TRUE(cat.send("first\n"));
  EXPECT_EQ(cat.waitline("first", 1, 10000), 1);
  // cat goes on reading as long as the pipe is open, so a second round is possible; closein() then
  // gives it the end of input and it exits with 0.
  ASSERT_TRUE(cat.send("second\n"));
  EXPECT_TRUE(cat.waitfor([](const std::string& out) { return out == "first\nsecond\n"; }, 10000));
  cat.closein();
  EXPECT_EQ(cat.wait(10000), 0);

  testsupport::TempDir d("tdsupport");
  ChildOptions f;
  f.out = Stream::file(d.path("out"));
  f.err = Stream::null();
  Child sh({"/bin/sh", "-c", "echo to-file; echo gone >&2"}, f);
  EXPECT_EQ(sh.wait(10000), 0);
  EXPECT_EQ(testsupport::readfile(d.path("out")), "to-file\n");
  // Standard output went to the file, so no pipe fed out_.
  EXPECT_EQ(sh.out(), "");
}

// The limit is inherited by the head that the shell runs. With SIGXFSZ ignored, writing past it is
// an error instead of a fatal signal, so head fails after the first 1000 of 5000 bytes and the
// shell passes its status on.
TEST(SupportChild, AFileSizeLimitStandsForAFullDisk) {
  testsupport::TempDir d("tdsupport");
  ChildOptions o;
  o.dir = d.path();
  o.fsizelimit = 1000;
  Child c({"/bin/sh", "-c", "head -c 5000 /dev/zero > big"}, o);
  EXPECT_NE(c.wait(10000), 0);
  EXPECT_EQ(fs::file_size(d.path("big")), 1000u);
}

TEST(SupportFiles, WholeFilesRoundTrip) {
  testsupport::TempDir d("tdsupport");
  // The length is given because the text holds a zero byte, where a plain literal would stop. The
  // line ends and 0xff show that nothing is translated.
  const std::string text("a\0b\r\n\xff", 6);
  EXPECT_TRUE(testsupport::writefile(d.path("t"), text));
  EXPECT_EQ(testsupport::readfile(d.path("t")), text);
  // More than three 65536-byte blocks (196608), so readfile() has to join several full blocks and
  // a short one.
  const std::vector<uint8_t> bytes = testsupport::randombytes(200000, 1);
  EXPECT_FALSE(testsupport::writebytes(d.path("x/y/b"), bytes));
  EXPECT_TRUE(testsupport::writebytes(d.path("x/y/b"), bytes, testsupport::Dirs::make));
  EXPECT_EQ(testsupport::readbytes(d.path("x/y/b")), bytes);
  // Shorter than nothing is not the point, but longer than before would be no proof: readback must
  // equal "short" exactly, with the earlier bytes gone.
  EXPECT_TRUE(testsupport::writefile(d.path("t"), "short"));
  EXPECT_EQ(testsupport::readfile(d.path("t")), "short");
  EXPECT_EQ(testsupport::readfile(d.path("missing")), "");
}

TEST(SupportRandom, TheSameSeedTheSameBytes) {
  EXPECT_EQ(testsupport::randombytes(1000, 7), testsupport::randombytes(1000, 7));
  EXPECT_NE(testsupport::randombytes(1000, 7), testsupport::randombytes(1000, 8));
  // The helpers must add nothing of their own: their bytes equal those of a direct datagen() call
  // with the same kind, size and seed.
  EXPECT_EQ(testsupport::randombytes(1000, 7), datagen(DataKind::random, 1000, 7));
  EXPECT_EQ(testsupport::textbytes(1000, 7), datagen(DataKind::text, 1000, 7));
  const std::string t = testsupport::randomtext(64, 3);
  const std::vector<uint8_t> b = testsupport::randombytes(64, 3);
  EXPECT_EQ(t, std::string(b.begin(), b.end()));
}

}  // namespace
