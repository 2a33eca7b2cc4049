// SPDX-License-Identifier: GPL-2.0-or-later
// The code table, the listing and the short commands, each exchanged with a
// real Remote in another process over the virtual cable; the listings over
// the simulated parallel cable as well.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/dirlist.h"
#include "commands/handover.h"
#include "commands/navcmds.h"
#include "commands/xfer.h"
#include "link/connect.h"
#include "link/ext.h"
#include "link/packet.h"
#include "platform/fs.h"
#include "platform/fs_detail.h"
#include "platform/threads.h"
#include "remote/loop.h"
#include "tests/commands/fixture.h"

namespace fs = std::filesystem;

namespace {

std::string name(int i) { return FindRem[static_cast<size_t>(i)].achName; }
std::string flags(int i) { return std::string(reflags[static_cast<size_t>(i)].data(), 6); }

// The names readdir gives for a directory, in its order, without . and ..
std::vector<std::string> readdirorder(const std::string& dir, bool wantdirs) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (fs::is_directory(dir + "/" + n) == wantdirs) out.push_back(n);
  }
  closedir(d);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- listing

TEST_P(CmdOverLink, ListingHoldsDrivesThenDirectoriesThenFilesInFileSystemOrder) {
  fs::create_directory(lx("remote/sub1"));
  fs::create_directory(lx("remote/Zeta"));
  const std::string longname(255, 'L');
  for (const std::string& f : {std::string("b.txt"), std::string("A.DAT"), longname})
    writebytes(lx("remote/" + f), {1, 2, 3});
  writebytes(lx("remote/flags.sys"), std::vector<uint8_t>(1234, 7));
  fs::create_directory(lx("d"));
  fs::create_directory(lx("f"));
  harness::RemoteOptions o;
  o.drives = {{'D', lx("d")}, {'F', lx("f")}};  // E: absent: F: is never reached
  connect(o);
  // The bits for -ARSH, set as Remote's file system keeps them.
  plat::FileStatus3 st;
  ASSERT_EQ(plat::querypathinfo(os("remote/flags.sys"), st), 0);
  st.attrFile = plat::FILE_ARCHIVED | plat::FILE_READONLY | plat::FILE_SYSTEM | plat::FILE_HIDDEN;
  ASSERT_EQ(plat::setpathinfo(os("remote/flags.sys"), st), 0);

  ASSERT_EQ(resenddirlist("stuff"), 0);
  ASSERT_GE(rcnt, 2 + 4);
  // Drives C: and D:, each with the long-name byte of an ext4 disk.
  EXPECT_EQ(flags(0), std::string("Drive\0", 6));
  EXPECT_EQ(name(0), std::string("[C:]\x02", 5));
  EXPECT_EQ(flags(1), std::string("Drive\0", 6));
  EXPECT_EQ(name(1), std::string("[D:]\x02", 5));
  EXPECT_EQ(FindRem[0].fdateLastWrite, (plat::FDATE{1, 1, 1}));
  EXPECT_EQ(FindRem[0].ftimeLastWrite, (plat::FTIME{1, 1, 1}));
  // Directories: "." and ".." first, then as the file system returns them.
  std::vector<std::string> want = {".", ".."};
  for (const auto& d : readdirorder(lx("remote"), true)) want.push_back(d);
  const size_t ndirs = want.size();
  for (const auto& f : readdirorder(lx("remote"), false)) want.push_back(f);
  ASSERT_EQ(static_cast<size_t>(rcnt), 2 + want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const int slot = static_cast<int>(2 + i);
    EXPECT_EQ(name(slot), want[i]) << i;
    if (i < ndirs) {
      EXPECT_EQ(flags(slot), std::string("Dir\0-\0", 6)) << want[i];
    }
  }
  for (int i = 2; i < rcnt; ++i) {
    if (name(i) == "flags.sys") {
      EXPECT_EQ(flags(i), std::string("-ARSH\0", 6));
      EXPECT_EQ(FindRem[static_cast<size_t>(i)].cbFile, 1234u);
      EXPECT_EQ(FindRem[static_cast<size_t>(i)].attrFile, 0x27u);
    }
    if (name(i) == "b.txt") {
      EXPECT_EQ(flags(i), std::string("-A---\0", 6));  // new files are archived
    }
    if (name(i) == longname) {
      EXPECT_EQ(FindRem[static_cast<size_t>(i)].achName.size(), 255u);
    }
  }
  // Any request text gives the same listing.
  const int before = rcnt;
  ASSERT_EQ(resenddirlist("anything at all"), 0);
  EXPECT_EQ(rcnt, before);
}

