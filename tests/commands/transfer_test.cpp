// SPDX-License-Identifier: GPL-2.0-or-later
// File transfers both ways, the copy rules' checks, and the failures that
// must fail a copy, between a real Remote and Local over the virtual cable.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/datechk.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "commands/resume.h"
#include "commands/xfer.h"
#include "commands/xstream.h"
#include "engine/copydrv.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/threads.h"
#include "platform/xattr.h"
#include "tests/commands/fixture.h"

namespace fs = std::filesystem;
using harness::COPIED;
using harness::FAILED;
using harness::NOTWANTED;

namespace {
bool archived(const std::string& ospath) {
  plat::FileStatus3 st;
  return plat::querypathinfo(ospath, st) == 0 && (st.attrFile & plat::FILE_ARCHIVED);
}
void setarchived(const std::string& ospath, bool on) {
  plat::FileStatus3 st;
  ASSERT_EQ(plat::querypathinfo(ospath, st), 0);
  st.attrFile = on ? (st.attrFile | plat::FILE_ARCHIVED) : (st.attrFile & ~0x20u);
  ASSERT_EQ(plat::setpathinfo(ospath, st), 0);
}
}  // namespace

// Over either link: the sizes at the block edges, a file of several blocks
// that does not shrink, and a text of about 100 KB that does.
TEST_P(CmdOverLink, FilesOfEverySizeArriveWholeBothWays) {
  connect();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"r99", randombytes(99, 1)},
      {"r479", randombytes(479, 2)},
      {"r480", randombytes(480, 3)},
      {"r481", randombytes(481, 4)},
      {"t481", textbytes(481, 5)},
      {"t100", std::vector<uint8_t>(100, 'a')},
      {"incompressible", randombytes(20 * 480 + 7, 6)},
      {"text", textbytes(100 * 1024 + 13, 7)},
  };
  for (const auto& c : cases) {
    const std::string n = c.name;
    writebytes(lx("local/" + n), c.bytes);
    ASSERT_EQ(harness::putfile(os("local/" + n), os("remote/" + n)), COPIED) << n;
    EXPECT_EQ(readbytes(lx("remote/" + n)), c.bytes) << n;
    ASSERT_EQ(harness::getfile(os("local/" + n + ".back"), os("remote/" + n)), COPIED) << n;
    EXPECT_EQ(readbytes(lx("local/" + n + ".back")), c.bytes) << n;
    EXPECT_EQ(waitline("Receiving file " + os("remote/" + n) + "\n"), 1) << n;
    EXPECT_EQ(waitline("Sending file " + os("remote/" + n) + "\n"), 1) << n;
  }
  const int ncases = static_cast<int>(std::size(cases));
  EXPECT_EQ(waitlines("Receive file DONE\n", ncases), ncases);
  EXPECT_EQ(waitlines("Send file DONE\n", ncases), ncases);
}

TEST_F(CmdExchange, FiveMegabytesBothWays) {
  std::vector<uint8_t> big = textbytes(5 * 1024 * 1024 / 2, 11);
  const auto noise = randombytes(5 * 1024 * 1024 - big.size(), 12);
  big.insert(big.end(), noise.begin(), noise.end());
  writebytes(lx("local/big"), big);
  connect();
  ASSERT_EQ(harness::putfile(os("local/big"), os("remote/big")), COPIED);
  EXPECT_TRUE(readbytes(lx("remote/big")) == big);
  ASSERT_EQ(harness::getfile(os("local/big2"), os("remote/big")), COPIED);
  EXPECT_TRUE(readbytes(lx("local/big2")) == big);
}

TEST_F(CmdExchange, PathsAreTrimmedAndWorkFilesLeaveNoPaneLine) {
  connect();
  writebytes(lx("local/list"), textbytes(2000, 3));
  // The list files of the recursive copy travel like files, silently.
  for (const char* work : {"ALLFILES.LST", "TEMPREM.LST"}) {
    const std::string target = os("rbase") + "\\" + work;
    ASSERT_EQ(harness::putfile(os("local/list"), target), COPIED);
    ASSERT_EQ(harness::putfile(os("local/list"), target + "\r\n"), COPIED);  // trimmed first
    ASSERT_EQ(harness::getfile(os("local/list.back"), target), COPIED);
    setarchived(target, true);
    ASSERT_EQ(harness::getfile(os("local/list.back"), target, harness::RULE_ARCHIVE), COPIED);
    EXPECT_EQ(lorcvnewerstart(os("local/none"), target), 0);
    EXPECT_EQ(ask(LO_GETEND, 1, target).cmd, ACK);
    EXPECT_EQ(readbytes(lx(std::string("rbase/") + work)), readbytes(lx("local/list")));
  }
  EXPECT_FALSE(fs::exists(lx("rbase/ALLFILES.LST\r\n")));
  // A file of the same name elsewhere is no work file.
  ASSERT_EQ(harness::putfile(os("local/list"), os("remote") + "\\ALLFILES.LST\n"), COPIED);
  EXPECT_TRUE(fs::exists(lx("remote/ALLFILES.LST")));
  EXPECT_EQ(waitline("Receive file DONE\n"), 1);
  EXPECT_EQ(panecount("Receiving file " + os("remote") + "\\ALLFILES.LST\n"), 1);
  for (const auto& l : s_.pane()) EXPECT_EQ(l.find(os("rbase")), std::string::npos) << l;
  EXPECT_EQ(panecount("Send file DONE\n"), 0);
}

