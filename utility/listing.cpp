// The directory listing: one line per file from the loaded-entry table, or
// one per entry (with its blocks) at higher debug levels. The image file
// itself is not read.
#include "cpm.h"
#include "names.h"

#include <algorithm>
#include <cstring>

// Kilobytes of whole 2,048-byte blocks that recs records fill.
static long size_kb(long recs) {
    // Rounds up to whole blocks of 16 records: 17 records give (17 + 15) / 16 = 2 blocks, so 4 KB;
    // 0 records give 0.
    return 2 * ((recs + BLK_RECS - 1) / BLK_RECS);
}

// Does the entry at position q take part in the listing?
static bool counts(int q, int user) {
    return !opt_u || entries[q][0] == user;
}

static void file_line(int pos, int extno, long recs, long size) {
    const std::uint8_t* head = entries[pos];
    char name[16];
    // From debug level 1 a line stands for one entry, so its own extent number and record count
    // replace the group's sums.
    const int extent = dbglvl >= 1 ? head[12] : extno;
    const long records = dbglvl >= 1 ? reccount(pos) : recs;
    std::printf("%-12s Usr %3d Ext %2d Flgs %c%c%c Recs %4ld Size %ld.\n", shown_name(name, head),
                head[0], extent, (head[9] & 0x80) ? 'R' : '-', (head[10] & 0x80) ? 'S' : '-',
                (head[11] & 0x80) ? 'A' : '-', records, size);
    if (dbglvl >= 3) {
        std::printf("%-12s ", "Blocks");
        const block_t* list = blocks[pos];
        for (int i = 0; i < EXT_BLOCKS && list[i] != 0; i++)
            std::printf("%02x ", static_cast<unsigned>(list[i]));
        std::printf(".\n");
    }
}

// Relies on the table's sort order: the entries of one file are neighbours, so a single pass can
// add them up and print when the name key changes.
int cpm_dir(FILE* /*fp_dsk*/, const char* dskfile, const char* /*binfile*/, int user) {
    const int n = tbl_count();
    std::printf("Displaying the CP/M directory in filesystem %s.\n", dskfile);

    int p = 0;
    // Without a match p ends at n, and the loop below, like that of an empty table, prints
    // nothing.
    if (opt_u)
        while (p < n && entries[p][0] != user)
            p++;
    int extno = 0;
    long recs = 0;
    if (p < n && counts(p, user)) {
        extno = 1;
        recs = reccount(p);
    }
    long size = size_kb(recs);

    // Each turn closes entry q - 1 and then adds entry q, so q must reach n for the last file to
    // be printed. The q == n test has to come before the memcmp, as there is no entry n.
    for (int q = p + 1; q - 1 < n; q++) {
        const int prev = q - 1;
        const bool last_of_group = q == n || std::memcmp(entries[q], entries[prev], NAME_KEY) != 0;
        if ((counts(prev, user) && last_of_group) ||
            (dbglvl >= 1 && isvalch(entries[prev][1], 1))) {
            file_line(prev, extno, recs, size);
            extno = 0;
            recs = 0;
            size = 0;
        }
        if (q < n) {
            if (counts(q, user)) {
                extno++;
                recs += reccount(q);
                // Worked out afresh from the sum, since rounding belongs to the file: entries of
                // 256 and 20 records make 276, or 36 KB.
                size = size_kb(recs);
            } else {
                extno = 0;
                recs = 0;
                size = 0;
            }
        }
    }
    std::fflush(stdout);
    return 1;
}

int cpm_totals(const MAPS* pm, int user) {
    const int n = tbl_count();
    int files = 0;
    long used = 0;
    long recs = 0;
    for (int q = 0; q < n; q++) {
        if (!counts(q, user))
            continue;
        recs += reccount(q);
        // Rounding happens once per file, so two files of one record each count as 4 KB, not 2.
        if (q + 1 == n || std::memcmp(entries[q + 1], entries[q], NAME_KEY) != 0) {
            files++;
            used += size_kb(recs);
            recs = 0;
        }
    }
    // The free figures cover the whole volume, whatever user was chosen.
    const long free_kb = 2 * std::count(pm->freeblk, pm->freeblk + NBLOCKS, 1);
    const auto free_slots = std::count(pm->freeext, pm->freeext + NEXTENTS, 1);
    std::printf("%d %s, %ld KB used, %ld KB free, %ld of %d directory entries free.\n", files,
                files == 1 ? "file" : "files", used, free_kb, static_cast<long>(free_slots),
                NEXTENTS);
    std::fflush(stdout);
    return 1;
}
