// Virtual drive table and sector store of the drive server.
//
// The server stands in for the PX-8's floppy units FDD1 and FDD2, two drives
// each. Each drive is a slot of a four-slot table, and a present drive keeps
// its whole contents in one image file: a flat file of 128-byte records
// numbered from 1, record n at bytes (n - 1) * 128 to (n - 1) * 128 + 127.
// The PX-8 names a record by track and sector, record = track * 64 + sector
// (sectors 1 to 64); a full disk is 40 tracks, records 1 to 2,560, 327,680
// bytes. Records beyond 2,560 are refused, for reading and for writing
// ("Cannot read CP/M sector %u.", "Cannot write CP/M sector %u."), whatever
// the file's size. Within the disk nothing checks it: a read beyond the end
// fails, a write beyond the end extends the file (up to the full disk).
//
// An image file may also be a D88 image (image.h), recognised by its content
// when start-up opens it with img_open. Its records are read and written in
// place, in the data of their sectors; a record whose sector is missing
// fails to read and to write, and the file never grows or changes its
// structure. A D88 image whose write-protection flag is set is served
// write-protected. The record routines find a stream's format through the
// image layer, so they take the same stream for both formats.
//
// A drive may also be a host folder (folder.h): start-up opens it with
// fold_open, which builds a CP/M volume in memory from the folder's files.
// The record routines read and write that volume; the folder takes the
// PX-8's files as they become complete, at WRITEHST (sec_flush) and at the
// end of the run, and is read again at a RESET or CHANGE (sec_reload).
//
// Slot index, drive letter, unit and drive code:
//   0  d:  FDD1 (0x31)  1        2  f:  FDD2 (0x32)  1
//   1  e:  FDD1 (0x31)  2        3  g:  FDD2 (0x32)  2
// Start-up owns the table (a local array of main) and passes it as `disks`.
// A slot's stream dsk_fp says whether its records can be used, the unit of a
// unit's first slot whether the unit answers selection, and dsk_name whether
// the drive is listed as present.
//
// From debug level 9 the record routines trace each access; from level 12
// they touch no file at all and report success.
//
// Index:
//   sec_read   read one record into a 128-byte buffer
//   sec_write  write one record from a 128-byte buffer and flush
//   sec_flush  flush a drive's stream; a folder drive saves what waits
//   sec_reload a folder drive: save everything, read the folder again
//   showdisks  list the four slots, one line each
#pragma once

#include <cstdio>

#include "epsp.h"

// Drive record.
struct Disk {
    int dsk_unit;      // 0x31 or 0x32; -1 when the slot is switched off
    int dsk_roflg;     // non-zero: write-protected
    char* dsk_name;    // image file name; null when the slot has no file
    std::FILE* dsk_fp; // open stream ("rb" or "rb+"); null when none
};
typedef Disk DISK;

constexpr int NDISKS = 4;             // slots in the drive table
constexpr int SECSIZE = 128;          // bytes in a record
constexpr int SECTORS_PER_TRACK = 64; // records in a track
constexpr int TRACKS = 40;            // tracks on a full disk
constexpr UINT DISK_RECORDS = 2560;   // records on a full disk
constexpr long DISK_BYTES = 327680L;  // bytes on a full disk
constexpr UCHAR FILLBYTE = 0xE5;      // contents of a formatted record

// Name buffers of the four slots; start-up fills them and points dsk_name at
// them.
extern char fbuff[NDISKS][NAMELEN + 1];

// Reads record `sector` of fp_dsk into data (128 bytes). 1 on success; -1 for
// record 0 or one beyond 2,560, a failed seek ("Cannot seek to %ld in CP/M file system."), a
// record not wholly inside the file ("Cannot read CP/M sector %u.") or one
// missing from a D88 image ("... it is missing from the D88 image."), the
// messages on standard output. From debug level 12: 0xE5 bytes and 1.
[[nodiscard]] int sec_read(std::FILE* fp_dsk, UCHAR* data, UINT sector);

// Writes the 128 bytes at data as record `sector` of fp_dsk and flushes. 1 on
// success; -1 for record 0 or one beyond 2,560 (nothing written), a failed
// seek, a short write or failed flush
// ("Cannot write CP/M sector %u."), or a record missing from a D88 image or
// a write-protected D88 image (nothing written). From debug level 12:
// nothing written, 1.
[[nodiscard]] int sec_write(std::FILE* fp_dsk, const UCHAR* data, UINT sector);

// Flushes fp_dsk (WRITEHST); for a folder drive, synchronises the folder.
// 1, or -1 when the flush failed or the folder did not take a change.
[[nodiscard]] int sec_flush(std::FILE* fp_dsk);

// For a folder drive (RESET, CHANGE): synchronises everything, then reads
// the folder again where it changed. 1, or -1 when the folder did not take
// a change (the volume then stays as it was). 1 for any other stream.
[[nodiscard]] int sec_reload(std::FILE* fp_dsk);

// Prints one line per slot on fp ("Virtual disk %c: ..."). A drive whose open
// stream is a D88 image ends its line with ", D88 image."; a folder drive's
// line says "folder" where an image's says "file". Always 1.
int showdisks(std::FILE* fp, const DISK* disks);
