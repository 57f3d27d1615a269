// layout.h - the CP/M volume of a PX-8 disk: its geometry and its directory
// entry, as dyrexkit lays the volume over an image file and dyrex builds one
// from a host folder.
//
// The disk's first 32,768 bytes (tracks 0 to 3, records 1 to 256) are the
// system area. Behind it lie 144 allocation blocks of 2,048 bytes (16
// records each), numbered 0 to 143: block b at byte 32,768 + 2,048 b.
// Block 0 is the directory, 64 entries of 32 bytes; blocks 1 to 143 hold
// file data. Block numbers in directory entries are 8 bits wide.
//
// An entry maps up to 16 blocks, two logical extents of 128 records (16 KB)
// each. Its extent number's low bit says whether its second logical extent
// is in use, and its record count counts the records of the last logical
// extent in use, so an entry holds record count + 128 x (extent AND 1)
// records. The n-th entry of a file (from 1) has extent number 2n - 1 when
// it holds more than 8 blocks, else 2n - 2.
#pragma once

#include <cstdint>

#include "geometry.h"

// Geometry of the volume, over the disk's (geometry.h).
inline constexpr long SYS_BYTES = 32768; // system area, tracks 0 to 3
inline constexpr int REC_SIZE = SECSIZE; // one CP/M record: a record of the disk
inline constexpr int BLK_SIZE = 2048;    // one allocation block
inline constexpr int BLK_RECS = BLK_SIZE / REC_SIZE;
inline constexpr int NBLOCKS = 144;   // blocks 0 to 143; 0 is the directory
inline constexpr int NEXTENTS = 64;   // directory slots 0 to 63
inline constexpr int EXT_SIZE = 32;   // one directory entry
inline constexpr int EXT_BLOCKS = 16; // block numbers per entry
inline constexpr int KEY_SIZE = 13;   // user number, 11 name bytes, extent number
inline constexpr int NAME_KEY = 12;   // user number and 11 name bytes
inline constexpr int HEAD_SIZE = 16;  // the entry bytes kept in the table
// A free directory slot: a formatted disk's directory is all free slots.
inline constexpr unsigned char FREE_MARK = FILLBYTE;
inline constexpr long VOL_BYTES = SYS_BYTES + static_cast<long>(NBLOCKS) * BLK_SIZE;
static_assert(VOL_BYTES == DISK_BYTES, "the volume fills the disk");
inline constexpr int NAME_BUF = 32; // converted file names: at most 31 characters

typedef std::uint8_t block_t;  // block number within the volume
typedef std::uint8_t extent_t; // position of a directory entry

// One 32-byte CP/M 2.2 directory entry.
struct Dirent {
    std::uint8_t de_userno;    // user number; 0xE5 marks a free slot
    std::uint8_t de_fname[11]; // 8 name and 3 type bytes, space-filled; bit 7 of
                               // the type bytes: read-only, system, archive
    std::uint8_t de_extent;    // extent number of this entry within its file
    std::uint8_t res_13;       // reserved, written as 0
    std::uint8_t res_14;       // reserved, written as 0
    std::uint8_t de_reccnt;    // records in the entry's last logical extent, 0 to 128
    union {
        block_t de_short[16];     // 8-bit block numbers (this volume)
        std::uint16_t de_long[8]; // 16-bit block numbers (larger volumes)
    } dirab;                      // a 0 ends the list
};
typedef Dirent DIRENT;
static_assert(sizeof(DIRENT) == EXT_SIZE, "a directory entry is 32 bytes");
