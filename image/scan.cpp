// Recognising an image by its content and mapping the records of a D88
// image (see image.h).
#include "image.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int TABLE_AT = 0x20;    // first track offset in the header
constexpr int MAX_ENTRIES = 164;  // track offsets in a 0x2B0 header
constexpr int OLD_ENTRIES = 160;  // track offsets in a 0x2A0 header
constexpr int SECTOR_HEADER = 16; // bytes before each sector's data
constexpr int SECTOR_SPAN = SECTOR_HEADER + D88_SECSIZE;
constexpr int RECORDS_PER_TRACK = 64;
constexpr int RECORDS_PER_HEAD = 32;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

unsigned le16(const std::uint8_t* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

// Reads n bytes at offset; false when they are not all there.
bool read_at(std::FILE* fp, long offset, void* buf, std::size_t n) {
    return std::fseek(fp, offset, SEEK_SET) == 0 && std::fread(buf, 1, n, fp) == n;
}

// Which part of a file a track takes, for the overlap test.
struct Span {
    long start;
    long end;
    int track;
};

// What a scan found, for the reason texts.
struct Scan {
    std::FILE* fp;
    long size;
    char* why;
    std::size_t whylen;
};

// Writes the reason and gives -1.
[[gnu::format(printf, 2, 3)]] int refuse(const Scan& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.why, s.whylen, format, args);
    va_end(args);
    return -1;
}

// Walks the sectors of track entry i at offset and enters their records in
// the map. Its span in the file goes to *span. 1, or -1 with a reason.
int map_track(const Scan& s, int i, long offset, D88MAP* map, Span* span) {
    const int cylinder = i / 2;
    const int head = i % 2;
    std::uint8_t h[SECTOR_HEADER];
    if (!read_at(s.fp, offset, h, sizeof h))
        return refuse(s, "a damaged D88 image: track %d cannot be read", i);
    unsigned count = le16(h + 4);
    if (count > 0xFF) // written big-endian: 00 10 for 16
        count = (count >> 8) | ((count & 0xFF) << 8);
    if (count > unsigned(D88_SECTORS))
        return refuse(s,
                      "a D88 image with %u sectors in track %d; a PX-8 track has %d sectors of "
                      "%d bytes",
                      count, i, D88_SECTORS, D88_SECSIZE);
    std::array<bool, D88_SECTORS + 1> seen{};
    long at = offset;
    for (unsigned k = 0; k < count; ++k, at += SECTOR_SPAN) {
        if (k > 0 && !read_at(s.fp, at, h, sizeof h))
            return refuse(s, "a damaged D88 image: track %d runs past the end of the file", i);
        const unsigned size = le16(h + 14);
        if (h[3] > 7 || size != (128u << h[3]))
            return refuse(
                s, "a damaged D88 image: a sector of track %d says N = %u and holds %u bytes", i,
                unsigned(h[3]), size);
        if (size != unsigned(D88_SECSIZE))
            return refuse(s,
                          "a D88 image with %u-byte sectors in track %d; a PX-8 disk has %d-byte "
                          "sectors",
                          size, i, D88_SECSIZE);
        if (h[0] != cylinder || h[1] != head)
            return refuse(s,
                          "a D88 image whose track %d (cylinder %d, head %d) holds a sector of "
                          "cylinder %u, head %u",
                          i, cylinder, head, unsigned(h[0]), unsigned(h[1]));
        const unsigned r = h[2];
        if (r < 1 || r > unsigned(D88_SECTORS))
            return refuse(s,
                          "a D88 image with sector %u in track %d; a PX-8 track has sectors 1 "
                          "to %d",
                          r, i, D88_SECTORS);
        if (seen[r])
            return refuse(s, "a D88 image whose track %d holds sector %u twice", i, r);
        seen[r] = true;
        if (at + SECTOR_SPAN > s.size)
            return refuse(s, "a damaged D88 image: track %d runs past the end of the file", i);
        const int first = cylinder * RECORDS_PER_TRACK + head * RECORDS_PER_HEAD + int(r - 1) * 2;
        map->dm_where[first] = std::uint32_t(at + SECTOR_HEADER);
        map->dm_where[first + 1] = std::uint32_t(at + SECTOR_HEADER + SECSIZE);
    }
    // An empty track still has the sector header it was read from.
    *span = {offset, std::max(at, offset + SECTOR_HEADER), i};
    return 1;
}

} // namespace

void d88_place(int n, int* cylinder, int* head, int* sector, int* half) {
    const int r = (n - 1) % RECORDS_PER_TRACK; // 0 to 63 within the track
    *cylinder = (n - 1) / RECORDS_PER_TRACK;
    *head = r / RECORDS_PER_HEAD;
    *sector = (r % RECORDS_PER_HEAD) / 2 + 1;
    *half = r % 2;
}