TEST_F(CmdExchange, StartsThatAreRefused) {
  connect();
  fs::create_directory(lx("remote/adir"));
  EXPECT_EQ(lorcvfilestart(os("remote/missing")), RE_NOFILE);
  EXPECT_EQ(lorcvfilestart(os("remote/adir")), RE_NOFILE);  // a directory is no file to send
  EXPECT_EQ(harness::getfile(os("local/missing"), os("remote/missing")), FAILED);
  EXPECT_FALSE(fs::exists(lx("local/missing")));
  EXPECT_EQ(losendfilestart(os("remote/nodir/x")), REFUSAL);
  EXPECT_EQ(losendfilestart(os("remote/adir")), REFUSAL);
  plat::FDATE d;
  plat::FTIME t;
  EXPECT_EQ(logetremdate(os("remote/adir"), d, t), RE_NOFILE);  // a directory has no file date
}

// The stamps of two copies: Remote's and Local's last write, local time.
struct StampCase {
  const char* what;
  int src[6];  // y m d h mi s of the source
  int dst[6];  // of the destination
  bool copied;
};
const StampCase stampcases[] = {
    {"identical", {2024, 5, 6, 10, 0, 0}, {2024, 5, 6, 10, 0, 0}, false},
    {"two seconds later", {2024, 5, 6, 10, 0, 2}, {2024, 5, 6, 10, 0, 0}, true},
    {"one second later, same two-second count", {2024, 5, 6, 10, 0, 1}, {2024, 5, 6, 10, 0, 0}, false},
    {"later date, earlier time", {2024, 5, 7, 1, 0, 0}, {2024, 5, 6, 23, 0, 0}, true},
    {"earlier", {2023, 1, 1, 0, 0, 0}, {2024, 5, 6, 10, 0, 0}, false},
};

TEST_F(CmdExchange, NewerOnlyFromRemoteComparesOnRemote) {
  connect();
  int i = 0;
  for (const auto& c : stampcases) {
    const std::string n = "n" + std::to_string(i++);
    writebytes(lx("remote/" + n), textbytes(700, 1));
    writebytes(lx("local/" + n), {1});
    setmtime(lx("remote/" + n), c.src[0], c.src[1], c.src[2], c.src[3], c.src[4], c.src[5]);
    setmtime(lx("local/" + n), c.dst[0], c.dst[1], c.dst[2], c.dst[3], c.dst[4], c.dst[5]);
    EXPECT_EQ(harness::getfile(os("local/" + n), os("remote/" + n), harness::RULE_NEWER),
              c.copied ? COPIED : NOTWANTED)
        << c.what;
    EXPECT_EQ(readbytes(lx("local/" + n)).size(), c.copied ? 700u : 1u) << c.what;
    EXPECT_EQ(panecount("Sending newer file " + os("remote/" + n) + "\n"), c.copied ? 1 : 0) << c.what;
  }
  // Remote has no such file: not newer. Local has none: any file of Remote's is.
  EXPECT_EQ(lorcvnewerstart(os("local/n0"), os("remote/absent")), RE_OLDER);
  EXPECT_EQ(harness::getfile(os("local/fresh"), os("remote/n0"), harness::RULE_NEWER), COPIED);
}

