// app/run.cpp - tandemo run: Local without a window.
#include <cstdio>

#include "app/modes.h"

int runmain(const std::vector<std::string>&) {
  std::fprintf(stderr, "tandemo run: not built yet\n");
  return EXIT_USAGE;
}
