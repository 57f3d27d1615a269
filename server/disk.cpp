// Sector store: one 128-byte record at a time between memory and a drive's
// medium, and the listing of the drive table (see disk.h).
#include "disk.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "folder.h"
#include "image.h"

// Traces one formatted line at the detail level (only from level 9 on, so
// the hot path does not format what nobody reads).
[[gnu::format(printf, 1, 2)]] static void trace_detail(const char* format, ...) {
    if (trace_wanted(DBG_DETAIL)) {
        std::array<char, 80> sbuff;
        std::va_list args;
        va_start(args, format);
        int n = std::vsnprintf(sbuff.data(), sbuff.size(), format, args);
        va_end(args);
        writerr(DBG_DETAIL, TRC_TEXT, sbuff.data(), static_cast<unsigned>(n));
    }
}

// Byte offset of `sector` in a flat image; the image layer finds it in a D88.
static long record_offset(UINT sector) {
    return static_cast<long>(sector - 1) * SECSIZE;
}

int disk_set_name(DISK& drive, const char* name) {
    if (std::strlen(name) > std::size_t(NAMELEN))
        return -1;
    std::memmove(drive.dsk_path, name, std::strlen(name) + 1); // name may be the old text
    drive.dsk_name = drive.dsk_path;
    return 1;
}

bool disk_present(const DISK& drive) {
    return drive.dsk_fp != nullptr || drive.dsk_fold != nullptr;
}

DriveKind disk_kind(const DISK& drive) {
    if (drive.dsk_fold != nullptr)
        return DRIVE_FOLDER;
    if (drive.dsk_fp == nullptr)
        return DRIVE_EMPTY;
    return drive.dsk_map != nullptr ? DRIVE_D88 : DRIVE_FLAT;
}

// A record beyond the last of a full disk (a track from 40 on, or a sector
// above 64 on the last track) of a flat image or a folder: the PX-8 never
// names one, so only a garbled request can, and it must neither be read nor
// grow the image file. It fails as a record beyond the end of a full image
// does. (A D88 image holds PX-8 sectors only, and refuses the others itself.)
static bool outside_disk(const DISK* drive, UINT sector, const char* verb) {
    if (sector <= DISK_RECORDS || drive->dsk_map != nullptr)
        return false;
    std::printf("Cannot %s CP/M sector %u.\n", verb, sector);
    return true;
}

// Writes a record of a folder drive; the folder says itself why it did not
// take a change the record made.
static int folder_write(FoldVol* fold, const UCHAR* data, UINT sector) {
    switch (fold_put(fold, record_offset(sector), data, SECSIZE)) {
    case 1:
        return 1;
    case FOLD_UNSAVED:
        return -1;
    case FOLD_PROTECTED:
        std::printf("Cannot write CP/M sector %u: the folder drive is write-protected.\n", sector);
        return -1;
    default:
        std::printf("Cannot write CP/M sector %u.\n", sector);
        return -1;
    }
}

int sec_read(const DISK* drive, UCHAR* data, UINT sector) {
    trace_detail("Read: disk sector %u.\n", sector);
    if (dbglvl >= DBG_NOFILES) {
        std::memset(data, FILLBYTE, SECSIZE);
        return 1;
    }
    if (sector == 0) {
        return -1;
    }
    if (outside_disk(drive, sector, "read")) {
        return -1;
    }
    long at = 0;
    int rc = IMG_SHORT;
    if (drive->dsk_fold != nullptr)
        rc = fold_get(drive->dsk_fold, record_offset(sector), data, SECSIZE);
    else if (drive->dsk_fp != nullptr)
        rc = img_get_at(drive->dsk_fp, drive->dsk_map, record_offset(sector), data, SECSIZE, &at);
    switch (rc) {
    case 1:
        break;
    case IMG_NOSEEK:
        std::printf("Cannot seek to %ld in CP/M file system.\n", at);
        return -1;
    case IMG_MISSING:
        std::printf("Cannot read CP/M sector %u: it is missing from the D88 image.\n", sector);
        return -1;
    default:
        std::printf("Cannot read CP/M sector %u.\n", sector);
        if (drive->dsk_fp != nullptr)
            std::clearerr(drive->dsk_fp);
        return -1;
    }
    if (trace_wanted(DBG_DETAIL)) {
        trace_detail("Read: disk sector %u has crc 0x%04x.\n", sector,
                     unsigned(crc_buff(data, SECSIZE)));
    }
    return 1;
}

