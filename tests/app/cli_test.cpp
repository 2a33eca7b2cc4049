// SPDX-License-Identifier: GPL-2.0-or-later
// tests/app/cli_test.cpp - the link options every mode shares, as
// linkoption reads them into the user's link preferences; the one parser of
// every mode's words (parsecli) and the help texts, whose usage lines and
// manual pages list exactly the options each mode's parser takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/progress.h"
#include "platform/codepage.h"
#include "tests/support/files.h"

namespace {

// Feeds argument lists to linkoption and checks its result code, the LinkPrefs it fills in, the
// index it moves and the error text it writes. The two table tests give each row a fresh LinkPrefs
// and start at index 0, so rows cannot affect each other. The two sequence tests keep one
// LinkPrefs through a loop over a whole command line, which works only if linkoption leaves i on
// the last word it used.
struct Case {
  std::vector<std::string> args;  // linkoption reads args[0]
  int result;
  // The defaults from here on let a refused or foreign row name only its result and still demand
  // untouched preferences.
  bool strict = false;
  long maxspeed = 0;
  size_t last = 0;  // where i points afterwards
};

TEST(AppLinkOptions, GoodBadAndForeignWords) {
  // The accepted rates run from 1 to 100000000 inclusive, so 0 and 100000001 are the nearest
  // refusals. The twenty-digit value is too big even for a 64-bit long and must be refused, not
  // wrapped. A word after --max-speed is its value even when it looks like an option, so --strict
  // there is a bad rate and strict stays false.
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
    // The brackets make leading and trailing blanks in a word visible in a failure message.
    for (const auto& w : c.args) what += " [" + w + "]";
    LinkPrefs lp;
    size_t i = 0;
    std::string error;
    EXPECT_EQ(linkoption(c.args, i, lp, error), c.result) << what;
    EXPECT_EQ(lp.strict, c.strict) << what;
    EXPECT_EQ(lp.maxspeed, c.maxspeed) << what;
    // A value joined with = leaves i at 0; one in the next word moves it to 1.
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
      EXPECT_NE(error.find("crc32c, window, block, rates, zstd, stamps, attributes, resume"),
                std::string::npos)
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
    // Stops at the first failure, since i could then point at the wrong word. Here i goes 0 to 1
    // over the value, then 2, then 3.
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
  EXPECT_EQ(
      help.rfind("  --without LIST    leave the extensions LIST names out of what this side offers\n", 0), 0u)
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
    EXPECT_NE(flat.find(std::string(r.name) + " (" + r.without + ")"), std::string::npos)
        << r.name << ": " << flat;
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
  // The joined 460800 replaces the earlier 230400, whereas --without lists accumulate.
  EXPECT_EQ(lp.maxspeed, 460800);
}

// ---------------------------------------------------------------- the one parser

// A mode with a flag, an option with a value and at most two plain words,
// each word form every mode takes.
TEST(AppCommandLine, EveryWordFormOfEveryMode) {
  const struct {
    std::vector<std::string> args;
    CliResult result;
    std::string value = "-";  // what --value got ("-": nothing)
    bool flag = false;
    std::vector<std::string> words = {};
    const char* named = "";  // what a usage error names
  } cases[] = {
      {{"--value=x"}, CliResult::Go, "x"},
      {{"--value", "x"}, CliResult::Go, "x"},
      {{"--value=a=b"}, CliResult::Go, "a=b"},
      {{"--value", "--flag"}, CliResult::Go, "--flag"},  // a value is the next word, whatever it is
      {{"a", "--flag", "b"}, CliResult::Go, "-", true, {"a", "b"}},
      {{"--flag", "--", "--value", "-h"}, CliResult::Go, "-", true, {"--value", "-h"}},
      {{"a", "--", "b"}, CliResult::Go, "-", false, {"a", "b"}},
      {{"--"}, CliResult::Go},
      {{"-"}, CliResult::Go, "-", false, {"-"}},
      {{"--help"}, CliResult::Help},
      {{"-h"}, CliResult::Help},
      {{"a", "--value", "x", "--bogus", "-h"}, CliResult::Help, "x", false, {"a"}},  // help wins
      {{"--version"}, CliResult::Version},
      {{"a", "--version", "--flag"}, CliResult::Version, "-", true, {"a"}},
      {{"--", "--help"}, CliResult::Go, "-", false, {"--help"}},
      {{"--version", "--bogus"}, CliResult::Bad, "-", false, {}, "'--bogus'"},
      {{"--bogus"}, CliResult::Bad, "-", false, {}, "unknown option '--bogus'"},
      {{"--bogus=1"}, CliResult::Bad, "-", false, {}, "unknown option '--bogus'"},
      {{"-x"}, CliResult::Bad, "-", false, {}, "unknown option '-x'"},
      {{"--fla"}, CliResult::Bad, "-", false, {}, "unknown option '--fla'"},  // no shortened names
      {{"--val=x"}, CliResult::Bad, "-", false, {}, "unknown option '--val'"},
      {{"--value"}, CliResult::Bad, "-", false, {}, "--value needs a value"},
      {{"--flag=1"}, CliResult::Bad, "-", false, {}, "--flag takes no value, not '--flag=1'"},
      {{"--value", "bad"}, CliResult::Bad, "-", false, {}, "not 'bad'"},
      {{"a", "b", "c"}, CliResult::Bad, "-", false, {"a", "b", "c"}, "unexpected word 'c'"},
      {{"--version", "a", "b", "c"}, CliResult::Bad, "-", false, {"a", "b", "c"}, "'c'"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " [" + w + "]";
    std::string value = "-";
    bool flag = false;
    CliMode m;
    m.name = "test";
    m.maxwords = 2;
    m.options.push_back({"flag", false,
                         [&flag](const std::string&) {
                           flag = true;
                           return std::string();
                         },
                         ""});
    m.options.push_back({"value", true,
                         [&value](const std::string& v) {
                           if (v == "bad") return std::string("--value takes anything, not 'bad'");
                           value = v;
                           return std::string();
                         },
                         ""});
    std::vector<std::string> words;
    std::string error;
    EXPECT_EQ(parsecli(m, c.args, words, error), c.result) << what << ": " << error;
    EXPECT_EQ(value, c.value) << what;
    EXPECT_EQ(flag, c.flag) << what;
    EXPECT_EQ(words, c.words) << what;
    if (c.result == CliResult::Bad) {
      EXPECT_NE(error.find(c.named), std::string::npos) << what << ": " << error;
    } else {
      EXPECT_EQ(error, "") << what;
    }
  }
}

// The port and link rows read through the parser as linkoption and
// portoption read them.
TEST(AppCommandLine, PortAndLinkRowsInBothValueForms) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string port = "COM1";
    bool lowspeed = false;
    long maxspeed = 0;
    unsigned without = 0;
    const char* named = "";
  } cases[] = {
      {{"--port=com2"}, true, "COM2"},
      {{"--port", "lpt3"}, true, "LPT3"},
      {{"--low-speed", "--max-speed=9600"}, true, "COM1", true, 9600},
      {{"--max-speed", "115200", "--without=zstd", "--without", "rates"},
       true,
       "COM1",
       false,
       115200,
       EXT_ZSTD | EXT_RATES},
      {{"--port", "COM9"}, false, "COM1", false, 0, 0, "unknown port 'COM9'"},
      {{"--port"}, false, "COM1", false, 0, 0, "--port needs a port"},
      {{"--max-speed"}, false, "COM1", false, 0, 0, "--max-speed needs a bit rate"},
      {{"--without", "gzip"}, false, "COM1", false, 0, 0, "'gzip'"},
      {{"--strict=yes"}, false, "COM1", false, 0, 0, "--strict takes no value"},
      {{"--max-speeds=9600"}, false, "COM1", false, 0, 0, "unknown option '--max-speeds'"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " [" + w + "]";
    PortChoice pc;
    LinkPrefs lp;
    CliMode m;
    m.options = portoptions(pc);
    for (auto& r : linkoptions(lp)) m.options.push_back(std::move(r));
    std::vector<std::string> words;
    std::string error;
    EXPECT_EQ(parsecli(m, c.args, words, error), c.ok ? CliResult::Go : CliResult::Bad)
        << what << ": " << error;
    EXPECT_EQ(pc.name, c.port) << what;
    EXPECT_EQ(pc.lowspeed, c.lowspeed) << what;
    EXPECT_EQ(lp.maxspeed, c.maxspeed) << what;
    EXPECT_EQ(lp.without, c.without) << what;
    EXPECT_NE(error.find(c.named), std::string::npos) << what << ": " << error;
  }
}

// --codepage: 437, 850 or none, in both value forms; anything else is named.
TEST(AppCommandLine, CodePageRow) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    int cp;
    const char* named;
  } cases[] = {
      {{"--codepage", "850"}, true, 850, ""},
      {{"--codepage=437"}, true, 437, ""},
      {{"--codepage", "850", "--codepage", "none"}, true, 0, ""},
      {{"--codepage", "1252"}, false, 0, "--codepage takes 437, 850 or none, not '1252'"},
      {{"--codepage", "cp850"}, false, 0, "not 'cp850'"},
      {{"--codepage"}, false, 0, "--codepage needs a code page"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += " [" + w + "]";
    int cp = 0;
    CliMode m;
    m.options = nameoptions(cp);
    std::vector<std::string> words;
    std::string error;
    EXPECT_EQ(parsecli(m, c.args, words, error), c.ok ? CliResult::Go : CliResult::Bad)
        << what << ": " << error;
    EXPECT_EQ(cp, c.cp) << what;
    EXPECT_NE(error.find(c.named), std::string::npos) << what << ": " << error;
    EXPECT_EQ(plat::codepage(), 0) << what << ": reading the option chooses nothing yet";
  }
}

