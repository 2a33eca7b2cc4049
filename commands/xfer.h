// SPDX-License-Identifier: GPL-2.0-or-later
// commands/xfer.h - file transfers both ways and the extended-attribute data
// Remote receives and sends.
//
// Principles of operation
//   Local to Remote: LO_PUTFILE (value 1, the target path) is answered ACK
//   when Remote has created the file, or with the refusal 6. Then one
//   FILE_DATA packet per block of at most 480 file bytes (value = the block's
//   file bytes, data = the block compressed by itself, or raw when that is
//   not smaller), each answered ACK once Remote has expanded and written it;
//   a FILE_DATA without data ends the file and is answered ACK once Remote has
//   closed it. Local compresses block n + 1 before it takes the answer to
//   block n, so one data packet at most is unanswered.
//
//   Remote to Local: LO_GETFILE, LO_GETARCH (only with the archive bit set,
//   which is cleared first) or LO_GETNEWER (FDATE, FTIME, path: only when
//   Remote's copy is strictly later) is answered ACK when Remote has opened
//   the file, or RE_NOFILE, RE_NOARCH, RE_OLDER. Each LO_GETDATA is answered
//   by ACK with the next block (value = file bytes, data = the block as
//   above) or, after the last block, ACK with value 0 and no data.
//
//   Failures travel as answers an unchanged peer also treats as failures
//   where the protocol allows: a block Remote cannot write, or a FILE_DATA
//   with no file being received, is answered with the refusal 6 instead of
//   ACK (and so is the end of a file one of whose blocks failed, or whose
//   close failed); a block Remote cannot read is answered RE_NOFILE instead
//   of the empty end block; LO_GETDATA with no file being sent is answered
//   RE_NOFILE. A damaged block (sizes that contradict each other) is never
//   written.
//
// Interface summary (Local; each routine that waits for an answer gives
// MFALSE when none came, commands/exchange.h, and each start request
// PATHTOOLONG, sending nothing, when no packet of the link holds its path)
//   losendfilestart(path)      0 for ACK, else the reply's code
//   losendfiledata(d, c, u)    send one block; the send's result (0 sent)
//   logetanack()               the answer to the last block: 0 ACK, 1 otherwise
//   losendfileend()            0 for ACK, else the reply's code
//   lorcvfilestart(path) / lorcvarchstart(path) / lorcvnewerstart(lpath, rpath)
//                              0 for ACK, else the reply's code
//   lorcvfiledata()            0 block written to rcvfile, XFEREOF at the end,
//                              LOCWRITEFAIL when the block could not be written,
//                              BADBLOCK for a damaged block, else the reply's code
//   losendeastart(path)        LO_PUTEAS: 0 for ACK, else the reply's code
//   losendeadata(d, n)         one EA_DATA block (1..480 raw bytes): 0 for ACK, else the code
//   losendeaend()              EA_DATA value 1, no data: 0 for ACK, else the code
//   lorcveastart(path)         LO_GETEAS: 0 for ACK, else the reply's code
//   lorcveadata()              LO_GETEADATA: 0 block written to rcvfile, XFEREOF
//                              at the end, LOCWRITEFAIL, BADBLOCK for an answer
//                              without bytes that is not the end, else the code
// Interface summary (Remote; each sends its answer)
//   rercvfile(path)            0 open, REFUSAL otherwise
//   refiledata(value, d, n)    XFER_OK / XFER_DONE / XFER_FAILED (commands/results.h)
//   reabortfx()                close what is received, ACK
//   resendfilestart(path)      0 open, 1 RE_NOFILE
//   resendarchivestart(path)   1 RE_NOARCH, 0 otherwise
//   resendnewerstart(d, n)     1 RE_OLDER, 0 otherwise
//   resendfiledata()           0 block, 1 end of file, 2 failure answered RE_NOFILE
//   resendfileend()            close, ACK value 1
//   rercveas(holdpath) / reeadata(value, d, n) / resendeastart(path) / resendeadata()
//   chknodisp(path)            1 when path is one of the program's work files
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/codes.h"
#include "commands/results.h"
#include "commands/xrecord.h"  // the records, stamps and block coding

// id: with resume agreed, the source's id (commands/resume.h).
int losendfilestart(const std::string& path, const uint8_t* id = nullptr);
// The data of the answer to the last start of a transfer (ACK's data).
const std::vector<uint8_t>& startanswer();
int losendfiledata(const uint8_t* data, int csize, int usize);
int logetanack();
// localpath: with kept stamps agreed, the file whose last-write time goes with the end.
// stamp: the one the end carries with kept stamps (the file's as it went,
// commands/srcwatch.h); without it the stamp of localpath.
int losendfileend(const std::string& localpath = "", const uint8_t* stamp = nullptr);
int lorcvfilestart(const std::string& path);
int lorcvarchstart(const std::string& path);
int lorcvnewerstart(const std::string& localpath, const std::string& remotepath);
// want: the block size asked with the link extensions on (else 1 is sent).
int lorcvfiledata(int want = XFERBLOCK);
// After a whole stream from Remote (commands/xstream.h): LO_GETEND with the
// path, and Remote closes the file it sent ("Send file DONE"); its answer
// carries nothing to check.
void lorcvfileend(const std::string& remotepath);

// id: the source's id behind the path (resume agreed), else nullptr.
int rercvfile(const std::string& path, const uint8_t* id = nullptr);
XferResult refiledata(int value, const uint8_t* data, int len);
int reabortfx();
int resendfilestart(const std::string& path);
int resendarchivestart(const std::string& path);
int resendnewerstart(const uint8_t* data, int len);
int resendfiledata(int want = 1);
int resendfileend();

// Extended-attribute hold files (the packets carry them raw, their end is
// marked by value 1). The join and the split are the engine's: it installs
// them; without them the hold file is only received or sent.
int losendeastart(const std::string& path);
int losendeadata(const uint8_t* data, int len);
int losendeaend();
int lorcveastart(const std::string& path);
int lorcveadata();

using EaJoinFn = int (*)(const std::string& file, const std::string& hold);
using EaSplitFn = int (*)(const std::string& file, const std::string& hold);
void seteahooks(EaJoinFn combeas, EaSplitFn earexx);
int rercveas(const std::string& holdpath);
XferResult reeadata(int value, const uint8_t* data, int len);
int resendeastart(const std::string& path);
int resendeadata();

int chknodisp(const std::string& path);

// The stamps, the end data and the block coding the transfers use are the
// records' (commands/xrecord.h) and the attribute records' (commands/xattrs.h).
