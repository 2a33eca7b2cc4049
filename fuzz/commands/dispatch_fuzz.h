// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/commands/dispatch_fuzz.h - arbitrary packet sequences into Remote's
// dispatcher, inside a sandbox drive.
//
// Principles of operation
//   The input is a sequence of packets as Local would send them, each as
//   Remote's packet layer hands it over after acceptance (cmd 0..255, value,
//   0..499 data bytes followed by a NUL, in a buffer of exactly 500 bytes).
//   The harness calls redispatch for each; Remote's answers go into a
//   capturing ComOps table instead of a port. A handler that receives
//   packets itself (the listing waits for Local's ACKs) takes the next
//   packets of the sequence from the line, framed with the number Remote
//   expects. The sequence ends at its last packet or where Remote's loop
//   would end (LO_EXIT, LO_DISCONNECT, ABORT_FX).
//
//   Input format: records of 5 header bytes and data,
//     byte 0      the command code; 0xFE is FILE_DATA whose data are the
//                 given bytes packed as the sender packs a block (value = their count);
//                 0xFD switches the link extensions on (below)
//     bytes 1-2   value, little-endian
//     bytes 3-4   data length, little-endian, taken modulo 500
//     then that many data bytes (fewer when the input ends).
//
//   Safety: only drive C: is mapped, to <root>/c, rebuilt before every input
//   with a small tree (BASE\ the base directory, A.TXT, BIG.DAT, DIR1\B.TXT,
//   EMPTY\). A canary file in <root>/outside must survive every input and no
//   symbolic link may appear under <root>/c; any violation traps, as does
//   an answer that is not an intact packet and a descriptor left open once
//   Remote's state is reset.
//
// Interface summary
//   cmdfuzz_setup(root)        map the sandbox (root must be an existing empty
//                              directory); false when the sandbox is unsafe
//   cmdfuzz_dispatch(in, n)    run one input; traps on a broken promise
//   cmdfuzz_answers()          the number of answer packets of the last input
//   cmdfuzz_teardown()         restore the link, the facade and the drive map
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

bool cmdfuzz_setup(const std::string& root);
extern "C" int cmdfuzz_dispatch(const uint8_t* in, size_t size);
int cmdfuzz_answers();
void cmdfuzz_teardown();

// The pseudo code of a FILE_DATA record whose data the harness packs.
inline constexpr uint8_t CMDFUZZ_PACKED = 0xFE;
// A record that is no packet: from here on the link extensions are on as two
// instances agree them (window 16, blocks of 4096, stamps, attributes inline,
// resume, batches; value bit 0: zstd too). Its data are ignored.
inline constexpr uint8_t CMDFUZZ_EXTENDED = 0xFD;
