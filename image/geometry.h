// geometry.h - the PX-8 disk as EPSP addresses it: the one definition of
// its geometry, for the drive server, the image layer, the CP/M volume of
// dyrexkit and the folder drive.
//
// The PX-8 names a record by track and sector: record n = track * 64 +
// sector, sectors 1 to 64, n from 1. A full disk is 40 tracks, records 1 to
// 2,560 of 128 bytes, 327,680 bytes; a formatted record holds 0xE5 bytes.
// Every format an image may have (image.h) and the CP/M volume laid over it
// (cpm/layout.h) are this disk in other words. It lives with the image
// layer, the lowest layer all of them share.
#pragma once

#include <cstdint>

inline constexpr int SECSIZE = 128;                              // bytes in a record
inline constexpr int SECTORS_PER_TRACK = 64;                     // records in a track
inline constexpr int TRACKS = 40;                                // tracks on a full disk
inline constexpr int DISK_RECORDS = TRACKS * SECTORS_PER_TRACK;  // records on a full disk
inline constexpr long DISK_BYTES = long(DISK_RECORDS) * SECSIZE; // bytes on a full disk
inline constexpr std::uint8_t FILLBYTE = 0xE5;                   // contents of a formatted record
static_assert(DISK_RECORDS == 2560 && DISK_BYTES == 327680L, "a full PX-8 disk");
