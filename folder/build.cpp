// Building the volume of a folder drive from the folder's files (see fold.h).
//
// The layout is dyrexkit's: blocks are taken in ascending order from block 1
// and directory slots from slot 0; an entry holds up to 16 blocks, two
// logical extents of 8 blocks each, its record count counts the records of
// its last logical extent, and its extent number is 2n - 1 for the n-th entry
// of a file when the second logical extent is in use, else 2n - 2. A file's
// last block is filled up with zero bytes, as dyrexkit -w leaves it; an empty
// file gets one entry without blocks. The rest of the disk holds 0xE5 bytes.
// A file whose owner took away the right to write it has CP/M's read-only
// attribute in every entry, so the PX-8 itself refuses to change it. A
// file's size is checked before it is read, so a file far too big for the
// disk costs nothing.
#include "fold.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "names.h"

namespace {

constexpr int LEXT_BLOCKS = 8; // blocks of one logical extent

// Lays data out as a new file named by key from block *next_block and slot
// *next_slot on, and enters it in the table.
void lay_out(FoldVol& v, const std::array<std::uint8_t, NAME_KEY>& key, bool readonly,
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
        if (readonly)
            e[9] |= 0x80;
        e[12] = x.extent;
        e[13] = e[14] = 0;
        e[15] = x.reccnt;
        std::memcpy(e + 16, x.blocks.data(), EXT_BLOCKS);
    }
}

// Does a file of size bytes fit the blocks and directory slots still free?
// Says why not when it does not.
bool fits(const FoldVol& v, const char* name, std::uintmax_t size, int next_block, int next_slot) {
    const std::uintmax_t blocks = (size + BLK_SIZE - 1) / BLK_SIZE;
    const std::uintmax_t entries = std::max<std::uintmax_t>(1, (blocks + EXT_BLOCKS - 1) / EXT_BLOCKS);
    const long free_blocks = NBLOCKS - next_block;
    const long free_slots = NEXTENTS - next_slot;
    if (blocks > std::uintmax_t(free_blocks)) {
        // Numbers as text: a long has 32 bits on some of the systems served.
        say(v, "leaves out %s: it needs %s KB and %ld KB are free.", name,
            std::to_string(blocks * (BLK_SIZE / 1024)).c_str(), free_blocks * (BLK_SIZE / 1024));
        return false;
    }
    if (entries > std::uintmax_t(free_slots)) {
        say(v, "leaves out %s: it needs %s directory entr%s and %ld %s free.", name,
            std::to_string(entries).c_str(), entries == 1 ? "y" : "ies", free_slots,
            free_slots == 1 ? "is" : "are");
        return false;
    }
    return true;
}

} // namespace

int vol_build(FoldVol& v) {
    v.fv_disk.fill(FREE_MARK);
    v.fv_wrote.fill(0);
    v.fv_dirty.fill(0);
    v.fv_waiting = 0;
    v.fv_nfiles = 0;
    std::string why;
    std::vector<LeftOut> left;
    if (host_list(v.fv_path, v.fv_seen, why, &left) != 1) {
        say(v, "cannot read the folder %s (%s); the drive is empty.", v.fv_path.c_str(),
            why.c_str());
        return -1;
    }
    for (const LeftOut& l : left)
        if (!l.why.empty())
            say(v, "leaves out %s: it is %s.", host_shown(l.name).c_str(), l.why.c_str());
    int next_block = 1, next_slot = 0;
    std::vector<std::uint8_t> data;
    for (const Seen& s : v.fv_seen) {
        const std::string shown = host_shown(s.name);
        const char* name = shown.c_str();
        std::array<std::uint8_t, NAME_KEY> key{};
        if (!cpm_name_of(key.data() + 1, s.name.c_str())) {
            say(v, "leaves out %s: no CP/M name can be made of it.", name);
            continue;
        }
        const FoldFile* first = nullptr;
        for (int i = 0; i < v.fv_nfiles && first == nullptr; ++i)
            if (v.fv_files[std::size_t(i)].cpm.key == key)
                first = &v.fv_files[std::size_t(i)];
        if (first != nullptr) {
            say(v, "leaves out %s: its CP/M name %s is %s's.", name, cpm_shown(key.data()).c_str(),
                host_shown(first->host).c_str());
            continue;
        }
        // By the size the folder gives, and again by the bytes read (the
        // file may change in between); never more is read than fits.
        if (!fits(v, name, s.size, next_block, next_slot))
            continue;
        const std::uintmax_t room = std::uintmax_t(NBLOCKS - next_block) * BLK_SIZE;
        if (host_read(v.fv_path, s.name, data, room, why) != 1) {
            say(v, "leaves out %s: it cannot be read (%s).", name, why.c_str());
            continue;
        }
        if (!fits(v, name, data.size(), next_block, next_slot))
            continue;
        lay_out(v, key, s.readonly, data, &next_block, &next_slot);
        FoldFile& f = v.fv_files[std::size_t(v.fv_nfiles - 1)];
        f.host = s.name;
        f.size = data.size();
        f.hash = host_hash(data.data(), data.size());
        f.readonly = s.readonly;
    }
    if (v.fv_verbose)
        say(v, "serves %d file%s of the folder %s, %d KB in %d directory entr%s.", v.fv_nfiles,
            v.fv_nfiles == 1 ? "" : "s", v.fv_path.c_str(), (next_block - 1) * (BLK_SIZE / 1024),
            next_slot, next_slot == 1 ? "y" : "ies");
    return 1;
}
