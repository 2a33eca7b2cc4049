// SPDX-License-Identifier: GPL-2.0-or-later
// platform/codepage.h - names in the cable's code page.
//
// Principles of operation
//   An old machine names its files in its code page (437 or 850 on a DOS or
//   OS/2 PC); this machine names them in UTF-8. With a code page chosen
//   (setcodepage, --codepage), every name the program speaks - on the cable,
//   in its own files, in its paths - is in the code page, and the file-system
//   layer (platform/fs.cpp) converts at the one place where names meet the
//   disk: a path to a Linux path, a directory entry to the program's name.
//   Without one (the default) the bytes of a name pass as they are.
//
//   The tables come from the C library's iconv ("IBM437", "IBM850") once,
//   when the code page is chosen: each of the 256 bytes to its Unicode
//   character, and back. Case is folded over the code page's letters: a
//   byte's upper case is the code page's byte for the upper case of its
//   character, when the code page has one ("é" 0x82 and "É" 0x90 in 850),
//   else the byte itself; without a code page only ASCII letters fold.
//
//   A directory entry whose name has a character the code page lacks is
//   still reported, so that it fails where it is used instead of vanishing
//   unseen: that character stands as SUBSTCHAR (0x1A, the ASCII substitute
//   character), and a path with SUBSTCHAR in it names nothing on the disk
//   (the file-system layer refuses it with EILSEQ, whose text then says that
//   the name is not in the code page).
//
// Interface summary
//   setcodepage(cp)            0 (none), 437 or 850; false when iconv lacks it
//   codepage()                 the one chosen, 0 for none
//   fromcable(in, out)         a name in the code page to UTF-8; true
//   tocable(in, out)           UTF-8 to the code page; false when a character is missing
//   tocablelossy(in)           UTF-8 to the code page, each missing character SUBSTCHAR
//   upperbyte(b)               a byte's upper case in the code page (ASCII without one)
//   notincodepage()            "name not in code page 850", the text of EILSEQ here
#pragma once

#include <string>

namespace plat {

inline constexpr char SUBSTCHAR = '\x1A';

// Chooses the code page of names for the whole process: 0 for none, 437 or
// 850; at start-up, before any other thread runs. False (the choice unchanged) for another number or when the
// C library's iconv cannot convert it.
bool setcodepage(int cp);
int codepage();

// Without a code page both give the bytes as they are (and true).
// fromcable: every byte of 437 and 850 has a character, so it never fails.
bool fromcable(const std::string& in, std::string& out);
// tocable: false, with out unchanged, when in is no valid UTF-8 or holds a
// character the code page does not have.
bool tocable(const std::string& in, std::string& out);
std::string tocablelossy(const std::string& in);

unsigned char upperbyte(unsigned char b);

std::string notincodepage();

}  // namespace plat
