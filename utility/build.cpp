// Building an empty volume (with optional sample entries for testing the
// other operations) and checking a loaded directory for damage.
#include "cpm.h"
#include "names.h"

#include <array>
#include <cstring>

namespace {

// One sample directory entry, as a build at debug level 3 or 6 writes it.
struct Sample {
    std::uint8_t user;
    std::array<std::uint8_t, 11> name;
    std::uint8_t extent;
    std::uint8_t records;
    std::array<block_t, EXT_BLOCKS> blocks;
};

// Name bytes: three given bytes, then eight spaces.
constexpr std::array<std::uint8_t, 11> name3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {a, b, c, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}

// count consecutive block numbers from first upward (step 1) or downward (-1).
constexpr std::array<block_t, EXT_BLOCKS> run(int first, int count, int step) {
    std::array<block_t, EXT_BLOCKS> list{};
    for (int i = 0; i < count; i++)
        list[static_cast<std::size_t>(i)] = static_cast<block_t>(first + step * i);
    return list;
}

// The samples cover: one name in two user areas, with and without attribute
// bits; a zero-length file; a descending block list; a file stored out of
// extent order; and, from level 6, a user number above 15, a name byte
// outside the CP/M filename class, a block listed twice in one entry, a block
// shared with another file and an erased entry that still lists blocks.
constexpr std::array<Sample, 11> samples = {{
    {0, {'F', 'I', 'L', 'E', 'N', 'A', 'M', 'E', 'O', 'N', 'E'}, 0, 16, {0x11}},
    {1, {'T', 'W', 'O', ' ', ' ', ' ', ' ', ' ', 0xA0, 0xA0, 0xA0}, 0, 16, {0x12}},
    {0, name3('T', 'W', 'O'), 0, 0, {}},
    {0, name3('T', 'H', 'R'), 0, 16, run(0x23, 16, -1)},
    {0, name3('F', 'O', 'U'), 0, 16, run(0x24, 16, 1)},
    {0, name3('F', 'O', 'U'), 1, 8, run(0x34, 8, 1)},
    {0, name3('F', 'I', 'V'), 2, 8, run(0x60, 8, 1)},
    {0, name3('F', 'I', 'V'), 1, 16, run(0x50, 16, 1)},
    {0, name3('F', 'I', 'V'), 0, 16, run(0x40, 16, 1)},
    {31, name3(0x53, 0xC9, 0x58), 0, 8, {0x68, 0x6C, 0x6A, 0x63, 0x6C, 0x6D, 0x6E, 0x6F}},
    {FREE_MARK, name3('S', 'E', 'V'), 0, 8, run(0x70, 8, 1)},
}};

constexpr int SAMPLES_AT_3 = 9; // entries written from debug level 3; all 11 from 6

// Writes size bytes of buf; 1 when all were written.
int put(FILE* fp, const std::uint8_t* buf, std::size_t size) {
    return std::fwrite(buf, 1, size, fp) == size ? 1 : -1;
}

} // namespace

int cpm_bld(FILE* fp_dsk, const char* dskfile) {
    std::printf("Building CP/M filesystem in file %s.\n", dskfile);
    std::array<std::uint8_t, REC_SIZE> buf;
    buf.fill(FREE_MARK);
    for (int r = 0; r < SYS_BYTES / REC_SIZE; r++)
        if (put(fp_dsk, buf.data(), buf.size()) != 1)
            return -1;
    int k = 0;
    if (opt_x && dbglvl >= 3) {
        int count = dbglvl >= 6 ? static_cast<int>(samples.size()) : SAMPLES_AT_3;
        for (int s = 0; s < count; s++) {
            const Sample& sample = samples[static_cast<std::size_t>(s)];
            DIRENT de{};
            de.de_userno = sample.user;
            std::memcpy(de.de_fname, sample.name.data(), sample.name.size());
            de.de_extent = sample.extent;
            de.de_reccnt = sample.records;
            std::memcpy(de.dirab.de_short, sample.blocks.data(), sample.blocks.size());
            std::uint8_t raw[EXT_SIZE];
            std::memcpy(raw, &de, sizeof raw);
            if (put(fp_dsk, raw, sizeof raw) != 1)
                return -1;
            k++;
        }
    }
    for (; k < NEXTENTS; k++)
        if (put(fp_dsk, buf.data(), EXT_SIZE) != 1)
            return -1;
    for (int r = 0; r < (NBLOCKS - 1) * BLK_RECS; r++)
        if (put(fp_dsk, buf.data(), buf.size()) != 1)
            return -1;
    // The volume is complete only once the stream's buffer reached the file.
    return std::fflush(fp_dsk) == 0 ? 1 : -1;
}

// Kinds of problem the check finds; each clear bit prints its summary line.
enum : unsigned {
    CHK_DUPLICATE = 0x01,
    CHK_USER = 0x02,
    CHK_CHARACTER = 0x04,
    CHK_WITHIN = 0x08,
    CHK_BETWEEN = 0x10,
    CHK_RANGE = 0x20, // a block number past the volume; reported, not summarised
};

