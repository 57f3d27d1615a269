// Virtual drive table and sector store of the drive server.
//
// The server stands in for the PX-8's floppy units FDD1 and FDD2, two drives
// each. Each drive is a slot of a four-slot table, and a slot holds a drive
// (Disk): its unit, its protection, its name and its medium, one of three
// kinds or none:
//   - a flat image file of 128-byte CP/M records numbered from 1, record n
//     at bytes (n - 1) * 128 to (n - 1) * 128 + 127. The PX-8 names a record
//     by track and sector, record = track * 64 + sector (sectors 1 to 64); a
//     full disk is 40 tracks, records 1 to 2,560, 327,680 bytes. Records
//     beyond 2,560 are refused, for reading and for writing ("Cannot read
//     CP/M sector %u.", "Cannot write CP/M sector %u."), whatever the file's
//     size. Within the disk nothing checks it: a read beyond the end fails,
//     a write beyond the end extends the file (up to the full disk).
//   - a D88 image (image.h), recognised by its content when the drive is
//     opened; the drive keeps its map. Its records are read and written in
//     place, in the data of their sectors; a record whose sector is missing
//     fails to read and to write, and the file never grows or changes its
//     structure. A D88 image whose write-protection flag is set is served
//     write-protected.
//   - a host folder (folder.h): the drive keeps the CP/M volume built in
//     memory from the folder's files. The folder takes the PX-8's files as
//     they become complete, at WRITEHST (sec_flush) and when the drive is
//     closed, and is read again at a RESET or CHANGE (sec_reload).
// The record routines take the drive and go to its medium directly: image
// records move with one positioned read or write each (no seek), folder
// records in memory. A drive is opened from a name and closed again by
// drive.h, at start-up and later while the server runs.
//
// Slot index, drive letter, unit and drive code:
//   0  d:  FDD1 (0x31)  1        2  f:  FDD2 (0x32)  1
//   1  e:  FDD1 (0x31)  2        3  g:  FDD2 (0x32)  2
// The table lives in main's record (startup.h) and is passed as `disks`. A
// slot's medium says whether its records can be used (disk_present), the
// unit of a unit's first slot whether the unit answers selection, and
// dsk_name whether the drive is listed as present.
//
// From debug level 9 the record routines trace each access; from level 12
// they touch no file at all and report success.
//
// Index:
//   disk_set_name give a drive its name (the slot keeps the text)
//   disk_present  whether a drive has a medium
//   disk_kind     which kind of medium
//   sec_read   read one record into a 128-byte buffer
//   sec_write  write one record from a 128-byte buffer and flush
//   sec_flush  flush a drive; a folder drive saves what waits
//   sec_reload a folder drive: save everything, read the folder again
//   disk_status  what a drive is and holds, as a record of its own
//   showdisks  list the four slots, one line each
#pragma once

#include <cstdio>

#include "epsp.h"
#include "geometry.h"

struct D88map;
struct FoldVol;

// Drive record. The slot owns the text of its name (dsk_path), so that a
// drive can take another name while the server runs; disk_set_name fills it
// and points dsk_name at it. A copy of a record still points into the
// original's text until disk_set_name is called on the copy.
struct Disk {
    int dsk_unit;      // 0x31 or 0x32; -1 when the slot is switched off
    int dsk_roflg;     // non-zero: write-protected
    char* dsk_name;    // image file name; null when the slot has no file
    std::FILE* dsk_fp; // an image's open stream ("rb" or "rb+"); null for a folder or none
    const D88map* dsk_map = nullptr; // a D88 image's map; null for a flat image
    FoldVol* dsk_fold = nullptr;     // a folder drive's volume; null for an image or none
    int dsk_writable = 0;            // 1: the medium was opened for writing
    unsigned dsk_guard = 0;          // the write guard (guard.h): directory records still unread
    char dsk_path[NAMELEN + 1] = {}; // the text dsk_name points at
};
typedef Disk DISK;

constexpr int NDISKS = 4; // slots in the drive table

// Makes `name` the drive's name: copied into the slot's own text, dsk_name
// pointed at it. 1, or -1 (nothing changed) for a name longer than NAMELEN.
int disk_set_name(DISK& drive, const char* name);

// What a drive is: nothing (no file), a flat image, a D88 image or a folder.
enum DriveKind : int { DRIVE_EMPTY = 0, DRIVE_FLAT, DRIVE_D88, DRIVE_FOLDER };

// Whether the drive has a medium, whose records can be used.
bool disk_present(const DISK& drive);

// The kind of the drive's medium.
DriveKind disk_kind(const DISK& drive);

// Reads record `sector` of the drive into data (128 bytes). 1 on success; -1
// for record 0 or one beyond 2,560, a drive without a medium or a record not
// wholly inside the
// file ("Cannot read CP/M sector %u.") or one missing from a D88 image
// ("... it is missing from the D88 image."), the messages on standard
// output. From debug level 12: 0xE5 bytes and 1.
[[nodiscard]] int sec_read(const DISK* drive, UCHAR* data, UINT sector);

// Writes the 128 bytes at data as record `sector` of the drive and flushes.
// 1 on success; -1 for record 0 or one beyond 2,560 (nothing written), a
// drive without a medium, a short write or
// failed flush ("Cannot write CP/M sector %u."), or a record missing from a
// D88 image or a write-protected D88 image or folder (nothing written).
// From debug level 12: nothing written, 1.
[[nodiscard]] int sec_write(const DISK* drive, const UCHAR* data, UINT sector);

// Flushes the drive (WRITEHST); for a folder drive, synchronises the folder.
// 1, or -1 when the flush failed or the folder did not take a change.
[[nodiscard]] int sec_flush(const DISK* drive);

// For a folder drive (RESET, CHANGE): synchronises everything, then reads
// the folder again where it changed. 1, or -1 when the folder did not take
// a change (the volume then stays as it was). 1 for any other drive.
[[nodiscard]] int sec_reload(const DISK* drive);

// A drive's state as one self-contained record: it owns its text, so it can
// be copied, kept and handed to another thread as it is.
struct DriveStatus {
    char letter;              // 'd' to 'g'
    DriveKind kind;           // DRIVE_EMPTY when the slot serves no file
    int unit;                 // 0x31, 0x32; -1 when the slot is switched off
    int read_only;            // 1: write-protected
    char name[NAMELEN + 1];   // the file or folder name; empty for no file
};

// The status of slot `slot` (0 to 3) of the table.
DriveStatus disk_status(const DISK* disks, int slot);

// Prints one line per slot on fp ("Virtual disk %c: ..."), from the slots'
// status records. A D88 image's line ends with ", D88 image."; a folder
// drive's line says "folder" where an image's says "file". Always 1.
int showdisks(std::FILE* fp, const DISK* disks);

// Prints the line of one drive's status record on fp.
void showdisk(std::FILE* fp, const DriveStatus& status);
