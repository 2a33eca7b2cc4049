// app/serve.cpp - tandemo serve: Remote without a window.
#include <cstdio>

#include "app/modes.h"

int servemain(const std::vector<std::string>&) {
  std::fprintf(stderr, "tandemo serve: not built yet\n");
  return EXIT_USAGE;
}