TEST_F(CmdExchange, NewerOnlyToRemoteComparesOnLocal) {
  connect();
  int i = 0;
  for (const auto& c : stampcases) {
    const std::string n = "m" + std::to_string(i++);
    writebytes(lx("local/" + n), textbytes(700, 2));
    writebytes(lx("remote/" + n), {1});
    setmtime(lx("local/" + n), c.src[0], c.src[1], c.src[2], c.src[3], c.src[4], c.src[5]);
    setmtime(lx("remote/" + n), c.dst[0], c.dst[1], c.dst[2], c.dst[3], c.dst[4], c.dst[5]);
    plat::FDATE d;
    plat::FTIME t;
    ASSERT_EQ(logetremdate(os("remote/" + n), d, t), 0) << c.what;
    EXPECT_EQ(d, (plat::FDATE{static_cast<uint16_t>(c.dst[2]), static_cast<uint16_t>(c.dst[1]),
                              static_cast<uint16_t>(c.dst[0] - 1980)}))
        << c.what;
    EXPECT_EQ(t.hours, c.dst[3]);
    EXPECT_EQ(harness::putfile(os("local/" + n), os("remote/" + n), harness::RULE_NEWER),
              c.copied ? COPIED : NOTWANTED)
        << c.what;
    EXPECT_EQ(readbytes(lx("remote/" + n)).size(), c.copied ? 700u : 1u) << c.what;
  }
  // A file Remote does not have is not copied under this rule: a failure.
  plat::FDATE d;
  plat::FTIME t;
  EXPECT_EQ(logetremdate(os("remote/absent"), d, t), RE_NOFILE);
  EXPECT_EQ(harness::putfile(os("local/m0"), os("remote/absent"), harness::RULE_NEWER), FAILED);
  EXPECT_FALSE(fs::exists(lx("remote/absent")));
}

TEST_F(CmdExchange, ArchiveOnlyClearsTheSourcesBitAndKeepsItsDates) {
  connect();
  writebytes(lx("remote/a.txt"), textbytes(900, 4));
  setmtime(lx("remote/a.txt"), 2022, 3, 4, 5, 6, 8);
  setarchived(os("remote/a.txt"), true);
  plat::FileStatus3 before;
  ASSERT_EQ(plat::querypathinfo(os("remote/a.txt"), before), 0);
  ASSERT_EQ(harness::getfile(os("local/a.txt"), os("remote/a.txt"), harness::RULE_ARCHIVE), COPIED);
  EXPECT_EQ(readbytes(lx("local/a.txt")), readbytes(lx("remote/a.txt")));
  EXPECT_FALSE(archived(os("remote/a.txt")));
  plat::FileStatus3 after;
  ASSERT_EQ(plat::querypathinfo(os("remote/a.txt"), after), 0);
  EXPECT_EQ(after.fdateLastWrite, before.fdateLastWrite);
  EXPECT_EQ(after.ftimeLastWrite, before.ftimeLastWrite);
  EXPECT_EQ(waitline("Sending archived file " + os("remote/a.txt") + "\n"), 1);
  // Now without the bit: refused, and no line.
  EXPECT_EQ(lorcvarchstart(os("remote/a.txt")), RE_NOARCH);
  EXPECT_EQ(lorcvarchstart(os("remote/nothere")), RE_NOARCH);
  EXPECT_EQ(harness::getfile(os("local/a2.txt"), os("remote/a.txt"), harness::RULE_ARCHIVE), NOTWANTED);
  EXPECT_FALSE(fs::exists(lx("local/a2.txt")));
  EXPECT_EQ(panecount("Sending archived file " + os("remote/a.txt") + "\n"), 1);
  // Local to Remote: Local's own bit.
  writebytes(lx("local/b.txt"), textbytes(900, 5));
  setarchived(os("local/b.txt"), true);
  EXPECT_EQ(harness::putfile(os("local/b.txt"), os("remote/b.txt"), harness::RULE_ARCHIVE), COPIED);
  EXPECT_FALSE(archived(os("local/b.txt")));
  EXPECT_EQ(harness::putfile(os("local/b.txt"), os("remote/b2.txt"), harness::RULE_ARCHIVE), NOTWANTED);
  EXPECT_EQ(chkarch(os("local/nothere")), MFALSE);
}

// The listing runs between two blocks of a long transfer, in either
// direction, over either link.
class CmdListingDuringTransfer : public CmdExchange,
                                 public ::testing::WithParamInterface<std::tuple<bool, harness::Link>> {
 protected:
  void SetUp() override {
    link_ = std::get<1>(GetParam());
    CmdExchange::SetUp();
  }
};

