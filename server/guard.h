// The write guard: a drive whose disk changed while the server runs takes
// no WRITE until the PX-8 has read the new disk's directory.
//
// CP/M on the PX-8 keeps, for each drive it has logged in, the allocation
// map and a checksum of the directory it read then. When the disk changes
// under it, a program with a file open would go on writing with the old map
// into whatever disk is there now, over the new disk's files. So a change of
// a drive's medium while serving (guard_arm) makes every WRITE on that drive
// answer write-protected, with nothing written, until every record of the
// drive's directory (block 0 of the volume, layout.h) has been read with
// success (guard_saw_read). The PX-8 reads all of them when it logs the disk
// in again, after CTRL-C at its prompt. The drives start-up opens have no
// guard, and closing a drive drops its guard with its medium.
//
// The guard lives in the drive record (dsk_guard): one bit for each
// directory record not read yet; none set means no guard.
//
// Index:
//   guard_arm            set the guard of a drive whose medium changed
//   guard_on             whether a drive's guard is set
//   guard_saw_read       a record read with success; clears the guard at the last one
//   guard_refuses_write  the WRITE handler's check: the write-protect answer while set
#pragma once

#include "disk.h"

// Sets the guard of `drive`: none of its directory records counts as read.
void guard_arm(DISK& drive);

// True while the guard of `drive` is set.
[[nodiscard]] bool guard_on(const DISK& drive);

// The PX-8 read record `record` of `drive` with success. True when that was
// the last directory record it had not read: the guard is off now.
bool guard_saw_read(DISK& drive, UINT record);

// For a WRITE to `drive` (slot `index`): while its guard is set, puts the
// write-protect result code into res[0], says so under -v and returns true;
// nothing may be written then. False otherwise.
bool guard_refuses_write(const DISK& drive, int index, UCHAR* res);
