// SPDX-License-Identifier: GPL-2.0-or-later
// commands/results.h - what the transfer routines give back besides the
// command codes (commands/codes.h) and the link's MTRUE and MFALSE.
//
// A routine of Local's that waits for an answer gives 0 for ACK, the
// answer's command code otherwise (0..255), and MFALSE when no answer came.
// The results here that go beside those lie above every command code, so
// that none is ever taken for another.
#pragma once

#include "commands/codes.h"  // REFUSAL

// Remote's handlers of a data block (refiledata, reeadata).
enum XferResult : int {
  XFER_OK = 0,      // a block was written, ACK sent
  XFER_DONE = 1,    // the file was closed whole, ACK sent
  XFER_FAILED = 2,  // refused (nothing open, write failed, damaged block)
};

// Local's requests for the next block (lorcvfiledata, lorcveadata) and the
// stream from Remote (xgetfile), beside 0, the answer's code and MFALSE.
enum RecvResult : int {
  XFEREOF = 256,       // the end of the file was reached
  LOCWRITEFAIL = 257,  // the block could not be written to the local file
  BADBLOCK = 258,      // a block whose sizes contradict each other
};

// The streams of blocks (commands/xstream.h).
enum StreamResult : int {
  XS_OK = 0,
  XS_REFUSED = REFUSAL,  // Remote refused a block
  XS_LINK = 259,         // no answer: the link failed, or Cancel
  XS_READ = 260,         // the local file could not be read
};

// A request whose path (with what goes beside it) no packet of the link as
// it stands holds: nothing was sent.
inline constexpr int PATHTOOLONG = 261;
