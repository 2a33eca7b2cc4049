// app/main.cpp - tandemo: picks the mode from the first word.
#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve") return servemain({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "run") return runmain({args.begin() + 1, args.end()});
  std::fprintf(stderr, "usage: tandemo serve [options] | tandemo run LISTFILE [options]\n");
  return EXIT_USAGE;
}