// One reference from a loaded entry to a block.
struct Chkblk {
    block_t blk_no;  // block number
    extent_t ext_no; // position of the entry in the loaded-entry table
};
typedef Chkblk CHKBLK;

// Reports each byte of one part of a name (from, count bytes) that is not in
// the CP/M filename class, up to the first space; mask clears attribute bits.
// A name part that must not be blank reports a leading space. Returns how many.
static int bad_part_bytes(const std::uint8_t* head, int from, int count, std::uint8_t mask,
                          bool blank_is_bad, const char* name, unsigned extent) {
    int bad = 0;
    for (int i = from; i < from + count; i++) {
        const unsigned char c = head[i] & mask;
        if (c == ' ' && !(blank_is_bad && i == from))
            break;
        if (c != ' ' && isvalch(c, 1))
            continue;
        std::printf("Invalid character %c, 0x%x, %u in file %s extent %u.\n", shown_char(c),
                    static_cast<unsigned>(c), static_cast<unsigned>(c), name, extent);
        bad++;
        if (c == ' ')
            break;
    }
    return bad;
}

// The name and the type of an entry, each over its own bytes: the name may
// not be blank, the type bytes count without their attribute bits.
static int bad_name_bytes(const std::uint8_t* head, const char* name, unsigned extent) {
    return bad_part_bytes(head, 1, 8, 0xFF, true, name, extent) +
           bad_part_bytes(head, 9, 3, 0x7F, false, name, extent);
}

int cpm_chk(FILE* fp_dsk, const char* dskfile, const MAPS* pm) {
    static std::array<CHKBLK, NEXTENTS * EXT_BLOCKS> chklist;
    char name[16];
    const int n = tbl_count();
    unsigned status = 0;

    std::printf("Checking the CP/M directory in filesystem %s.\n", dskfile);
    for (int p = 0; p < NEXTENTS; p++) {
        if (pm->duplext[p]) {
            std::uint8_t slot[EXT_SIZE];
            if (ext_read(fp_dsk, slot, p) != 1)
                return -1;
            std::printf("File %s has duplicate extent %u.\n", shown_name(name, slot),
                        static_cast<unsigned>(slot[12]));
            status |= CHK_DUPLICATE;
        }
        if (p >= n)
            continue;
        const std::uint8_t* head = entries[p];
        shown_name(name, head);
        const unsigned extent = head[12];
        if (head[0] > 15) {
            std::printf("User area %u in file %s extent %u.\n", static_cast<unsigned>(head[0]),
                        name, extent);
            status |= CHK_USER;
        }
        if (bad_name_bytes(head, name, extent) > 0)
            status |= CHK_CHARACTER;
        const block_t* list = blocks[p];
        for (int i = 0; i < EXT_BLOCKS && list[i] != 0; i++) {
            if (list[i] >= NBLOCKS) {
                std::printf("Block 0x%x out of range in file %s extent %u.\n",
                            static_cast<unsigned>(list[i]), name, extent);
                status |= CHK_RANGE;
            }
        }
        for (int i = 0; i < NBLOCKS - 1 && list[i] != 0; i++)
            if (list[i] == list[i + 1])
                status |= CHK_WITHIN;
    }

    // Every block reference, sorted by block number by insertion; equal
    // numbers keep the order in which they were added.
    int t = 0;
    for (int p = 0; p < n; p++) {
        const block_t* list = blocks[p];
        for (int i = 0; i < NBLOCKS && list[i] != 0 && t < static_cast<int>(chklist.size()); i++) {
            int k = t;
            while (k > 0 && chklist[static_cast<std::size_t>(k - 1)].blk_no > list[i]) {
                chklist[static_cast<std::size_t>(k)] = chklist[static_cast<std::size_t>(k - 1)];
                k--;
            }
            chklist[static_cast<std::size_t>(k)] = {list[i], static_cast<extent_t>(p)};
            t++;
        }
    }
    for (int i = 0; i < t; i++) {
        const CHKBLK& ref = chklist[static_cast<std::size_t>(i)];
        const bool same_before =
            i > 0 && chklist[static_cast<std::size_t>(i - 1)].blk_no == ref.blk_no;
        const bool same_after =
            i + 1 < t && chklist[static_cast<std::size_t>(i + 1)].blk_no == ref.blk_no;
        if (same_before || same_after) {
            const std::uint8_t* head = entries[ref.ext_no];
            std::printf("Block 0x%x multiply allocated in file %s extent %u.\n",
                        static_cast<unsigned>(ref.blk_no), shown_name(name, head),
                        static_cast<unsigned>(head[12]));
            status |= CHK_BETWEEN;
        }
    }

    std::printf("Checks complete.\n");
    if (!(status & CHK_DUPLICATE))
        std::printf("No duplicate extents.\n");
    if (!(status & CHK_USER))
        std::printf("No user areas over 15.\n");
    if (!(status & CHK_CHARACTER))
        std::printf("No bad characters in filenames.\n");
    if (!(status & CHK_WITHIN))
        std::printf("No blocks multiply allocated within extents.\n");
    if (!(status & CHK_BETWEEN))
        std::printf("No blocks multiply allocated between extents.\n");
    return 1;
}
