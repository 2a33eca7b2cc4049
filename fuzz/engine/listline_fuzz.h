// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/engine/listline_fuzz.h - the checks of the list-line and option-file
// fuzz targets, shared with their replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as a list file with readlistline and takes every line
// apart with bklist, checking what each promises. The number of lines that
// parsed as file items.
int listfuzz_one(const uint8_t* data, size_t n);

// Loads the bytes as TANDEMO.CFG with loadconfig (in a directory of its own)
// and checks the record and the file written back.
void configfuzz_one(const uint8_t* data, size_t n);
