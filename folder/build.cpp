// Building the volume of a folder drive from the folder's files (see fold.h).
//
// The layout is dyrexkit's: blocks are taken in ascending order from block 1
// and directory slots from slot 0; an entry holds up to 16 blocks, two
// logical extents of 8 blocks each, its record count counts the records of
// its last logical extent, and its extent number is 2n - 1 for the n-th entry
// of a file when the second logical extent is in use, else 2n - 2. A file's
// last record is filled up with Ctrl-Z, as CP/M ends a text (a binary file
// reads its records whole anyway), the rest of its last block with zero
// bytes; an empty file gets one entry without blocks. The rest of the disk
// holds 0xE5 bytes. With text conversion, a text file is laid out in its
// CP/M form (textform.cpp), and must fit in that form.
//
// The copies the drive keeps beside a file (NAME.px8) are not served: the
// PX-8 would get them as new files under mangled names. Each build ends with
// a line on what the drive serves and what is left free, and a warning when
// the PX-8 can save little or nothing more.
// A file whose owner took away the right to write it has CP/M's read-only
// attribute in every entry, so the PX-8 itself refuses to change it. A
// file's size is checked before it is read, so a file far too big for the
// disk costs nothing.
#include "fold.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "names.h"
#include "textconv.h"

namespace {

constexpr int LEXT_BLOCKS = 8; // blocks of one logical extent
constexpr int LOW_SLOTS = 4;   // fewer free directory entries than this: nearly full
constexpr int LOW_KB = 16;     // fewer free KB than this: nearly full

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
            const std::size_t pad = (REC_SIZE - got % REC_SIZE) % REC_SIZE;
            std::memset(at + got, TEXT_EOF, pad);
            std::memset(at + got + pad, 0, BLK_SIZE - got - pad);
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

// What a build found: the next free block and slot, and the files that did
// not fit.
struct Room {
    int next_block = 1;
    int next_slot = 0;
    int left_out = 0; // files left out for want of room
};

// The files left out for want of room that get a line of their own; the
// rest are counted in one.
constexpr int SAID_LEFT_OUT = 20;

// Does a file of size bytes fit the blocks and directory slots still free?
// Says why not when it does not (`as` tells the form it was measured in).
bool fits(const FoldVol& v, const char* name, std::uintmax_t size, Room& room, const char* as) {
    const int next_block = room.next_block, next_slot = room.next_slot;
    const std::uintmax_t blocks = (size + BLK_SIZE - 1) / BLK_SIZE;
    const std::uintmax_t entries = std::max<std::uintmax_t>(1, (blocks + EXT_BLOCKS - 1) / EXT_BLOCKS);
    const long free_blocks = NBLOCKS - next_block;
    const long free_slots = NEXTENTS - next_slot;
    const bool no_blocks = blocks > std::uintmax_t(free_blocks);
    if (!no_blocks && entries <= std::uintmax_t(free_slots))
        return true;
    if (room.left_out++ >= SAID_LEFT_OUT)
        return false;
    if (no_blocks)
        // Numbers as text: a long has 32 bits on some of the systems served.
        say(v, "leaves out %s: %sit needs %s KB and %ld KB are free.", name, as,
            std::to_string(blocks * (BLK_SIZE / 1024)).c_str(), free_blocks * (BLK_SIZE / 1024));
    else
        say(v, "leaves out %s: it needs %s directory entr%s and %ld %s free.", name,
            std::to_string(entries).c_str(), entries == 1 ? "y" : "ies", free_slots,
            free_slots == 1 ? "is" : "are");
    return false;
}

// Is name a copy the drive kept beside a file of the folder (NAME.px8,
// NAME.2.px8 ...)?
bool kept_copy(const std::string& name) {
    constexpr std::string_view tail = ".px8";
    return name.size() > tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The line on what the drive serves and has free, and a warning when the
// PX-8 can save little or nothing more on it.
void say_room(const FoldVol& v, const Room& room) {
    const int free_slots = NEXTENTS - room.next_slot;
    const int free_kb = (NBLOCKS - room.next_block) * (BLK_SIZE / 1024);
    if (room.left_out > SAID_LEFT_OUT)
        say(v, "leaves out %d more files that do not fit either.", room.left_out - SAID_LEFT_OUT);
    std::string left;
    if (room.left_out > 0)
        left = " (" + std::to_string(room.left_out) + " left out for want of room)";
    say(v, "serves %d file%s of the folder %s%s, %d KB in %d directory entr%s; %d entr%s and "
           "%d KB are free.",
        v.fv_nfiles, v.fv_nfiles == 1 ? "" : "s", v.fv_path.c_str(), left.c_str(),
        (room.next_block - 1) * (BLK_SIZE / 1024), room.next_slot,
        room.next_slot == 1 ? "y" : "ies", free_slots, free_slots == 1 ? "y" : "ies", free_kb);
    if (!v.fv_writable)
        return;
    if (free_slots == 0 || free_kb == 0)
        say(v, "is full: the PX-8 cannot save a file on it. Make room in the folder %s, then "
               "warm boot the PX-8 (Ctrl-C).",
            v.fv_path.c_str());
    else if (free_slots < LOW_SLOTS || free_kb < LOW_KB)
        say(v, "is nearly full: the PX-8 can save little more on it. Make room in the folder %s, "
               "then warm boot the PX-8 (Ctrl-C).",
            v.fv_path.c_str());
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
    Room room;
    std::vector<std::uint8_t> data;
    for (const Seen& s : v.fv_seen) {
        const std::string shown = host_shown(s.name);
        const char* name = shown.c_str();
        if (kept_copy(s.name)) {
            say(v, "leaves out %s: it is a copy kept of the PX-8's file beside the folder's own; "
                   "compare the two, then remove it or give it a name of its own.", name);
            continue;
        }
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
        // file may change in between) in the form they are served in; never
        // more is read than fits.
        if (!fits(v, name, s.size, room, ""))
            continue;
        const std::uintmax_t free_bytes = std::uintmax_t(NBLOCKS - room.next_block) * BLK_SIZE;
        if (host_read(v.fv_path, s.name, data, free_bytes, why) != 1) {
            say(v, "leaves out %s: it cannot be read (%s).", name, why.c_str());
            continue;
        }
        const TextForm form = text_form(v, key.data(), data);
        const std::vector<std::uint8_t> served = to_volume(form, data);
        if (!fits(v, name, served.size(), room,
                  form == TextForm::none ? "" : "as CP/M text, with CR LF line ends, "))
            continue;
        lay_out(v, key, s.readonly, served, &room.next_block, &room.next_slot);
        FoldFile& f = v.fv_files[std::size_t(v.fv_nfiles - 1)];
        f.host = s.name;
        f.size = data.size();
        f.hash = host_hash(data.data(), data.size());
        f.readonly = s.readonly;
        f.form = form;
    }
    say_room(v, room);
    return 1;
}
