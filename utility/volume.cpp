// Volume access: the loaded-entry table, directory loading, block and entry
// I/O, and the small helpers on records, keys and block lists. See cpm.h for
// the layout; the name helpers are in names.cpp.
#include "cpm.h"

#include <array>
#include <cstring>

#include "image.h"

int dbglvl = 0;
int opt_x = 0;
int opt_u = 0;
int opt_t = 0;

std::uint8_t* entries[NEXTENTS];
block_t* blocks[NEXTENTS];
block_t* order[NEXTENTS];

// Storage behind the table: 16-byte entry heads, 144-byte block lists and
// the 16 block numbers in the order the entries list them.
static std::array<std::uint8_t, NEXTENTS * HEAD_SIZE> dfnbuff;
static std::array<block_t, NEXTENTS * NBLOCKS> dabbuff;
static std::array<block_t, NEXTENTS * EXT_BLOCKS> ordbuff;
static int loaded; // entries in the table

int tbl_count() {
    return loaded;
}

void tbl_init() {
    dfnbuff.fill(0);
    dabbuff.fill(0);
    ordbuff.fill(0);
    loaded = 0;
    for (int i = 0; i < NEXTENTS; i++) {
        entries[i] = dfnbuff.data() + HEAD_SIZE * i;
        blocks[i] = dabbuff.data() + NBLOCKS * i;
        order[i] = ordbuff.data() + EXT_BLOCKS * i;
    }
}

int cpm_load(const char* dskfile, const char* mode, MAPS* pm, FILE** pfp) {
    *pfp = nullptr;
    tbl_init();
    std::memset(pm, 0, sizeof *pm);
    FILE* fp = std::fopen(dskfile, mode);
    if (fp == nullptr)
        return -1;
    if (init(fp, pm) != 1) {
        img_close(fp);
        return -1;
    }
    *pfp = fp;
    return 1;
}

// Is slot's entry taken into the table at the current debug level?
static bool taken_in(const std::uint8_t* slot) {
    if (slot[0] != FREE_MARK || dbglvl >= 9)
        return true;
    return dbglvl >= 6 && isvalch(slot[1], 1);
}

// Clears the free flag of every block that a block list names, up to its
// first 0. Numbers past the volume's last block have no flag to clear.
static void claim_blocks(MAPS* pm, const block_t* list) {
    for (int k = 0; k < EXT_BLOCKS && list[k] != 0; k++)
        if (list[k] < NBLOCKS)
            pm->freeblk[list[k]] = 0;
}

// The stream whose D88 map init keeps: one image at a time, so a run that
// works on several images one after another never fills the layer's pool.
static FILE* attached = nullptr;

