// SPDX-License-Identifier: GPL-2.0-or-later
// tests/link/pm_test.cpp - the window operations the link calls, over the
// headless facade: status texts, posted messages, boxes, the log pane.
#include "platform/pm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/session.h"

namespace {

// Each test starts from reset session globals with a headless facade installed, which records the
// calls that the window operations make so the tests can read them back.
class Pm : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    pm::setfacade(&hl_);
  }
  void TearDown() override {
    // The facade pointer is cleared here, while hl_ still exists; left set, it would point at a
    // destroyed object once the fixture is gone.
    pm::setfacade(nullptr);
    resetall();
  }
  pm::Headless hl_;
};

// The cases share state and must run in this order: setcomcon(2) leaves the port number that the
// later serial cases show as COM2, and setlptcon(3) does the same for LPT3.
TEST_F(Pm, StatusOperationsBuildTheirTexts) {
  struct Case {
    std::function<int()> op;
    pm::Field field;
    std::string text;
    std::string title;  // "" when the title is left alone
  } cases[] = {
      {[] { return setcomconning(3); }, pm::Field::Com, "COM3 Connecting", ""},
      {[] { return setcomcon(2); }, pm::Field::Com, "COM2 Connected", ""},
      {setcomsnding, pm::Field::Com, "COM2 Sending", "Tandemo Local Sending"},
      {setcomrcving, pm::Field::Com, "COM2 Recieving", "Tandemo Local Receiving"},
      {setcomidle, pm::Field::Com, "COM2 Idle", "Tandemo Local Idle"},
      {setcomnotcon, pm::Field::Com, "COMX Not Conn", ""},
      {[] { return setlptconning(1); }, pm::Field::Lpt, "LPT1 Connecting", ""},
      {[] { return setlptcon(3); }, pm::Field::Lpt, "LPT3 Connected", ""},
      {setlptsnding, pm::Field::Lpt, "LPT3 Sending", "Tandemo Local Sending"},
      {setlptrcving, pm::Field::Lpt, "LPT3 Receiving", "Tandemo Local Receiving"},
      {setlptidle, pm::Field::Lpt, "LPT3 Idle", "Tandemo Local Idle"},
      {setparnotcon, pm::Field::Lpt, "LPTX Not Conn", ""},
  };
  for (const auto& c : cases) {
    // Clearing first makes the call count below belong to this case alone: one call for the field,
    // and a second, after it, when the title changes too.
    hl_.clear();
    EXPECT_EQ(c.op(), 0);
    auto calls = hl_.calls();
    ASSERT_EQ(calls.size(), c.title.empty() ? 1u : 2u) << c.text;
    EXPECT_EQ(calls[0].kind, pm::Call::Text);
    EXPECT_EQ(calls[0].target, static_cast<int>(c.field));
    EXPECT_EQ(calls[0].text, c.text);
    if (!c.title.empty()) {
      EXPECT_EQ(calls[1].text, c.title);
    }
  }
  // The not-connected operations keep the port numbers.
  EXPECT_EQ(curcomnum, 2);
  EXPECT_EQ(curlptnum, 3);
  // The field last read COMX, so COM2 coming back here shows that the number outlived the
  // not-connected text.
  hl_.clear();
  setcomidle();
  EXPECT_EQ(hl_.text(pm::Field::Com), "COM2 Idle");
}

TEST_F(Pm, TransferStatesChangeNothingBeforeAnyPort) {
  // No connect operation has run since the reset, so there is no port number to show and each of
  // these must stay silent.
  for (auto op : {setlptidle, setlptsnding, setlptrcving, setcomidle, setcomsnding, setcomrcving}) op();
  EXPECT_TRUE(hl_.calls().empty());
}

TEST_F(Pm, PostsOnlyTheirRanges) {
  // Running from -1 to 12 oversteps both ends of the widest range, 1 to 10, so of 42 calls only 10
  // + 2 + 2 may post.
  for (int n = -1; n <= 12; ++n) {
    postlocmsg(n);
    postdlgmsg(n);
    postremmsg(n);
  }
  int local = 0, dialog = 0, remote = 0;
  for (const auto& c : hl_.calls()) {
    ASSERT_EQ(c.kind, pm::Call::Post);
    const int n = c.msg - WM_USER;
    if (c.target == static_cast<int>(pm::Target::Local)) {
      EXPECT_TRUE(n >= 1 && n <= 10) << n;
      ++local;
    } else if (c.target == static_cast<int>(pm::Target::Dialog)) {
      EXPECT_TRUE(n == 1 || n == 2) << n;
      ++dialog;
    } else {
      EXPECT_TRUE(n == 1 || n == 2) << n;
      ++remote;
    }
  }
  // The range checks above would also pass if nothing were posted; the totals rule that out.
  EXPECT_EQ(local, 10);
  EXPECT_EQ(dialog, 2);
  EXPECT_EQ(remote, 2);
  EXPECT_EQ(UM_1, 0x1001);
  EXPECT_EQ(UM_10, 0x100A);
}

TEST_F(Pm, BoxesAndScriptedAnswers) {
  EXPECT_EQ(mymsgbox("Connect of COM1 failed"), MBID_OK);
  // Two Retry answers are queued for three questions, so the third finds the queue empty.
  hl_.answer(MBID_RETRY, 2);
  EXPECT_EQ(mymsgcancel("Communication Error"), MBID_RETRY);
  EXPECT_EQ(mymsgcancel("Communication Error"), MBID_RETRY);
  EXPECT_EQ(mymsgcancel("Communication Error"), MBID_CANCEL) << "an empty queue answers Cancel";
  EXPECT_EQ(hl_.count(pm::Call::Question), 3);
  EXPECT_EQ(hl_.count(pm::Call::MsgBox), 1);
  endprogram(0);
  EXPECT_TRUE(hl_.ended());
  EXPECT_EQ(hl_.exitcode(), 0);
}

// A line keeps at most 199 characters, and a final newline survives the cut: 250 letters and a
// newline become 198 letters and the newline, while 250 letters alone become 199.
TEST_F(Pm, LogPaneLinesAreCutToTheImportBuffer) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Connected\n", "Connected\n"},
      {std::string(199, 'a'), std::string(199, 'a')},
      {std::string(198, 'b') + "\n", std::string(198, 'b') + "\n"},
      {std::string(250, 'c') + "\n", std::string(198, 'c') + "\n"},
      {std::string(250, 'd'), std::string(199, 'd')},
  };
  for (const auto& c : cases) {
    hl_.clear();
    plotnott(c.in);
    ASSERT_EQ(hl_.calls().size(), 1u);
    EXPECT_EQ(hl_.calls()[0].text, c.out);
  }
}

}  // namespace
