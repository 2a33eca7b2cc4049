// SPDX-License-Identifier: GPL-2.0-or-later
// Whole groups through the transfer thread against a real Remote.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "commands/cmdstate.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "config/logs.h"
#include "config/options.h"
#include "config/shared.h"
#include "engine/copydrv.h"
#include "engine/retry.h"
#include "engine/sellist.h"
#include "engine/state.h"
#include "engine/t1send.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/fs_detail.h"
#include "platform/threads.h"
#include "tests/engine/enginefixture.h"

namespace fs = std::filesystem;

namespace {

// Runs marked files and directories through the transfer thread and compares what is left on both
// sides: the copies, the work files, the logs and the retry file. A test lays out its files, calls
// begin, marks items, queues them as a group with startt1 and waits for the group count before it
// looks at results. Options go in through the record given to begin, while working directories are
// changed after it, since begin sets them. Some tests step in during a copy, using the progress
// hook to know how far it has come.
std::string bytes(size_t n, uint32_t seed) {
  auto v = randombytes(n, seed);
  return std::string(v.begin(), v.end());
}

// Reads the present status first so that the other attribute bits are kept. A zero date and time
// tells the OS/2 call to leave that stamp alone, so only the attributes change.
void sethidden(const std::string& os2path) {
  plat::FileStatus3 st;
  ASSERT_EQ(plat::querypathinfo(os2path, st), 0);
  st.attrFile |= plat::FILE_HIDDEN;
  st.fdateLastWrite = {};
  st.ftimeLastWrite = {};
  st.fdateCreation = {};
  st.ftimeCreation = {};
  st.fdateLastAccess = {};
  st.ftimeLastAccess = {};
  ASSERT_EQ(plat::setpathinfo(os2path, st), 0);
}

bool contains(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

}  // namespace

// The commands fixture instantiates its own suite, which has no test here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CmdOverLink);

TEST_P(EngineGroup, WorkedExampleWorkFileByWorkFile) {
  writefile("local/SRC/A.TXT", "alpha\n");
  writefile("local/SRC/LIB/B.TXT", "beta\n");
  begin();
  ASSERT_EQ(lodirto("SRC"), 0);
  ASSERT_EQ(startt1(), 0);
  ASSERT_TRUE(waitgroups(1));

  const std::string L = os("local"), R = os("remote");
  // A marked directory is one line in the lists of marked items; the engine expands it into the
  // file lines a and b, which name full paths on both sides.
  const std::string dirline = "Local Dir " + L + "\\SRC TO Remote " + R + "\\SRC\n";
  const std::string a = "Local " + L + "\\SRC\\A.TXT TO Remote " + R + "\\SRC\\A.TXT\n";
  const std::string b = "Local " + L + "\\SRC\\LIB\\B.TXT TO Remote " + R + "\\SRC\\LIB\\B.TXT\n";
  EXPECT_EQ(basetext("TEMPLOC.LST"), dirline);
  EXPECT_EQ(basetext("TEMPDIRS.LST"), dirline);
  EXPECT_EQ(basetext("TEMPREM.LST"), "");
  // The tree's directories are listed relative to the working directory, a parent before its
  // child, so that SRC exists when SRC\LIB is made.
  EXPECT_EQ(basetext("ALLDIRS.LST"), "SRC\nSRC\\LIB\n");
  EXPECT_EQ(basetext("ALLFILES.LST"), a + b);
  // The final list keeps the directory line and puts the expanded files after it.
  EXPECT_EQ(basetext("LOCREM.LST"), dirline + a + b);
  EXPECT_EQ(basetext("TREMDIRS.LST"), "");
  EXPECT_EQ(basetext("ALLREM.LST"), "");
  // Remote's side ran on the empty list it was sent.
  EXPECT_EQ(readfile("rbase/TEMPREM.LST"), "");
  EXPECT_EQ(readfile("rbase/ALLFILES.LST"), "");
  EXPECT_EQ(readfile("remote/SRC/A.TXT"), "alpha\n");
  EXPECT_EQ(readfile("remote/SRC/LIB/B.TXT"), "beta\n");
  // The text up to the first newline is the session header, which is cut off before comparing.
  EXPECT_EQ(basetext("EVENT.LOG").substr(basetext("EVENT.LOG").find('\n') + 1),
            "Sending " + L + "\\SRC\\A.TXT\nSending " + L +
                "\\SRC\\LIB\\B.TXT\n"
                "Done sending/receiving a group of files\n");
  EXPECT_FALSE(fs::exists(lx("lbase/TDLIST0.DAT"))) << "a done group's list file goes";
  EXPECT_TRUE(fs::exists(lx("lbase/TDLIST1.DAT"))) << "the next list file is current";
}

TEST_P(EngineGroup, TreesBothWaysByteForByte) {
  // Local's tree and Remote's, the same shapes.
  for (const std::string side : {"local/LT", "remote/RT"}) {
    writefile(side + "/top.bin", bytes(1500, 1));
    writefile(side + "/L1/L2/L3/deep.txt", "three levels down\n");
    writefile(side + "/My Dir/with blanks.txt", "blanks\n");
    writefile(side + "/hid.txt", "hidden file\n");
    writefile(side + "/HDIR/inside.txt", "not entered\n");
    writefile(side + "/.dotfile", "skipped\n");
    writefile(side + "/.dotdir/x.txt", "skipped\n");
    fs::create_directories(lx(side + "/EMPTY"));
    // The hidden attribute is set last, once the files inside HDIR have been written.
    sethidden(os(side + "/hid.txt"));
    sethidden(os(side + "/HDIR"));
  }
  begin();
  ASSERT_EQ(lodirto("LT"), 0);
  ASSERT_EQ(redirto("RT"), 0);
  ASSERT_EQ(startt1(), 0);
  ASSERT_TRUE(waitgroups(1, 60000));

  // The whole tree is compared, so this also proves what must not be there: HDIR, .dotfile and
  // .dotdir are missing, while the hidden file hid.txt and the empty directory are copied. The
  // order is by byte value, capitals before small letters.
  const std::vector<std::string> want = {
      "EMPTY/",  "L1/",    "L1/L2/", "L1/L2/L3/", "L1/L2/L3/deep.txt", "My Dir/", "My Dir/with blanks.txt",
      "hid.txt", "top.bin"};
  EXPECT_EQ(tree("remote/LT"), want);
  EXPECT_EQ(tree("local/RT"), want);
  for (const std::string rel : {"top.bin", "L1/L2/L3/deep.txt", "My Dir/with blanks.txt", "hid.txt"}) {
    EXPECT_EQ(readfile("remote/LT/" + rel), readfile("local/LT/" + rel)) << rel;
    EXPECT_EQ(readfile("local/RT/" + rel), readfile("remote/RT/" + rel)) << rel;
  }
  EXPECT_EQ(basetext("ERROR.LOG"), "");
  EXPECT_EQ(basetext("RETRY.TDB"), "");
}

INSTANTIATE_TEST_SUITE_P(Links, EngineGroup,
                         ::testing::Values(harness::Link::Serial, harness::Link::Parallel),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });

