// SPDX-License-Identifier: GPL-2.0-or-later
// engine/eahandle.h - Local's extended-attribute steps after a copied file.
//
// Principles of operation
//   After the copy driver has copied a file, the transfer thread runs the
//   step of its direction for the same two paths (seteasteps, engine/t1send.h).
//   Local to Remote, tstripsendeas: EAUTIL splits the local file's
//   attributes into basedir\TEMP.EAS (earexx); no hold file means the file
//   has none and nothing is sent; otherwise the hold file travels in raw
//   blocks of at most 480 bytes (LO_PUTEAS, EA_DATA ..., EA_DATA value 1)
//   and Remote joins it. Remote to Local, trcvemeas: Local creates its hold
//   file, asks for Remote's (LO_GETEAS, LO_GETEADATA ...) and joins what
//   arrived onto the local file (combeas), an empty hold file included.
//
//   Records (event log 1, error log 2, retry file 3 gets the item's line):
//     no hold file after the split     1 "No EAs for file " + local
//     the split failed, the send or a  1, 2 "Send EAs failed for file " + local; 3
//     block was refused
//     fetch refused at its start       1 "No EAs for received file " + local
//     a data request failed, or the    1, 2 "Receive EAs " + local + " failed"; 3
//     join of what arrived failed
//   A path with a double quote cannot be handed to EAUTIL: the step fails
//   with its failure records before anything travels. A failed fetch
//   deletes Local's hold file; the copied file stays as it was copied.
//   The failures are written through the copy driver (failitem), so the
//   file they belong to never counts as copied (awaitattrs, attrsdone); an
//   EAUTIL that could not be started (exit 127) is named as their cause.
//
// Interface summary
//   tstripsendeas(local, remote)   0 the attributes were sent, 1 otherwise
//   trcvemeas(local, remote)       0 fetched and joined, 1 otherwise
#pragma once

#include <string>

int tstripsendeas(std::string& localpath, std::string& remotepath);
int trcvemeas(std::string& localpath, std::string& remotepath);
