// SPDX-License-Identifier: GPL-2.0-or-later
// The seeds of the list-line and option-file fuzz targets replayed through
// their checks.
#include <gtest/gtest.h>

#include "fuzz/engine/listline_fuzz.h"
#include "fuzz/engine/seeds.h"

TEST(EngineFuzzReplay, ListSeedsKeepThePromises) {
  for (const auto& seed : engineseeds::listseeds())
    EXPECT_EQ(listfuzz_one(reinterpret_cast<const uint8_t*>(seed.bytes.data()), seed.bytes.size()),
              seed.files)
        << seed.name;
}

TEST(EngineFuzzReplay, ConfigSeedsKeepThePromises) {
  for (const auto& seed : engineseeds::configseeds())
    configfuzz_one(reinterpret_cast<const uint8_t*>(seed.bytes.data()), seed.bytes.size());
}
