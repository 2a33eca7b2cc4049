// SPDX-License-Identifier: GPL-2.0-or-later
// Whole trees through the transfer thread with the extended-attribute step
// after every copied file, against a real Remote that splits and joins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/shared.h"
#include "engine/eahandle.h"
#include "engine/eastep.h"
#include "engine/sellist.h"
#include "engine/t1send.h"
#include "tests/eas/xattrs.h"
#include "tests/engine/enginefixture.h"

namespace {

// Checks that extended attributes arrive with their files when one tree is sent and another is
// fetched in the same group. start connects to a Remote with its attribute steps on and installs
// Local's two steps; the test then marks both trees, runs the group and compares getfattr's view
// of the copies with the sample sets. TearDown takes the steps out after the base class has ended
// the engine.
class EaGroup : public EngineGroup {
 protected:
  void SetUp() override {
    EngineGroup::SetUp();
    eatest::findeautil(EAUTIL_DIR);
  }
  void TearDown() override {
    EngineGroup::TearDown();
    seteasteps(nullptr, nullptr);
  }
  void start() {
    harness::RemoteOptions r;
    r.eas = true;
    begin(r);
    // begin has set basedir by now, and the command file is written there.
    createrxcmd();
    seteasteps(tstripsendeas, trcvemeas);
  }
};

}  // namespace

TEST_P(EaGroup, EveryFileOfATreeCarriesItsAttributesBothWays) {
  const std::vector<std::string> files = {"A.TXT", "SUB/B.TXT", "SUB/DEEP/C with blank", "SUB/D;$(x)"};
  // Local's four files get seeds 40 to 43 and Remote's 140 to 143, so attributes joined to the
  // wrong file show as a difference.
  uint32_t seed = 40;
  for (const auto& f : files) {
    writefile("local/LT/" + f, "local " + f);
    writefile("remote/RT/" + f, "remote " + f);
    eatest::setall(lx("local/LT/" + f), eatest::sampleattrs(seed));
    eatest::setall(lx("remote/RT/" + f), eatest::sampleattrs(seed + 100));
    ++seed;
  }
  start();
  ASSERT_EQ(lodirto("LT"), 0);
  ASSERT_EQ(redirto("RT"), 0);
  ASSERT_EQ(startt1(), 0);
  ASSERT_TRUE(waitgroups(1));
  seed = 40;
  for (const auto& f : files) {
    const auto sent = eatest::ashex(eatest::sampleattrs(seed));
    const auto fetched = eatest::ashex(eatest::sampleattrs(seed + 100));
    EXPECT_EQ(readfile("remote/LT/" + f), "local " + f);
    EXPECT_TRUE(eatest::waitattrs(lx("remote/LT/" + f), sent) == sent) << f;
    EXPECT_EQ(readfile("local/RT/" + f), "remote " + f);
    EXPECT_TRUE(eatest::getfattrs(lx("local/RT/" + f)) == fetched) << f;
    ++seed;
  }
  EXPECT_EQ(basetext("ERROR.LOG"), "");
  EXPECT_EQ(basetext("RETRY.TDB"), "");
}

INSTANTIATE_TEST_SUITE_P(EaGroupLinks, EaGroup,
                         ::testing::Values(harness::Link::Serial, harness::Link::Parallel),
                         [](const ::testing::TestParamInfo<harness::Link>& i) { return linkname(i.param); });