// ---------------------------------------------------------------- the help

std::vector<std::string> helplines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  EXPECT_EQ(at, text.size()) << "the help ends with a line end";
  return out;
}

// Each mode's help is its usage, its own part and the options it takes; the
// whole help holds every part; no line is wider than 80 columns.
TEST(AppCommandLine, HelpOfEachModeWithinEightyColumns) {
  const struct {
    std::string mode;
    std::vector<const char*> has, hasnot;
  } cases[] = {
      {"",
       {"usage: tandemo [--strict]", "\n       tandemo serve [", "\n       tandemo run LISTFILE",
        "\n       tandemo ls [REMOTEDIR]", "\n       tandemo send FILE|DIR...",
        "\n       tandemo get REMOTEPATH...", "\ntandemo\n", "\ntandemo serve\n", "\ntandemo run LISTFILE\n",
        "\ntandemo ls [REMOTEDIR]\n", "\ntandemo send FILE|DIR... [REMOTEDIR]\n",
        "\ntandemo get REMOTEPATH... [LOCALDIR]\n", "\nLink extensions", "  --without LIST", "\nPorts",
        "\nEvery mode\n", "  -h, --help", "  --version", "  --  "},
       {}},
      {"serve",
       {"usage: tandemo serve [--port PORT]", "\ntandemo serve\n", "\nLink extensions", "  --without LIST",
        "\nPorts", "  -h, --help"},
       {"tandemo run", "--rule", "\ntandemo\n", "tandemo [--strict]"}},
      {"run",
       {"usage: tandemo run LISTFILE [--port PORT]", "\ntandemo run LISTFILE\n", "  --rule all|newer|archive",
        "  --exit-remote", "\nLink extensions", "  --without LIST", "\nPorts", "  -h, --help"},
       {"\ntandemo serve\n", "tandemo serve [", "\ntandemo\n", "tandemo [--strict]"}},
      {"ls",
       {"usage: tandemo ls [REMOTEDIR]", "\ntandemo ls [REMOTEDIR]\n", "  --long", "  --wait SECONDS",
        "\nLink extensions", "\nPorts", "  -h, --help"},
       {"\ntandemo serve\n", "--rule", "tandemo run", "\ntandemo\n"}},
      {"send",
       {"usage: tandemo send FILE|DIR... [REMOTEDIR]", "\ntandemo send FILE|DIR... [REMOTEDIR]\n", "  --rule",
        "  --exit-remote", "\nLink extensions", "\nPorts", "  -h, --help"},
       {"\ntandemo serve\n", "\ntandemo get", "\ntandemo ls", "\ntandemo\n"}},
      {"get",
       {"usage: tandemo get REMOTEPATH... [LOCALDIR]", "\ntandemo get REMOTEPATH... [LOCALDIR]\n", "  --rule",
        "  --exit-remote", "\nLink extensions", "\nPorts", "  -h, --help"},
       {"\ntandemo serve\n", "\ntandemo send", "\ntandemo ls", "\ntandemo\n"}},
  };
  for (const auto& c : cases) {
    const std::string text = helptext(c.mode);
    for (const std::string& line : helplines(text))
      EXPECT_LE(line.size(), 80u) << "[" << c.mode << "] " << line;
    for (const char* h : c.has) EXPECT_NE(text.find(h), std::string::npos) << "[" << c.mode << "] " << h;
    for (const char* h : c.hasnot) EXPECT_EQ(text.find(h), std::string::npos) << "[" << c.mode << "] " << h;
  }
  // The --without lines are the table's, in every mode's help.
  EXPECT_NE(helptext("").find(withouthelp()), std::string::npos);
  EXPECT_NE(helptext("serve").find(withouthelp()), std::string::npos);
}

