// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/shared.h"

int curmode = 0;
std::string basedir;
std::string locwpath;
std::string recwpath = "Not Connected";

std::string basefile(const std::string& name) {
  if (!basedir.empty() && basedir.back() == '\\') return basedir + name;
  return basedir + "\\" + name;
}

void stripcr(std::string& text) {
  // The last position, then the second-last: each is cleared when it is a
  // carriage return or a line feed that ends the text.
  for (int pass = 0; pass < 2; ++pass) {
    if (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  }
}

void resetshared() {
  curmode = 0;
  basedir.clear();
  locwpath.clear();
  recwpath = "Not Connected";
}
