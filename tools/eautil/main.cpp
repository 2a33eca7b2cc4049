// SPDX-License-Identifier: GPL-2.0-or-later
// EAUTIL: the split and the join of extended attributes (tools/eautil/eautil.h).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/eautil/eautil.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?" || args[0] == "-h")) {
    std::fputs(eautilusage(), stdout);
    return EAU_DONE;
  }
  std::string err;
  const int rc = eautil(args, err);
  std::fputs(err.c_str(), stderr);
  return rc;
}
