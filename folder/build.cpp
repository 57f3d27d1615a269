// Building the volume of a folder drive from the folder's files (see fold.h).
//
// The layout is dyrexkit's: blocks are taken in ascending order from block 1
// and directory slots from slot 0; an entry holds up to 16 blocks, two
// logical extents of 8 blocks each, its record count counts the records of
// its last logical extent, and its extent number is 2n - 1 for the n-th entry
// of a file when the second logical extent is in use, else 2n - 2. A file's
// last block is filled up with zero bytes, as dyrexkit -w leaves it; an empty
// file gets one entry without blocks. The rest of the disk holds 0xE5 bytes.
#include "fold.h"

#include <algorithm>
#include <cstring>

#include "names.h"

namespace {

constexpr int LEXT_BLOCKS = 8; // blocks of one logical extent

// Lays data out as a new file named by key from block *next_block and slot
// *next_slot on, and enters it in the table.
void lay_out(FoldVol& v, const std::array<std::uint8_t, NAME_KEY>& key,
             const std::vector<std::uint8_t>& data, int* next_block, int* next_slot) {
    FoldFile& f = v.fv_files[std::size_t(v.fv_nfiles++)];
    f = FoldFile{};
    f.cpm.key = key;
    const std::size_t blocks = (data.size() + BLK_SIZE - 1) / BLK_SIZE;
    const std::size_t entries = std::max<std::size_t>(1, (blocks + EXT_BLOCKS - 1) / EXT_BLOCKS);
    for (std::size_t j = 0; j < entries; ++j) {
        CpmExt& x = f.cpm.ext[std::size_t(f.cpm.count++)];
        x = CpmExt{};
        x.slot = (*next_slot)++;
        int held = 0;
        for (std::size_t i = j * EXT_BLOCKS; i < blocks && held < EXT_BLOCKS; ++i, ++held) {
            const int b = (*next_block)++;
            const std::size_t from = i * BLK_SIZE;
            const std::size_t got = std::min<std::size_t>(BLK_SIZE, data.size() - from);
            std::uint8_t* at = v.fv_disk.data() + SYS_BYTES + long(b) * BLK_SIZE;
            std::memcpy(at, data.data() + from, got);
            std::memset(at + got, 0, BLK_SIZE - got);
            x.blocks[std::size_t(held)] = static_cast<block_t>(b);
            if (held == LEXT_BLOCKS)
                x.reccnt = 0; // the second logical extent counts its own records
            x.reccnt = static_cast<std::uint8_t>(x.reccnt + (got + REC_SIZE - 1) / REC_SIZE);
        }
        const int extno = int(j) + 1;
        x.extent = static_cast<std::uint8_t>(held > LEXT_BLOCKS ? 2 * extno - 1 : 2 * extno - 2);
        std::uint8_t* e = v.fv_disk.data() + SYS_BYTES + EXT_SIZE * x.slot;
        e[0] = key[0];
        std::memcpy(e + 1, key.data() + 1, 11);
        e[12] = x.extent;
        e[13] = e[14] = 0;
        e[15] = x.reccnt;
        std::memcpy(e + 16, x.blocks.data(), EXT_BLOCKS);
    }
}

} // namespace

int vol_build(FoldVol& v) {
    v.fv_disk.fill(FREE_MARK);
    v.fv_wrote.fill(0);
    v.fv_dirty.fill(0);
    v.fv_waiting = 0;
    v.fv_nfiles = 0;
    std::string why;
    if (host_list(v.fv_path, v.fv_seen, why) != 1) {
        say(v, "cannot read the folder %s (%s); the drive is empty.", v.fv_path.c_str(),
            why.c_str());
        return -1;
    }
    int next_block = 1, next_slot = 0;
    std::vector<std::uint8_t> data;
    for (const Seen& s : v.fv_seen) {
        const char* name = s.name.c_str();
        std::array<std::uint8_t, NAME_KEY> key{};
        if (!cpm_name_of(key.data() + 1, name)) {
            say(v, "leaves out %s: no CP/M name can be made of it.", name);
            continue;
        }
        const FoldFile* first = nullptr;
        for (int i = 0; i < v.fv_nfiles && first == nullptr; ++i)
            if (v.fv_files[std::size_t(i)].cpm.key == key)
                first = &v.fv_files[std::size_t(i)];
        if (first != nullptr) {
            say(v, "leaves out %s: its CP/M name %s is %s's.", name, cpm_shown(key.data()).c_str(),
                first->host.c_str());
            continue;
        }
        if (host_read(v.fv_path, s.name, data, why) != 1) {
            say(v, "leaves out %s: it cannot be read (%s).", name, why.c_str());
            continue;
        }
        const long blocks = long((data.size() + BLK_SIZE - 1) / BLK_SIZE);
        const long entries = std::max(1L, (blocks + EXT_BLOCKS - 1) / EXT_BLOCKS);
        const long free_blocks = NBLOCKS - next_block;
        const long free_slots = NEXTENTS - next_slot;
        if (blocks > free_blocks) {
            say(v, "leaves out %s: it needs %ld KB and %ld KB are free.", name,
                blocks * (BLK_SIZE / 1024), free_blocks * (BLK_SIZE / 1024));
            continue;
        }
        if (entries > free_slots) {
            say(v, "leaves out %s: it needs %ld directory entr%s and %ld %s free.", name, entries,
                entries == 1 ? "y" : "ies", free_slots, free_slots == 1 ? "is" : "are");
            continue;
        }
        lay_out(v, key, data, &next_block, &next_slot);
        FoldFile& f = v.fv_files[std::size_t(v.fv_nfiles - 1)];
        f.host = s.name;
        f.size = data.size();
        f.hash = host_hash(data.data(), data.size());
    }
    if (v.fv_verbose)
        say(v, "serves %d file%s of the folder %s, %d KB in %d directory entr%s.", v.fv_nfiles,
            v.fv_nfiles == 1 ? "" : "s", v.fv_path.c_str(), (next_block - 1) * (BLK_SIZE / 1024),
            next_slot, next_slot == 1 ? "y" : "ies");
    return 1;
}