int sec_write(const DISK* drive, const UCHAR* data, UINT sector) {
    trace_detail("Write: disk sector %u.\n", sector);
    if (dbglvl >= DBG_NOFILES) {
        return 1;
    }
    if (sector == 0) {
        return -1;
    }
    if (outside_disk(drive, sector, "write")) {
        return -1;
    }
    if (drive->dsk_fold != nullptr)
        return folder_write(drive->dsk_fold, data, sector);
    std::FILE* fp = drive->dsk_fp;
    if (fp != nullptr)
        std::clearerr(fp);
    long at = 0;
    const int rc = fp == nullptr ? IMG_SHORT
                                 : img_put_at(fp, drive->dsk_map, record_offset(sector), data,
                                              SECSIZE, &at);
    if (rc == IMG_NOSEEK) {
        std::printf("Cannot seek to %ld in CP/M file system.\n", at);
        return -1;
    }
    // A D88 image never grows: a record without its sector is not written.
    if (rc == IMG_MISSING || rc == IMG_PROTECTED) {
        std::printf("Cannot write CP/M sector %u: %s.\n", sector,
                    rc == IMG_MISSING ? "it is missing from the D88 image"
                                      : "the D88 image is write-protected");
        return -1;
    }
    // A full or failing disk shows in the write, or, on a stream that moves
    // the bytes itself, in its flush and its error flag: it must not be
    // reported as a good write.
    if (rc != 1 || std::fflush(fp) != 0 || std::ferror(fp)) {
        std::printf("Cannot write CP/M sector %u.\n", sector);
        if (fp != nullptr)
            std::clearerr(fp);
        return -1;
    }
    return 1;
}

int sec_flush(const DISK* drive) {
    if (drive->dsk_fold != nullptr)
        return fold_flush(drive->dsk_fold) == 1 ? 1 : -1;
    if (drive->dsk_fp == nullptr)
        return 1;
    return std::fflush(drive->dsk_fp) == 0 ? 1 : -1;
}

int sec_reload(const DISK* drive) {
    if (drive->dsk_fold == nullptr)
        return 1;
    return fold_reload(drive->dsk_fold) == 1 ? 1 : -1;
}

DriveStatus disk_status(const DISK* disks, int slot) {
    const DISK& d = disks[slot];
    DriveStatus status{};
    status.letter = static_cast<char>('d' + slot);
    status.unit = d.dsk_unit;
    status.read_only = d.dsk_roflg != 0 ? 1 : 0;
    if (d.dsk_name == nullptr)
        return status;
    // Copied, not formatted: the loop takes a status after every exchange.
    const std::size_t n = std::min(std::strlen(d.dsk_name), sizeof status.name - 1);
    std::memcpy(status.name, d.dsk_name, n);
    // A name whose drive is not open yet is listed as the file it names.
    status.kind = disk_present(d) ? disk_kind(d) : DRIVE_FLAT;
    return status;
}

void showdisk(std::FILE* fp, const DriveStatus& status) {
    if (status.name[0] == '\0') {
        std::fprintf(fp, "Virtual disk %c: Not present.\n", status.letter);
        return;
    }
    // A flat image's line stays as it always was; a D88 image says so, and
    // a folder drive names a folder instead of a file.
    std::fprintf(fp, "Virtual disk %c: %s %s, %s, unit %s%s.\n", status.letter,
                 status.kind == DRIVE_FOLDER ? "folder" : "file", status.name,
                 status.read_only ? "R/O" : "R/W", unitname(status.unit),
                 status.kind == DRIVE_D88 ? ", D88 image" : "");
}

int showdisks(std::FILE* fp, const DISK* disks) {
    for (int i = 0; i < NDISKS; ++i)
        showdisk(fp, disk_status(disks, i));
    return 1;
}
