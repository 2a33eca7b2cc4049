// SPDX-License-Identifier: GPL-2.0-or-later
// tests/vcable/custom_rate.cpp - sets a custom bit rate (termios2, BOTHER) on a
// tty, apart from the C library's termios, which cannot share a unit with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vcabletest {

bool setCustomRate(int fd, unsigned rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = rate;
  t.c_ispeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace vcabletest
