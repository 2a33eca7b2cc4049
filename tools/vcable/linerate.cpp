// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/linerate.cpp - reads a tty's bit rate through termios2 (TCGETS2),
// which gives the rate itself rather than a speed code, custom rates included.
#include "tools/vcable/linerate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vcable::detail {

bool lineRate(int fd, unsigned& rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  rate = t.c_ospeed;
  return true;
}

}  // namespace vcable::detail
