// SPDX-License-Identifier: GPL-2.0-or-later
// The block size of the streams: how it follows a lossy line within a file
// and from one file to the next on the same connection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "commands/xstream.h"
#include "link/ext.h"

namespace {

// Sends clean blocks until the size changes, at most limit of them; how many it took.
int cleanuntilgrown(Sizer& s, int limit) {
  const int before = s.size();
  for (int n = 1; n <= limit; ++n) {
    s.ok();
    if (s.size() != before) return n;
  }
  return 0;
}

}  // namespace

// On a clean line the size doubles after every 4 clean blocks; after a loss
// it halves, and from then on each doubling takes 16 clean blocks in a row
// (a line that lost a block of a size will most likely lose the next).
TEST(Sizer, GrowsPastALostSizeOnlyAfterALongerCleanRun) {
  extreset();
  Sizer s(4096);
  ASSERT_EQ(s.size(), 1024);
  EXPECT_EQ(cleanuntilgrown(s, 100), 4);
  EXPECT_EQ(s.size(), 2048);
  long no = 0;
  s.lost(no, no + 1);  // a 2048-byte block lost
  ++no;
  EXPECT_EQ(s.size(), 1024);
  EXPECT_EQ(cleanuntilgrown(s, 100), 16);  // back to 2048, the size lost
  EXPECT_EQ(s.size(), 2048);
  EXPECT_EQ(cleanuntilgrown(s, 100), 16);  // past it
  EXPECT_EQ(s.size(), 4096);
  // A loss in between starts the run anew.
  s.lost(no, no + 1);
  ++no;
  EXPECT_EQ(s.size(), 2048);
  for (int i = 0; i < 10; ++i) s.ok();
  s.lost(no, no + 1);
  ++no;
  EXPECT_EQ(s.size(), 1024);
  EXPECT_EQ(cleanuntilgrown(s, 100), 16);
}

// A file that follows one which left the size below 1024 starts there and
// grows by the rule of 16, as every file of a connection that has lost a
// block does; a new connection starts at 1024 and grows by the rule of 4.
TEST(Sizer, AFileAfterALossyOneGrowsSlowly) {
  extreset();
  std::atomic<int>& reached = linkstats.reachedput;
  {
    Sizer first(4096, &reached);
    EXPECT_EQ(first.size(), 1024);
    EXPECT_FALSE(first.lossy());
    long no = 0;
    for (; first.size() > MINBLOCK; ++no) first.lost(no, no + 1);
  }
  Sizer second(4096, &reached);
  EXPECT_EQ(second.size(), MINBLOCK);
  EXPECT_TRUE(second.lossy());
  EXPECT_EQ(cleanuntilgrown(second, 100), 16);
  Sizer third(4096, &reached);
  EXPECT_EQ(third.size(), 2 * MINBLOCK);
  for (int i = 0; i < 200; ++i) third.ok();
  EXPECT_EQ(third.size(), 4096);
  // Still the connection that lost blocks: the next file starts where the
  // last stood, and a loss there costs it 16 clean blocks to win back.
  Sizer fourth(4096, &reached);
  EXPECT_EQ(fourth.size(), 4096);
  EXPECT_TRUE(fourth.lossy());
  extreset();
  Sizer fresh(4096, &linkstats.reachedput);
  EXPECT_EQ(fresh.size(), 1024);
  EXPECT_EQ(cleanuntilgrown(fresh, 100), 4);
  extreset();
}

// A file goes in one batch packet only when it fits the block size of the
// moment once the line has lost packets; on a line that has lost none, any
// file up to the agreed block does.
TEST(Sizer, ABatchTakesOnlyFilesOfTheBlockSizeOnALossyLine) {
  extreset();
  linkext.maxblock = 4096;
  const std::string path = "C:\\DIR\\A.TXT";
  EXPECT_TRUE(xbatchfits(path, 4000));
  {
    Sizer s(4096, &linkstats.reachedput);
    long no = 0;
    for (int i = 0; i < 3; ++i, ++no) s.lost(no, no + 1);  // 1024 to 128
  }
  EXPECT_TRUE(xbatchfits(path, 128));
  EXPECT_FALSE(xbatchfits(path, 129));
  EXPECT_FALSE(xbatchfits(path, 4000));
  extreset();
  linkext.maxblock = 4096;
  EXPECT_TRUE(xbatchfits(path, 4000));
  extreset();
}