TEST_P(CmdOverLink, ListingOfAnEmptyDirectoryHasDotEntriesOnly) {
  connect();
  ASSERT_EQ(resenddirlist("stuff"), 0);
  ASSERT_EQ(rcnt, 3);  // C:, ".", ".."
  EXPECT_EQ(name(1), ".");
  EXPECT_EQ(name(2), "..");
}

TEST_P(CmdOverLink, ListingLongerThan2500EntriesKeepsEveryEntry) {
  for (int i = 0; i < 2600; ++i) writebytes(lx("remote/f" + std::to_string(i)), {});
  connect();
  ASSERT_EQ(resenddirlist("stuff"), 0);
  ASSERT_EQ(rcnt, 1 + 2 + 2600);
  std::set<std::string> names;
  for (int i = 3; i < rcnt; ++i) names.insert(name(i));
  EXPECT_EQ(names.size(), 2600u);
  // The exchange ended in step: the next command is answered normally.
  std::string text;
  EXPECT_EQ(resendcmd(text, LO_CWD), ACK);
  EXPECT_EQ(text, os("remote"));
}

TEST_F(CmdExchange, ListingThreadFillsTheTableThroughTheHandOver) {
  writebytes(lx("remote/one"), {1});
  connect();
  static std::atomic<int> shown{0};
  shown = 0;
  setshowrelist([] { shown = rcnt; });
  thrshowre();
  joinlistings();
  setshowrelist(nullptr);
  EXPECT_EQ(shown.load(), 4);
  EXPECT_FALSE(mutcom.ownedbyme());
}

// ---------------------------------------------------------------- navigation

TEST_F(CmdExchange, ChangeDirectoryAndDrive) {
  fs::create_directory(lx("remote/Sub"));
  fs::create_directory(lx("d"));
  fs::create_directory(lx("d/deep"));
  harness::RemoteOptions o;
  o.drives = {{'D', lx("d")}};
  connect(o);
  struct Case {
    int code;
    std::string text, want, line;
  } cases[] = {
      {LO_CD, "sub", os("remote/Sub"), "New current directory is " + os("remote/Sub") + "\n"},
      {LO_CD, "..", os("remote"), "New current directory is " + os("remote") + "\n"},
      {LO_CD, "missing", os("remote"), "New current directory is " + os("remote") + "\n"},
      {LO_CD, "C:\\", "C:\\", "New current directory is C:\\\n"},
      {LO_CD, "..", "C:\\", "New current directory is C:\\\n"},  // the root stays
      {LO_CD, os("remote"), os("remote"), "New current directory is " + os("remote") + "\n"},
      {LO_DRIVE, "1:", os("remote"), "New current drive is 1:\n"},  // a digit changes nothing
      {LO_CD, "D:\\deep", os("remote"), "New current directory is " + os("remote") + "\n"},
      {LO_DRIVE, "d:", "D:\\deep", "New current drive is d:\n"},  // D:'s own current directory
      {LO_DRIVE, "C:", os("remote"), "New current drive is C:\n"},
      {LO_CWD, "", os("remote"), "Current directory is " + os("remote") + "\n"},
  };
  for (const auto& c : cases) {
    const int before = panecount(c.line);
    std::string text = c.text;
    ASSERT_EQ(resendcmd(text, c.code), ACK) << c.code << " " << c.text;
    EXPECT_EQ(text, c.want) << c.code << " " << c.text;
    EXPECT_EQ(waitlines(c.line, before + 1), before + 1) << c.line;
  }
  // LO_CD posts user message 1, LO_CWD user message 2, to Remote's window.
  int um1 = 0, um2 = 0;
  for (const auto& r : s_.records()) {
    um1 += r == "M 2 4097";
    um2 += r == "M 2 4098";
  }
  EXPECT_GE(um1, 7);  // one for the accepted connection, then one per LO_CD
  EXPECT_EQ(um2, 1);
}