// A suite of its own, so that the tests below run once on the serial link and are not repeated on
// the parallel one.
class EngineOnSerial : public EngineGroup {};
INSTANTIATE_TEST_SUITE_P(Serial, EngineOnSerial, ::testing::Values(harness::Link::Serial),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });

TEST_P(EngineOnSerial, SubdirectoriesOffCopiesMarkedFilesOnly) {
  writefile("local/D/in.txt", "in\n");
  writefile("local/f.txt", "file\n");
  writefile("remote/RD/in.txt", "in\n");
  OptionRecord rec = defaults();
  // With this off, marked directories are dropped in both directions, and LOCREM.LST holds just
  // the line of the marked file.
  rec.copysubdirs = 0;
  begin({}, false, rec);
  lodirto("D");
  lofileto("f.txt");
  redirto("RD");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  EXPECT_EQ(readfile("remote/f.txt"), "file\n");
  EXPECT_FALSE(fs::exists(lx("remote/D")));
  EXPECT_FALSE(fs::exists(lx("local/RD")));
  EXPECT_EQ(basetext("LOCREM.LST"),
            "Local " + os("local") + "\\f.txt TO Remote " + os("remote") + "\\f.txt\n");
}

TEST_P(EngineOnSerial, WorkingDirectoriesAtDriveRoots) {
  fs::create_directories(lx("droot"));
  fs::create_directories(lx("eroot"));
  // Local's D: is mapped in this process; Remote is a child process and gets its E: through its
  // own options.
  plat::setdrivemap('D', lx("droot"));
  writefile("droot/SRC/a.txt", "at a root\n");
  harness::RemoteOptions ro;
  ro.drives = {{'E', lx("eroot")}};
  ro.startdir = "E:\\";
  begin(ro);
  // begin has set both working directories to the usual ones, so the roots must be put in after
  // it.
  locwpath = "D:\\";
  recwpath = "E:\\";
  lodirto("SRC");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  // A root already ends in a backslash, so joining SRC must give D:\SRC with no second one.
  EXPECT_EQ(basetext("LOCREM.LST"),
            "Local Dir D:\\SRC TO Remote E:\\SRC\nLocal D:\\SRC\\a.txt TO Remote E:\\SRC\\a.txt\n");
  EXPECT_EQ(readfile("eroot/SRC/a.txt"), "at a root\n");
}

