// Volume access: the loaded-entry table, directory loading, block and entry
// I/O, and the small helpers on characters, records, keys, block lists and
// names. See cpm.h for the layout.
#include "cpm.h"

#include <array>
#include <cstring>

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

// Character classes: bit 1 CP/M filename, bit 2 host filename.
static constexpr std::array<std::uint8_t, 256> make_val() {
    std::array<std::uint8_t, 256> v{};
    auto mark = [&v](int from, int to, std::uint8_t bit) {
        for (int c = from; c <= to; c++)
            v[static_cast<std::size_t>(c)] |= bit;
    };
    // CP/M filename class.
    mark(0x21, 0x27, 1);
    mark(0x2B, 0x2B, 1);
    mark(0x2D, 0x2D, 1);
    mark('0', '9', 1);
    mark('@', 'Z', 1);
    mark(0x5C, 0x5C, 1);
    mark(0x5E, 0x60, 1);
    mark(0x7B, 0x7E, 1);
    // Host filename class.
    mark(0x21, 0x21, 2);
    mark(0x23, 0x29, 2);
    mark(0x2D, 0x2D, 2);
    mark('0', '9', 2);
    mark('@', 'Z', 2);
    mark(0x5E, 0x60, 2);
    mark('a', 'z', 2);
    mark(0x7B, 0x7B, 2);
    mark(0x7D, 0xFF, 2);
    return v;
}
static constexpr std::array<std::uint8_t, 256> val = make_val();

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
        std::fclose(fp);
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

