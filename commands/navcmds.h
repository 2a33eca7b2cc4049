// SPDX-License-Identifier: GPL-2.0-or-later
// commands/navcmds.h - navigation and maintenance commands, and the two
// request routines most exchanges send through.
//
// Principles of operation
//   Each command is one request packet from Local and at most one reply from
//   Remote. Requests and replies carry value 0; texts travel without their
//   NUL (the receiver's packet layer appends one). Remote carries the command
//   out with its file-system primitives on the command-loop thread; the
//   dispatcher (remote/loop.h) writes the log-pane lines.
//
// Interface summary (Local)
//   resendcmd(text, code)   send text, receive one reply: ACK replaces text
//                           with the reply's data and returns ACK; any other
//                           reply leaves text alone and returns its code
//   resendonly(text, code)  send text, wait for nothing; returns 1
//   losendexit()            tell Remote that Local exits (LO_EXIT, when connected)
// Interface summary (Remote handlers; each sends its reply)
//   recd, redrive, redelfile, remkdir, rermdir, recwd, resendbasedir,
//   regetremcurs, regetloccurs, restartdircurse
//
// Contract: a text longer than the 499 bytes a packet holds is never sent by
// resendcmd or resendonly (resendcmd then returns MFALSE without sending); a
// reply text from Remote longer than that is cut to 499 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

int resendcmd(std::string& text, int code);
int resendonly(const std::string& text, int code);
// Local's exit: when connected, sends LO_EXIT with no data and waits for no
// answer (a stepped-up link: Remote's, a bounded time), then pauses 100 ms
// so that the packet leaves; otherwise nothing.
void losendexit();

// Sends code with value 0 and text as data, cut to 499 bytes.
int sendtext(int code, const std::string& text);

int recd(const std::string& text);
int redrive(const std::string& text);
// Answers ACK for a deleted file and RE_NOFILE for a failed delete, an
// answer Local's packet layer delivers (NACK would be resent for ever).
int redelfile(const std::string& text);
int remkdir(const std::string& text);
// With mkdirs agreed: LO_XMKDIRS, value = the number of paths, data = the
// paths each behind the one before and a NUL behind each. Remote makes each
// as LO_MKDIR does, in order, and answers ACK with value = the paths it
// took; a request whose paths are not value NUL-ended ones is refused with
// REFUSAL, none of its paths made.
int rexmkdirs(int value, const uint8_t* data, int len);
// Local: makes paths on Remote, as many in one LO_XMKDIRS as a packet holds
// (with mkdirs agreed), else one LO_MKDIR each. failed(path) is called for
// each path whose request got no answer of use.
void lomkdirs(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& failed);
int rermdir(const std::string& text);
int recwd();
int resendbasedir();
int regetremcurs(const std::string& text);
int regetloccurs(const std::string& text);
int restartdircurse();
// With bases agreed: LO_XBASES, value 0, data = the group's directory on
// Remote and its directory on Local, each ended by a NUL (the texts of
// LO_REMCURS and LO_LOCCURS). Remote takes both, as those two do, and
// answers ACK with value 2 and its base directory as data (LO_GETBASE's
// answer); a request that is not exactly two NUL-ended texts is refused
// with REFUSAL, and neither is taken.
int rexbases(const uint8_t* data, int len);
// With lists agreed: LO_XDIRCURSE, value 0, data = the group's list of
// what Remote expands (TEMPREM.LST, whole). Remote writes it into its base
// directory, expands it as on LO_DIRCURSE and answers ACK with the two
// lists it made: with zstd agreed value 4, data = the symbolic links its
// scan skipped (4), the bytes of ALLDIRS.LST (4) and of ALLFILES.LST (4),
// then both lists one behind the other packed as one zstd frame; else value
// 3, data = the links skipped (4), the bytes of ALLDIRS.LST (4), then both
// lists as they are. When they do not fit in one packet (or cannot be
// read), value 2 and the links skipped alone, and Local fetches the lists.
// A list it cannot write is refused with REFUSAL, and nothing is expanded.
int rexdircurse(const uint8_t* data, int len);
// Local, at a group's start: tells Remote rcurs and lcurs and asks its base
// directory, in one LO_XBASES when bases is agreed and both fit in a packet,
// else with LO_GETBASE, LO_REMCURS and LO_LOCCURS. Only the answer ACK,
// value 2, counts for the one exchange: any other has the three go after it.
// base is set when Remote's base directory came; false when the link gave
// no answer at all.
bool lobases(const std::string& rcurs, const std::string& lcurs, std::string& base);

// Remote's expansion of its side of a copy group (run on LO_DIRCURSE before
// the answer); it returns the symbolic links its scan skipped, or -1. With
// the link extensions a count above 0 goes with the answer (4 bytes). The
// transfer engine installs it; without one the command is answered at once.
using RerecursFn = int (*)();
void setrerecursdir(RerecursFn fn);
