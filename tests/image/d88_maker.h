// The tests' own D88 images: a writer that lays a flat disk out as a D88
// image in the ways real files differ (sector count big-endian, sectors
// shuffled within a track, the older 0x2A0 header, tracks or sectors left
// out, the protection flag), and a reader that checks a D88 image for the
// exact layout of a PX-8 disk. Both work from the format's description and
// share nothing with the image layer they check.
//
// Record n of the disk (1 to 2,560) is record r = (n - 1) % 64 + 1 of track
// t = (n - 1) / 64; it lies on cylinder t, head (r - 1) / 32, in sector
// R = ((r - 1) % 32) / 2 + 1, in the half (r - 1) % 2 of that sector's 256
// bytes. Track entry e of the D88 table is cylinder e / 2, head e % 2.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace d88test {

using Bytes = std::vector<std::uint8_t>;

constexpr long FLAT_BYTES = 327680;
constexpr long D88_BYTES = 348848;
constexpr int RECORDS = 2560;

// Track entry, sector number and half of record n.
struct Place {
    int entry;
    int sector;
    int half;
};

inline Place place_of(int n) {
    const int t = (n - 1) / 64;
    const int r = (n - 1) % 64 + 1;
    return {2 * t + (r - 1) / 32, ((r - 1) % 32) / 2 + 1, (r - 1) % 2};
}

// How to lay a disk out; the setters chain: Layout().shuffle().old().
struct Layout {
    bool big_endian_count = false;                 // the sector count as 00 10
    bool shuffled = false;                         // each track's sectors in a scrambled order
    bool old_header = false;                       // 0x2A0 bytes of header, 160 track offsets
    bool protect = false;                          // write protection 0x10
    std::set<int> missing_tracks;                  // track entries left out (offset 0)
    std::set<std::pair<int, int>> missing_sectors; // (track entry, R) left out
    std::string name;

    Layout& count_big_endian() { return big_endian_count = true, *this; }
    Layout& shuffle() { return shuffled = true, *this; }
    Layout& old() { return old_header = true, *this; }
    Layout& protect_it() { return protect = true, *this; }
    Layout& without_track(int entry) { return missing_tracks.insert(entry), *this; }
    Layout& without_sector(int entry, int r) { return missing_sectors.insert({entry, r}), *this; }
    Layout& named(const std::string& text) { return name = text, *this; }
};

struct Made {
    Bytes bytes;
    std::array<long, RECORDS> where{}; // record n's offset at [n - 1]; -1: not there
};

inline void put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

