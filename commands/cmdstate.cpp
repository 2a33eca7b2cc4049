// commands/cmdstate.cpp - the command exchanges' globals and their reset.
#include "commands/cmdstate.h"

#include "commands/xstream.h"

// Keeps the open files and names that outlast a single command exchange; each close nulls its
// pointer, so a repeated call never hands fclose a stale one.
std::FILE* strm1 = nullptr;
RecvKind strm1kind = RecvKind::none;
bool strm1failed = false;
std::FILE* sendfile = nullptr;
bool sendfileeas = false;
std::string curxfername;
std::string eatargetname;
std::string eaholdpath;
std::string currebase;
std::string curlobase;

std::FILE* rcvfile = nullptr;
std::string rembasedir;
std::vector<plat::FileFindBuf3> FindRem;
std::vector<AttrText> reflags;
int rcnt = 0;

bool closestrm1() {
  bool ok = true;
  // fclose writes out what is still buffered, so a full disk may show up only here.
  if (strm1) ok = std::fclose(strm1) == 0;
  strm1 = nullptr;
  strm1kind = RecvKind::none;
  resetxput();
  return ok;
}

void closesendfile() {
  if (sendfile) std::fclose(sendfile);
  sendfile = nullptr;
  sendfileeas = false;
}

void resetcmdstate() {
  closestrm1();
  // closestrm1 leaves this flag as it was, so a reset has to clear it separately.
  strm1failed = false;
  closesendfile();
  if (rcvfile) std::fclose(rcvfile);
  rcvfile = nullptr;
  curxfername.clear();
  eatargetname.clear();
  eaholdpath.clear();
  currebase.clear();
  curlobase.clear();
  rembasedir.clear();
  FindRem.clear();
  reflags.clear();
  rcnt = 0;
}
