// The write guard of a drive whose medium changed (see guard.h).
#include "guard.h"

#include <cstdio>

#include "layout.h"

namespace {

// The directory's records: block 0 of the volume, right behind the system
// area, numbered as the PX-8 numbers records (from 1).
constexpr UINT DIR_RECORD = SYS_BYTES / REC_SIZE + 1;
constexpr int DIR_RECORDS = BLK_RECS;
constexpr unsigned ALL_UNREAD = (1u << DIR_RECORDS) - 1;
static_assert(DIR_RECORDS <= 16, "one bit per directory record in dsk_guard");

} // namespace

void guard_arm(DISK& drive) {
    drive.dsk_guard = ALL_UNREAD;
}

bool guard_on(const DISK& drive) {
    return drive.dsk_guard != 0;
}

bool guard_saw_read(DISK& drive, UINT record) {
    if (drive.dsk_guard == 0 || record < DIR_RECORD || record >= DIR_RECORD + DIR_RECORDS)
        return false;
    drive.dsk_guard &= ~(1u << (record - DIR_RECORD));
    return drive.dsk_guard == 0;
}

bool guard_refuses_write(const DISK& drive, int index, UCHAR* res) {
    if (!guard_on(drive))
        return false;
    res[0] = ERR_WRITEP;
    if (opt_v)
        std::printf("Write to %c: refused: its disk changed, and the PX-8 has not read the new "
                    "directory yet (CTRL-C at the PX-8's prompt).\n",
                    'd' + index);
    return true;
}