TEST_P(CmdOverLink, MaintenanceCommands) {
  writebytes(lx("remote/gone.txt"), {1});
  fs::create_directory(lx("remote/full"));
  writebytes(lx("remote/full/x"), {1});
  connect();
  std::string t;
  // Make a directory: ACK without data, whatever the outcome.
  t = os("remote") + "\\newdir";
  EXPECT_EQ(resendcmd(t, LO_MKDIR), ACK);
  EXPECT_EQ(t, "");
  EXPECT_TRUE(fs::is_directory(lx("remote/NEWDIR")) || fs::is_directory(lx("remote/newdir")));
  t = os("remote") + "\\newdir";
  EXPECT_EQ(resendcmd(t, LO_MKDIR), ACK);  // already there: still ACK
  // Remove a directory: its line comes first, ACK whatever the outcome.
  t = os("remote") + "\\full";
  EXPECT_EQ(resendcmd(t, LO_RMDIR), ACK);
  EXPECT_TRUE(fs::exists(lx("remote/full")));  // not empty: stays
  EXPECT_EQ(waitline("Removing directory " + os("remote") + "\\full\n"), 1);
  t = os("remote") + "\\NEWDIR";
  EXPECT_EQ(resendcmd(t, LO_RMDIR), ACK);
  EXPECT_FALSE(fs::exists(lx("remote/NEWDIR")) || fs::exists(lx("remote/newdir")));
  // Delete: ACK when deleted; a failed delete gets an answer Local's packet
  // layer delivers, and Local goes on with the next entry.
  t = os("remote") + "\\gone.txt";
  EXPECT_EQ(resendcmd(t, LO_DELFILE), ACK);
  EXPECT_FALSE(fs::exists(lx("remote/gone.txt")));
  t = os("remote") + "\\gone.txt";
  const int failed = resendcmd(t, LO_DELFILE);
  EXPECT_NE(failed, ACK);
  EXPECT_EQ(failed, RE_NOFILE);
  EXPECT_EQ(t, os("remote") + "\\gone.txt");  // the caller's text is left alone
  EXPECT_EQ(waitlines("Deleting file " + os("remote") + "\\gone.txt\n", 2), 2);
  t = "";
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);  // and the link goes on in step
  // Base directory, and the two start directories of a group (any length a
  // packet holds; the answer carries no data).
  t = "";
  EXPECT_EQ(resendcmd(t, LO_GETBASE), ACK);
  EXPECT_EQ(t, os("rbase"));
  for (int code : {LO_REMCURS, LO_LOCCURS}) {
    for (size_t n : {size_t{0}, size_t{10}, size_t{299}, size_t{300}, size_t{499}}) {
      t = "C:\\" + std::string(n > 3 ? n - 3 : 0, 'p');
      EXPECT_EQ(resendcmd(t, code), ACK) << code << " " << n;
      EXPECT_EQ(t, "");
    }
  }
  t = "";
  EXPECT_EQ(resendcmd(t, LO_DIRCURSE), ACK);
  EXPECT_EQ(t, "");
}

TEST_F(CmdExchange, TextsNoPacketHoldsAreNotSent) {
  connect();
  std::string t(500, 'x');
  EXPECT_EQ(resendcmd(t, LO_CD), MFALSE);
  EXPECT_EQ(t, std::string(500, 'x'));
  t = "";
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);  // nothing went out of step
}

// ---------------------------------------------------------------- the rest of the table

