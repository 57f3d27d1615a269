// Writing a file from memory as a new CP/M file, or in place of one.
//
// The write puts every data block first and the directory entries that make
// them a file last, all of them in one write of the directory: a write that
// fails or is killed before that leaves no entry of the new file (its
// blocks, written but named by no entry, stay free), and a failed entry
// write is undone. A replaced file keeps its blocks until that same write
// frees its entries, so the volume holds either the whole new file or the
// old state.
//
// Allocation: blocks are taken in ascending order from the lowest free block
// and slots from the lowest free slot (a replaced file's slots count as
// free). An entry holds up to 16 blocks, two logical extents of 8 blocks
// (16 KB, 128 records) each; its record count counts the records of its last
// logical extent in use, and its extent number is 2n - 1 for the n-th entry
// of the file when the second logical extent is in use, else 2n - 2.
// See volume.h.
#include "volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image.h"
#include "platform/paths.h"

namespace vol {

namespace {

constexpr int LEXT_BLOCKS = 8; // blocks of one logical extent (16 KB)

// The entries of the file being written, built in memory while its blocks
// are written; slot[i] is the directory slot that entry i goes to.
struct NewFile {
    std::array<DIRENT, NEXTENTS> entry{};
    std::array<int, NEXTENTS> slot{};
    int count = 0; // entries in use; entry[count - 1] is being filled
    int held = 0;  // blocks in that entry
};

// The name and its key, and the slots of the file it replaces.
struct Target {
    std::uint8_t key[NAME_BUF];
    char cpm[NAME_BUF];
    std::array<bool, NEXTENTS> old_slot{};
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

// The CP/M name of the new file and the slots of an existing file of that
// name. false after the message when no name is left or the file exists
// and is not to be replaced.
bool name_target(Volume& v, const WriteRequest& rq, Target& t, Outcome& out) {
    // The CP/M name comes from the base name: a directory part is the host's
    // business, not part of the file's name.
    const std::string& from = rq.cpm.empty() ? rq.shown : rq.cpm;
    t.key[0] = static_cast<std::uint8_t>(rq.user & 0xFF);
    if (!cpm_name_of(t.key + 1, rq.cpm.empty() ? host_base_name(from.c_str()) : from.c_str()))
        return out.fail("Cannot make a CP/M file name from %s.", from.c_str());
    fcbtostr(t.cpm, t.key);
    // A file of that name, whatever its attribute bits, is not overwritten
    // unless asked.
    std::uint8_t slot[EXT_SIZE];
    bool found = false;
    for (int i = 0; i < v.count; i++)
        found = found || name_matches(v.entries[i], t.key);
    if (found && !rq.replace)
        return out.fail("Found existing file %s.", t.cpm);
    if (found) {
        // The replaced file's slots, whose entries the commit frees; a slot
        // that cannot be read stays as it is.
        Outcome quiet;
        for (int e = 0; e < NEXTENTS; e++)
            if (!v.maps.freeext[e] && ext_read(v, slot, e, quiet) && name_matches(slot, t.key))
                t.old_slot[static_cast<std::size_t>(e)] = true;
    }
    return true;
}

// Fills buf with the next block of the source: BLK_SIZE bytes, fewer only
// at its end. false after the message of a failed read.
bool next_block(Source& source, std::uint8_t* buf, std::size_t* filled, const char* shown,
                Outcome& out) {
    *filled = 0;
    while (*filled < static_cast<std::size_t>(BLK_SIZE)) {
        std::size_t got = 0;
        if (!source.next(buf + *filled, BLK_SIZE - *filled, &got))
            return out.fail("Cannot read input file %s: %s.", shown, source.why().c_str());
        if (got == 0)
            break;
        *filled += got;
    }
    return true;
}

// The message of a file that needs more blocks than are free: needed, or
// more than the free ones when its size was not known.
bool too_large(long needed, int free_blocks, const char* shown, Outcome& out) {
    const bool unknown = needed < 0;
    const long told = unknown ? free_blocks : needed;
    return out.fail("Not enough blocks for file %s: it needs %s%ld %s (%ld KB), %d %s free "
                    "(%d KB).",
                    shown, unknown ? "more than " : "", told, told == 1 ? "block" : "blocks",
                    2 * told, free_blocks, free_blocks == 1 ? "is" : "are", 2 * free_blocks);
}

// Writes the source block by block to the lowest free blocks, building the
// file's entries in nf.
bool copy_blocks(Volume& v, Source& source, const char* shown, NewFile& nf, Outcome& out) {
    std::array<std::uint8_t, BLK_SIZE> wrbuff;
    const int free_blocks = free_count(v.maps.freeblk, NBLOCKS);
    int cursor = 0;
    for (;;) {
        std::size_t got = 0;
        if (!next_block(source, wrbuff.data(), &got, shown, out))
            return false;
        if (got == 0)
            return true;
        // The rest of a file's last block is cleared.
        std::fill(wrbuff.begin() + static_cast<long>(got), wrbuff.end(), std::uint8_t{0});
        while (cursor < NBLOCKS && !v.maps.freeblk[cursor])
            cursor++;
        if (cursor >= NBLOCKS)
            return too_large(-1, free_blocks, shown, out);
        if (!blk_write(v, wrbuff.data(), cursor, out))
            return false;
        add_block(nf, cursor, got);
        v.maps.freeblk[cursor] = 0;
        if (got < wrbuff.size())
            return true;
    }
}

// Gives every entry of nf its user number, name, extent number and a slot.
bool place_entries(const Volume& v, NewFile& nf, const Target& t, const char* shown,
                   Outcome& out) {
    if (nf.count == 0) { // an empty file still gets one entry, without blocks
        nf.entry[0] = DIRENT{};
        nf.count = 1;
    }
    int slot_cursor = 0;
    for (int i = 0; i < nf.count; i++) {
        DIRENT& de = nf.entry[static_cast<std::size_t>(i)];
        int blocks_held = 0;
        while (blocks_held < EXT_BLOCKS && de.dirab.de_short[blocks_held] != 0)
            blocks_held++;
        de.de_userno = t.key[0];
        std::memcpy(de.de_fname, t.key + 1, sizeof de.de_fname);
        const int extno = i + 1;
        de.de_extent =
            static_cast<std::uint8_t>(blocks_held > LEXT_BLOCKS ? 2 * extno - 1 : 2 * extno - 2);
        while (slot_cursor < NEXTENTS && !v.maps.freeext[slot_cursor] &&
               !t.old_slot[static_cast<std::size_t>(slot_cursor)])
            slot_cursor++;
        if (slot_cursor >= NEXTENTS)
            return out.fail("Not enough extents for file %s.", shown);
        nf.slot[static_cast<std::size_t>(i)] = slot_cursor++;
    }
    return true;
}

// Writes the entries of nf into their slots, and the free mark into the
// replaced file's slots, in one write: the slots from the first to the last
// one changed, with the entries between them as they are. On a failed write
// the slots get their former contents back.
bool commit_entries(Volume& v, const NewFile& nf, const Target& t, Outcome& out) {
    int first = nf.slot[0];
    int last = nf.slot[static_cast<std::size_t>(nf.count - 1)];
    for (int e = 0; e < NEXTENTS; e++)
        if (t.old_slot[static_cast<std::size_t>(e)]) {
            first = std::min(first, e);
            last = std::max(last, e);
        }
    const int span = last - first + 1;
    std::array<std::uint8_t, NEXTENTS * EXT_SIZE> before;
    std::array<std::uint8_t, NEXTENTS * EXT_SIZE> after;
    if (span == 1) {
        // A free slot's bytes do not matter: a failed write frees it again.
        std::fill(before.begin(), before.begin() + EXT_SIZE, FREE_MARK);
    } else {
        for (int s = first; s <= last; s++)
            if (!ext_read(v, before.data() + EXT_SIZE * (s - first), s, out))
                return false;
    }
    std::copy(before.begin(), before.begin() + EXT_SIZE * span, after.begin());
    for (int e = first; e <= last; e++)
        if (t.old_slot[static_cast<std::size_t>(e)])
            after[static_cast<std::size_t>(EXT_SIZE * (e - first))] = FREE_MARK;
    for (int i = 0; i < nf.count; i++)
        std::memcpy(after.data() + EXT_SIZE * (nf.slot[static_cast<std::size_t>(i)] - first),
                    &nf.entry[static_cast<std::size_t>(i)], EXT_SIZE);
    if (!ext_write_run(v, after.data(), first, span, out)) {
        Outcome undo;
        (void)ext_write_run(v, before.data(), first, span, undo);
        return false;
    }
    return true;
}

// Does the volume have the blocks and the entries for a file of at least
// bytes bytes (-1: not known)?
bool room_for(const Volume& v, long long bytes, const Target& t, const char* shown, Outcome& out) {
    const long needed = bytes < 0 ? 0 : static_cast<long>((bytes + BLK_SIZE - 1) / BLK_SIZE);
    const int free_blocks = free_count(v.maps.freeblk, NBLOCKS);
    if (free_blocks < needed)
        return too_large(needed, free_blocks, shown, out);
    // An empty file still takes one entry, without blocks.
    const long entries_needed = std::max(1L, (needed + EXT_BLOCKS - 1) / EXT_BLOCKS);
    const auto reusable = std::count(t.old_slot.begin(), t.old_slot.end(), true);
    if (free_count(v.maps.freeext, NEXTENTS) + reusable < entries_needed)
        return out.fail("Not enough extents for file %s.", shown);
    return true;
}

} // namespace

Outcome write_file(Volume& v, Source& source, const WriteRequest& rq) {
    Outcome out;
    const char* shown = rq.shown.c_str();
    out.say(Severity::info, "Writing the CP/M file %s to filesystem %s.", shown, v.name.c_str());
    TextSource text(source);
    Source& bytes = rq.text ? static_cast<Source&>(text) : source;
    // The name is made first, so that a replaced file's slots count as
    // free, but a missing room is told before a name that is taken.
    Target t;
    Outcome named;
    const bool have_name = name_target(v, rq, t, named);
    NewFile nf;
    const long short_before = img_short_size(v.fp, v.d88.get());
    bool written = room_for(v, bytes.size(), t, shown, out);
    if (written) {
        out.take(std::move(named));
        written = have_name && copy_blocks(v, bytes, shown, nf, out) &&
                  place_entries(v, nf, t, shown, out) && commit_entries(v, nf, t, out);
    }
    if (written)
        out.say(Severity::info, "Copied input file %s to CP/M file %s.", shown, t.cpm);
    // A short image that the file's blocks made longer is made a whole disk,
    // so that it does not end just past the last block written.
    if (written && short_before >= 0 && img_short_size(v.fp, v.d88.get()) != short_before) {
        if (img_make_whole(v.fp, v.d88.get()) != 1 || std::fflush(v.fp) != 0)
            (void)out.fail("Cannot fill disk file %s up to a whole disk.", v.name.c_str());
        else
            out.say(Severity::info, "Filled disk file %s up to a whole disk of %ld bytes.",
                    v.name.c_str(), DISK_BYTES);
    }
    // Load the directory again, so that the maps and the table show the
    // volume as it now is (the blocks of a failed write are free again).
    Outcome load = init(v);
    load.refused = false;
    out.take(std::move(load));
    return out;
}

Outcome write_file(Volume& v, const std::vector<std::uint8_t>& data, const WriteRequest& rq) {
    SpanSource source(data);
    return write_file(v, source, rq);
}

} // namespace vol