// ---------------------------------------------------------------- the usage lines against the parser

// One usage of a program as a help text or a manual page lists it: the
// mode ("" for none), each option with its value word ("" for none), and
// how many plain words it takes (SIZE_MAX for "...").
struct Usage {
  std::string mode;
  std::map<std::string, std::string> options;
  size_t words = 0;
};

void plainword(const std::string& word, Usage& u) {
  if (u.words == SIZE_MAX) return;
  u.words = word.size() >= 3 && word.compare(word.size() - 3, 3, "...") == 0 ? SIZE_MAX : u.words + 1;
}

// The usage lines at the head of a help text ("usage: PROG ..." and
// "       PROG ...", continued on lines indented further), but "PROG --help
// | --version".
std::vector<Usage> helpusages(const std::string& text, const std::string& prog) {
  std::vector<std::string> entries;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty()) break;
    if (line.rfind("usage: " + prog + " ", 0) == 0 || line.rfind("       " + prog + " ", 0) == 0 ||
        line == "usage: " + prog || line == "       " + prog)
      entries.push_back(line.substr(7 + prog.size()));
    else if (!entries.empty()) entries.back() += " " + line;
  }
  std::vector<Usage> out;
  for (const std::string& e : entries) {
    std::vector<std::string> words;
    for (size_t at = 0; at < e.size();) {
      const size_t start = e.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      // A bracketed option is one word with its value.
      const size_t end = e.compare(start, 3, "[--") == 0 ? e.find(']', start) + 1 : e.find(' ', start);
      words.push_back(e.substr(start, end - start));
      at = end;
    }
    if (!words.empty() && words[0] == "--help") continue;
    Usage u;
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (i == 0 && w[0] != '[' && w[0] != '-') {
        u.mode = w;
      } else if (w.compare(0, 3, "[--") == 0) {
        const std::string inner = w.substr(3, w.size() - 4);
        const size_t blank = inner.find(' ');
        u.options[inner.substr(0, blank)] = blank == std::string::npos ? "" : inner.substr(blank + 1);
      } else {
        plainword(w[0] == '[' ? w.substr(1, w.size() - 2) : w, u);
      }
    }
    out.push_back(u);
  }
  return out;
}