TEST_P(CmdListingDuringTransfer, IsServedBetweenTwoBlocks) {
  const bool toremote = std::get<0>(GetParam());
  // Long enough that the listing comes while blocks still travel; the
  // parallel link is as fast alone but slows down most when processes
  // outnumber processors (every nibble waits for the peer to be scheduled).
  const size_t size = link_ == harness::Link::Parallel ? 1024 * 1024 : 3 * 1024 * 1024;
  const auto big = randombytes(size, 21);
  writebytes(lx(toremote ? "local/big" : "remote/big"), big);
  writebytes(lx("remote/marker"), {1});
  connect();
  std::atomic<bool> done{false};
  std::atomic<int> result{-1};
  plat::Thread transfer([&] {
    mutcom.lock();
    settransferthread(std::this_thread::get_id());
    result = toremote ? harness::putfile(os("local/big"), os("remote/big"))
                      : harness::getfile(os("local/big"), os("remote/big"));
    done = true;
    mutcom.unlock();
  });
  ASSERT_EQ(waitline((toremote ? "Receiving file " : "Sending file ") + os("remote/big") + "\n", 20000), 1);
  grabacom();
  const bool during = !done;
  resenddirlist("stuff");
  const bool stillduring = !done;
  releaseacom();
  transfer.join();
  settransferthread({});
  EXPECT_TRUE(during);
  EXPECT_TRUE(stillduring);
  bool marker = false;
  for (int i = 0; i < rcnt; ++i) marker |= FindRem[static_cast<size_t>(i)].achName == "marker";
  EXPECT_TRUE(marker);
  ASSERT_EQ(result.load(), COPIED);
  EXPECT_TRUE(readbytes(lx(toremote ? "remote/big" : "local/big")) == big);
}
INSTANTIATE_TEST_SUITE_P(CmdBothWays, CmdListingDuringTransfer,
                         ::testing::Combine(::testing::Values(true, false),
                                            ::testing::Values(harness::Link::Serial,
                                                              harness::Link::Parallel)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, harness::Link>>& i) {
                           return std::string(std::get<0>(i.param) ? "ToRemote" : "FromRemote") +
                                  linkname(std::get<1>(i.param));
                         });

// ---------------------------------------------------------------- failures

TEST_F(CmdExchange, WriteThatFailsOnRemoteFailsTheCopy) {
  // Remote's files cannot grow beyond 1000 bytes: its third block fails.
  harness::RemoteOptions o;
  o.fsizelimit = 1000;
  connect(o);
  ASSERT_EQ(losendfilestart(os("remote/full")), 0);
  std::vector<uint8_t> blk = randombytes(480, 8);
  for (int i = 0; i < 3; ++i) {
    int csize = 0;
    const uint8_t* out = packblock(blk.data(), 480, csize);
    ASSERT_EQ(losendfiledata(out, csize, 480), MTRUE);
    EXPECT_EQ(logetanack(), i < 2 ? 0 : 1) << i;  // not ACK: the block went nowhere
  }
  EXPECT_EQ(losendfileend(), REFUSAL);  // and the file is not whole
  EXPECT_EQ(panecount("Receive file DONE\n"), 0);
  // The loop goes on with the next file.
  writebytes(lx("local/small"), randombytes(900, 8));
  EXPECT_EQ(harness::putfile(os("local/small"), os("remote/small")), COPIED);
  EXPECT_EQ(readbytes(lx("remote/small")), readbytes(lx("local/small")));
  EXPECT_EQ(waitline("Receive file DONE\n"), 1);
}

TEST_F(CmdExchange, FileThatCannotGrowOnRemoteFailsTheCopy) {
  harness::RemoteOptions o;
  o.fsizelimit = 10000;
  connect(o);
  writebytes(lx("local/f"), randombytes(50000, 9));
  writebytes(lx("remote/f"), randombytes(500, 10));
  EXPECT_EQ(harness::putfile(os("local/f"), os("remote/f")), FAILED);
  // The file it was to replace stays as it was, and nothing is left beside it.
  EXPECT_EQ(readbytes(lx("remote/f")), randombytes(500, 10));
  EXPECT_FALSE(fs::exists(plat::stagingpath(lx("remote/f"))));
  EXPECT_EQ(panecount("Receive file DONE\n"), 0);
}

TEST_F(CmdExchange, ReadErrorOnRemoteFailsTheCopy) {
  harness::RemoteOptions o;
  o.drives = {{'P', "/proc/self"}};
  connect(o);
  ASSERT_EQ(lorcvfilestart("P:\\mem"), 0);  // opens; the first read fails
  EXPECT_EQ(lorcvfiledata(), RE_NOFILE);    // not the empty block of a whole file
  EXPECT_EQ(harness::getfile(os("local/mem"), "P:\\mem"), FAILED);
  EXPECT_FALSE(fs::exists(lx("local/mem")));
  EXPECT_EQ(panecount("Send file DONE\n"), 0);
}

TEST_F(CmdExchange, WriteErrorOnLocalFailsTheCopy) {
  writebytes(lx("remote/f"), randombytes(50000, 10));
  connect();
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int r = harness::getfile(os("local/f"), os("remote/f"));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, FAILED);
  EXPECT_FALSE(fs::exists(lx("local/f")));
  // Remote's file is closed by the next start.
  EXPECT_EQ(harness::getfile(os("local/g"), os("remote/f")), COPIED);
  EXPECT_EQ(readbytes(lx("local/g")), readbytes(lx("remote/f")));
}

