// Whole disks between an image file and memory: reading either format,
// writing a new PX-8 D88 image (see image.h).
#include "image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int SECTOR_HEADER = 16;
// With 16 sectors of 16 + 256 bytes, one track takes 4352 bytes in the file.
constexpr int TRACK_BYTES = D88_SECTORS * (SECTOR_HEADER + D88_SECSIZE);

// Shifting makes the byte order independent of the host: 5040 (0x13B0) is stored as B0 13 00 00.
void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

// Measures by seeking to the end, then puts the stream back where it was. An empty file gives 0
// and counts as short, so callers test for a negative result.
long img_short_size(std::FILE* fp, const D88MAP* map) {
    if (fp == nullptr || map != nullptr)
        return -1;
    const long kept = std::ftell(fp);
    if (kept < 0 || std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(fp);
    if (std::fseek(fp, kept, SEEK_SET) != 0)
        return -1;
    return size >= 0 && size < DISK_BYTES ? size : -1;
}

int img_short_note(std::FILE* fp, const D88MAP* map, const char* name, char* buf, std::size_t len) {
    if (len > 0)
        buf[0] = '\0';
    const long size = img_short_size(fp, map);
    // A zero len leaves no room even for the terminator, so no note is written.
    if (size < 0 || len == 0)
        return 0;
    std::snprintf(buf, len,
                  "Disk file %s is short: %ld of a whole disk's %ld bytes. Make it whole with "
                  "truncate -s %ld %s (the bytes added are free space).",
                  name, size, DISK_BYTES, DISK_BYTES, name);
    return 1;
}

int img_make_whole(std::FILE* fp, const D88MAP* map) {
    long size = img_short_size(fp, map);
    if (size < 0)
        return 1;
    // img_short_size restored the old position, so the stream must go to the end again. The seek
    // also lets an update stream switch from reading to writing.
    if (std::fseek(fp, size, SEEK_SET) != 0)
        return -1;
    std::array<std::uint8_t, SECSIZE> empty;
    empty.fill(0xE5);
    while (size < DISK_BYTES) {
        // Filling starts at the last byte present, not at a record boundary: from 1000 bytes, the
        // final write is 24 bytes.
        const long n = std::min<long>(DISK_BYTES - size, SECSIZE);
        if (std::fwrite(empty.data(), 1, std::size_t(n), fp) != std::size_t(n))
            return -1;
        size += n;
    }
    return 1;
}

// Gives the number of records filled in for want of data, or -1 on a failed read. missing may be
// null.
int img_read_disk(std::FILE* fp, const D88MAP* map, std::uint8_t* disk, std::uint8_t* missing) {
    int absent = 0;
    if (map == nullptr) {
        // A flat file: what is there, in one read; whole records count.
        if (fp == nullptr || std::fseek(fp, 0, SEEK_SET) != 0)
            return -1;
        const std::size_t got = std::fread(disk, 1, std::size_t(DISK_BYTES), fp);
        if (std::ferror(fp))
            return -1;
        const std::size_t whole = got / SECSIZE;
        // This also overwrites a partly read record: 1000 bytes give 7 whole records, and filling
        // starts at byte 896.
        std::memset(disk + whole * SECSIZE, FILLBYTE,
                    std::size_t(DISK_BYTES) - whole * SECSIZE);
        for (std::size_t r = 0; r < std::size_t(DISK_RECORDS); ++r) {
            const bool gone = r >= whole;
            if (missing != nullptr)
                missing[r] = gone;
            absent += gone;
        }
        return absent;
    }
    for (int r = 0; r < DISK_RECORDS; ++r) {
        std::uint8_t* record = disk + std::size_t(r) * SECSIZE;
        const int rc = img_get(fp, map, long(r) * SECSIZE, record, SECSIZE, nullptr);
        // Only a record without a sector is tolerated here; a failed seek or short read ends the
        // whole read.
        if (rc != 1 && rc != IMG_MISSING)
            return -1;
        if (rc == IMG_MISSING)
            std::memset(record, FILLBYTE, SECSIZE);
        if (missing != nullptr)
            missing[r] = rc == IMG_MISSING;
        absent += rc == IMG_MISSING;
    }
    return absent;
}

// Writes front to back without seeking, so out must stand at the start of the file for the track
// offsets to hold.
int d88_write(std::FILE* out, const std::uint8_t* disk, const char* name, int protect) {
    std::array<std::uint8_t, D88_HEADER> header{};
    std::strncpy(reinterpret_cast<char*>(header.data()), name != nullptr ? name : "", D88_NAMELEN);
    header[0x1A] = protect ? D88_PROTECT : 0x00;
    header[0x1B] = 0x00; // 2D
    // img_scan compares this word with the real file size, so it must equal all that is written
    // below.
    put_le32(&header[0x1C], std::uint32_t(IMG_D88_BYTES));
    // Track 1 starts at 688 + 4352 = 5040. Later table entries stay 0, which means no track.
    for (int i = 0; i < D88_TRACKS; ++i)
        put_le32(&header[std::size_t(0x20 + 4 * i)], std::uint32_t(D88_HEADER + i * TRACK_BYTES));
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return -1;

    std::array<std::uint8_t, TRACK_BYTES> track;
    for (int i = 0; i < D88_TRACKS; ++i) {
        track.fill(0);
        for (int r = 1; r <= D88_SECTORS; ++r) {
            std::uint8_t* s = &track[std::size_t((r - 1) * (SECTOR_HEADER + D88_SECSIZE))];
            s[0] = std::uint8_t(i / 2); // C
            s[1] = std::uint8_t(i % 2); // H
            s[2] = std::uint8_t(r);     // R
            s[3] = 1;                   // N: 256 bytes
            s[4] = D88_SECTORS;         // sectors in the track, little-endian
            s[14] = D88_SECSIZE & 0xFF; // data size, little-endian
            s[15] = D88_SECSIZE >> 8;
            // Records 2R - 1 and 2R of this head's half of the track.
            const std::size_t first = std::size_t((i / 2) * 64 + (i % 2) * 32 + (r - 1) * 2);
            // One sector takes two consecutive records, the same order map_track reads: track 3,
            // sector 2 starts at zero-based record 64 + 32 + 2 = 98.
            std::memcpy(s + SECTOR_HEADER, disk + first * SECSIZE, D88_SECSIZE);
        }
        if (std::fwrite(track.data(), 1, track.size(), out) != track.size())
            return -1;
    }
    return 1;
}
