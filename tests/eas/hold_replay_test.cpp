// SPDX-License-Identifier: GPL-2.0-or-later
// The hold-file fuzz target's seeds replayed through its check.
#include <gtest/gtest.h>

#include "fuzz/eas/hold_fuzz.h"
#include "fuzz/eas/seeds.h"

TEST(HoldFuzzReplay, EverySeedKeepsThePromise) {
  for (const auto& seed : holdseeds::seeds())
    EXPECT_EQ(holdfuzz_one(seed.bytes.data(), seed.bytes.size()), seed.accepted) << seed.name;
}
