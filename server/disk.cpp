// Sector store: one 128-byte record at a time between memory and an image
// file, and the listing of the drive table (see disk.h).
#include "disk.h"

#include <array>
#include <cstring>

char fbuff[NDISKS][NAMELEN + 1];

// Text of the record routines' trace lines.
static std::array<char, 80> sbuff;

// Traces one formatted line at the detail level (only from level 9 on, so
// the hot path does not format what nobody reads).
template <typename... Args> static void trace_detail(const char* format, Args... args) {
    if (trace_wanted(DBG_DETAIL)) {
        int n = std::snprintf(sbuff.data(), sbuff.size(), format, args...);
        writerr(DBG_DETAIL, TRC_TEXT, sbuff.data(), static_cast<unsigned>(n));
    }
}

// Seeks to the first byte of `sector`. 1, or -1 after the seek message.
static int seek_record(std::FILE* fp_dsk, UINT sector) {
    long offset = static_cast<long>(sector - 1) * SECSIZE;
    if (fp_dsk == nullptr || std::fseek(fp_dsk, offset, SEEK_SET) != 0) {
        std::printf("Cannot seek to %ld in CP/M file system.\n", offset);
        return -1;
    }
    return 1;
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
    if (seek_record(fp_dsk, sector) != 1) {
        return -1;
    }
    if (std::fread(data, 1, SECSIZE, fp_dsk) != std::size_t(SECSIZE)) {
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
    if (seek_record(fp_dsk, sector) != 1) {
        return -1;
    }
    std::clearerr(fp_dsk);
    // The record reaches the file only with the flush: a full or failing
    // disk shows there, and must not be reported as a good write.
    if (std::fwrite(data, 1, SECSIZE, fp_dsk) != std::size_t(SECSIZE) || std::fflush(fp_dsk) != 0 ||
        std::ferror(fp_dsk)) {
        std::printf("Cannot write CP/M sector %u.\n", sector);
        std::clearerr(fp_dsk);
        return -1;
    }
    return 1;
}

int showdisks(std::FILE* fp, const DISK* disks) {
    for (int i = 0; i < NDISKS; ++i) {
        const DISK& d = disks[i];
        char letter = static_cast<char>('d' + i);
        if (d.dsk_name == nullptr) {
            std::fprintf(fp, "Virtual disk %c: Not present.\n", letter);
        } else {
            std::fprintf(fp, "Virtual disk %c: file %s, %s, unit %s.\n", letter, d.dsk_name,
                         d.dsk_roflg ? "R/O" : "R/W", unitname(d.dsk_unit));
        }
    }
    return 1;
}
