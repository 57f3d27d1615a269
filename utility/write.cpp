// Copying a host file in as a new CP/M file.
//
// The copy writes every data block first and the directory entries that make
// them a file last, all of them in one write of the directory: a copy that
// fails or is killed before that write leaves no entry of the new file (its
// blocks, written but named by no entry, stay free), and a failed entry
// write is undone. So the volume holds either the whole new file or none of it.
//
// Under -t the host file is taken as text and stored as CP/M text (text.h).
//
// Allocation: blocks are taken in ascending order from the lowest free block
// and slots from the lowest free slot. An entry holds up to 16 blocks, two
// logical extents of 8 blocks (16 KB, 128 records) each; its record count
// counts the records of its last logical extent in use, and its extent
// number is 2n - 1 for the n-th entry of the file when the second logical
// extent is in use, else 2n - 2.
#include "cpm.h"
#include "names.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr int LEXT_BLOCKS = 8; // blocks of one logical extent (16 KB)

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The entries of the file being copied in, built in memory while its blocks
// are written; slot[i] is the directory slot that entry i goes to.
struct NewFile {
    std::array<DIRENT, NEXTENTS> entry;
    std::array<int, NEXTENTS> slot;
    int count;        // entries in use; entry[count - 1] is being filled
    int held;         // blocks in that entry
    int block_cursor; // lowest block that may still be free
};

int free_count(const std::uint8_t* flags, int n) {
    return static_cast<int>(std::count(flags, flags + n, 1));
}

// Adds block to the file: one more block slot of the entry being filled
// (starting a new entry when it is full) with the records of got bytes.
void add_block(NewFile& nf, int block, std::size_t got) {
    if (nf.held == EXT_BLOCKS || nf.count == 0) {
        nf.entry[static_cast<std::size_t>(nf.count)] = DIRENT{};
        nf.count++;
        nf.held = 0;
    }
    DIRENT& de = nf.entry[static_cast<std::size_t>(nf.count - 1)];
    const int m = nf.held++;
    de.dirab.de_short[m] = static_cast<block_t>(block);
    if (m == LEXT_BLOCKS)
        de.de_reccnt = 0; // the second logical extent counts its own records
    de.de_reccnt = static_cast<std::uint8_t>(de.de_reccnt + (got + REC_SIZE - 1) / REC_SIZE);
}

// The next block of data from the host file: as it stands, or as CP/M text
// under -t. Returns the count (below a block only at the end); *error when
// reading failed.
std::size_t next_chunk(FILE* in, std::uint8_t* buf, TextIn& text, bool* error) {
    if (opt_t)
        return txt_in(text, in, buf, BLK_SIZE, error);
    const std::size_t got = std::fread(buf, 1, BLK_SIZE, in);
    *error = got < static_cast<std::size_t>(BLK_SIZE) && std::ferror(in);
    return got;
}

// Reads the host file block by block and writes each block to the next free
// block of the volume, building the file's entries in nf. 1, or -1 after
// the message of what failed.
int copy_blocks(FILE* fp_dsk, FILE* in, const char* binfile, MAPS* pm, NewFile& nf) {
    static std::array<std::uint8_t, BLK_SIZE> wrbuff;
    static TextIn text;
    text = TextIn{};
    for (;;) {
        bool error = false;
        const std::size_t got = next_chunk(in, wrbuff.data(), text, &error);
        if (error) {
            std::printf("Cannot read input file %s.\n", binfile);
            return -1;
        }
        if (got == 0)
            return 1;
        // The rest of a file's last block is cleared, not left from the
        // chunk before.
        std::fill(wrbuff.begin() + static_cast<std::ptrdiff_t>(got), wrbuff.end(), std::uint8_t{0});
        while (nf.block_cursor < NBLOCKS && !pm->freeblk[nf.block_cursor])
            nf.block_cursor++;
        if (nf.block_cursor >= NBLOCKS) {
            std::printf("Not enough blocks for file %s.\n", binfile);
            return -1;
        }
        if (blk_write(fp_dsk, wrbuff.data(), nf.block_cursor) != 1)
            return -1;
        add_block(nf, nf.block_cursor, got);
        pm->freeblk[nf.block_cursor] = 0;
        if (got < wrbuff.size())
            return 1;
    }
}

// Gives every entry of nf its user number, name, extent number and the next
// free slot. -1 when the slots run out (the file grew while it was read).
int place_entries(NewFile& nf, int user, const std::uint8_t* name11, const char* binfile,
                  MAPS* pm) {
    if (nf.count == 0) { // an empty file still gets one entry, without blocks
        nf.entry[0] = DIRENT{};
        nf.count = 1;
        nf.held = 0;
    }
    int slot_cursor = 0;
    for (int i = 0; i < nf.count; i++) {
        DIRENT& de = nf.entry[static_cast<std::size_t>(i)];
        int blocks_held = 0;
        while (blocks_held < EXT_BLOCKS && de.dirab.de_short[blocks_held] != 0)
            blocks_held++;
        de.de_userno = static_cast<std::uint8_t>(user);
        std::memcpy(de.de_fname, name11, sizeof de.de_fname);
        const int extno = i + 1;
        de.de_extent =
            static_cast<std::uint8_t>(blocks_held > LEXT_BLOCKS ? 2 * extno - 1 : 2 * extno - 2);
        while (slot_cursor < NEXTENTS && !pm->freeext[slot_cursor])
            slot_cursor++;
        if (slot_cursor >= NEXTENTS) {
            std::printf("Not enough extents for file %s.\n", binfile);
            return -1;
        }
        nf.slot[static_cast<std::size_t>(i)] = slot_cursor++;
    }
    return 1;
}

