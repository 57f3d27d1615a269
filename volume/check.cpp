// Checking a loaded directory for damage, as fsck.cpm does without changing
// anything. See volume.h.
#include "volume.h"

#include <cstring>

namespace vol {

namespace {

// Kinds of problem the check finds; each clear bit of the first five gives
// its summary line, the others are reported only.
enum : unsigned {
    CHK_DUPLICATE = 0x01,
    CHK_USER = 0x02,
    CHK_CHARACTER = 0x04,
    CHK_WITHIN = 0x08,
    CHK_BETWEEN = 0x10,
    CHK_RANGE = 0x20,   // a block number past the volume
    CHK_RECORDS = 0x40, // a record count past the entry's blocks
    CHK_EXTENTS = 0x80, // an extent missing between a file's entries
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
int bad_part_bytes(const std::uint8_t* head, int from, int count, std::uint8_t mask,
                   bool blank_is_bad, const char* name, unsigned extent, Outcome& out) {
    int bad = 0;
    for (int i = from; i < from + count; i++) {
        const unsigned char c = head[i] & mask;
        if (c == ' ' && !(blank_is_bad && i == from))
            break;
        if (c != ' ' && isvalch(c, 1))
            continue;
        out.say(Severity::error, "Invalid character %c, 0x%x, %u in file %s extent %u.",
                shown_char(c), static_cast<unsigned>(c), static_cast<unsigned>(c), name, extent);
        bad++;
        if (c == ' ')
            break;
    }
    return bad;
}

// The name and the type of an entry, each over its own bytes: the name may
// not be blank, the type bytes count without their attribute bits.
int bad_name_bytes(const std::uint8_t* head, const char* name, unsigned extent, Outcome& out) {
    return bad_part_bytes(head, 1, 8, 0xFF, true, name, extent, out) +
           bad_part_bytes(head, 9, 3, 0x7F, false, name, extent, out);
}

// The problems of the entry at table position p on its own.
unsigned check_entry(const Volume& v, int p, Outcome& out) {
    unsigned status = 0;
    char name[16];
    const std::uint8_t* head = v.entries[p];
    shown_name(name, head);
    const unsigned extent = head[12];
    if (head[0] > 15) {
        out.say(Severity::error, "User area %u in file %s extent %u.",
                static_cast<unsigned>(head[0]), name, extent);
        status |= CHK_USER;
    }
    if (bad_name_bytes(head, name, extent, out) > 0)
        status |= CHK_CHARACTER;
    const block_t* list = v.blocks[p];
    int held = 0;
    for (int i = 0; i < EXT_BLOCKS && list[i] != 0; i++, held++) {
        if (list[i] >= NBLOCKS) {
            out.say(Severity::error, "Block 0x%x out of range in file %s extent %u.",
                    static_cast<unsigned>(list[i]), name, extent);
            status |= CHK_RANGE;
        }
    }
    for (int i = 0; i < NBLOCKS - 1 && list[i] != 0; i++)
        if (list[i] == list[i + 1])
            status |= CHK_WITHIN;
    const int records = reccount(v, p);
    if (records > held * BLK_RECS) {
        out.say(Severity::error,
                "Record count %d in file %s extent %u is larger than the %d records its %d "
                "blocks hold.",
                records, name, extent, held * BLK_RECS, held);
        status |= CHK_RECORDS;
    }
    // The k-th entry of a file (from 0) holds logical extents 2k and 2k + 1:
    // an extent number past them means an entry before it is missing.
    int k = 0;
    while (k < p && std::memcmp(v.entries[p - k - 1], head, NAME_KEY) == 0)
        k++;
    if (extent > static_cast<unsigned>(2 * k + 1)) {
        out.say(Severity::error, "File %s has extent %u, but the extents before it are missing.",
                name, extent);
        status |= CHK_EXTENTS;
    }
    return status;
}

// Blocks named by two entries, or twice by one.
unsigned check_sharing(const Volume& v, Outcome& out) {
    std::array<CHKBLK, NEXTENTS * EXT_BLOCKS> chklist;
    // Every block reference, sorted by block number by insertion; equal
    // numbers keep the order in which they were added.
    int t = 0;
    for (int p = 0; p < v.count; p++) {
        const block_t* list = v.blocks[p];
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
    unsigned status = 0;
    char name[16];
    for (int i = 0; i < t; i++) {
        const CHKBLK& ref = chklist[static_cast<std::size_t>(i)];
        const bool same_before =
            i > 0 && chklist[static_cast<std::size_t>(i - 1)].blk_no == ref.blk_no;
        const bool same_after =
            i + 1 < t && chklist[static_cast<std::size_t>(i + 1)].blk_no == ref.blk_no;
        if (same_before || same_after) {
            const std::uint8_t* head = v.entries[ref.ext_no];
            out.say(Severity::error, "Block 0x%x multiply allocated in file %s extent %u.",
                    static_cast<unsigned>(ref.blk_no), shown_name(name, head),
                    static_cast<unsigned>(head[12]));
            status |= CHK_BETWEEN;
        }
    }
    return status;
}

} // namespace

Outcome check(Volume& v, unsigned* found) {
    Outcome out;
    if (found != nullptr)
        *found = 0;
    unsigned status = 0;
    char name[16];
    out.say(Severity::info, "Checking the CP/M directory in filesystem %s.", v.name.c_str());
    for (int p = 0; p < NEXTENTS; p++) {
        if (v.maps.duplext[p]) {
            std::uint8_t slot[EXT_SIZE];
            if (!ext_read(v, slot, p, out))
                return out;
            out.say(Severity::error, "File %s has duplicate extent %u.", shown_name(name, slot),
                    static_cast<unsigned>(slot[12]));
            status |= CHK_DUPLICATE;
        }
        if (p < v.count)
            status |= check_entry(v, p, out);
    }
    status |= check_sharing(v, out);

    out.say(Severity::info, "Checks complete.");
    if (!(status & CHK_DUPLICATE))
        out.say(Severity::info, "No duplicate extents.");
    if (!(status & CHK_USER))
        out.say(Severity::info, "No user areas over 15.");
    if (!(status & CHK_CHARACTER))
        out.say(Severity::info, "No bad characters in filenames.");
    if (!(status & CHK_WITHIN))
        out.say(Severity::info, "No blocks multiply allocated within extents.");
    if (!(status & CHK_BETWEEN))
        out.say(Severity::info, "No blocks multiply allocated between extents.");
    out.ok = status == 0;
    if (found != nullptr)
        *found = status;
    return out;
}

} // namespace vol