// On the parallel cable with resume agreed the blocks go one numbered
// exchange each. A block Local cannot write (its disk is full) fails the
// copy there: the partial file is deleted, not kept with a mark as a copy
// the line broke off would be.
TEST_F(CmdExchange, WriteErrorOnLocalOnTheParallelCableDeletesThePartialCopy) {
  link_ = harness::Link::Parallel;
  extensions_ = true;
  writebytes(lx("remote/f"), randombytes(50000, 11));
  connect();
  ASSERT_TRUE(resumeon());
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 10000;
  std::string local = os("local/f"), remote = os("remote/f");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int r = trcvafile(local, remote);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(fs::exists(lx("local/f")));
  // The link is still there: the next copy of the same file is whole.
  EXPECT_EQ(harness::getfile(os("local/g"), os("remote/f")), COPIED);
  EXPECT_EQ(readbytes(lx("local/g")), readbytes(lx("remote/f")));
}

// The blocks as they travel from Remote: value = the block's file bytes,
// data length = its size on the wire; a block that does not shrink (random
// bytes, or one of 1 byte) travels as its own bytes; the end is ACK, value 0,
// no data.
TEST_P(CmdOverLink, BlocksOnTheWireFromRemote) {
  const auto rnd = randombytes(481, 31);
  const auto txt = textbytes(480, 32);
  writebytes(lx("remote/r481"), rnd);
  writebytes(lx("remote/t480"), txt);
  connect();
  ASSERT_EQ(lorcvfilestart(os("remote/r481")), 0);
  Reply b = ask(LO_GETDATA, 1, "");
  EXPECT_EQ(b.cmd, ACK);
  EXPECT_EQ(b.value, 480);
  EXPECT_EQ(b.data, std::string(rnd.begin(), rnd.begin() + 480));
  b = ask(LO_GETDATA, 1, "");
  EXPECT_EQ(b.value, 1);
  EXPECT_EQ(b.data, std::string(1, static_cast<char>(rnd[480])));
  b = ask(LO_GETDATA, 1, "");
  EXPECT_EQ(b.cmd, ACK);
  EXPECT_EQ(b.value, 0);
  EXPECT_EQ(b.data, "");
  ASSERT_EQ(lorcvfilestart(os("remote/t480")), 0);
  b = ask(LO_GETDATA, 1, "");
  EXPECT_EQ(b.value, 480);
  EXPECT_GT(b.data.size(), 0u);
  EXPECT_LT(b.data.size(), 480u);  // text shrinks: it travels compressed
  const uint8_t* out =
      unpackblock(reinterpret_cast<const uint8_t*>(b.data.data()), static_cast<int>(b.data.size()), b.value);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 480), txt);
  EXPECT_EQ(ask(LO_GETDATA, 1, "").data, "");
}

// A line that damages and loses bytes now and then: every packet that fails
// its checksum or goes missing is sent again, the files arrive whole both
// ways, and the link carries on once the line is clean again.
// Both in the exact protocol and with the link extensions' stream, whose
// resends are its own (linkstats) rather than the numbered exchange's.
void CmdExchange::noisyline() {
  connect();
  auto resends = [this] { return extensions_ ? linkstats.resent.load() + rtxcount.load() : rtxcount.load(); };
  const auto text = textbytes(20000, 21);
  const auto noise = randombytes(12 * 480 + 5, 22);
  writebytes(lx("local/text"), text);
  writebytes(lx("local/noise"), noise);
  const long resent = resends();
  s_.cable().setCorrupt(0.0001);
  s_.cable().setDrop(0.00005);
  ASSERT_EQ(harness::putfile(os("local/text"), os("remote/text")), COPIED);
  ASSERT_EQ(harness::putfile(os("local/noise"), os("remote/noise")), COPIED);
  ASSERT_EQ(harness::getfile(os("local/text.back"), os("remote/text")), COPIED);
  ASSERT_EQ(harness::getfile(os("local/noise.back"), os("remote/noise")), COPIED);
  const vcable::Stats st = s_.cable().stats();
  s_.cable().setCorrupt(0);
  s_.cable().setDrop(0);
  EXPECT_TRUE(readbytes(lx("remote/text")) == text);
  EXPECT_TRUE(readbytes(lx("remote/noise")) == noise);
  EXPECT_TRUE(readbytes(lx("local/text.back")) == text);
  EXPECT_TRUE(readbytes(lx("local/noise.back")) == noise);
  const uint64_t faults = st.aToB.corrupted + st.aToB.dropped + st.bToA.corrupted + st.bToA.dropped;
  // Each fault on the line costs Local at least one resend.
  if (faults > 0) {
    EXPECT_GT(resends(), resent);
  }
  std::printf("faults on the line: %llu, resends: %ld\n", static_cast<unsigned long long>(faults),
              resends() - resent);
  // Clean again: the next copy needs no resend at all.
  const long before = resends();
  ASSERT_EQ(harness::putfile(os("local/text"), os("remote/text2")), COPIED);
  EXPECT_EQ(resends(), before);
  EXPECT_TRUE(readbytes(lx("remote/text2")) == text);
}

