// image.h - the disk image files of dyrex, dyrexkit and px8sim: the two
// formats a PX-8 disk is kept in, told apart by their content, and where each
// of the disk's 2,560 records lies in the file.
//
// How it works
// ------------
// The PX-8 names a record by track and sector: record n = track * 64 + sector
// (sectors 1 to 64, n from 1); a full disk is 40 tracks, 2,560 records of 128
// bytes. A file keeps them in one of two formats.
//
// Flat image: the records one after another, record n at byte (n - 1) * 128,
// nothing else; 327,680 bytes for a full disk. Nothing checks its size: a
// record beyond its end cannot be read, and writing one extends the file.
//
// D88 image, the format of the PX-8 emulators: a header, then the tracks.
//   0x00  disk name, 16 bytes and a NUL   0x1A  write protection (non-zero: on)
//   0x11  9 reserved bytes                0x1B  media type (0x00: 2D)
//   0x1C  the file's size in bytes, header included (32 bits, little-endian)
//   0x20  164 track offsets (32 bits, little-endian; 0: the track is not
//         there); older files have 160, their header is 0x2A0 bytes, not 0x2B0
// Track entry i is cylinder i / 2, head i % 2. A track is its sectors one
// after another, each a 16-byte sector header followed by its data:
//   +0 C  +1 H  +2 R  +3 N (data size 128 << N)  +4 sectors in this track
//   (16 bits little-endian; one widely used tool writes them big-endian, so
//   both orders are read)  +6 density (0x00 double, 0x40 single)  +7 deleted
//   data mark  +8 FDC status  +9 five reserved bytes  +14 data size (16 bits)
// A PX-8 disk: 80 track entries of 16 sectors of 256 bytes (N = 1, R = 1 to
// 16), density and media 0x00: 0x2B0 + 80 * 16 * (16 + 256) = 348,848 bytes.
// Record r (1 to 64) of track t lies on cylinder t, head (r - 1) / 32, in
// sector R = ((r - 1) % 32) / 2 + 1, in the first or the second 128-byte half
// of its data as (r - 1) % 2 says (d88_place).
//
// Recognition (img_scan) goes by content. A D88 image is a file whose size
// word equals its size and whose track table is sound (every offset behind
// the header, with room for a sector header inside the file). Anything else
// is a flat image, except a file whose first track offset is a D88 header's
// length (0x2A0 or 0x2B0) while its size word or its table does not fit: that
// is a damaged D88 image, refused rather than served as flat bytes (writing
// records into it would wreck it further). A D88 image is usable when every
// sector in it is a PX-8 sector (the cylinder and head of its track, R 1 to
// 16, 256 bytes, no R twice in a track, no two tracks overlapping); sectors
// may come in any order within a track, and tracks or sectors may be
// missing. Any other D88 image is refused with a text that says what was
// found. Media type, density, deleted-data mark and FDC status are not
// looked at.
//
// A usable D88 image gets a map (D88MAP) with the file offset of each
// record's 128 bytes, 0 for a record whose sector is missing, so reading or
// writing a record stays one seek and one transfer, as on a flat image.
// Whoever opens an image keeps its map next to its stream and hands both to
// every transfer; a flat image has none (a null map). img_scan fills a map
// the caller provides; img_open makes one that img_close frees.
//
// Nothing here grows, shortens or restructures a D88 file: writes go only to
// the data of sectors that are there, and a write-protected D88 image is
// never written.
//
// One image, one program: a program that serves an image or changes it
// holds it under an advisory lock while its stream is open (img_lock, in
// the platform library's lock.h), so dyrexkit cannot change an image that a
// drive server is serving, and holds a file it is about to replace or empty
// by name first (img_hold_name, there too).
//
// Results: recognition gives IMG_FLAT or IMG_D88, or -1 with a reason;
// transfers give 1, or IMG_MISSING, IMG_NOSEEK, IMG_SHORT or IMG_PROTECTED.
// Nothing here prints: the callers word their own messages. A reason is a
// phrase that completes "Disk file NAME is ...", such as "a D88 image with
// 512-byte sectors in track 3; a PX-8 disk has 256-byte sectors".
//
// Index:
//   d88_place      cylinder, head, sector number and half of a record
//   img_scan       recognise a stream's format and map a D88 image
//   img_open       open an image file unbuffered for reading or writing,
//                  with its map
//   img_close      close it and free its map
//   img_get        read bytes of the disk, at their flat-image offset
//   img_put        write bytes of the disk, at their flat-image offset
//   img_get_at, img_put_at  the same with the map given, positioned transfers
//   img_read_disk  a whole disk into memory, noting the missing records
//   d88_write      a whole disk from memory as a new PX-8 D88 image
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "geometry.h"

inline constexpr long IMG_D88_BYTES = 348848L;    // a full PX-8 D88 image
inline constexpr int D88_TRACKS = 80;             // track entries of a PX-8 disk
inline constexpr int D88_SECTORS = 16;            // sectors in a PX-8 track
inline constexpr int D88_SECSIZE = 256;           // bytes in a PX-8 sector
inline constexpr int D88_HEADER = 0x2B0;          // header with 164 track offsets
inline constexpr int D88_OLD_HEADER = 0x2A0;      // header with 160 track offsets
inline constexpr int D88_NAMELEN = 16;            // characters in a disk name
inline constexpr std::uint8_t D88_PROTECT = 0x10; // the flag a D88 writer sets

// Formats, as img_scan gives them.
inline constexpr int IMG_FLAT = 1;
inline constexpr int IMG_D88 = 2;