TEST_P(EngineOnSerial, NewerOnlyAcrossATree) {
  writefile("local/T/new.txt", "newer here\n");
  writefile("local/T/old.txt", "older here\n");
  writefile("remote/T/new.txt", "stale\n");
  writefile("remote/T/old.txt", "kept\n");
  // Three cases: T/new.txt is a year newer on Local and goes, T/old.txt has equal stamps and
  // stays, and U/get.txt is newer on Remote and is fetched over Local's copy.
  setmtime(lx("local/T/new.txt"), 2024, 5, 1, 12, 0, 0);
  setmtime(lx("remote/T/new.txt"), 2023, 5, 1, 12, 0, 0);
  setmtime(lx("local/T/old.txt"), 2023, 5, 1, 12, 0, 0);
  setmtime(lx("remote/T/old.txt"), 2023, 5, 1, 12, 0, 0);  // the same stamp: not newer
  writefile("remote/U/get.txt", "remote newer\n");
  writefile("local/U/get.txt", "local older\n");
  setmtime(lx("remote/U/get.txt"), 2024, 1, 1, 0, 0, 0);
  setmtime(lx("local/U/get.txt"), 2022, 1, 1, 0, 0, 0);
  OptionRecord rec = defaults();
  // Type 2 copies a file only when the source is newer than the copy already there.
  rec.copytype = 2;
  begin({}, false, rec);
  lodirto("T");
  redirto("U");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  EXPECT_EQ(readfile("remote/T/new.txt"), "newer here\n");
  EXPECT_EQ(readfile("remote/T/old.txt"), "kept\n");
  EXPECT_EQ(readfile("local/U/get.txt"), "remote newer\n");
  const auto ev = baselines("EVENT.LOG");
  // Equal stamps are logged with the same words as an older source.
  EXPECT_TRUE(contains(ev, os("local") + "\\T\\old.txt was older; not sent"));
  // Local's U exists already: making it fails, which the group passes over.
  EXPECT_EQ(basetext("ERROR.LOG"),
            "Make local directory " + plat::detail::upperascii(os("local")) + "\\U. failed\n");
  EXPECT_EQ(basetext("RETRY.TDB"), "");
}