int init(FILE* fp_dsk, MAPS* pm) {
    img_detach(attached);
    attached = nullptr;
    char why[160];
    const int format = img_attach(fp_dsk, why, sizeof why);
    if (format == -1) {
        std::fprintf(stderr, "The disk file is %s.\n", why);
        return -1;
    }
    if (format == IMG_D88)
        attached = fp_dsk;
    int result = 1;
    int n = 0;
    std::array<std::uint8_t, EXT_SIZE> slot{};
    // Block lists of repeated slots: left out of the table, their blocks are
    // still taken.
    static std::array<block_t, NEXTENTS * EXT_BLOCKS> repeated;
    for (int j = 0; j < NEXTENTS; j++) {
        const int rc = img_get(fp_dsk, SYS_BYTES + EXT_SIZE * j, slot.data(), slot.size(), nullptr);
        if (rc == IMG_NOSEEK && j == 0)
            return -1; // the maps stay untouched
        if (rc == IMG_MISSING) {
            std::fprintf(stderr, "The directory's sectors are missing from the D88 image.\n");
            result = -1;
            break;
        }
        if (rc != 1) {
            result = -1;
            break;
        }
        if (!taken_in(slot.data())) {
            pm->freeext[j] = 1;
            pm->duplext[j] = 0;
            continue;
        }
        pm->freeext[j] = 0;
        if (search(entries, n, slot.data()) < n) {
            pm->duplext[j] = 1;
            std::memcpy(repeated.data() + EXT_BLOCKS * j, slot.data() + HEAD_SIZE, EXT_BLOCKS);
            continue;
        }
        pm->duplext[j] = 0;
        std::uint8_t* head = entries[n];
        block_t* list = blocks[n];
        block_t* listed = order[n];
        std::memcpy(head, slot.data(), HEAD_SIZE);
        int m = n;
        while (m > 0 && std::memcmp(entries[m - 1], head, KEY_SIZE) > 0) {
            entries[m] = entries[m - 1];
            blocks[m] = blocks[m - 1];
            order[m] = order[m - 1];
            m--;
        }
        entries[m] = head;
        blocks[m] = list;
        order[m] = listed;
        n++;
        std::memcpy(list, slot.data() + HEAD_SIZE, EXT_BLOCKS);
        std::memcpy(listed, slot.data() + HEAD_SIZE, EXT_BLOCKS);
    }
    loaded = n;
    for (int b = 0; b < NBLOCKS; b++)
        pm->freeblk[b] = 1;
    pm->freeblk[0] = 0;
    // A block with a record missing from a D88 image cannot take data: the
    // write never chooses it, so it either fits the file or refuses at once.
    if (const D88MAP* map = img_of(fp_dsk)) {
        for (int b = 1; b < NBLOCKS; b++)
            for (int r = 0; r < BLK_RECS; r++)
                if (map->dm_where[SYS_BYTES / REC_SIZE + b * BLK_RECS + r] == 0)
                    pm->freeblk[b] = 0;
    }
    if (result == 1) {
        // Every entry claims its blocks, loaded or repeated, so that a write
        // never reuses a block that some entry names.
        for (int i = 0; i < n; i++) {
            claim_blocks(pm, blocks[i]);
            int k = 0;
            while (k < EXT_BLOCKS && blocks[i][k] != 0)
                k++;
            sort(blocks[i], k);
        }
        for (int j = 0; j < NEXTENTS; j++)
            if (pm->duplext[j])
                claim_blocks(pm, repeated.data() + EXT_BLOCKS * j);
    }
    return result;
}

// Why a block or entry transfer failed, as the end of its message: "." for a
// flat image, the reason for a D88 image.
static const char* reason(int rc) {
    switch (rc) {
    case IMG_MISSING:
        return ": its sectors are missing from the D88 image.";
    case IMG_PROTECTED:
        return ": the D88 image is write-protected.";
    default:
        return ".";
    }
}

// Moves size bytes at offset pos through the image layer; 1, or -1 after the
// message for a failed seek or "Cannot <verb> CP/M <what> <number>...".
static int move(FILE* fp_dsk, long pos, std::uint8_t* data, std::size_t size, bool write,
                const char* what, unsigned number) {
    long at = 0;
    int rc = write ? img_put(fp_dsk, pos, data, size, &at) : img_get(fp_dsk, pos, data, size, &at);
    // A flush that fails has not written the data either.
    if (rc == 1 && write && std::fflush(fp_dsk) != 0)
        rc = IMG_SHORT;
    if (rc == 1)
        return 1;
    if (rc == IMG_NOSEEK)
        std::printf("Cannot seek to %ld in CP/M file system.\n", at);
    else
        std::printf("Cannot %s CP/M %s %u%s\n", write ? "write" : "read", what, number, reason(rc));
    return -1;
}

// One block or one directory entry; a number outside the volume fails as a
// transfer past its end would.
static int move_block(FILE* fp_dsk, std::uint8_t* data, int block, bool write) {
    const char* verb = write ? "write" : "read";
    if (block < 0 || block >= NBLOCKS) {
        std::printf("Cannot %s CP/M block %d.\n", verb, block);
        return -1;
    }
    return move(fp_dsk, SYS_BYTES + static_cast<long>(BLK_SIZE) * block, data, BLK_SIZE, write,
                "block", static_cast<unsigned>(block));
}