TEST_F(CmdExchange, CodesWithoutAnAnswer) {
  connect();
  tell(CODE250, "", "recieved 250 packet\n");
  tell(99, "x", "Received unknown command\n");
  tell(3, "", "Received unknown command\n");
  tell(255, "", "Received unknown command\n");
  // Codes only Remote sends have no row of their own either.
  for (int code : {NACK, ACK, DIR_ENTRY, RE_OLDER, RE_NOARCH, RE_NOFILE, END_DIRLIST})
    tell(code, "", "Received unknown command\n");
  // Late connection packets are dropped below the loop: no line, no answer,
  // and Remote's number does not move.
  const auto before = s_.cable().stats().bToA.taken;
  sendpk(LO_CONNECT, 0, reinterpret_cast<const uint8_t*>("3"), 1);
  sendpk(RE_ACCEPT, 0, reinterpret_cast<const uint8_t*>("3"), 1);
  plat::pause(200);
  EXPECT_EQ(s_.cable().stats().bToA.taken, before);
  std::string t;
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("remote"));
  EXPECT_EQ(panecount("Received unknown command\n"), 10);
}

// The commands of a link extension are unknown ones where it was not
// agreed: on a connection in the exact protocol, and on one that agreed a
// record with that extension left out. No answer, and the link goes on.
TEST_F(CmdExchange, ExtensionCommandsAreUnknownUnlessAgreed) {
  const int every[] = {LO_XATTRS, LO_XGETATTRS, XS_FILE,   XS_FGET,     XS_PUT,
                       XS_GET,    LO_XFROM,     LO_XSPEED, LO_XSPEEDOK, LO_XSPEEDDONE};
  connect();
  ASSERT_FALSE(linkext.on);
  for (int code : every) tell(code, "", "Received unknown command\n");
  EXPECT_EQ(panecount("Received unknown command\n"), 10);
  std::string t;
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);
}

TEST_F(CmdExchange, ExtensionCommandsAreUnknownWhenTheirExtensionIsLeftOut) {
  extensions_ = true;
  linkprefs.without = EXT_XATTRS | EXT_BATCH | EXT_RESUME | EXT_RATES;
  connect();
  ASSERT_TRUE(linkext.on && !linkext.xattrs && !linkext.batch && !linkext.resume) << describeext(linkext);
  for (int code : {LO_XATTRS, LO_XGETATTRS, XS_FILE, XS_FGET, LO_XFROM})
    tell(code, "", "Received unknown command\n");
  EXPECT_EQ(panecount("Received unknown command\n"), 5);
  std::string t;
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("remote"));
}

// Remote is already listening when Local opens its port and knocks: one
// acceptance, and the first command right after it is answered.
TEST_P(CmdOverLink, RemoteWaitingBeforeLocalKnocksConnects) {
  knockdelayms_ = 1500;
  connect();
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("remote"));
  EXPECT_EQ(waitline("Current directory is " + os("remote") + "\n"), 1);
  EXPECT_EQ(panecount("Connected\n"), 1);
}

// Remote's answer is lost: Local sends its packet again under the same number.
// Remote does not carry the command out a second time and sends its answer
// again: on the parallel link at once, on the serial link at the fourth
// repetition (Local repeats by itself until then).
TEST_P(CmdOverLink, RepeatedPacketIsAnsweredAgainNotCarriedOutAgain) {
  connect();
  const std::string line = "Current directory is " + os("remote") + "\n";
  std::string t;
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  ASSERT_EQ(waitline(line), 1);
  // The answer "went missing": back to its number, the copy once more.
  locseq = locseq <= 1 ? 254 : locseq - 1;
  const long before = rtxcount.load();
  rtxpack();
  int cmd = 0;
  int16_t value = 0;
  int16_t len = 0;
  uint8_t buf[MAXDATA];
  ASSERT_EQ(rcvpk(cmd, value, buf, len), MTRUE);
  EXPECT_EQ(cmd, ACK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(len)), os("remote"));
  const long resends = rtxcount.load() - before;
  if (GetParam() == harness::Link::Parallel) {
    EXPECT_LT(resends, 4);  // answered at the first repetition (a second only after a lost nibble)
  } else {
    EXPECT_GE(resends, 4);
  }
  plat::pause(200);
  EXPECT_EQ(panecount(line), 1);
  // Both numbers are in step again.
  t = "";
  ASSERT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("remote"));
  EXPECT_EQ(waitlines(line, 2), 2);
}

