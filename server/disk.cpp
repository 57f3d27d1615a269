// Sector store: one 128-byte record at a time between memory and an image
// file, and the listing of the drive table (see disk.h).
#include "disk.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "folder.h"
#include "image.h"

char fbuff[NDISKS][NAMELEN + 1];

// Text of the record routines' trace lines.
static std::array<char, 80> sbuff;

// Traces one formatted line at the detail level (only from level 9 on, so
// the hot path does not format what nobody reads).
[[gnu::format(printf, 1, 2)]] static void trace_detail(const char* format, ...) {
    if (trace_wanted(DBG_DETAIL)) {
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

// A record beyond the last of a full disk (a track from 40 on, or a sector
// above 64 on the last track) of a flat image or a folder: the PX-8 never
// names one, so only a garbled request can, and it must neither be read nor
// grow the image file. It fails as a record beyond the end of a full image
// does. (A D88 image holds PX-8 sectors only, and refuses the others itself.)
static bool outside_disk(std::FILE* fp_dsk, UINT sector, const char* verb) {
    if (sector <= DISK_RECORDS || img_of(fp_dsk) != nullptr)
        return false;
    std::printf("Cannot %s CP/M sector %u.\n", verb, sector);
    return true;
}

// Writes a record of a folder drive; the folder says itself why it did not
// take a change the record made.
static int folder_write(std::FILE* fp_dsk, const UCHAR* data, UINT sector) {
    switch (fold_put(fp_dsk, record_offset(sector), data, SECSIZE)) {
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

int sec_read(std::FILE* fp_dsk, UCHAR* data, UINT sector) {
    trace_detail("Read: disk sector %u.\n", sector);
    if (dbglvl >= DBG_NOFILES) {
        std::memset(data, FILLBYTE, SECSIZE);
        return 1;
    }
    if (sector == 0) {
        return -1;
    }
    if (outside_disk(fp_dsk, sector, "read")) {
        return -1;
    }
    long at = 0;
    const int rc = fold_of(fp_dsk) ? fold_get(fp_dsk, record_offset(sector), data, SECSIZE)
                                   : img_get(fp_dsk, record_offset(sector), data, SECSIZE, &at);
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
        std::clearerr(fp_dsk);
        return -1;
    }
    if (trace_wanted(DBG_DETAIL)) {
        trace_detail("Read: disk sector %u has crc 0x%04x.\n", sector,
                     unsigned(crc_buff(data, SECSIZE)));
    }
    return 1;
}

int sec_write(std::FILE* fp_dsk, const UCHAR* data, UINT sector) {
    trace_detail("Write: disk sector %u.\n", sector);
    if (dbglvl >= DBG_NOFILES) {
        return 1;
    }
    if (sector == 0) {
        return -1;
    }
    if (outside_disk(fp_dsk, sector, "write")) {
        return -1;
    }
    if (fold_of(fp_dsk))
        return folder_write(fp_dsk, data, sector);
    if (fp_dsk != nullptr)
        std::clearerr(fp_dsk);
    long at = 0;
    const int rc = img_put(fp_dsk, record_offset(sector), data, SECSIZE, &at);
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
    // The record reaches the file only with the flush: a full or failing
    // disk shows there, and must not be reported as a good write.
    if (rc != 1 || std::fflush(fp_dsk) != 0 || std::ferror(fp_dsk)) {
        std::printf("Cannot write CP/M sector %u.\n", sector);
        std::clearerr(fp_dsk);
        return -1;
    }
    return 1;
}

int sec_flush(std::FILE* fp_dsk) {
    if (fold_of(fp_dsk))
        return fold_flush(fp_dsk) == 1 ? 1 : -1;
    return std::fflush(fp_dsk) == 0 ? 1 : -1;
}

int sec_reload(std::FILE* fp_dsk) {
    if (!fold_of(fp_dsk))
        return 1;
    return fold_reload(fp_dsk) == 1 ? 1 : -1;
}

int showdisks(std::FILE* fp, const DISK* disks) {
    for (int i = 0; i < NDISKS; ++i) {
        const DISK& d = disks[i];
        char letter = static_cast<char>('d' + i);
        if (d.dsk_name == nullptr) {
            std::fprintf(fp, "Virtual disk %c: Not present.\n", letter);
        } else {
            // A flat image's line stays as it always was; a D88 image says so,
            // and a folder drive names a folder instead of a file.
            std::fprintf(fp, "Virtual disk %c: %s %s, %s, unit %s%s.\n", letter,
                         fold_of(d.dsk_fp) ? "folder" : "file", d.dsk_name,
                         d.dsk_roflg ? "R/O" : "R/W", unitname(d.dsk_unit),
                         img_of(d.dsk_fp) != nullptr ? ", D88 image" : "");
        }
    }
    return 1;
}
