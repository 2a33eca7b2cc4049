// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/options.h"

#include <cstdio>
#include <cstring>

#include "config/logs.h"
#include "config/shared.h"
#include "platform/fs.h"

OptionRecord myconfig;

namespace {

constexpr int NFIELDS = CONFIGSIZE / 4;

int32_t* fields(OptionRecord& r) {
  static_assert(sizeof(OptionRecord) == CONFIGSIZE, "the record is eleven 32-bit fields");
  return &r.listcnt1;
}

// The record's file image: each field little-endian, in order.
void toimage(const OptionRecord& r, unsigned char* img) {
  const int32_t* f = &r.listcnt1;
  for (int i = 0; i < NFIELDS; ++i) {
    auto v = static_cast<uint32_t>(f[i]);
    for (int b = 0; b < 4; ++b) img[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

void fromimage(const unsigned char* img, OptionRecord& r) {
  int32_t* f = fields(r);
  for (int i = 0; i < NFIELDS; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(img[i * 4 + b]) << (8 * b);
    f[i] = static_cast<int32_t>(v);
  }
}

std::string configpath() { return basefile("TANDEMO.CFG"); }

}  // namespace

void initconfig() {
  myconfig = OptionRecord{};
  myconfig.eventlog = 1;
  myconfig.errorlog = 1;
  myconfig.retryfile = 1;
  myconfig.copytype = 1;
  myconfig.copyeas = 1;
  myconfig.copysubdirs = 1;
  myconfig.idletime = 1;
}

void setconfig() {
  std::FILE* f = plat::fsopen(configpath(), "wb");
  if (f == nullptr) return;  // not reported: the record in memory is still used
  unsigned char img[CONFIGSIZE];
  toimage(myconfig, img);
  std::fwrite(img, 1, CONFIGSIZE, f);
  std::fclose(f);
}

void loadconfig() {
  std::FILE* f = plat::fsopen(configpath(), "rb");
  if (f == nullptr) {
    initconfig();
  } else {
    // A short file fills only the leading bytes of the record; the rest keep
    // what the record holds. A file that opens but cannot be read (a
    // directory of that name, a bad sector) counts as unreadable: defaults.
    unsigned char img[CONFIGSIZE];
    toimage(myconfig, img);
    std::size_t n = std::fread(img, 1, CONFIGSIZE, f);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
      initconfig();
    } else {
      (void)n;
      fromimage(img, myconfig);
    }
  }
  setconfig();
}

void getconfig() {
  loadconfig();
  openlogs();
}
