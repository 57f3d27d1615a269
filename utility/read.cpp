// Copying a CP/M file out to a host file.
#include "cpm.h"
#include "names.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace {

// Bytes of the block at list position j (of k) that the read copies out for
// the entry at index: a whole block, except for the entry's last block, which
// holds its remaining records. A damaged record count is clamped to the block.
long bytes_of_block(int index, int j, int k) {
    if (j < k - 1)
        return BLK_SIZE;
    long bytes = (static_cast<long>(reccount(index)) - static_cast<long>(BLK_RECS) * j) * REC_SIZE;
    if (bytes < 0)
        return 0;
    return bytes > BLK_SIZE ? BLK_SIZE : bytes;
}

// Positions of the entries that match key, in extent order (entries of one
// extent number keep their table order), whatever their attribute bits.
// Returns how many.
int entries_of(const std::uint8_t* key, int* pos) {
    const int n = tbl_count();
    int count = 0;
    for (int i = 0; i < n; i++)
        if (name_matches(entries[i], key))
            pos[count++] = i;
    std::stable_sort(pos, pos + count,
                     [](int a, int b) { return entries[a][12] < entries[b][12]; });
    return count;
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
    int pos[NEXTENTS];
    const int count = entries_of(fname, pos);
    if (count == 0) {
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
    // Each entry's blocks in the order the entry lists them: the order of
    // the data.
    bool failed = false;
    for (int p = 0; p < count && !failed; p++) {
        const int i = pos[p];
        const block_t* list = order[i];
        int k = 0;
        while (k < EXT_BLOCKS && list[k] != 0)
            k++;
        for (int j = 0; j < k && !failed; j++) {
            if (blk_read(fp_dsk, rdbuff.data(), list[j]) != 1) {
                failed = true;
                break;
            }
            const auto bytes = static_cast<std::size_t>(bytes_of_block(i, j, k));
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
