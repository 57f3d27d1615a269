// The directory listing: one line per file from the loaded-entry table, or
// one per entry (with its blocks) at higher debug levels, and the totals.
// The image file itself is not read. See volume.h.
#include "volume.h"

#include <algorithm>
#include <cstring>

namespace vol {

namespace {

// Kilobytes of whole 2,048-byte blocks that recs records fill.
long size_kb(long recs) {
    return 2 * ((recs + BLK_RECS - 1) / BLK_RECS);
}

// Does the entry at position q take part in a listing of user (-1: all)?
bool counts(const Volume& v, int q, int user) {
    return user < 0 || v.entries[q][0] == user;
}

FileInfo file_line(const Volume& v, int pos, int extno, long recs, long size) {
    const std::uint8_t* head = v.entries[pos];
    char name[16];
    FileInfo f;
    f.user = head[0];
    f.name = shown_name(name, head);
    f.extents = v.debug >= 1 ? head[12] : extno;
    f.records = v.debug >= 1 ? reccount(v, pos) : recs;
    f.size_kb = size;
    f.read_only = (head[9] & 0x80) != 0;
    f.system = (head[10] & 0x80) != 0;
    f.archive = (head[11] & 0x80) != 0;
    if (v.debug >= 3)
        for (int i = 0; i < EXT_BLOCKS && v.blocks[pos][i] != 0; i++)
            f.blocks.push_back(v.blocks[pos][i]);
    return f;
}

} // namespace

std::vector<FileInfo> list(const Volume& v, int user) {
    std::vector<FileInfo> lines;
    const int n = v.count;
    int p = 0;
    if (user >= 0)
        while (p < n && v.entries[p][0] != user)
            p++;
    int extno = 0;
    long recs = 0;
    if (p < n && counts(v, p, user)) {
        extno = 1;
        recs = reccount(v, p);
    }
    long size = size_kb(recs);
    for (int q = p + 1; q - 1 < n; q++) {
        const int prev = q - 1;
        const bool last_of_group =
            q == n || std::memcmp(v.entries[q], v.entries[prev], NAME_KEY) != 0;
        if ((counts(v, prev, user) && last_of_group) ||
            (v.debug >= 1 && isvalch(v.entries[prev][1], 1))) {
            lines.push_back(file_line(v, prev, extno, recs, size));
            extno = 0;
            recs = 0;
            size = 0;
        }
        if (q < n) {
            if (counts(v, q, user)) {
                extno++;
                recs += reccount(v, q);
                size = size_kb(recs);
            } else {
                extno = 0;
                recs = 0;
                size = 0;
            }
        }
    }
    return lines;
}

Totals totals(const Volume& v, int user) {
    Totals t;
    long recs = 0;
    for (int q = 0; q < v.count; q++) {
        if (!counts(v, q, user))
            continue;
        recs += reccount(v, q);
        if (q + 1 == v.count || std::memcmp(v.entries[q + 1], v.entries[q], NAME_KEY) != 0) {
            t.files++;
            t.used_kb += size_kb(recs);
            recs = 0;
        }
    }
    t.free_kb = 2 * std::count(v.maps.freeblk, v.maps.freeblk + NBLOCKS, 1);
    t.free_entries =
        static_cast<int>(std::count(v.maps.freeext, v.maps.freeext + NEXTENTS, 1));
    return t;
}

} // namespace vol
