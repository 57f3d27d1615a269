// Opening and closing a drive.
//
// drive_open makes the name in a slot (dsk_name) a drive with all of
// start-up's rules: the name is looked up (stat); a folder is served as a
// folder drive (folder.h), anything else as an image, flat or D88 by its
// content (image.h). A drive is opened for writing unless -r protects it;
// an image that can be read but not written (a file marked read-only, one
// that belongs to another user, a read-only file system) is served
// write-protected, with one line on standard error ("Disk file %s cannot be
// written (%s); drive %c: is served write-protected."). A D88 image whose
// write-protection flag is set is served write-protected. An image is held
// for the run under a lock (exclusive, or shared for a write-protected
// drive); one that another program holds, or another drive of this server,
// is refused, one that cannot be locked at all is served with a warning.
//
// A name that is missing or cannot be opened leaves the drive empty: the
// slot keeps its unit, no other slot moves, and lines on standard error say
// why ("Cannot find disk file %s.", "%s: %s.", or "Disk file %s is %s."),
// then "Drive %c: is left empty." For a name the user did not give (a
// default name) the lines come only under -v, without the reason.
//
// drive_mount holds the same rules without the lines that leave a slot
// empty: it opens a drive record for slot j of a table (the record may be
// the table's own slot or one beside it, tried before the slot's old drive
// is closed) and says what came of it in a DriveOpening, for a caller that
// answers in its own words. Another slot of the table that holds the same
// image makes it held, as another program's lock does.
//
// drive_close ends the drive's medium (a folder drive first saves what the
// PX-8 left, said on standard output) and leaves the slot without one. A
// drive is changed while the server runs by closing it and opening the new
// name, between two exchanges.
//
// Index:
//   drive_open   open the drive of a slot from its name
//   drive_mount  open a drive record from its name; what came of it
//   drive_close  close a slot's drive
#pragma once

#include "disk.h"

// What came of opening a drive that did not open.
enum DriveOpenOutcome : int {
    OPEN_DONE = 0,
    OPEN_MISSING, // the name reaches no file or folder (err: errno of stat)
    OPEN_FAILED,  // it could not be opened (err: errno)
    OPEN_REFUSED, // it is no disk that can be served (why)
    OPEN_HELD,    // another program, or another drive of the table, holds it (why)
};

struct DriveOpening {
    DriveOpenOutcome outcome = OPEN_DONE;
    int err = 0;
    char why[160] = ""; // completes "Disk file NAME is ..."
};

// Opens slot j of the table from its dsk_name (which must be set); `named`:
// the user gave the name. 1 when the drive is served; -1 when it was left
// empty (dsk_name null then, said as above).
int drive_open(DISK* disks, int j, bool named);

// Opens `drive` (its dsk_name, dsk_unit and dsk_roflg set) as slot j of the
// table `disks`: for writing when `writable`, else write-protected (the
// caller sets dsk_roflg then). 1 when it serves; -1 with *how filled and the
// record without a medium. Prints only what start-up prints for a drive that
// serves (a write-protected fallback, a lock that cannot be taken, -v's note
// on a short image).
int drive_mount(DISK& drive, const DISK* disks, int j, bool writable, DriveOpening* how);

// Closes the drive's medium; the slot has none after. 1, or -1 when a
// folder did not take all the PX-8's changes (said).
int drive_close(DISK* drive);
