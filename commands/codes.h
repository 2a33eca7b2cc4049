// SPDX-License-Identifier: GPL-2.0-or-later
// commands/codes.h - the command codes carried in PacketHeader.cmd.
//
// The single table of numbers and names used on the cable. Names beginning
// LO_ are sent by Local, RE_ by Remote; codes marked "no sender" are never
// sent by the program, and Remote's loop still handles them.
#pragma once

#include "link/packet.h"  // NACK, ACK, LO_EXIT, LO_CWD, LO_DISCONNECT, LO_CONNECT, RE_ACCEPT
#include "link/speed.h"   // LO_XSPEED, LO_XSPEEDOK, LO_XSPEEDDONE

inline constexpr int LO_CD = 4;         // change Remote's directory
inline constexpr int LO_DIRLIST = 5;    // list Remote's current directory
inline constexpr int DIR_ENTRY = 6;     // one entry; without data: refusal of a start
inline constexpr int LO_DRIVE = 7;      // change Remote's drive
inline constexpr int LO_GETDATA9 = 9;   // no sender: LO_GETDATA with two more lines
inline constexpr int LO_DELFILE = 10;   // delete a file on Remote
inline constexpr int LO_GETFILE = 11;   // Remote opens a file to send it
inline constexpr int LO_GETDATA = 12;   // next block of the file Remote sends
inline constexpr int LO_PUTFILE = 13;   // Remote creates a file to receive it
inline constexpr int FILE_DATA = 14;    // one block of the file, or its end
inline constexpr int LO_PUTEAS = 16;    // start receiving a hold file
inline constexpr int EA_DATA = 17;      // one block of a hold file
inline constexpr int LO_MKDIR = 20;     // make a directory on Remote
inline constexpr int LO_RMDIR = 21;     // remove a directory on Remote
inline constexpr int ABORT_FX = 22;     // no sender: close the file, leave the loop
inline constexpr int LO_GETEND = 29;    // no sender: close the file being sent
inline constexpr int LO_GETARCH = 34;   // send only with the archive bit set
inline constexpr int LO_GETDATE = 35;   // last-write stamp of a file
inline constexpr int LO_GETNEWER = 36;  // send only when newer than the stamp
inline constexpr int RE_OLDER = 38;     // Remote's file is not newer
inline constexpr int RE_NOARCH = 39;    // the archive bit is not set
inline constexpr int RE_NOFILE = 40;    // Remote cannot find or open the file
// Tandemo's own answer to LO_GETDATA, in both modes: the file changed while
// it was sent, so the bytes that went are not the file (commands/srcwatch.h).
// A peer that knows no such code fails the copy as for any answer but ACK.
inline constexpr int RE_CHANGED = 41;
inline constexpr int LO_SENDTEST = 58;    // no sender: link test
inline constexpr int LO_GETBASE = 211;    // Remote's base directory
inline constexpr int LO_REMCURS = 212;    // remote-side start directory of a group
inline constexpr int LO_LOCCURS = 213;    // local-side start directory of a group
inline constexpr int LO_GETEAS = 214;     // start sending a file's hold file
inline constexpr int LO_GETEADATA = 215;  // next block of the hold file
inline constexpr int LO_DIRCURSE = 216;   // expand Remote's side of a group
inline constexpr int END_DIRLIST = 217;   // end of a listing
inline constexpr int CODE250 = 250;       // no sender: a log line, no answer

// The refusal of LO_PUTFILE and LO_PUTEAS: DIR_ENTRY without data.
inline constexpr int REFUSAL = DIR_ENTRY;

// Also in the table, defined by the link layer: NACK 1, ACK 2, LO_EXIT 23,
// LO_CWD 28, LO_DISCONNECT 30, LO_CONNECT 31, RE_ACCEPT 33.

// Block size of file transfers and hold files.
inline constexpr int XFERBLOCK = 480;
// The results of the transfer routines are in commands/results.h.

// Codes of the link extensions (link/ext.h), used only between two Tandemo
// instances that agreed on them. The stream packets carry seq 255, outside
// the numbering; the others are numbered as any other. The step-up's
// LO_XSPEED 244, LO_XSPEEDOK 245 and LO_XSPEEDDONE 246 are the link layer's
// (link/speed.h).
inline constexpr int LO_XDIRCURSE = 231;  // Local: the group's list, expand it; Remote's lists back
inline constexpr int LO_XBASES = 232;     // Local: the group's two directories; Remote's base back
inline constexpr int LO_XMKDIRS = 233;    // Local: make these directories on Remote
inline constexpr int XS_LIST = 234;       // Local: asks one part of a listing
inline constexpr int XS_LPART = 235;      // Remote: that part, many entries in one packet
inline constexpr int XS_FILE = 236;       // Local: a whole small file, its start and end with it
inline constexpr int XS_FILEACK = 237;    // Remote: that file is written (or refused)
inline constexpr int XS_FGET = 238;       // Local: asks a whole small file
inline constexpr int XS_FBLK = 239;       // Remote: that file, or go the ordinary way
inline constexpr int XS_PUT = 240;        // Local: one block of the file received, at an offset
inline constexpr int XS_ACK = 241;        // Remote: what of the file received has arrived
inline constexpr int XS_GET = 242;        // Local: asks one block of the file sent, at an offset
inline constexpr int XS_BLK = 243;        // Remote: that block
inline constexpr int LO_XATTRS = 247;     // Local: a piece of the attribute record of the file sent
inline constexpr int LO_XFROM = 249;      // Local: where a partial copy goes on from (commands/resume.h)
inline constexpr int LO_XGETATTRS = 248;  // Local: the next piece of the record of the file received
