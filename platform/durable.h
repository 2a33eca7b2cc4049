// SPDX-License-Identifier: GPL-2.0-or-later
// platform/durable.h - lines that reach the disk, and a directory held by
// one process.
//
// Principles of operation
//   A log line is written through: syncstream hands what the stream holds
//   to the system and, when asked, waits until the system has it on the
//   disk. syncparent does the same for the directory entry of a file that
//   was just made or renamed, so that the name survives a power cut too.
//
//   A base directory is held by one process at a time: holddir takes an
//   exclusive lock (flock) on a lock file in it and writes the holder's
//   process id and mode there. The lock goes with the process, however it
//   ends (the descriptor is closed by the system, never inherited by a
//   child), so a crashed holder never leaves the directory locked; the file
//   itself stays. A second process finds the lock taken and reads who holds it.
//
// Interface summary
//   syncstream(f, disk)        0, or the errno of what failed
//   syncparent(ospath)         0, or the errno of what failed
//   holddir(lockpath, who, holder)   0 when held, else the errno; on EWOULDBLOCK
//                              holder is what the lock file says of its holder
//   releasedir()               give the lock up (tests; the end of the process does it)
#pragma once

#include <cstdio>
#include <string>

namespace plat {

// fflush, and with disk also fdatasync. 0, or the errno of the call that failed.
int syncstream(std::FILE* f, bool disk);
// fsync of the directory that holds ospath. 0, or the errno.
int syncparent(const std::string& ospath);
// Holds the lock file at lockpath (an OS/2 path, created if missing) for
// this process and writes its id and who into it ("1234 tandemo run"), on the disk.
// 0 when held; EWOULDBLOCK when another process holds it (holder then has
// what that process wrote there, possibly empty); another errno when the
// file cannot be made or written (the directory is not writable, the disk is
// full). A directory this process held before is given up first.
int holddir(const std::string& lockpath, const std::string& who, std::string& holder);
void releasedir();

}  // namespace plat