// Transfer results other than 1.
inline constexpr int IMG_MISSING = 0;    // a record of the range has no sector in the D88 image
inline constexpr int IMG_NOSEEK = -1;    // a seek failed
inline constexpr int IMG_SHORT = -2;     // fewer bytes moved: end of a flat file, or an I/O error
inline constexpr int IMG_PROTECTED = -3; // a write to a write-protected D88 image

// The map of a usable D88 image.
struct D88map {
    int dm_protected;                     // the write-protection flag was set
    int dm_header;                        // 0x2B0 or 0x2A0
    int dm_missing;                       // records whose sector is missing
    long dm_size;                         // bytes in the file
    char dm_name[D88_NAMELEN + 1];        // the disk name, NUL-terminated
    std::uint32_t dm_where[DISK_RECORDS]; // record n's file offset at [n - 1]; 0: missing
};
typedef D88map D88MAP;

// Where record n (1 to 2,560) lies on a PX-8 disk: cylinder 0 to 39, head 0
// or 1, sector number 1 to 16, half 0 (bytes 0 to 127 of the sector) or 1.
void d88_place(int n, int* cylinder, int* head, int* sector, int* half);

// Recognises the image on fp from its content (the stream's position is left
// anywhere). IMG_FLAT; IMG_D88 with *map filled in; -1 for
// a D88 image that is damaged or not a PX-8 disk, or a stream that cannot be
// read, with a reason in why (whylen bytes, at least 1).
[[nodiscard]] int img_scan(std::FILE* fp, D88MAP* map, char* why, std::size_t whylen);

// Opens the image file `name` unbuffered, so that every transfer reaches the
// file at once and nothing stale is ever read back. With writable 0 it is
// opened for reading ("rb"); otherwise for reading and writing ("rb+"),
// except a write-protected D88 image, which is opened for reading only. The
// stream, with *map the map of a D88 image (null for a flat one), or null
// (*map null too): when why is empty the file could not be opened (errno
// tells why); otherwise it was refused for the reason in why.
[[nodiscard]] std::FILE* img_open(const char* name, int writable, const D88MAP** map, char* why,
                                  std::size_t whylen);

// Closes fp (may be null) and frees map (may be null), as img_open gave
// them: fclose's result, 0 without a stream.
int img_close(std::FILE* fp, const D88MAP* map);

// Reads size bytes of the disk that start at byte pos of its flat layout
// (record pos / 128 + 1 on), from fp with its map (null: a flat image). On a
// flat stream: one seek and one read. On a
// D88 stream: one seek and one read per run of records that lie one after
// another in the file; nothing is read when a record of the range is missing
// or lies beyond record 2,560. 1; IMG_MISSING; IMG_NOSEEK (*at: the offset
// sought); IMG_SHORT (fewer bytes arrived). *at (may be null) is the file
// offset of the first byte, or of the failed seek.
[[nodiscard]] int img_get(std::FILE* fp, const D88MAP* map, long pos, void* data, std::size_t size,
                          long* at);

// Writes size bytes as img_get reads them; does not flush. On a D88 stream
// nothing is written when a record of the range is missing (IMG_MISSING) or
// the image is write-protected (IMG_PROTECTED). IMG_SHORT: fewer bytes
// were written.
[[nodiscard]] int img_put(std::FILE* fp, const D88MAP* map, long pos, const void* data,
                          std::size_t size, long* at);

// As img_get and img_put, for a stream that img_open opened (unbuffered):
// each run moves at its offset in one positioned read or write (pread,
// pwrite), without a seek. For the record routines of a drive server.
[[nodiscard]] int img_get_at(std::FILE* fp, const D88MAP* map, long pos, void* data,
                             std::size_t size, long* at);
[[nodiscard]] int img_put_at(std::FILE* fp, const D88MAP* map, long pos, const void* data,
                             std::size_t size, long* at);

// Reads records 1 to 2,560 of fp with its map (null: a flat image) into
// disk (327,680 bytes). A record that is missing from a D88 image, or not wholly inside a
// flat file, reads as 0xE5 bytes and gets a 1 in missing (2,560 flags; may be
// null). The number of such records, or -1 when a read failed otherwise (the
// flags are then incomplete). A flat stream is read from its start.
[[nodiscard]] int img_read_disk(std::FILE* fp, const D88MAP* map, std::uint8_t* disk,
                                std::uint8_t* missing);

// A flat image file shorter than a whole disk (327,680 bytes): its size in
// bytes; -1 for a whole one, a D88 image (a map given), or a stream whose
// size cannot be told. The stream's position is kept.
[[nodiscard]] long img_short_size(std::FILE* fp, const D88MAP* map);

// For a short flat image (img_short_size), the sentence that names it as
// short and says how to make it whole, in buf (len bytes); 1 then, else 0
// with buf empty.
int img_short_note(std::FILE* fp, const D88MAP* map, const char* name, char* buf, std::size_t len);

// Fills a short flat image with 0xE5, the bytes of a formatted disk's
// empty records, up to a whole disk. 1, also when there was nothing to do;
// -1 when a write failed. Does not flush; the position is left at the end.
[[nodiscard]] int img_make_whole(std::FILE* fp, const D88MAP* map);

// Writes disk (327,680 bytes) on out, from its current position, as a PX-8
// D88 image of 348,848 bytes: the disk name (at most 16 characters; more are
// cut), the protection flag 0x10 when protect is non-zero, media type 2D,
// tracks in order with sectors 1 to 16 in order. 1, or -1 when a write
// failed. Does not flush.
[[nodiscard]] int d88_write(std::FILE* out, const std::uint8_t* disk, const char* name,
                            int protect);