int img_scan(std::FILE* fp, D88MAP* map, char* why, std::size_t whylen) {
    why[0] = '\0';
    const Scan s{fp, 0, why, whylen};
    if (fp == nullptr || std::fseek(fp, 0, SEEK_END) != 0)
        return refuse(s, "a file that cannot be read");
    const long size = std::ftell(fp);
    if (size < 0)
        return refuse(s, "a file that cannot be read");
    const Scan sized{fp, size, why, whylen};
    if (size < TABLE_AT + 4)
        return IMG_FLAT;

    std::array<std::uint8_t, D88_HEADER> header{};
    const std::size_t have = std::size_t(std::min<long>(size, D88_HEADER));
    if (!read_at(fp, 0, header.data(), have))
        return refuse(sized, "a file that cannot be read");
    const std::uint32_t first = le32(&header[TABLE_AT]);
    const bool looks_d88 =
        first == std::uint32_t(D88_HEADER) || first == std::uint32_t(D88_OLD_HEADER);
    const std::uint32_t size_word = le32(&header[0x1C]);
    if (size < D88_OLD_HEADER) {
        if (!looks_d88)
            return IMG_FLAT;
        return refuse(sized, "a damaged D88 image: it holds %ld bytes, less than its header", size);
    }
    if (static_cast<unsigned long long>(size) > 0xFFFFFFFFull || size_word != std::uint32_t(size)) {
        if (!looks_d88)
            return IMG_FLAT;
        return refuse(sized,
                      "a damaged D88 image: its size word says %lu bytes, and the file holds %ld",
                      static_cast<unsigned long>(size_word), size);
    }

    // The header is 0x2A0 bytes when the first track starts there, else 0x2B0
    // (and its last four entries count too).
    std::uint32_t lowest = 0;
    for (int i = 0; i < OLD_ENTRIES; ++i) {
        const std::uint32_t t = le32(&header[std::size_t(TABLE_AT + 4 * i)]);
        if (t != 0 && (lowest == 0 || t < lowest))
            lowest = t;
    }
    const bool old = lowest == std::uint32_t(D88_OLD_HEADER) || (lowest == 0 && size < D88_HEADER);
    const int header_size = old ? D88_OLD_HEADER : D88_HEADER;
    const int entries = old ? OLD_ENTRIES : MAX_ENTRIES;
    std::array<std::uint32_t, MAX_ENTRIES> table{};
    int bad = -1;
    for (int i = 0; i < entries; ++i) {
        table[std::size_t(i)] = le32(&header[std::size_t(TABLE_AT + 4 * i)]);
        const std::uint32_t t = table[std::size_t(i)];
        // In 64 bits: where long has 32 (Windows), a large t would turn negative.
        if (t != 0 && (t < std::uint32_t(header_size) || std::int64_t(t) + SECTOR_HEADER > size) &&
            bad < 0)
            bad = i;
    }
    if (size < header_size)
        bad = 0;
    if (bad >= 0) {
        if (!looks_d88)
            return IMG_FLAT;
        return refuse(sized, "a damaged D88 image: the offset of track %d, %lu, lies outside it",
                      bad, static_cast<unsigned long>(table[std::size_t(bad)]));
    }

    // A sound D88 image: is it a PX-8 disk?
    int last = -1;
    for (int i = 0; i < entries; ++i)
        if (table[std::size_t(i)] != 0)
            last = i;
    if (last >= D88_TRACKS)
        return refuse(sized, "a D88 image of %d tracks; a PX-8 disk has %d (40 cylinders, 2 heads)",
                      last + 1, D88_TRACKS);
    std::memset(map, 0, sizeof *map);
    std::array<Span, D88_TRACKS> spans{};
    int nspans = 0;
    for (int i = 0; i <= last; ++i) {
        if (table[std::size_t(i)] == 0)
            continue;
        if (map_track(sized, i, long(table[std::size_t(i)]), map, &spans[std::size_t(nspans)]) != 1)
            return -1;
        ++nspans;
    }
    // Two tracks that share bytes would let a write to one record change
    // another record or a sector header.
    std::sort(spans.begin(), spans.begin() + nspans,
              [](const Span& a, const Span& b) { return a.start < b.start; });
    // No span is empty, so while none overlaps, the one before reaches furthest.
    for (int k = 1; k < nspans; ++k) {
        const Span& a = spans[std::size_t(k - 1)];
        const Span& b = spans[std::size_t(k)];
        if (b.start < a.end)
            return refuse(sized, "a damaged D88 image: its tracks %d and %d overlap",
                          std::min(a.track, b.track), std::max(a.track, b.track));
    }
    for (std::uint32_t where : map->dm_where)
        if (where == 0)
            ++map->dm_missing;
    map->dm_protected = header[0x1A] != 0;
    map->dm_header = header_size;
    map->dm_size = size;
    std::memcpy(map->dm_name, header.data(), D88_NAMELEN);
    map->dm_name[D88_NAMELEN] = '\0';
    return IMG_D88;
}
