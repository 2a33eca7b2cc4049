// SPDX-License-Identifier: GPL-2.0-or-later
// commands/datechk.h - the date and archive-bit checks of the copy rules.
//
// Principles of operation
//   A stamp is the pair of last-write words FDATE and FTIME. Stamps are
//   ordered date first, then time, at two-second resolution; "newer" means
//   strictly later. The newer-only rule from Local to Remote asks Remote for
//   its copy's stamp (LO_GETDATE) and compares on Local; from Remote to Local
//   Local sends its own stamp in LO_GETNEWER and Remote compares. The
//   archive-only rule tests and clears the archive bit on the machine that
//   holds the source.
//
// Interface summary
//   rechkfiledate(fs, d, t)     0 when fs's last write is later than d/t, else 1
//   chklocdate(path, d, t)      Local: rechkfiledate of a local file (1 when missing)
//   logetremdate(path, d, t)    Local: LO_GETDATE; 0 with the stamp, else the reply code
//                               (PATHTOOLONG, nothing sent, for a path no packet holds)
//   isspecial(path)             true for a pipe, a device or a socket
//   regetfiledate(path)         Remote: LO_GETDATE handler; 0 found, 1 RE_NOFILE
//   rechknewer(data, n)         Remote: 0 when the file behind the stamp is newer
//   chkarch(path)               MTRUE when the file exists with its archive bit set
//   updfilearch(path)           clear the archive bit, keeping the dates
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

int rechkfiledate(const plat::FileStatus3& fs, plat::FDATE date, plat::FTIME time);
// True when path names something that is neither a file nor a directory (a
// pipe, a device, a socket). Such entries are never listed nor opened, and no
// check answers for them as for a file: LO_GETDATE, LO_GETARCH and
// LO_GETNEWER answer RE_NOFILE, as for a file that is not there.
bool isspecial(const std::string& path);
// A local file that cannot be queried counts as not newer (1): its transfer
// would fail when the file is opened anyway.
int chklocdate(const std::string& localpath, plat::FDATE date, plat::FTIME time);
int logetremdate(const std::string& remotepath, plat::FDATE& date, plat::FTIME& time);
int regetfiledate(std::string path);
// data: the LO_GETNEWER data, n bytes: FDATE, FTIME, then the path (already
// trimmed by the caller or not; the path is trimmed here as well).
int rechknewer(const uint8_t* data, int n);
int chkarch(const std::string& path);
int updfilearch(std::string path);
