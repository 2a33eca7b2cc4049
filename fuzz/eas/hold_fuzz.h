// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/eas/hold_fuzz.h - the hold-file reader under arbitrary bytes.
//
// holdfuzz_one(data, n) reads the bytes as a hold file and checks the
// reader's promise: it accepts only bytes that are exactly the hold file
// of what it gives back (the empty file as no attributes), with names
// inside user.*; it refuses everything else with a reason and gives no
// attributes. A broken promise traps. Returns true when accepted.
#pragma once

#include <cstddef>
#include <cstdint>

bool holdfuzz_one(const uint8_t* data, size_t n);