// The synopsis of a manual page: each ".SY" to ".YS" with its ".OP" options;
// one without options (tandemo --help, tandemo ports) is left out.
std::vector<Usage> manusages(const std::string& page, const std::string& prog) {
  std::vector<Usage> out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < page.size();) {
    const size_t nl = page.find('\n', at);
    std::string line = page.substr(at, nl - at);
    at = nl == std::string::npos ? page.size() : nl + 1;
    for (size_t d; (d = line.find("\\-")) != std::string::npos;) line.erase(d, 1);
    for (const char* esc : {"\\fR", "\\fP", "\\&"})
      for (size_t d; (d = line.find(esc)) != std::string::npos;) line.erase(d, std::string(esc).size());
    lines.push_back(line);
  }
  bool in = false;
  Usage u;
  for (const std::string& line : lines) {
    if (line.rfind(".SY ", 0) == 0) {
      std::string name = line.substr(4);
      if (name.front() == '"') name = name.substr(1, name.size() - 2);
      u = Usage{};
      u.mode = name == prog ? "" : name.substr(prog.size() + 1);
      in = true;
    } else if (in && line == ".YS") {
      in = false;
      if (!u.options.empty()) out.push_back(u);
    } else if (in && line.rfind(".OP --", 0) == 0) {
      const std::string inner = line.substr(6);
      const size_t blank = inner.find(' ');
      u.options[inner.substr(0, blank)] = blank == std::string::npos ? "" : inner.substr(blank + 1);
    } else if (in && line.rfind(".I ", 0) == 0) {
      plainword(line.substr(3), u);
    } else if (in && line.rfind(".RI [ ", 0) == 0) {
      plainword(line.substr(6, line.size() - 8), u);
    }
  }
  return out;
}

