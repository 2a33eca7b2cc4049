// SPDX-License-Identifier: GPL-2.0-or-later
// remote/loop.h - Remote's command loop and its dispatcher.
//
// Principles of operation
//   While Remote is connected, one thread (t2recom) runs reparse: it waits for
//   Local's connection request and accepts it (link/connect.h remwaitconn),
//   then receives one packet at a time, dispatches on its command code to the
//   handler of the exchange (commands/), which sends the answer, and writes
//   the code's line into Remote's log pane (plotnott). The loop ends on
//   LO_EXIT (Remote's window is asked to close), LO_DISCONNECT (the link is
//   dropped) and ABORT_FX, and when its thread is asked to stop. Every
//   handler runs on this one thread, so the exchange state needs no lock.
//
//   A Local that vanished without a word does not hold the loop: when a new
//   Local keeps knocking (link/connect.h), the file being received or sent is
//   closed as it stands, the pane shows "Not connected", and the new Local is
//   accepted ("Connected") and numbered from 1.
//
//   The dispatcher is a table of rows, one per command Remote takes: the
//   code, what it needs agreed (nothing, a capability record, or that with
//   some on/off link extensions, link/ext.h), and its handler. A code with no
//   row, or whose needs are not met, is answered as an unknown one: a line
//   and no answer, as a peer of the exact protocol does.
//
//   The code table itself is commands/codes.h. Lines that name a file are
//   left out when the file is one of the program's own work files
//   (chknodisp).
//
// Interface summary
//   startt2re(port)     "Connecting " + port, start t2recom in conntid, wait dialog
//   t2recom()           thread body: reparse
//   reparse()           0 left by LO_EXIT or LO_DISCONNECT, 1 by ABORT_FX,
//                       refused to start, or stopped
//   redispatch(cmd, value, data, len)   one packet: -1 go on, else reparse's result
//   sendtest(text)      LO_SENDTEST with the text as data
//   resetloop()         forget the loop's state (tests)
#pragma once

#include <cstdint>
#include <string>

// WM_CLOSE, the close request LO_EXIT posts to Remote's client window.
inline constexpr int WM_CLOSE = 0x0029;

void startt2re(const std::string& port);
void t2recom();
int reparse();
int redispatch(int cmd, int16_t value, uint8_t* data, int16_t len);
int sendtest(const std::string& text);
void resetloop();