TEST_F(CmdExchange, NoisyLineCostsResendsNotData) { noisyline(); }

TEST_F(CmdExchange, NoisyLineCostsResendsNotDataWithTheExtensions) {
  extensions_ = true;
  noisyline();
  EXPECT_TRUE(linkext.on);
}

// With the link extensions, a text travels as one zstd stream per file, both
// ways: far fewer bytes on the line than blocks packed one by one, and the
// same file at the other end.
TEST_F(CmdExchange, WithTheExtensionsATextTravelsAsOneStreamBothWays) {
  std::FILE* f = std::fopen("/usr/share/common-licenses/GPL-3", "rb");
  std::vector<uint8_t> text(1 << 20);
  text.resize(f ? std::fread(text.data(), 1, text.size(), f) : 0);
  if (f) std::fclose(f);
  if (text.empty()) text = textbytes(40000, 31);
  writebytes(lx("local/text"), text);
  writebytes(lx("remote/back"), text);
  // What the exact protocol puts on the line for it: each block by itself.
  uint64_t blocks = 0;
  for (size_t off = 0; off < text.size(); off += 480) {
    int c = 0;
    packblock(text.data() + off, static_cast<int>(std::min<size_t>(480, text.size() - off)), c);
    blocks += static_cast<uint64_t>(c);
  }
  extensions_ = true;
  connect();
  ASSERT_TRUE(linkext.on && linkext.zstd) << describeext(linkext);
  const vcable::Stats before = s_.cable().stats();
  ASSERT_EQ(harness::putfile(os("local/text"), os("remote/text")), COPIED);
  const vcable::Stats mid = s_.cable().stats();
  ASSERT_EQ(harness::getfile(os("local/back"), os("remote/back")), COPIED);
  const vcable::Stats after = s_.cable().stats();
  EXPECT_TRUE(readbytes(lx("remote/text")) == text);
  EXPECT_TRUE(readbytes(lx("local/back")) == text);
  const uint64_t up = mid.aToB.taken - before.aToB.taken;
  const uint64_t down = after.bToA.taken - mid.bToA.taken;
  std::printf("%zu text bytes: %llu on the line to Remote, %llu back, blocks alone %llu\n", text.size(),
              static_cast<unsigned long long>(up), static_cast<unsigned long long>(down),
              static_cast<unsigned long long>(blocks));
  EXPECT_LT(up * 10, blocks * 7);
  EXPECT_LT(down * 10, blocks * 7);
}

namespace {
struct timespec mtimeof(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}
void setmtime(const std::string& path, time_t sec, long nsec) {
  struct timespec t[2];
  t[0].tv_sec = 0;
  t[0].tv_nsec = UTIME_OMIT;
  t[1].tv_sec = sec;
  t[1].tv_nsec = nsec;
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}
}  // namespace

// With kept stamps agreed, a copy takes its source's last-write time to the
// nanosecond, both ways; in the exact protocol it gets the time of the copy.
void CmdExchange::keptstamps(bool ext) {
  extensions_ = ext;
  connect();
  EXPECT_EQ(linkext.stamps, ext);
  writebytes(lx("local/up"), textbytes(5000, 41));
  writebytes(lx("remote/down"), textbytes(7000, 42));
  setmtime(lx("local/up"), 978307200, 123456789);      // 2001-01-01
  setmtime(lx("remote/down"), 1009843200, 987654321);  // 2002-01-01
  ASSERT_EQ(harness::putfile(os("local/up"), os("remote/up")), COPIED);
  ASSERT_EQ(harness::getfile(os("local/down"), os("remote/down")), COPIED);
  const auto up = mtimeof(lx("remote/up"));
  const auto down = mtimeof(lx("local/down"));
  if (ext) {
    EXPECT_EQ(up.tv_sec, 978307200);
    EXPECT_EQ(up.tv_nsec, 123456789);
    EXPECT_EQ(down.tv_sec, 1009843200);
    EXPECT_EQ(down.tv_nsec, 987654321);
    // The newer-only rule now compares the times of the last change: the
    // copy is as new as its source, until the source changes.
    EXPECT_EQ(harness::putfile(os("local/up"), os("remote/up"), harness::RULE_NEWER), harness::NOTWANTED);
    setmtime(lx("local/up"), 978307200 + 60, 0);
    EXPECT_EQ(harness::putfile(os("local/up"), os("remote/up"), harness::RULE_NEWER), COPIED);
    EXPECT_EQ(mtimeof(lx("remote/up")).tv_sec, 978307200 + 60);
  } else {
    EXPECT_GT(up.tv_sec, 1009843200);
    EXPECT_GT(down.tv_sec, 1009843200);
  }
}

