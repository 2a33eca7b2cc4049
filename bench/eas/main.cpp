// SPDX-License-Identifier: GPL-2.0-or-later
// bench_eas - the cost of the extended-attribute step per copied file,
// against the copy of the same small file measured in the same run.
//
//   bench_eas [files] [--unpaced]     (default 50 files, cable paced at 57600 bit/s)
//
// For each of the files (1 KB each) it times: the copy itself to Remote
// (the reference), the step after it for a file without attributes (the
// split only: the interpreter and EAUTIL once), the step for a file with
// three small attributes (split, the hold file's packets, Remote's join),
// the fetch step for a file with attributes and for one without (Remote's
// split, the packets, Local's join), and the interpreter running a program
// that does nothing (what the step costs beside EAUTIL's own work). Prints milliseconds per file and each
// step's time as a ratio of the copy's.
#include <sys/xattr.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/shared.h"
#include "engine/eahandle.h"
#include "engine/eastep.h"
#include "engine/state.h"
#include "tools/harness/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void makefile(const std::string& path, bool attrs) {
  std::ofstream(path, std::ios::binary) << std::string(1024, 'x');
  if (!attrs) return;
  const char* names[] = {"user.mime_type", "user.comment", "user.origin"};
  for (const char* n : names) setxattr(path.c_str(), n, "value of the attribute", 22, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 50;
  bool pace = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unpaced") == 0) pace = false;
    else files = std::atoi(argv[i]);
  }
  if (files < 1) files = 1;
  char tmpl[] = "/tmp/tdbencheas-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  for (const char* d : {"rbase", "remote", "local", "lbase"})
    std::filesystem::create_directory(tmp + "/" + d);
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string(EAUTIL_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  basedir = harness::os2(tmp + "/lbase");
  createrxcmd();

  harness::Session s;
  harness::Session::Options o;
  o.exe = HARNESS_EXE;
  o.workdir = tmp;
  o.pace = pace;
  o.remote.base = harness::os2(tmp + "/rbase");
  o.remote.startdir = harness::os2(tmp + "/remote");
  o.remote.eas = true;
  if (!s.start(o)) {
    std::fprintf(stderr, "bench_eas: %s\n", s.error().c_str());
    return 1;
  }
  double copyms = 0, noneams = 0, sendms = 0, fetchms = 0, fetchnonems = 0, rexxms = 0;
  int bad = 0;
  for (int i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    makefile(tmp + "/local/a" + n, false);
    makefile(tmp + "/local/b" + n, true);
    makefile(tmp + "/remote/c" + n, true);
    makefile(tmp + "/remote/d" + n, false);
    std::string la = harness::os2(tmp + "/local/a" + n), ra = harness::os2(tmp + "/remote/a" + n);
    std::string lb = harness::os2(tmp + "/local/b" + n), rb = harness::os2(tmp + "/remote/b" + n);
    std::string lc = harness::os2(tmp + "/local/c" + n), rc = harness::os2(tmp + "/remote/c" + n);
    std::string ld = harness::os2(tmp + "/local/d" + n), rd = harness::os2(tmp + "/remote/d" + n);
    auto t0 = Clock::now();
    bad += harness::putfile(la, ra) != harness::COPIED;
    copyms += since(t0);
    t0 = Clock::now();
    bad += tstripsendeas(la, ra) != 1;  // no attributes: nothing travels
    noneams += since(t0);
    bad += harness::putfile(lb, rb) != harness::COPIED;
    t0 = Clock::now();
    bad += tstripsendeas(lb, rb) != 0;
    sendms += since(t0);
    bad += harness::getfile(lc, rc) != harness::COPIED;
    t0 = Clock::now();
    bad += trcvemeas(lc, rc) != 0;
    fetchms += since(t0);
    bad += harness::getfile(ld, rd) != harness::COPIED;
    t0 = Clock::now();
    bad += trcvemeas(ld, rd) != 0;  // an empty hold file arrives and joins as nothing
    fetchnonems += since(t0);
    t0 = Clock::now();
    bad += runrxcmd("true") != 0;  // the interpreter and a program that does nothing
    rexxms += since(t0);
  }
  s.stop();
  const double f = files;
  std::printf("%d files of 1 KB, cable %s\n", files, pace ? "paced at 57600 bit/s" : "unpaced");
  std::printf("%-44s %10s %12s\n", "", "ms/file", "of the copy");
  std::printf("%-44s %10.2f %12.2f\n", "copy to Remote (reference)", copyms / f, 1.0);
  std::printf("%-44s %10.2f %12.2f\n", "step, no attributes (split only)", noneams / f, noneams / copyms);
  std::printf("%-44s %10.2f %12.2f\n", "step, 3 attributes sent (split, join)", sendms / f, sendms / copyms);
  std::printf("%-44s %10.2f %12.2f\n", "step, 3 attributes fetched (split, join)", fetchms / f,
              fetchms / copyms);
  std::printf("%-44s %10.2f %12.2f\n", "step, no attributes fetched (split, join)", fetchnonems / f,
              fetchnonems / copyms);
  std::printf("%-44s %10.2f %12.2f\n", "of which: interpreter + an empty program", rexxms / f,
              rexxms / copyms);
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  if (bad) std::fprintf(stderr, "bench_eas: %d steps did not do what they should\n", bad);
  return bad ? 1 : 0;
}