TEST_F(CmdExchange, LinkTest) {
  connect();
  const Reply r = ask(LO_SENDTEST, 0, "");
  EXPECT_EQ(r.cmd, LO_SENDTEST);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.data, "remote sending junk and stuff");
  EXPECT_EQ(waitlines("Connected\n", 2), 2);  // the connection's and the test's
}

TEST_F(CmdExchange, Code9SendsLikeGetDataWithTwoMoreLines) {
  writebytes(lx("remote/nine.bin"), randombytes(700, 9));
  connect();
  ASSERT_EQ(lorcvfilestart(os("remote/nine.bin")), 0);
  std::string got;
  for (;;) {
    const Reply r = ask(LO_GETDATA9, 1, "");
    ASSERT_EQ(r.cmd, ACK);
    if (r.data.empty()) break;
    const uint8_t* b = unpackblock(reinterpret_cast<const uint8_t*>(r.data.data()),
                                   static_cast<int>(r.data.size()), r.value);
    ASSERT_NE(b, nullptr);
    got.append(reinterpret_cast<const char*>(b), static_cast<size_t>(r.value));
  }
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), readbytes(lx("remote/nine.bin")));
  EXPECT_EQ(waitline("Send file DONE\n"), 1);
  EXPECT_EQ(panecount("testplot\n"), 3);
  EXPECT_EQ(panecount("should print done\n"), 1);
  const auto p = s_.pane();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[p.size() - 2], "should print done\n");
  EXPECT_EQ(p.back(), "Send file DONE\n");
}

TEST_F(CmdExchange, GetEndClosesTheFileBeingSent) {
  writebytes(lx("remote/big.bin"), randombytes(5000, 3));
  connect();
  ASSERT_EQ(lorcvfilestart(os("remote/big.bin")), 0);
  EXPECT_EQ(ask(LO_GETDATA, 1, "").cmd, ACK);
  const Reply end = ask(LO_GETEND, 1, os("remote/big.bin"));
  EXPECT_EQ(end.cmd, ACK);
  EXPECT_EQ(end.value, 1);
  EXPECT_EQ(end.data, "");
  EXPECT_EQ(waitline("Send file DONE\n"), 1);
  // Nothing is being sent any more.
  EXPECT_EQ(ask(LO_GETDATA, 1, "").cmd, RE_NOFILE);
}

TEST_F(CmdExchange, HoldFileBothWays) {
  connect();
  const auto hold = randombytes(600, 17);
  // Local to Remote: the hold file's blocks raw, value 1 ends it.
  ASSERT_EQ(ask(LO_PUTEAS, 1, os("remote/target.txt") + "\r\n").cmd, ACK);
  EXPECT_EQ(ask(EA_DATA, 0, std::string(hold.begin(), hold.begin() + 480)).cmd, ACK);
  // The end may carry data: written before the close.
  const Reply end = ask(EA_DATA, 1, std::string(hold.begin() + 480, hold.end()));
  EXPECT_EQ(end.cmd, ACK);
  EXPECT_EQ(readbytes(lx("rbase/TEMP.EAS")), hold);
  // Remote to Local: without a split step, the hold file as it is.
  ASSERT_EQ(ask(LO_GETEAS, 1, os("remote/target.txt")).cmd, ACK);
  Reply r = ask(LO_GETEADATA, 1, "");
  EXPECT_EQ(r.cmd, ACK);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.data.size(), 480u);
  r = ask(LO_GETEADATA, 1, "");
  EXPECT_EQ(r.data, std::string(hold.begin() + 480, hold.end()));
  r = ask(LO_GETEADATA, 1, "");
  EXPECT_EQ(r.cmd, ACK);
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(r.data, "");
  // No hold file open: it reads as empty.
  r = ask(LO_GETEADATA, 1, "");
  EXPECT_EQ(r.value, 1);
  // The dispatcher writes no line for any of these.
  EXPECT_FALSE(paneholds("target"));
}

