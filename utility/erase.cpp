// Erasing a CP/M file: every directory entry of the file, whatever its extent
// number and attribute bits, gets the free mark as its user number. The
// erase works on the directory slots, not on the loaded-entry table; the
// block numbers and the rest of each entry stay in place.
#include "cpm.h"
#include "names.h"

int cpm_erase_key(FILE* fp_dsk, const char* dskfile, const char* shown, const std::uint8_t* key) {
    std::printf("Deleting the CP/M file %s from filesystem %s.\n", shown, dskfile);
    bool erased = false;
    for (int e = 0; e < NEXTENTS; e++) {
        std::uint8_t slot[EXT_SIZE];
        if (ext_read(fp_dsk, slot, e) != 1)
            return -1;
        if (!name_matches(slot, key))
            continue;
        slot[0] = FREE_MARK;
        if (ext_write(fp_dsk, slot, e) != 1)
            return -1;
        erased = true;
    }
    // Reading a missing file says so; erasing one says so just the same.
    if (!erased) {
        std::printf("Cannot find CP/M file %s.\n", shown);
        return -1;
    }
    std::printf("CP/M file %s deleted from user area %d.\n", shown, key[0]);
    return 1;
}

int cpm_erase(FILE* fp_dsk, const char* dskfile, const char* binfile, int user) {
    std::uint8_t fcb[NAME_BUF];
    make_key(fcb, user, binfile);
    return cpm_erase_key(fp_dsk, dskfile, binfile, fcb);
}