static int move_extent(FILE* fp_dsk, std::uint8_t* data, int extent, bool write) {
    if (extent < 0 || extent >= NEXTENTS) {
        std::printf("Cannot %s CP/M extent %u.\n", write ? "write" : "read",
                    static_cast<unsigned>(extent));
        return -1;
    }
    return move(fp_dsk, SYS_BYTES + static_cast<long>(EXT_SIZE) * extent, data, EXT_SIZE, write,
                "extent", static_cast<unsigned>(extent));
}

int blk_read(FILE* fp_dsk, std::uint8_t* data, int block) {
    if (dbglvl >= 9)
        std::printf("Read: disk block %d.\n", block);
    if (dbglvl >= 12) {
        std::memset(data, FREE_MARK, BLK_SIZE);
        return 1;
    }
    return move_block(fp_dsk, data, block, false);
}

int blk_write(FILE* fp_dsk, const std::uint8_t* data, int block) {
    if (dbglvl >= 9)
        std::printf("Write: disk block %d.\n", block);
    if (dbglvl >= 12)
        return 1;
    return move_block(fp_dsk, const_cast<std::uint8_t*>(data), block, true);
}

int ext_read(FILE* fp_dsk, std::uint8_t* data, int extent) {
    if (dbglvl >= 6)
        std::printf("Read: disk extent %u.\n", static_cast<unsigned>(extent));
    return move_extent(fp_dsk, data, extent, false);
}

int ext_write(FILE* fp_dsk, const std::uint8_t* data, int extent) {
    if (dbglvl >= 6)
        std::printf("Write: disk extent %u.\n", static_cast<unsigned>(extent));
    return move_extent(fp_dsk, const_cast<std::uint8_t*>(data), extent, true);
}

int ext_write_run(FILE* fp_dsk, const std::uint8_t* data, int first, int count) {
    if (dbglvl >= 6)
        for (int e = first; e < first + count; e++)
            std::printf("Write: disk extent %u.\n", static_cast<unsigned>(e));
    if (first < 0 || count < 1 || first + count > NEXTENTS) {
        std::printf("Cannot write CP/M extent %u.\n", static_cast<unsigned>(first));
        return -1;
    }
    // One transfer: on a flat image the entries reach the file together or
    // not at all (on a D88 image, one write per sector they lie in).
    const auto size = static_cast<std::size_t>(EXT_SIZE) * static_cast<std::size_t>(count);
    return move(fp_dsk, SYS_BYTES + static_cast<long>(EXT_SIZE) * first,
                const_cast<std::uint8_t*>(data), size, true, "extent",
                static_cast<unsigned>(first));
}

int reccount(int index) {
    const std::uint8_t* head = entries[index];
    int recs = head[15] + ((head[12] & 1) != 0 ? 128 : 0);
    return recs > 256 ? 256 : recs;
}

int search(std::uint8_t* const* list, int total, const std::uint8_t* value) {
    if (total <= 0)
        return 1;
    int lo = 0;
    int hi = total - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int cmp = std::memcmp(value, list[mid], KEY_SIZE);
        if (cmp < 0)
            hi = mid - 1;
        else if (cmp > 0)
            lo = mid + 1;
        else
            return mid;
    }
    return total + 1;
}

int sort(block_t* list, int total) {
    int gap = 1;
    while (gap <= total)
        gap = 3 * gap + 1;
    gap /= 3;
    while (gap > 0) {
        for (int i = gap; i < total; i++) {
            block_t tmp = list[i];
            int k = i;
            while (k >= gap && list[k - gap] > tmp) {
                list[k] = list[k - gap];
                k -= gap;
            }
            list[k] = tmp;
        }
        gap /= 3;
    }
    return 1;
}
