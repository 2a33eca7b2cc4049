// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/linerate.h - the bit rate an end of the cable has set.
//
// Kept apart because the kernel's termios2 (which carries the rate as a
// number, for standard and custom rates alike) cannot share a translation
// unit with the C library's termios.
#pragma once

namespace vcable::detail {

// The output bit rate of the tty behind fd (for a pty master: the rate its
// slave set); 0 for B0. Returns false when the tty cannot be asked.
bool lineRate(int fd, unsigned& rate);

}  // namespace vcable::detail