TEST_P(EngineOnSerial, ArchiveOnlyClearsTheBitBeforeTheFirstBlock) {
  writefile("local/A/set.txt", "archive bit set\n");
  writefile("local/A/clear.txt", "archive bit clear\n");
  writefile("local/A/big.bin", bytes(30000, 5));  // fails on Remote's small disk
  {
    // Only clear.txt is changed: the test counts on newly written files having the archive bit
    // set.
    plat::FileStatus3 st;
    ASSERT_EQ(plat::querypathinfo(os("local/A/clear.txt"), st), 0);
    st.attrFile &= ~plat::FILE_ARCHIVED;
    st.fdateLastWrite = {};
    st.ftimeLastWrite = {};
    ASSERT_EQ(plat::setpathinfo(os("local/A/clear.txt"), st), 0);
  }
  harness::RemoteOptions ro;
  // The limit lies between the sizes: big.bin with 30,000 bytes fails part of the way, while the
  // short text files fit.
  ro.fsizelimit = 10000;
  OptionRecord rec = defaults();
  // Type 3 sends only files whose archive bit is set.
  rec.copytype = 3;
  begin(ro, false, rec);
  lodirto("A");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  EXPECT_EQ(readfile("remote/A/set.txt"), "archive bit set\n");
  EXPECT_FALSE(fs::exists(lx("remote/A/clear.txt")));
  const auto ev = baselines("EVENT.LOG");
  EXPECT_TRUE(contains(ev, os("local") + "\\A\\clear.txt archive bit not set; file not sent"));
  EXPECT_TRUE(contains(ev, "Local send failed for file " + os("local") + "\\A\\big.bin"));
  // Cleared on both sent files, also on the one whose copy failed.
  for (const std::string f : {"set.txt", "big.bin"}) {
    plat::FileStatus3 st;
    ASSERT_EQ(plat::querypathinfo(os("local/A/" + f), st), 0);
    EXPECT_EQ(st.attrFile & plat::FILE_ARCHIVED, 0u) << f;
  }
  // clear.txt was passed over by choice and did not fail, so it gets no retry line.
  EXPECT_EQ(basetext("RETRY.TDB"),
            "Local " + os("local") + "\\A\\big.bin TO Remote " + os("remote") + "\\A\\big.bin\n");
}

TEST_P(EngineOnSerial, FullDiskOnRemoteFailsThatFileAndTheNextOnesStillGo) {
  writefile("local/T/1.txt", "first\n");
  writefile("local/T/2.bin", bytes(50000, 9));
  writefile("local/T/3.txt", "third\n");
  harness::RemoteOptions ro;
  // Of the three files only 2.bin, with 50,000 bytes, goes over this limit. It is in the middle to
  // show that the group carries on after a failure.
  ro.fsizelimit = 20000;
  begin(ro);
  lofileto("T\\1.txt");
  lofileto("T\\2.bin");
  lofileto("T\\3.txt");
  // Single files are marked here, so no directory line asks for T on Remote; the test makes it
  // itself.
  fs::create_directories(lx("remote/T"));
  startt1();
  ASSERT_TRUE(waitgroups(1));
  EXPECT_EQ(readfile("remote/T/1.txt"), "first\n");
  EXPECT_EQ(readfile("remote/T/3.txt"), "third\n");
  const std::string bad = os("local") + "\\T\\2.bin";
  const auto ev = baselines("EVENT.LOG");
  EXPECT_TRUE(contains(ev, "Local send failed for file " + bad));
  // The whole log is compared, so the files before and after the bad one must have left no error.
  EXPECT_EQ(basetext("ERROR.LOG"), "Local send failed for file " + bad + "\n");
  EXPECT_EQ(basetext("RETRY.TDB"), "Local " + bad + " TO Remote " + os("remote") + "\\T\\2.bin\n");
}

TEST_P(EngineOnSerial, ShortNamesOnADriveThatTakesOnlyThem) {
  writefile("local/Long Name File.text", "short on Remote\n");
  fs::create_directories(lx("eroot/Long_Dir"));
  harness::RemoteOptions ro;
  ro.drives = {{'E', lx("eroot")}};
  ro.startdir = "E:\\";
  begin(ro);
  recwpath = "E:\\Long_Dir";
  // The table starts at drive C, so E is entry 2.
  remhpfs['E' - 'C'] = 1;  // as Remote's drive entry would say for a FAT drive
  // The first name is cut to 8 characters and the extension to 3, with the blank turned into an
  // underscore: "Long Name File.text" becomes Long_Nam.tex. Long_Dir has exactly 8 characters and
  // stays whole.
  lofileto("Long Name File.text");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  // Remote's path is cut name by name; the log lines show the local path.
  EXPECT_EQ(readfile("eroot/Long_Dir/Long_Nam.tex"), "short on Remote\n");
  EXPECT_TRUE(contains(baselines("EVENT.LOG"), "Sending " + os("local") + "\\Long Name File.text"));
}

