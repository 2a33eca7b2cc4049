// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/engine/seeds.h - list files and option files, sound and damaged, for
// the replay test and as the seed corpora of the two fuzz targets.
#pragma once

#include <string>
#include <vector>

namespace engineseeds {

struct Seed {
  std::string name;
  std::string bytes;
  int files;  // list seeds: the lines that parse as file items
};

inline std::vector<Seed> listseeds() {
  return {
      {"empty", "", 0},
      {"one-to", "Local C:\\A\\B.TXT TO Remote D:\\X\\B.TXT\n", 1},
      {"one-from-crlf", "Local C:\\A.BIN FROM Remote C:\\B.BIN\r\n", 1},
      {"dir-and-drive", "Local Dir C:\\T TO Remote D:\\T\nLocal Drive E:\\ FROM Remote C:\\\n", 0},
      {"no-final-lf", "Local C:\\A TO Remote C:\\B\nLocal C:\\C FROM Remote C:\\D", 2},
      {"both-words", "Local C:\\x FROM Remote y TO Remote z\n", 1},
      {"empty-paths", "Local  TO Remote \nLocal C:\\a TO Remote \n", 0},
      {"not-lines", "Loca\n\n\r\nlocal C:\\a TO Remote C:\\b\nLocal\n", 0},
      {"nul-inside", std::string("Local C:\\a\0b TO Remote C:\\c\n", 28), 1},
      {"too-long", "Local C:\\" + std::string(17000, 'x') + " TO Remote C:\\y\nLocal C:\\a TO Remote C:\\b\n",
       1},
      {"cr-only", "Local C:\\a TO Remote C:\\b\r\r", 1},
  };
}

inline std::vector<Seed> configseeds() {
  std::string full;
  for (int v : {3, 3, 7, 0, 2, 1, 2, 1, 1, 1, 1}) {
    for (int i = 0; i < 4; ++i) full.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return {
      {"missing-empty", "", 0},
      {"full", full, 0},
      {"short", full.substr(0, 10), 0},
      {"long", full + "trailing bytes", 0},
      {"negative", std::string(44, '\xFF'), 0},
  };
}

}  // namespace engineseeds
