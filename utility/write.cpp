// Copying a host file in as a new CP/M file.
#include "cpm.h"
#include "names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

} // namespace

int cpm_write(FILE* fp_dsk, const char* dskfile, char* binfile, int user, MAPS* pm) {
    static std::array<std::uint8_t, BLK_SIZE> wrbuff;
    std::uint8_t fname[NAME_BUF];
    char cpm[NAME_BUF];

    std::printf("Writing the CP/M file %s to filesystem %s.\n", binfile, dskfile);
    File in(std::fopen(binfile, "rb"));
    if (!in) {
        std::printf("Cannot open input file %s.\n", binfile);
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) {
        std::printf("Cannot stat input file %s.\n", binfile);
        return -1;
    }
    // The image as its own input would go on reading the blocks this copy
    // appends to it, until the volume is full.
    struct stat dsk_st {};
    if (fstat(fileno(fp_dsk), &dsk_st) == 0 && st.st_dev == dsk_st.st_dev &&
        st.st_ino == dsk_st.st_ino) {
        std::printf("Cannot open input file %s.\n", binfile);
        return -1;
    }
    const long long size = st.st_size > 0 ? static_cast<long long>(st.st_size) : 0;
    const long long blocks_needed = (size + BLK_SIZE - 1) / BLK_SIZE;
    int free_blocks = 0;
    for (int b = 0; b < NBLOCKS; b++)
        free_blocks += pm->freeblk[b] ? 1 : 0;
    if (free_blocks < blocks_needed) {
        std::printf("Not enough blocks for file %s.\n", binfile);
        return -1;
    }
    // An empty file still takes one entry, without blocks.
    long long entries_needed = (blocks_needed + EXT_BLOCKS - 1) / EXT_BLOCKS;
    if (entries_needed == 0)
        entries_needed = 1;
    int free_slots = 0;
    for (int e = 0; e < NEXTENTS; e++)
        free_slots += pm->freeext[e] ? 1 : 0;
    if (free_slots < entries_needed) {
        std::printf("Not enough extents for file %s.\n", binfile);
        return -1;
    }

    for (char* c = binfile; *c != '\0'; c++)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    // The CP/M name comes from the base name: a directory part is the host's
    // business, not part of the file's name.
    const char* base = std::strrchr(binfile, '/');
    convert_name(cpm, base != nullptr ? base + 1 : binfile, 1);

    make_key(fname, user, cpm);
    const int n = tbl_count();
    for (int i = 0; i < n; i++) {
        if (std::memcmp(entries[i], fname, NAME_KEY) == 0) {
            std::printf("Found existing file %s.\n", cpm);
            return -1;
        }
    }

    std::uint8_t de[EXT_SIZE] = {};
    int extno = 1;
    int block_cursor = 0;
    int slot_cursor = 0;
    int held = 0; // blocks in the entry being built
    int m = -1;   // block slot filled last

    // Writes the entry being built into the next free slot.
    auto store = [&]() -> int {
        while (slot_cursor < NEXTENTS && !pm->freeext[slot_cursor])
            slot_cursor++;
        if (slot_cursor >= NEXTENTS) {
            std::printf("Not enough extents for file %s.\n", binfile);
            return -1;
        }
        de[0] = static_cast<std::uint8_t>(user);
        strtofcb(de + 1, cpm);
        de[12] = static_cast<std::uint8_t>(m > 7 ? 2 * extno - 1 : 2 * extno - 2);
        extno++;
        if (ext_write(fp_dsk, de, slot_cursor) != 1)
            return -1;
        pm->freeext[slot_cursor] = 0;
        std::memset(de, 0, sizeof de);
        held = 0;
        m = -1;
        return 1;
    };

    for (;;) {
        const std::size_t got = std::fread(wrbuff.data(), 1, wrbuff.size(), in.get());
        if (got < wrbuff.size() && std::ferror(in.get())) {
            std::printf("Cannot read input file %s.\n", binfile);
            return -1;
        }
        const bool last = got < wrbuff.size();
        if (got == 0) {
            if ((held > 0 || extno == 1) && store() != 1)
                return -1;
            break;
        }
        // The rest of a file's last block is cleared, not left from the
        // chunk before.
        std::fill(wrbuff.begin() + static_cast<std::ptrdiff_t>(got), wrbuff.end(), std::uint8_t{0});
        while (block_cursor < NBLOCKS && !pm->freeblk[block_cursor])
            block_cursor++;
        if (block_cursor >= NBLOCKS) {
            std::printf("Not enough blocks for file %s.\n", binfile);
            return -1;
        }
        if (blk_write(fp_dsk, wrbuff.data(), block_cursor) != 1)
            return -1;
        std::fflush(fp_dsk);
        m = held++;
        de[HEAD_SIZE + m] = static_cast<std::uint8_t>(block_cursor);
        if (m == 8)
            de[15] = 0;
        de[15] = static_cast<std::uint8_t>(de[15] + (got + REC_SIZE - 1) / REC_SIZE);
        pm->freeblk[block_cursor] = 0;
        if (m == EXT_BLOCKS - 1 || last) {
            if (store() != 1)
                return -1;
            if (last)
                break;
        }
    }
    std::printf("Copied input file %s to CP/M file %s.\n", binfile, cpm);
    return 1;
}