TEST_F(CmdExchange, KeptStampsGoWithTheFileBothWaysWithTheExtensions) { keptstamps(true); }
TEST_F(CmdExchange, CopiesGetTheTimeOfTheCopyInTheExactProtocol) { keptstamps(false); }

// With attributes inline agreed, a file's user attributes travel within its
// transfer both ways: the copy has exactly the source's (an attribute the
// target had before is gone), its hidden bit, and the archive bit of a new
// file; nothing of the sort travels in the exact protocol.
TEST_F(CmdExchange, AttributesTravelWithinTheTransferBothWays) {
  extensions_ = true;
  connect();
  ASSERT_TRUE(linkext.xattrs) << describeext(linkext);
  // ext4 keeps all of a file's attributes in one 4 KB block.
  const std::string big(1500, 'v');
  writebytes(lx("local/up"), textbytes(3000, 51));
  writebytes(lx("remote/up"), textbytes(10, 52));
  writebytes(lx("remote/down"), textbytes(6000, 53));
  writebytes(lx("local/down"), textbytes(10, 54));
  ASSERT_EQ(plat::setattr(lx("local/up"), "user.comment", "hello"), 0);
  ASSERT_EQ(plat::setattr(lx("local/up"), "user.big", big), 0);
  ASSERT_EQ(plat::setattr(lx("remote/up"), "user.stale", "old"), 0);
  ASSERT_EQ(plat::setattr(lx("remote/down"), "user.mime_type", "text/plain"), 0);
  ASSERT_EQ(plat::setattr(lx("local/down"), "user.stale", "old"), 0);
  plat::FileStatus3 hid;
  ASSERT_EQ(plat::querypathinfo(os("local/up"), hid), plat::NO_ERROR);
  hid.attrFile = plat::FILE_HIDDEN;
  ASSERT_EQ(plat::setpathinfo(os("local/up"), hid), plat::NO_ERROR);

  ASSERT_EQ(harness::putfile(os("local/up"), os("remote/up")), COPIED);
  ASSERT_EQ(harness::getfile(os("local/down"), os("remote/down")), COPIED);
  EXPECT_TRUE(readbytes(lx("remote/up")) == readbytes(lx("local/up")));
  EXPECT_TRUE(readbytes(lx("local/down")) == readbytes(lx("remote/down")));
  std::vector<std::string> names;
  ASSERT_EQ(plat::listuserattrs(lx("remote/up"), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.DOSATTRIB", "user.big", "user.comment"}));
  std::string v;
  EXPECT_EQ(plat::getattr(lx("remote/up"), "user.comment", v), 0);
  EXPECT_EQ(v, "hello");
  EXPECT_EQ(plat::getattr(lx("remote/up"), "user.big", v), 0);
  EXPECT_EQ(v, big);
  plat::FileStatus3 got;
  ASSERT_EQ(plat::querypathinfo(os("remote/up"), got), plat::NO_ERROR);
  EXPECT_EQ(got.attrFile & (plat::FILE_HIDDEN | plat::FILE_SYSTEM | plat::FILE_ARCHIVED),
            plat::FILE_HIDDEN | plat::FILE_ARCHIVED);
  names.clear();
  ASSERT_EQ(plat::listuserattrs(lx("local/down"), names), 0);
  names.erase(std::remove(names.begin(), names.end(), "user.DOSATTRIB"), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.mime_type"}));
  EXPECT_EQ(plat::getattr(lx("local/down"), "user.mime_type", v), 0);
  EXPECT_EQ(v, "text/plain");
}

// A record that carries the mark of a partial copy, as a broken or hostile
// Local might send it: Remote sets the file's other attributes and never the
// mark, so that the whole copy never looks like a partial one.
TEST_F(CmdExchange, RemoteDropsTheMarkOfAPartialCopyFromARecord) {
  extensions_ = true;
  connect();
  ASSERT_TRUE(linkext.xattrs && linkext.resume) << describeext(linkext);
  auto entry = [](const std::string& name, const std::string& value) {
    std::string e(1, static_cast<char>(name.size()));
    e += name;
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<char>((value.size() >> (8 * i)) & 0xFF));
    return e + value;
  };
  const std::string r =
      std::string("\x01\x00", 2) + entry("comment", "whole") + entry("tandemo.partial", "9 9 9");
  ASSERT_EQ(losendfilestart(os("remote/marked")), 0);
  EXPECT_EQ(ask(LO_XATTRS, 0, r).cmd, ACK);
  ASSERT_EQ(losendfileend(), 0);
  std::vector<std::string> names;
  ASSERT_EQ(plat::listuserattrs(lx("remote/marked"), names), 0);
  names.erase(std::remove(names.begin(), names.end(), "user.DOSATTRIB"), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.comment"}));
}

// Small files in one packet each, as a hostile or broken Local might send
// them to a real Remote: every malformed packet is refused by its number and
// writes nothing; a whole one is written once, and the same number again is
// answered, not written again; a name within an earlier file's directory
// lands there, one naming a directory Remote does not know is asked again.
TEST_F(CmdExchange, ASmallFileInOnePacketIsWrittenOnceAndAMalformedOneNever) {
  extensions_ = true;
  connect();
  ASSERT_TRUE(linkext.batch) << describeext(linkext);
  // One packet: number, flags, stamp, path length, [earlier number], path, block.
  auto packet = [](uint64_t no, uint8_t flags, const std::string& path, const std::vector<uint8_t>& block,
                   uint64_t ref = 0, int pathlen = -1) {
    std::vector<uint8_t> d(8 + 1 + 12 + 2, 0xFF);
    for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(no >> (8 * i));
    d[8] = flags;
    const int n = pathlen >= 0 ? pathlen : static_cast<int>(path.size());
    d[21] = static_cast<uint8_t>(n & 0xFF);
    d[22] = static_cast<uint8_t>(n >> 8);
    if (flags & 2)
      for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(ref >> (8 * i)));
    d.insert(d.end(), path.begin(), path.end());
    d.insert(d.end(), block.begin(), block.end());
    return d;
  };
  // Its answer: the status, or -1 when none came or it named another number.
  auto send = [](int16_t value, const std::vector<uint8_t>& d, uint64_t no) {
    sendstream(XS_FILE, value, d.data(), static_cast<int16_t>(d.size()));
    uint8_t buf[RCVBUFSIZE];
    int cmd = 0;
    int16_t v = 0, len = 0;
    for (int i = 0; i < 20; ++i) {
      const int r = rcvstream(cmd, v, buf, len);
      if (r == MFALSE) return -1;
      if (r != MTRUE) continue;
      uint64_t got = 0;
      for (int k = 7; k >= 0 && len >= 8; --k) got = (got << 8) | buf[k];
      return cmd == XS_FILEACK && len == 8 && got == no ? static_cast<int>(v) : -1;
    }
    return -1;
  };
  const std::vector<uint8_t> text = {'s', 'm', 'a', 'l', 'l', '\n'};
  beginfilepack();
  int c = 0;
  const uint8_t* p = packfileblock(text.data(), static_cast<int>(text.size()), c);
  const std::vector<uint8_t> block(p, p + c);
  const std::string dir = os("remote") + "\\";

  struct Case {
    const char* what;
    int16_t value;
    std::vector<uint8_t> data;
  };
  const Case bad[] = {
      {"shorter than its head", 6, std::vector<uint8_t>(10, 0)},
      {"a path longer than the packet", 6, packet(101, 0, dir + "a", block, 0, 4000)},
      {"bytes that do not expand to its size", 7, packet(102, 0, dir + "b", block)},
      {"a block that is no block", 6, packet(103, 0, dir + "c", {1, 2, 3, 4, 5, 6, 7})},
      {"an empty file with bytes", 0, packet(104, 0, dir + "d", block)},
      {"a size past a block", 5000, packet(105, 0, dir + "e", block)},
      {"a name no peer can hold", 6, packet(106, 0, dir + "f?g", block)},
  };
  uint64_t no = 101;
  for (const Case& k : bad) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(send(k.value, k.data, k.data.size() < 23 ? 0 : no), REFUSAL);
    if (k.data.size() >= 23) ++no;
  }
  // A name in the directory of a file Remote has not had: sent again whole, please.
  EXPECT_EQ(send(6, packet(107, 2, "h", block, 999), 107), 7);
  EXPECT_TRUE(std::filesystem::is_empty(lx("remote")));

  // A whole file; the same number again after the file changed here is
  // answered as before and leaves it alone.
  ASSERT_EQ(send(6, packet(200, 0, dir + "one.txt", block), 200), 0);
  EXPECT_EQ(readbytes(lx("remote/one.txt")), text);
  writebytes(lx("remote/one.txt"), {'x'});
  EXPECT_EQ(send(6, packet(200, 0, dir + "one.txt", block), 200), 0);
  EXPECT_EQ(readbytes(lx("remote/one.txt")), std::vector<uint8_t>{'x'});
  // A name in the directory of file 200, and one that tries to leave it.
  EXPECT_EQ(send(6, packet(201, 2, "two.txt", block, 200), 201), 0);
  EXPECT_EQ(readbytes(lx("remote/two.txt")), text);
  EXPECT_EQ(send(6, packet(202, 2, "..\\up.txt", block, 200), 202), REFUSAL);
  EXPECT_FALSE(std::filesystem::exists(lx("up.txt")));
  // An empty file.
  EXPECT_EQ(send(0, packet(203, 2, "empty", {}, 200), 203), 0);
  EXPECT_EQ(std::filesystem::file_size(lx("remote/empty")), 0u);
}