TEST_P(EngineOnSerial, TwoCopiesInQuickSuccessionAnEmptyOneAndADriveLine) {
  writefile("local/one.txt", "1\n");
  writefile("local/two.txt", "2\n");
  begin();
  lofileto("one.txt");
  ASSERT_EQ(startt1(), 0);
  lofileto("two.txt");
  // The drive line shares a group with two.txt and must add nothing: no copy, no log line and no
  // error that stops the group.
  lodriveto("[C:]");
  ASSERT_EQ(startt1(), 0);
  ASSERT_EQ(startt1(), 0);  // nothing marked
  // The empty group is reported done like the others, which makes three in all.
  ASSERT_TRUE(waitgroups(3));
  EXPECT_EQ(readfile("remote/one.txt"), "1\n");
  EXPECT_EQ(readfile("remote/two.txt"), "2\n");
  auto ev = baselines("EVENT.LOG");
  ev.erase(ev.begin());  // the session header
  const std::string done = "Done sending/receiving a group of files";
  EXPECT_EQ(ev, (std::vector<std::string>{"Sending " + os("local") + "\\one.txt", done,
                                          "Sending " + os("local") + "\\two.txt", done, done}));
  // Each startt1 closed one list file, the empty one included, so numbers 0 to 2 were used and all
  // must be gone.
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(fs::exists(lx("lbase/TDLIST" + std::to_string(n) + ".DAT")));
}

TEST_P(EngineOnSerial, FailedCopyThenNormalEndLeavesOneLine) {
  writefile("local/ok.txt", "ok\n");
  begin();
  // Marking does not need the file to exist; the failure comes when the engine tries to open it.
  lofileto("missing.txt");
  lofileto("ok.txt");
  refileto("not-on-remote.txt");
  startt1();
  ASSERT_TRUE(waitgroups(1));
  // Both failures already have their retry lines, so saving again must not write them twice.
  savetoretry();  // the exit after the group: nothing more
  const std::string L = os("local"), R = os("remote");
  EXPECT_EQ(basetext("RETRY.TDB"), "Local " + L + "\\missing.txt TO Remote " + R +
                                       "\\missing.txt\n"
                                       "Local " +
                                       L + "\\not-on-remote.txt FROM Remote " + R + "\\not-on-remote.txt\n");
  EXPECT_EQ(basetext("ERROR.LOG"), "Local open failed for file " + L + "\\missing.txt\nReceive " + L +
                                       "\\not-on-remote.txt failed\n");
  // A failed receive leaves no empty or partial file behind.
  EXPECT_FALSE(fs::exists(lx("local/not-on-remote.txt")));
}