int init(FILE* fp_dsk, MAPS* pm) {
    if (std::fseek(fp_dsk, SYS_BYTES, SEEK_SET) != 0)
        return -1;
    int result = 1;
    int n = 0;
    std::array<std::uint8_t, EXT_SIZE> slot{};
    // Block lists of repeated slots: left out of the table, their blocks are
    // still taken.
    static std::array<block_t, NEXTENTS * EXT_BLOCKS> repeated;
    for (int j = 0; j < NEXTENTS; j++) {
        if (std::fread(slot.data(), 1, slot.size(), fp_dsk) != slot.size()) {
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

// Seeks to offset; prints the seek message and gives -1 on failure.
static int seek_to(FILE* fp_dsk, long offset) {
    if (std::fseek(fp_dsk, offset, SEEK_SET) != 0) {
        std::printf("Cannot seek to %ld in CP/M file system.\n", offset);
        return -1;
    }
    return 1;
}

int blk_read(FILE* fp_dsk, std::uint8_t* data, int block) {
    if (dbglvl >= 9)
        std::printf("Read: disk block %d.\n", block);
    if (dbglvl >= 12) {
        std::memset(data, FREE_MARK, BLK_SIZE);
        return 1;
    }
    if (block < 0 || block >= NBLOCKS) {
        std::printf("Cannot read CP/M block %d.\n", block);
        return -1;
    }
    if (seek_to(fp_dsk, SYS_BYTES + static_cast<long>(BLK_SIZE) * block) != 1)
        return -1;
    if (std::fread(data, 1, BLK_SIZE, fp_dsk) != static_cast<std::size_t>(BLK_SIZE)) {
        std::printf("Cannot read CP/M block %d.\n", block);
        return -1;
    }
    return 1;
}

int blk_write(FILE* fp_dsk, const std::uint8_t* data, int block) {
    if (dbglvl >= 9)
        std::printf("Write: disk block %d.\n", block);
    if (dbglvl >= 12)
        return 1;
    if (block < 0 || block >= NBLOCKS) {
        std::printf("Cannot write CP/M block %d.\n", block);
        return -1;
    }
    if (seek_to(fp_dsk, SYS_BYTES + static_cast<long>(BLK_SIZE) * block) != 1)
        return -1;
    // A flush that fails has not written the block either.
    if (std::fwrite(data, 1, BLK_SIZE, fp_dsk) != static_cast<std::size_t>(BLK_SIZE) ||
        std::fflush(fp_dsk) != 0) {
        std::printf("Cannot write CP/M block %d.\n", block);
        return -1;
    }
    return 1;
}

int ext_read(FILE* fp_dsk, std::uint8_t* data, int extent) {
    if (dbglvl >= 6)
        std::printf("Read: disk extent %u.\n", static_cast<unsigned>(extent));
    if (extent < 0 || extent >= NEXTENTS) {
        std::printf("Cannot read CP/M extent %u.\n", static_cast<unsigned>(extent));
        return -1;
    }
    if (seek_to(fp_dsk, SYS_BYTES + static_cast<long>(EXT_SIZE) * extent) != 1)
        return -1;
    if (std::fread(data, 1, EXT_SIZE, fp_dsk) != static_cast<std::size_t>(EXT_SIZE)) {
        std::printf("Cannot read CP/M extent %u.\n", static_cast<unsigned>(extent));
        return -1;
    }
    return 1;
}

int ext_write(FILE* fp_dsk, const std::uint8_t* data, int extent) {
    if (dbglvl >= 6)
        std::printf("Write: disk extent %u.\n", static_cast<unsigned>(extent));
    if (extent < 0 || extent >= NEXTENTS) {
        std::printf("Cannot write CP/M extent %u.\n", static_cast<unsigned>(extent));
        return -1;
    }
    if (seek_to(fp_dsk, SYS_BYTES + static_cast<long>(EXT_SIZE) * extent) != 1)
        return -1;
    if (std::fwrite(data, 1, EXT_SIZE, fp_dsk) != static_cast<std::size_t>(EXT_SIZE) ||
        std::fflush(fp_dsk) != 0) {
        std::printf("Cannot write CP/M extent %u.\n", static_cast<unsigned>(extent));
        return -1;
    }
    return 1;
}

int ext_write_run(FILE* fp_dsk, const std::uint8_t* data, int first, int count) {
    if (dbglvl >= 6)
        for (int e = first; e < first + count; e++)
            std::printf("Write: disk extent %u.\n", static_cast<unsigned>(e));
    if (first < 0 || count < 1 || first + count > NEXTENTS) {
        std::printf("Cannot write CP/M extent %u.\n", static_cast<unsigned>(first));
        return -1;
    }
    if (seek_to(fp_dsk, SYS_BYTES + static_cast<long>(EXT_SIZE) * first) != 1)
        return -1;
    // One write call: the entries reach the file together or not at all.
    const auto size = static_cast<std::size_t>(EXT_SIZE) * static_cast<std::size_t>(count);
    if (std::fwrite(data, 1, size, fp_dsk) != size || std::fflush(fp_dsk) != 0) {
        std::printf("Cannot write CP/M extent %u.\n", static_cast<unsigned>(first));
        return -1;
    }
    return 1;
}

int isvalch(unsigned char c, int t) {
    return (val[c] & t) != 0 ? 1 : 0;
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

char* fcbtostr(char* ot, const std::uint8_t* in) {
    int k = 0;
    for (int i = 1; i <= 8 && in[i] != ' '; i++)
        ot[k++] = static_cast<char>(in[i]);
    if ((in[9] & 0x7F) != ' ') {
        ot[k++] = '.';
        for (int i = 9; i <= 11 && (in[i] & 0x7F) != ' '; i++)
            ot[k++] = static_cast<char>(in[i] & 0x7F);
    }
    ot[k] = '\0';
    return ot;
}

std::uint8_t* strtofcb(std::uint8_t* ot, const char* in) {
    int i = 0;
    int k = 0;
    while (k < 8 && in[i] != '\0' && in[i] != '.')
        ot[k++] = static_cast<std::uint8_t>(in[i++]);
    while (k < 8)
        ot[k++] = ' ';
    if (in[i] == '.') {
        i++;
        for (int t = 0; t < 3 && in[i] != '\0'; t++)
            ot[k++] = static_cast<std::uint8_t>(in[i++]);
    }
    while (k < 11)
        ot[k++] = ' ';
    return ot;
}
