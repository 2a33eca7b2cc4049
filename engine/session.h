// SPDX-License-Identifier: GPL-2.0-or-later
// engine/session.h - a whole session's state, reset in one call.
//
// Every module keeps its own state and has its own reset; resetall calls
// each of them, from the engine down to the platform layer, so that a new
// session (and every test) starts from the start values everywhere: the
// engine's group queue, item and list files, the small files waiting, the
// command exchanges' records and tables, the link's hand-over, Remote's
// drive and loop, the connection, the link extensions agreed, the packet
// numbering and both ports, the block coder, the logs, the shared settings
// and the platform's drive map and PM state.
// It stops no thread: the transfer thread is ended with endt1send first.
#pragma once

void resetall();