// Names the cable's peers cannot store are never created on Remote, though
// its Linux disk would take them: a directory is refused as a failed make is
// (ACK; the failure goes to Remote's logs, tests/remote), a file and the
// attributes for one with the refusal.
TEST_F(CmdExchange, NamesNoPeerCanHoldAreNeverCreated) {
  connect();
  const std::string bad[] = {"WILD*", "Q?MARK", "SAY\"HI\"", "A<B",   "A>B",
                             "PI|PE", "TAB\tX", "BEL\x07X",  "NL\nX", "DIR*\\"};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    const std::string path = os("remote") + "\\" + name;
    EXPECT_EQ(ask(LO_MKDIR, 0, path).cmd, ACK);
    EXPECT_EQ(ask(LO_PUTFILE, 1, path).cmd, REFUSAL);
    EXPECT_EQ(ask(FILE_DATA, 0, "").cmd, REFUSAL) << "nothing is being received";
    EXPECT_EQ(ask(LO_PUTEAS, 1, path).cmd, REFUSAL);
    EXPECT_EQ(ask(EA_DATA, 1, "ea").cmd, REFUSAL) << "no hold file is being received";
  }
  EXPECT_TRUE(fs::is_empty(lx("remote")));
  EXPECT_FALSE(fs::exists(lx("rbase/TEMP.EAS")));
  // Names with blanks, several periods, other punctuation or characters
  // beyond ASCII are names like any other.
  const std::string goods[] = {"GOOD DIR", "a.b.c", "caf\xc3\xa9", "x+y=z[1];(2)"};
  for (const std::string& good : goods) {
    SCOPED_TRACE(good);
    const std::string path = os("remote") + "\\" + good;
    EXPECT_EQ(ask(LO_MKDIR, 0, path).cmd, ACK);
    EXPECT_TRUE(fs::is_directory(lx("remote/" + good)));  // in the case it was given
    ASSERT_EQ(ask(LO_PUTFILE, 1, path + "\\f.txt").cmd, ACK);
    EXPECT_EQ(ask(FILE_DATA, 0, "").cmd, ACK);
    EXPECT_EQ(ask(LO_PUTEAS, 1, path + "\\f.txt").cmd, ACK);
    EXPECT_EQ(ask(EA_DATA, 1, "").cmd, ACK);
  }
}

// A pipe or a device is neither listed nor opened on Remote, and no check
// answers for one as for a file: LO_GETDATE, LO_GETNEWER and LO_GETARCH get
// RE_NOFILE, as LO_GETFILE does.
TEST_F(CmdExchange, PipesAndDevicesAreNoFiles) {
  ASSERT_EQ(::mkfifo(lx("remote/fifo").c_str(), 0644), 0);
  writebytes(lx("remote/plain"), {1, 2, 3});
  setmtime(lx("remote/plain"), 2020, 5, 6, 7, 8, 10);
  connect();
  const std::string early(4, '\0');   // the earliest stamp: any file is newer
  const std::string late(4, '\xFF');  // later than any file
  const std::string paths[] = {os("remote/fifo"), "C:\\dev\\zero", "C:\\DEV\\NULL"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ask(LO_GETDATE, 1, path).cmd, RE_NOFILE);
    EXPECT_EQ(ask(LO_GETNEWER, 1, early + path).cmd, RE_NOFILE);
    EXPECT_EQ(ask(LO_GETNEWER, 1, late + path).cmd, RE_NOFILE);
    EXPECT_EQ(ask(LO_GETARCH, 1, path).cmd, RE_NOFILE);
    EXPECT_EQ(ask(LO_GETFILE, 1, path).cmd, RE_NOFILE);
    EXPECT_EQ(ask(LO_GETDATA, 1, "").cmd, RE_NOFILE) << "nothing is being sent";
  }
  // A plain file beside them is one.
  const Reply d = ask(LO_GETDATE, 1, os("remote/plain"));
  ASSERT_EQ(d.cmd, ACK);
  ASSERT_EQ(d.data.size(), 4u);
  const auto date =
      plat::FDATE::unpack(static_cast<uint16_t>(uint8_t(d.data[0]) | (uint8_t(d.data[1]) << 8)));
  EXPECT_EQ(date.year + 1980, 2020);
  EXPECT_EQ(ask(LO_GETNEWER, 1, early + os("remote/plain")).cmd, ACK);
  EXPECT_EQ(ask(LO_GETEND, 1, os("remote/plain")).value, 1);
}