TEST_P(EngineOnSerial, ExitDuringTheThirdOfFiveFilesSavesTheRestAndTheQueuedGroup) {
  for (int i = 1; i <= 5; ++i)
    writefile("local/F" + std::to_string(i), bytes(2500, static_cast<uint32_t>(i)));
  writefile("local/Q", "queued\n");
  // Atomic because the transfer thread's hook sets it while the test thread polls it.
  std::atomic<bool> third{false};
  setprogresshook([&](const Progress& p) {
    if (p.localpath->ends_with("\\F3") && !p.finished) third = true;
  });
  // 2,500 bytes are 20,000 bits, so a file takes at least a third of a second at this pace, longer
  // than the 50 ms between two looks at the flag.
  begin({}, true);  // paced at 57600 bit/s: each file takes a while
  for (int i = 1; i <= 5; ++i) lofileto("F" + std::to_string(i));
  startt1();
  // These two items form a second group, which waits behind the first and has not been expanded
  // when the test saves.
  lofileto("Q");
  redirto("SOMEDIR");
  startt1();
  for (int i = 0; i < 200 && !third; ++i) plat::pause(50);
  ASSERT_TRUE(third);
  // Called while F3 is still on its way, so F3 counts as not copied and is saved with the items
  // after it.
  savetoretry();
  const std::string L = os("local"), R = os("remote");
  auto line = [&](const std::string& n) {
    return "Local " + L + "\\" + n + " TO Remote " + R + "\\" + n + "\n";
  };
  // The order is that of the work: the rest of the current group, then the queued one. F1 and F2
  // are done and are left out; SOMEDIR is saved as the directory line it was marked as.
  EXPECT_EQ(basetext("RETRY.TDB"), line("F3") + line("F4") + line("F5") + line("Q") + "Local Dir " + L +
                                       "\\SOMEDIR FROM Remote " + R + "\\SOMEDIR\n");
  // The transfer thread ends its file and takes no further item.
  plat::pause(1500);
  EXPECT_FALSE(fs::exists(lx("remote/F4")));
  EXPECT_FALSE(fs::exists(lx("remote/Q")));
}

TEST_P(EngineOnSerial, ListingInTheMiddleOfALargeTransfer) {
  writefile("local/big.bin", bytes(5 * 1024 * 1024, 42));
  writefile("remote/marker.txt", "x");
  std::atomic<int64_t> seen{0};
  // Gives the test a running count of the bytes copied, which it uses to step in after the first
  // of 5 MB.
  setprogresshook([&](const Progress& p) { seen = p.done; });
  begin();
  lofileto("big.bin");
  startt1();
  for (int i = 0; i < 400 && seen < 1024 * 1024; ++i) plat::pause(25);
  ASSERT_GE(seen.load(), 1024 * 1024);
  // The listing uses the same link as the copy, so this thread must hold it for the exchange. It
  // has to be given back before waitgroups, or the copy could not go on.
  grabacom();
  EXPECT_EQ(semgotofme(), 0) << "borrowed from the transfer thread";
  resenddirlist("");
  releaseacom();
  // If the copy had already ended, the listing would have proved nothing about sharing the link.
  EXPECT_LT(seen.load(), 5 * 1024 * 1024) << "the listing ran during the transfer";
  bool found = false;
  // FindRem holds the listing just fetched; the marker file shows that Remote's answer was not
  // mixed up with copy data.
  for (const auto& e : FindRem) found = found || e.achName == "marker.txt";
  EXPECT_TRUE(found);
  ASSERT_TRUE(waitgroups(1, 120000));
  // The copy must be whole after the interruption, with no block lost or repeated.
  EXPECT_EQ(readfile("remote/big.bin"), readfile("local/big.bin"));
}

TEST_P(EngineOnSerial, CommunicationErrorWhileAGroupIsPreparedSavesItsOwnLines) {
  writefile("local/T/a.txt", "a\n");
  writefile("local/b.txt", "b\n");
  begin();
  // Cut after begin, which needs the link to connect, and before startt1, so that no item can be
  // copied.
  s_.cable().cut();  // nothing gets through: the first exchange of the preparation fails
  lodirto("T");
  lofileto("b.txt");
  startt1();
  // Waits up to 30 s for the engine to give up, as the failed exchange has to run out first.
  for (int i = 0; i < 600 && !commended(); ++i) plat::pause(50);
  ASSERT_TRUE(commended()) << "the question was asked and answered Cancel";
  const std::string L = os("local"), R = os("remote");
  // Both lines are saved as they were marked, in that order; the directory was never expanded into
  // its files.
  EXPECT_EQ(basetext("RETRY.TDB"), "Local Dir " + L + "\\T TO Remote " + R + "\\T\nLocal " + L +
                                       "\\b.txt TO Remote " + R + "\\b.txt\n");
  // The engine is ended while the cable is still cut, so nothing more can pass when it is
  // restored. TearDown calls endt1send once more, so a second call must do no harm.
  endt1send();
  s_.cable().restore();
}