// A value for each value word, or its alternatives ("on|off").
std::vector<std::string> samples(const std::string& value) {
  static const std::map<std::string, std::string> given = {
      {"PORT", "COM2"}, {"DEV", "/dev/ttyS1"}, {"BPS", "115200"}, {"LIST", "zstd"},
      {"CP", "850"},    {"SECONDS", "5"},      {"N", "2"},        {"DIR", "kept"}};
  if (const auto g = given.find(value); g != given.end()) return {g->second};
  std::vector<std::string> out;
  if (value.find('|') == std::string::npos) return out;
  for (size_t at = 0;;) {
    const size_t bar = value.find('|', at);
    out.push_back(value.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return out;
    at = bar + 1;
  }
}

std::string shown(const std::string& mode) { return mode.empty() ? "(the windows)" : mode; }

// What the parser of mode says to these words.
CliResult parse(const std::string& mode, const std::vector<std::string>& args, std::string& error) {
  ModeChoices c;
  LinkPrefs lp;
  std::vector<std::string> words;
  return parsecli(modecli(mode, c, lp), args, words, error);
}

// The usage of each mode in --help against its parser: every option listed
// is taken, with each value its value word stands for (and only with a
// value when it has a value word); every row of the parser that is not
// listed refuses every value; the plain words are as many as the parser
// takes. Each mode's own --help begins with the same usage. Then the manual
// pages' synopses list the same options, value words and plain words, and
// tandemo-gui's help the windows' options.
TEST(AppCommandLine, UsageLinesListEveryOptionEachModeTakesAndNoOther) {
  const std::vector<Usage> usages = helpusages(helptext(""), "tandemo");
  std::set<std::string> modes;
  for (const Usage& u : usages) modes.insert(u.mode);
  EXPECT_EQ(modes, (std::set<std::string>{"", "serve", "run", "ls", "send", "get", "ports"}));
  // Every value any usage line names, for the rows that are listed nowhere.
  std::set<std::string> values = {"", "x"};
  for (const Usage& u : usages)
    for (const auto& [name, value] : u.options)
      for (const std::string& v : samples(value)) values.insert(v);

  std::map<std::string, Usage> bymode;
  for (const Usage& u : usages) {
    SCOPED_TRACE(shown(u.mode));
    bymode[u.mode] = u;
    std::string error;
    for (const auto& [name, value] : u.options) {
      if (value.empty()) {
        EXPECT_EQ(parse(u.mode, {"--" + name}, error), CliResult::Go) << "--" << name << ": " << error;
        EXPECT_EQ(parse(u.mode, {"--" + name + "=x"}, error), CliResult::Bad)
            << "--" << name << " takes a value";
        continue;
      }
      const std::vector<std::string> vs = samples(value);
      EXPECT_FALSE(vs.empty()) << "no value for --" << name << " " << value << " in this test";
      for (const std::string& v : vs)
        EXPECT_EQ(parse(u.mode, {"--" + name + "=" + v}, error), CliResult::Go)
            << "--" << name << "=" << v << ": " << error;
      EXPECT_EQ(parse(u.mode, {"--" + name}, error), CliResult::Bad) << "--" << name << " needs no value";
    }
    ModeChoices c;
    LinkPrefs lp;
    const CliMode m = modecli(u.mode, c, lp);
    for (const CliOption& o : m.options) {
      if (u.options.count(o.name) != 0) continue;
      std::string taken;
      for (const std::string& v : values) {
        const std::string word = o.takesvalue ? "--" + o.name + "=" + v : "--" + o.name;
        if (taken.empty() && parse(u.mode, {word}, error) != CliResult::Bad) taken = word;
      }
      EXPECT_EQ(taken, "") << "taken but not in the usage";
    }
    EXPECT_EQ(u.words, m.maxwords) << "plain words";
    if (!u.mode.empty()) {
      const std::vector<Usage> own = helpusages(helptext(u.mode), "tandemo");
      ASSERT_EQ(own.size(), 1u);
      EXPECT_EQ(own[0].options, u.options);
      EXPECT_EQ(own[0].words, u.words);
    }
  }

  const std::vector<Usage> page = manusages(testsupport::readfile(SOURCE_DIR "/dist/tandemo.1"), "tandemo");
  EXPECT_GE(page.size(), 6u);
  for (const Usage& p : page) {
    SCOPED_TRACE("tandemo.1: " + shown(p.mode));
    ASSERT_EQ(bymode.count(p.mode), 1u);
    EXPECT_EQ(p.options, bymode[p.mode].options);
    EXPECT_EQ(p.words, bymode[p.mode].words);
  }
  const std::vector<Usage> gui = helpusages(guihelptext(), "tandemo-gui");
  const std::vector<Usage> guipage =
      manusages(testsupport::readfile(SOURCE_DIR "/dist/tandemo-gui.1"), "tandemo-gui");
  ASSERT_EQ(gui.size(), 1u);
  ASSERT_EQ(guipage.size(), 1u);
  EXPECT_EQ(gui[0].options, bymode[""].options) << "tandemo-gui --help";
  EXPECT_EQ(guipage[0].options, bymode[""].options) << "tandemo-gui.1";
}

// ---------------------------------------------------------------- the job's progress line

TEST(AppProgress, OneLineForTheWholeJob) {
  const std::string longname(100, 'a');
  const struct {
    JobProgress p;
    std::string line;
  } cases[] = {
      {{3, 10, 1200000, 4000000, 125.0, "-> C:\\A.TXT 50%"},
       "3/10 files, 1.2 MB of 4.0 MB, 9.6 kB/s, 4:52 left: -> C:\\A.TXT 50%"},
      {{1, 0, 500, -1, 1.0, "<- x"}, "1/? files, 500 B, 500 B/s: <- x"},  // bytes from Remote not known
      {{2, 2, 1000, 3601000, 1.0, "n"}, "2/2 files, 1.0 kB of 3.6 MB, 1.0 kB/s, 1:00:00 left: n"},
      {{1, 5, 0, 100, 0.0, "n"}, "1/5 files, 0 B of 100 B, 0 B/s: n"},  // nothing done: no time left
      {{7, 9, 999999999, 999999999, 10.0, "n"}, "7/9 files, 1.0 GB of 1.0 GB, 100.0 MB/s, 0:00 left: n"},
      {{1, 1, 10, 20, 1.0, longname},
       "1/1 files, 10 B of 20 B, 10 B/s, 0:01 left: ..." + longname.substr(100 - (79 - 47))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressline(c.p), c.line);
    EXPECT_LE(progressline(c.p).size(), 79u);
  }
}

}  // namespace