TEST_F(CmdExchange, DataWithoutAnOpenFileIsRefusedAndWritesNothing) {
  connect();
  // FILE_DATA, its end and EA_DATA with nothing being received.
  EXPECT_EQ(ask(FILE_DATA, 5, "hello").cmd, REFUSAL);
  EXPECT_EQ(ask(FILE_DATA, 0, "").cmd, REFUSAL);
  EXPECT_EQ(ask(EA_DATA, 0, "hello").cmd, REFUSAL);
  EXPECT_EQ(ask(EA_DATA, 1, "").cmd, REFUSAL);
  EXPECT_FALSE(fs::exists(lx("rbase/TEMP.EAS")));
  // LO_GETDATA with nothing being sent.
  EXPECT_EQ(ask(LO_GETDATA, 1, "").cmd, RE_NOFILE);
  // A file's data never go into a hold file, nor a hold file's into a file.
  ASSERT_EQ(ask(LO_PUTEAS, 1, os("remote/t")).cmd, ACK);
  EXPECT_EQ(ask(FILE_DATA, 5, "hello").cmd, REFUSAL);
  EXPECT_EQ(ask(EA_DATA, 1, "ea").cmd, ACK);
  EXPECT_EQ(readbytes(lx("rbase/TEMP.EAS")), (std::vector<uint8_t>{'e', 'a'}));
  ASSERT_EQ(losendfilestart(os("remote/f.txt")), 0);
  EXPECT_EQ(ask(EA_DATA, 0, "ea").cmd, REFUSAL);
  EXPECT_EQ(ask(FILE_DATA, 3, "abc").cmd, ACK);
  EXPECT_EQ(losendfileend(), 0);
  EXPECT_EQ(readbytes(lx("remote/f.txt")), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(panecount("Receive file DONE\n"), 1);
}

TEST_F(CmdExchange, DamagedBlocksAreNeverWritten) {
  connect();
  struct Case {
    int16_t value;
    std::string data;
  } cases[] = {
      {10, "abc"},                    // raw block shorter than its value
      {3, "abcdef"},                  // raw block longer than its value
      {-5, "abc"},                    // negative size
      {5000, std::string(200, 'z')},  // more than any block
      {480, std::string(200, 'z')},   // a "stream" that is no stream
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string target = "remote/d" + std::to_string(i++);
    ASSERT_EQ(losendfilestart(os(target)), 0);
    EXPECT_EQ(ask(FILE_DATA, c.value, c.data).cmd, REFUSAL) << c.value;
    // The file has failed as a whole: a sound block after it is refused
    // unwritten, the end is refused too, and the file holds nothing.
    EXPECT_EQ(ask(FILE_DATA, 3, "abc").cmd, REFUSAL) << c.value;
    EXPECT_NE(losendfileend(), 0) << c.value;
    EXPECT_EQ(readbytes(lx(target)).size(), 0u) << c.value;
  }
  EXPECT_EQ(panecount("Receive file DONE\n"), 0);
}

// A file whose end never came is a copy broken off: it replaces nothing
// (the file there stays as it was) and leaves nothing beside it.
TEST_F(CmdExchange, PutFileWhileAFileIsOpenKeepsTheOpenOne) {
  connect();
  writebytes(lx("remote/first.txt"), {'o', 'l', 'd'});
  ASSERT_EQ(losendfilestart(os("remote/first.txt")), 0);
  EXPECT_EQ(ask(FILE_DATA, 5, "first").cmd, ACK);
  ASSERT_EQ(losendfilestart(os("remote/second.txt")), 0);
  EXPECT_EQ(ask(FILE_DATA, 6, "second").cmd, ACK);
  EXPECT_EQ(losendfileend(), 0);
  EXPECT_EQ(readbytes(lx("remote/first.txt")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(plat::stagingpath(lx("remote/first.txt"))));
  EXPECT_EQ(readbytes(lx("remote/second.txt")), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(CmdExchange, AbortClosesTheFileAndEndsTheLoop) {
  connect();
  ASSERT_EQ(losendfilestart(os("remote/cut.txt")), 0);
  EXPECT_EQ(ask(FILE_DATA, 3, "abc").cmd, ACK);
  EXPECT_EQ(ask(ABORT_FX, 0, "").cmd, ACK);
  EXPECT_EQ(s_.waitchild(10000), 1);  // reparse's result for ABORT_FX
  stopped_ = true;
  s_.stop();
  // A copy broken off makes no file.
  EXPECT_FALSE(fs::exists(lx("remote/cut.txt")));
  EXPECT_FALSE(fs::exists(plat::stagingpath(lx("remote/cut.txt"))));
}

TEST_P(CmdOverLink, ExitClosesRemotesWindowWithoutAnAnswer) {
  connect();
  const auto before = s_.cable().stats().bToA.taken;
  resendonly("", LO_EXIT);
  EXPECT_EQ(s_.waitchild(10000), 0);
  if (GetParam() == harness::Link::Serial) {
    EXPECT_EQ(s_.cable().stats().bToA.taken, before);  // only the serial cable counts Remote's bytes
  }
  bool closed = false;
  for (const auto& r : s_.records()) closed |= r == "M 2 " + std::to_string(WM_CLOSE);
  EXPECT_TRUE(closed);
  stopped_ = true;
  s_.stop();
}

TEST_P(CmdOverLink, DisconnectDropsTheLinkWithoutAnAnswer) {
  connect();
  const auto before = s_.cable().stats().bToA.taken;
  resendonly("", LO_DISCONNECT);
  EXPECT_EQ(s_.waitchild(10000), 0);
  if (GetParam() == harness::Link::Serial) {
    EXPECT_EQ(s_.cable().stats().bToA.taken, before);
  }
  const auto p = s_.pane();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[p.size() - 2], "Disconnecting current connection\n");
  EXPECT_EQ(p.back(), "Not connected\n");
  stopped_ = true;
  s_.stop();
}

TEST_P(CmdOverLink, LongTextsFromTheCableNeverOverflowAnything) {
  connect();
  // 499 bytes, the most a packet carries: a path far beyond any component limit.
  const std::string longpath = "C:\\" + std::string(496, 'w');
  struct Case {
    int code;
    int want;
  } cases[] = {
      {LO_CD, ACK},
      {LO_DRIVE, ACK},
      {LO_DELFILE, RE_NOFILE},
      {LO_GETFILE, RE_NOFILE},
      {LO_PUTFILE, REFUSAL},
      {LO_MKDIR, ACK},
      {LO_RMDIR, ACK},
      {LO_GETARCH, RE_NOARCH},
      {LO_GETDATE, RE_NOFILE},
      {LO_GETNEWER, RE_OLDER},
      {LO_REMCURS, ACK},
      {LO_LOCCURS, ACK},
      {LO_GETEAS, ACK},
      {LO_GETEND, ACK},
      {LO_DIRLIST, DIR_ENTRY},
  };
  {
    for (const auto& c : cases) {
      const Reply r = ask(c.code, 1, longpath);
      EXPECT_EQ(r.cmd, c.want) << c.code;
      if (c.code == LO_DIRLIST) {
        // Finish the listing it started.
        Reply e = ask(ACK, 0, "");
        while (e.cmd == DIR_ENTRY) e = ask(ACK, 0, "");
        EXPECT_EQ(e.cmd, END_DIRLIST);
        EXPECT_EQ(ask(ACK, 0, "").cmd, ACK);
      }
    }
  }
  // A text ends at its first NUL, as the sender's string did.
  writebytes(lx("remote/x"), {1, 2});
  EXPECT_EQ(ask(LO_GETFILE, 1, os("remote/x") + std::string(1, '\0') + "junk").cmd, ACK);
  EXPECT_EQ(ask(LO_GETEND, 1, os("remote/x")).value, 1);
  std::string t;
  EXPECT_EQ(resendcmd(t, LO_CWD), ACK);
  EXPECT_EQ(t, os("remote"));
  // Lines with such a text are cut to fit the log pane, keeping their end.
  for (const auto& l : s_.pane()) {
    EXPECT_LE(l.size(), 199u) << l;
    EXPECT_EQ(l.back(), '\n');
  }
  EXPECT_TRUE(paneholds("Removing directory C:\\www"));
}