// Writes the entries of nf into their slots in one write: the slots from the
// first to the last one used, with the entries between them as they are.
// On a failed write the slots get their former contents back. 1 or -1.
int commit_entries(FILE* fp_dsk, const NewFile& nf, MAPS* pm) {
    static std::array<std::uint8_t, NEXTENTS * EXT_SIZE> before;
    static std::array<std::uint8_t, NEXTENTS * EXT_SIZE> after;
    const int first = nf.slot[0];
    const int last = nf.slot[static_cast<std::size_t>(nf.count - 1)];
    const int span = last - first + 1;
    if (nf.count == 1) {
        // A free slot's bytes do not matter: a failed write frees it again.
        std::fill(before.begin(), before.begin() + EXT_SIZE, FREE_MARK);
    } else {
        for (int s = first; s <= last; s++)
            if (ext_read(fp_dsk, before.data() + EXT_SIZE * (s - first), s) != 1)
                return -1;
    }
    std::copy(before.begin(), before.begin() + EXT_SIZE * span, after.begin());
    for (int i = 0; i < nf.count; i++)
        std::memcpy(after.data() + EXT_SIZE * (nf.slot[static_cast<std::size_t>(i)] - first),
                    &nf.entry[static_cast<std::size_t>(i)], EXT_SIZE);
    if (ext_write_run(fp_dsk, after.data(), first, span) != 1) {
        (void)ext_write_run(fp_dsk, before.data(), first, span);
        return -1;
    }
    for (int i = 0; i < nf.count; i++)
        pm->freeext[nf.slot[static_cast<std::size_t>(i)]] = 0;
    return 1;
}

// Opens the host file and checks that the volume has room for its size.
// nullptr after the message of what failed.
FILE* open_input(FILE* fp_dsk, const char* binfile, const MAPS* pm) {
    File in(std::fopen(binfile, "rb"));
    if (!in) {
        std::printf("Cannot open input file %s.\n", binfile);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) {
        std::printf("Cannot stat input file %s.\n", binfile);
        return nullptr;
    }
    // The image as its own input would go on reading the blocks this copy
    // writes to it, until the volume is full.
    HostFileId in_id{};
    HostFileId dsk_id{};
    if (host_id_of_stream(in.get(), &in_id) && host_id_of_stream(fp_dsk, &dsk_id) &&
        host_same_file(in_id, dsk_id)) {
        std::printf("Cannot open input file %s.\n", binfile);
        return nullptr;
    }
    const long long size = st.st_size > 0 ? static_cast<long long>(st.st_size) : 0;
    const long long blocks_needed = (size + BLK_SIZE - 1) / BLK_SIZE;
    if (free_count(pm->freeblk, NBLOCKS) < blocks_needed) {
        std::printf("Not enough blocks for file %s.\n", binfile);
        return nullptr;
    }
    // An empty file still takes one entry, without blocks.
    const long long entries_needed = std::max(1LL, (blocks_needed + EXT_BLOCKS - 1) / EXT_BLOCKS);
    if (free_count(pm->freeext, NEXTENTS) < entries_needed) {
        std::printf("Not enough extents for file %s.\n", binfile);
        return nullptr;
    }
    return in.release();
}

// The key of the new file (user number and the name bytes CP/M gets) in
// fname and its name as stored in cpm; binfile turns upper case. -1 after
// the message when the name leaves nothing or the file exists.
int name_new_file(char* binfile, int user, std::uint8_t* fname, char* cpm) {
    for (char* c = binfile; *c != '\0'; c++)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    // The CP/M name comes from the base name: a directory part is the host's
    // business, not part of the file's name. Messages show the name stored.
    fname[0] = static_cast<std::uint8_t>(user & 0xFF);
    if (!cpm_name_of(fname + 1, host_base_name(binfile))) {
        std::printf("Cannot make a CP/M file name from %s.\n", binfile);
        return -1;
    }
    fcbtostr(cpm, fname);
    // A file of that name, whatever its attribute bits, is not overwritten.
    const int n = tbl_count();
    for (int i = 0; i < n; i++) {
        if (name_matches(entries[i], fname)) {
            std::printf("Found existing file %s.\n", cpm);
            return -1;
        }
    }
    return 1;
}

} // namespace

int cpm_write(FILE* fp_dsk, const char* dskfile, char* binfile, int user, MAPS* pm) {
    static NewFile nf;
    std::uint8_t fname[NAME_BUF];
    char cpm[NAME_BUF];

    std::printf("Writing the CP/M file %s to filesystem %s.\n", binfile, dskfile);
    File in(open_input(fp_dsk, binfile, pm));
    if (!in || name_new_file(binfile, user, fname, cpm) != 1)
        return -1;
    nf.count = 0;
    nf.held = 0;
    nf.block_cursor = 0;
    if (copy_blocks(fp_dsk, in.get(), binfile, pm, nf) != 1 ||
        place_entries(nf, user, fname + 1, binfile, pm) != 1 || commit_entries(fp_dsk, nf, pm) != 1)
        return -1;
    std::printf("Copied input file %s to CP/M file %s.\n", binfile, cpm);
    return 1;
}
