// Copying a CP/M file out to a host file.
#include "cpm.h"
#include "names.h"

#include <array>
#include <sys/stat.h>

namespace {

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
