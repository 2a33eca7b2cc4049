#include "engine/eastep.h"

#include <cstdio>

#include "config/shared.h"
#include "platform/fs.h"

void createrxcmd() {
  std::FILE* f = plat::fsopen(basefile("TRYEAS.CMD"), "wb");
  if (f == nullptr) return;
  std::fwrite(RXCMDTEXT.data(), 1, RXCMDTEXT.size(), f);
  std::fclose(f);
}
