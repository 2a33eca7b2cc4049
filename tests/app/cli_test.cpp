// tests/app/cli_test.cpp - the link options every mode shares, as
// linkoption reads them into the user's link preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"

namespace {

struct Case {
  std::vector<std::string> args;  // linkoption reads args[0]
  int result;
  bool strict = false;
  long maxspeed = 0;
  size_t last = 0;  // where i points afterwards
};

TEST(AppLinkOptions, GoodBadAndForeignWords) {
  const Case cases[] = {
      {{"--strict"}, OPT_TAKEN, true, 0, 0},
      {{"--strict", "115200"}, OPT_TAKEN, true, 0, 0},  // takes no value
      {{"--max-speed", "115200"}, OPT_TAKEN, false, 115200, 1},
      {{"--max-speed=921600"}, OPT_TAKEN, false, 921600, 0},
      {{"--max-speed", "1"}, OPT_TAKEN, false, 1, 1},
      {{"--max-speed", "100000000"}, OPT_TAKEN, false, 100000000, 1},
      {{"--max-speed", "007"}, OPT_TAKEN, false, 7, 1},
      {{"--max-speed"}, OPT_BAD},
      {{"--max-speed="}, OPT_BAD},
      {{"--max-speed", ""}, OPT_BAD},
      {{"--max-speed", "0"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "-9600"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "+9600"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", " 9600"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "9600 "}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "115200bps"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "1e6"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "100000001"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "99999999999999999999"}, OPT_BAD, false, 0, 1},
      {{"--max-speed", "--strict"}, OPT_BAD, false, 0, 1},
      {{"--strict=yes"}, OPT_NOTMINE},
      {{"--max-speeds=9600"}, OPT_NOTMINE},
      {{"--port", "COM1"}, OPT_NOTMINE},
      {{"strict"}, OPT_NOTMINE},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " [" + w + "]";
    LinkPrefs lp;
    size_t i = 0;
    std::string error;
    EXPECT_EQ(linkoption(c.args, i, lp, error), c.result) << what;
    EXPECT_EQ(lp.strict, c.strict) << what;
    EXPECT_EQ(lp.maxspeed, c.maxspeed) << what;
    if (c.result == OPT_TAKEN) {
      EXPECT_EQ(i, c.last) << what;
    }
    // A bad value is named, with what would do; a good one says nothing.
    if (c.result == OPT_BAD) {
      EXPECT_NE(error.find("--max-speed"), std::string::npos) << what;
    } else {
      EXPECT_EQ(error, "") << what;
    }
  }
}

// --without LIST: each name its bit, any list of them; anything else is a
// usage error that names the option and leaves nothing set.
TEST(AppLinkOptions, WithoutTakesAListOfExtensionNames) {
  const struct {
    std::vector<std::string> args;
    int result;
    unsigned without;
    size_t last;
    const char* named = "";  // what the error names as the bad item
  } cases[] = {
      {{"--without", "crc32c"}, OPT_TAKEN, EXT_CRC32C, 1},
      {{"--without", "window"}, OPT_TAKEN, EXT_WINDOW, 1},
      {{"--without", "block"}, OPT_TAKEN, EXT_BLOCK, 1},
      {{"--without", "rates"}, OPT_TAKEN, EXT_RATES, 1},
      {{"--without", "zstd"}, OPT_TAKEN, EXT_ZSTD, 1},
      {{"--without", "stamps"}, OPT_TAKEN, EXT_STAMPS, 1},
      {{"--without", "attributes"}, OPT_TAKEN, EXT_XATTRS, 1},
      {{"--without", "resume"}, OPT_TAKEN, EXT_RESUME, 1},
      {{"--without=zstd,stamps"}, OPT_TAKEN, EXT_ZSTD | EXT_STAMPS, 0},
      {{"--without", "resume,crc32c,resume"}, OPT_TAKEN, EXT_RESUME | EXT_CRC32C, 1},
      {{"--without", "crc32c,window,block,rates,zstd,stamps,attributes,resume"}, OPT_TAKEN, 0xFF, 1},
      {{"--without"}, OPT_BAD, 0, 0},
      {{"--without="}, OPT_BAD, 0, 0, "an empty name"},
      {{"--without", ""}, OPT_BAD, 0, 1, "an empty name"},
      {{"--without", "gzip"}, OPT_BAD, 0, 1, "'gzip'"},
      {{"--without", "ZSTD"}, OPT_BAD, 0, 1, "'ZSTD'"},
      {{"--without", "xattrs"}, OPT_BAD, 0, 1},
      {{"--without", "zstd,"}, OPT_BAD, 0, 1, "an empty name"},
      {{"--without", ",zstd"}, OPT_BAD, 0, 1},
      {{"--without", "zstd,,stamps"}, OPT_BAD, 0, 1},
      {{"--without", "zstd, stamps"}, OPT_BAD, 0, 1, "' stamps'"},
      {{"--without", "zstd,bogus"}, OPT_BAD, 0, 1, "'bogus'"},
      {{"--without", "--strict"}, OPT_BAD, 0, 1},
      {{"--without-zstd"}, OPT_NOTMINE, 0, 0},
      {{"--withoutzstd"}, OPT_NOTMINE, 0, 0},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " [" + w + "]";
    LinkPrefs lp;
    size_t i = 0;
    std::string error;
    EXPECT_EQ(linkoption(c.args, i, lp, error), c.result) << what;
    EXPECT_EQ(lp.without, c.without) << what;
    EXPECT_FALSE(lp.strict) << what;
    if (c.result != OPT_NOTMINE) {
      EXPECT_EQ(i, c.last) << what;
    }
    if (c.result == OPT_BAD) {
      EXPECT_NE(error.find("--without"), std::string::npos) << what;
      EXPECT_NE(error.find("crc32c, window, block, rates, zstd, stamps, attributes, resume"), std::string::npos)
          << what << ": " << error;
      EXPECT_NE(error.find(c.named), std::string::npos) << what << ": " << error;
    } else {
      EXPECT_EQ(error, "") << what;
    }
  }
}

// Two --without options add up.
TEST(AppLinkOptions, WithoutListsAddUp) {
  const std::vector<std::string> args = {"--without", "zstd", "--strict", "--without=rates,window"};
  LinkPrefs lp;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    ASSERT_EQ(linkoption(args, i, lp, error), OPT_TAKEN) << args[i];
  }
  EXPECT_EQ(lp.without, EXT_ZSTD | EXT_RATES | EXT_WINDOW);
  EXPECT_TRUE(lp.strict);
}

// --help's lines on --without: every extension by name with what leaving
// it out means, and the lines filled within 80 columns under the option.
TEST(AppLinkOptions, WithoutHelpNamesEveryExtensionWithinEightyColumns) {
  const std::string help = withouthelp();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(help.rfind("  --without LIST    leave the extensions LIST names out of what this side offers\n", 0), 0u)
      << help;
  std::string flat;
  size_t from = 0;
  while (from < help.size()) {
    const size_t end = help.find('\n', from);
    const std::string line = help.substr(from, end - from);
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find_first_not_of(' '), from == 0 ? 2u : 20u) << line;
    flat += (flat.empty() ? "" : " ") + line.substr(20);
    from = end + 1;
  }
  for (const ExtRow& r : EXTENSIONS)
    EXPECT_NE(flat.find(std::string(r.name) + " (" + r.without + ")"), std::string::npos) << r.name << ": " << flat;
  EXPECT_NE(flat.find("; the others stay on when the other side offers them"), std::string::npos) << flat;
}

// Each option sets only its own field; the last --max-speed wins.
TEST(AppLinkOptions, OptionsAddUp) {
  const std::vector<std::string> args = {"--max-speed", "230400", "--strict", "--max-speed=460800"};
  LinkPrefs lp;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    ASSERT_EQ(linkoption(args, i, lp, error), OPT_TAKEN) << args[i];
  }
  EXPECT_TRUE(lp.strict);
  EXPECT_EQ(lp.maxspeed, 460800);
}

}  // namespace