inline void put32(Bytes& b, std::size_t at, unsigned long v) {
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// flat: a full disk (327,680 bytes).
inline Made make_d88(const Bytes& flat, const Layout& layout = {}) {
    Made made;
    made.where.fill(-1);
    const std::size_t header = layout.old_header ? 0x2A0 : 0x2B0;
    Bytes& b = made.bytes;
    b.assign(header, 0);
    for (std::size_t i = 0; i < layout.name.size() && i < 16; ++i)
        b[i] = std::uint8_t(layout.name[i]);
    b[0x1A] = layout.protect ? 0x10 : 0x00;
    for (int e = 0; e < 80; ++e) {
        if (layout.missing_tracks.count(e))
            continue;
        put32(b, std::size_t(0x20 + 4 * e), b.size());
        std::vector<int> order;
        for (int k = 0; k < 16; ++k) {
            const int r = layout.shuffled ? (k * 7 + e) % 16 + 1 : k + 1;
            if (!layout.missing_sectors.count({e, r}))
                order.push_back(r);
        }
        for (int r : order) {
            const std::size_t at = b.size();
            b.resize(at + 16 + 256, 0);
            b[at] = std::uint8_t(e / 2);
            b[at + 1] = std::uint8_t(e % 2);
            b[at + 2] = std::uint8_t(r);
            b[at + 3] = 1;
            const unsigned count = unsigned(order.size());
            put16(b, at + 4, layout.big_endian_count ? (count << 8) : count);
            put16(b, at + 14, 256);
            const int first = (e / 2) * 64 + (e % 2) * 32 + (r - 1) * 2 + 1; // record number
            for (int half = 0; half < 2; ++half) {
                const std::size_t from = std::size_t(first - 1 + half) * 128;
                const std::size_t to = at + 16 + std::size_t(half) * 128;
                std::copy(flat.begin() + long(from), flat.begin() + long(from + 128),
                          b.begin() + long(to));
                made.where[std::size_t(first - 1 + half)] = long(to);
            }
        }
    }
    put32(b, 0x1C, b.size());
    return made;
}

inline unsigned get16(const Bytes& b, std::size_t at) {
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

inline unsigned long get32(const Bytes& b, std::size_t at) {
    return (unsigned long)get16(b, at) | (unsigned long)get16(b, at + 2) << 16;
}

// "" when d88 is a full PX-8 disk in the plain layout (0x2B0 header, tracks
// and sectors in order, counts little-endian, not protected, media 2D) whose
// records are those of flat and whose name is `name`; else what differs.
inline std::string check_px8_layout(const Bytes& d88, const Bytes& flat,
                                    const std::string& name = "") {
    char text[200];
    auto differs = [&](const char* what, std::size_t at, unsigned long got, unsigned long want) {
        std::snprintf(text, sizeof text, "%s at 0x%zx: 0x%lx, expected 0x%lx", what, at, got, want);
        return std::string(text);
    };
    if (d88.size() != std::size_t(D88_BYTES))
        return "size " + std::to_string(d88.size()) + ", expected 348848";
    for (std::size_t i = 0; i < 17; ++i) {
        const unsigned want = i < name.size() ? std::uint8_t(name[i]) : 0;
        if (d88[i] != want)
            return differs("name byte", i, d88[i], want);
    }
    for (std::size_t at = 0x11; at < 0x1C; ++at)
        if (d88[at] != 0)
            return differs("reserved, protection or media byte", at, d88[at], 0);
    if (get32(d88, 0x1C) != 348848)
        return differs("size word", 0x1C, get32(d88, 0x1C), 348848);
    for (int e = 0; e < 164; ++e) {
        const unsigned long want = e < 80 ? 0x2B0 + e * 16UL * 272 : 0;
        if (get32(d88, std::size_t(0x20 + 4 * e)) != want)
            return differs("track offset", std::size_t(0x20 + 4 * e),
                           get32(d88, std::size_t(0x20 + 4 * e)), want);
    }
    for (int e = 0; e < 80; ++e)
        for (int k = 0; k < 16; ++k) {
            const std::size_t at = 0x2B0 + std::size_t(e) * 16 * 272 + std::size_t(k) * 272;
            const unsigned want[16] = {unsigned(e / 2),
                                       unsigned(e % 2),
                                       unsigned(k + 1),
                                       1,
                                       16,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0x00,
                                       0x01};
            for (std::size_t i = 0; i < 16; ++i)
                if (d88[at + i] != want[i])
                    return differs("sector header byte", at + i, d88[at + i], want[i]);
        }
    // Each record where the description puts it.
    for (int n = 1; n <= RECORDS; ++n) {
        const Place p = place_of(n);
        const std::size_t at = 0x2B0 + std::size_t(p.entry) * 16 * 272 +
                               std::size_t(p.sector - 1) * 272 + 16 + std::size_t(p.half) * 128;
        for (std::size_t i = 0; i < 128; ++i)
            if (d88[at + i] != flat[std::size_t(n - 1) * 128 + i]) {
                std::snprintf(text, sizeof text, "record %d differs at its byte %zu (0x%zx)", n, i,
                              at + i);
                return text;
            }
    }
    return "";
}

// A full disk whose record n is filled with bytes that name it.
inline Bytes marked_disk(unsigned seed = 1) {
    Bytes flat(static_cast<std::size_t>(FLAT_BYTES));
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const std::size_t n = i / 128 + 1;
        flat[i] = std::uint8_t(i % 128 == 0   ? n & 0xFF
                               : i % 128 == 1 ? n >> 8
                                              : (n * seed + i) * 31);
    }
    return flat;
}

} // namespace d88test
