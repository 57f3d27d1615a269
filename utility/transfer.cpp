// File transfer and erase: copying a CP/M file out to a host file, a host
// file in as a new CP/M file, and erasing a CP/M file.
//
// Names: a CP/M name is matched through a 12-byte key (user number and the 11
// name bytes that strtofcb makes). The read and the erase compare the key
// with each entry's first 12 bytes with bit 7 cleared, so attribute bits do
// not matter and the name must be given in the case it is stored in.
#include "cpm.h"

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

// Builds the match key from a user number and a name.
void make_key(std::uint8_t* key, int user, const char* name) {
    key[0] = static_cast<std::uint8_t>(user & 0xFF);
    strtofcb(key + 1, name);
}

// Does the entry (or directory slot) at e match key, attribute bits aside?
bool name_matches(const std::uint8_t* e, const std::uint8_t* key) {
    for (int i = 0; i < NAME_KEY; i++)
        if ((e[i] & 0x7F) != key[i])
            return false;
    return true;
}

// Copies in to ot (NAME_BUF bytes), replacing every character that is neither
// a full stop nor in class t by 'X'.
void convert_name(char* ot, const char* in, int t) {
    int k = 0;
    for (; k < NAME_BUF - 1 && in[k] != '\0'; k++) {
        const unsigned char c = static_cast<unsigned char>(in[k]);
        ot[k] = (c == '.' || isvalch(c, t)) ? in[k] : 'X';
    }
    ot[k] = '\0';
}

// Bytes of block j (at list position j) that the read copies out for the
// entry at index: a whole block, except for the entry's last block, which
// holds its remaining records. A damaged record count is clamped to the block.
long bytes_of_block(int index, int j, bool is_last) {
    if (!is_last)
        return BLK_SIZE;
    long bytes = (static_cast<long>(reccount(index)) - static_cast<long>(BLK_RECS) * j) * REC_SIZE;
    if (bytes < 0)
        return 0;
    return bytes > BLK_SIZE ? BLK_SIZE : bytes;
}

} // namespace

int cpm_read(FILE* fp_dsk, const char* dskfile, const char* binfile, int user) {
    static std::array<std::uint8_t, BLK_SIZE> rdbuff;
    char msdos[NAME_BUF];
    std::uint8_t fname[NAME_BUF];

    std::printf("Reading the CP/M file %s from filesystem %s.\n", binfile, dskfile);
    convert_name(msdos, binfile, 2);
    make_key(fname, user, binfile);

    // Look the file up before the host file is created, so that a name that
    // is not on the volume leaves an existing host file of that name alone.
    const int n = tbl_count();
    bool found = false;
    for (int i = 0; i < n && !found; i++)
        found = name_matches(entries[i], fname);
    if (!found) {
        std::printf("Cannot find CP/M file %s.\n", binfile);
        return -1;
    }

    // Never truncate the image being read.
    struct stat out_st {};
    struct stat dsk_st {};
    if (stat(msdos, &out_st) == 0 && fstat(fileno(fp_dsk), &dsk_st) == 0 &&
        out_st.st_dev == dsk_st.st_dev && out_st.st_ino == dsk_st.st_ino) {
        std::printf("Cannot open output file %s.\n", msdos);
        return -1;
    }
    FILE* out = std::fopen(msdos, "wb");
    if (out == nullptr) {
        std::printf("Cannot open output file %s.\n", msdos);
        return -1;
    }
    bool failed = false;
    for (int i = 0; i < n && !failed; i++) {
        if (!name_matches(entries[i], fname))
            continue;
        const block_t* list = blocks[i];
        int k = 0;
        while (k < EXT_BLOCKS && list[k] != 0)
            k++;
        const block_t last = k > 0 ? list[k - 1] : 0;
        for (int j = 0; j < k && !failed; j++) {
            if (blk_read(fp_dsk, rdbuff.data(), list[j]) != 1) {
                failed = true;
                break;
            }
            const auto bytes = static_cast<std::size_t>(bytes_of_block(i, j, list[j] == last));
            if (std::fwrite(rdbuff.data(), 1, bytes, out) != bytes) {
                std::printf("Cannot write to output file %s.\n", msdos);
                failed = true;
            }
        }
    }
    if (std::fclose(out) != 0 && !failed) {
        std::printf("Cannot write to output file %s.\n", msdos);
        failed = true;
    }
    if (failed) {
        std::remove(msdos);
        return -1;
    }
    std::printf("Copied CP/M file %s to output file %s.\n", binfile, msdos);
    return 1;
}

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

int cpm_erase(FILE* fp_dsk, const char* dskfile, const char* binfile, int user) {
    std::uint8_t fcb[NAME_BUF];
    std::printf("Deleting the CP/M file %s from filesystem %s.\n", binfile, dskfile);
    make_key(fcb, user, binfile);
    bool erased = false;
    for (int e = 0; e < NEXTENTS; e++) {
        std::uint8_t slot[EXT_SIZE];
        if (ext_read(fp_dsk, slot, e) != 1)
            return -1;
        if (!name_matches(slot, fcb))
            continue;
        slot[0] = FREE_MARK;
        if (ext_write(fp_dsk, slot, e) != 1)
            return -1;
        erased = true;
    }
    if (!erased)
        return -1;
    std::printf("CP/M file %s deleted from user area %d.\n", binfile, user);
    return 1;
}
