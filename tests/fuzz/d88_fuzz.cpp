// Fuzz target for the image layer's D88 parser: arbitrary bytes as an image
// file, recognised, and when they make a D88 image, read and written record
// by record and converted, all on a stream over the bytes in memory.
//
// Input layout:
//   byte 0   bit 0: set the size word (bytes 0x1C to 0x1F) to the file's
//            size, so that mutations reach past the first test; bit 1: also
//            write every record and convert the disk
//   rest     the image file
//
// Beyond the sanitizers' checks: a D88 map never puts a record outside the
// file, inside the header, or over another record; a write changes only the
// bytes of the records' data and never the file's length; what is written
// reads back; a recognised image read as a whole disk and written as a new
// D88 image is recognised again with every record there and the same data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "d88_fuzz: %s\n", what);
    std::abort();
}

// The map's records lie inside the file, behind the header, apart.
void check_map(const D88MAP& map, long size) {
    std::vector<long> at;
    for (std::uint32_t where : map.dm_where)
        if (where != 0) {
            if (long(where) < map.dm_header || long(where) + SECSIZE > size)
                fail("a record lies outside the file or inside its header");
            at.push_back(long(where));
        }
    if (int(DISK_RECORDS - at.size()) != map.dm_missing)
        fail("the count of missing records is wrong");
    std::sort(at.begin(), at.end());
    for (std::size_t k = 1; k < at.size(); ++k)
        if (at[k] < at[k - 1] + SECSIZE)
            fail("two records overlap");
}

// Writes a pattern into every record there is, then checks what changed.
void write_every_record(const Bytes& image, const D88MAP& map) {
    Bytes copy = image;
    FILE* fp = fmemopen(copy.data(), copy.size(), "r+");
    if (fp == nullptr)
        fail("fmemopen");
    char why[160];
    D88MAP again{};
    if (img_scan(fp, &again, why, sizeof why) != IMG_D88)
        fail("a D88 image was not recognised a second time");
    std::uint8_t record[SECSIZE];
    for (int n = 1; n <= DISK_RECORDS; ++n) {
        std::memset(record, n & 0xFF, sizeof record);
        const int rc = img_put(fp, &again, long(n - 1) * SECSIZE, record, sizeof record, nullptr);
        const int want = map.dm_where[n - 1] == 0 ? IMG_MISSING
                         : map.dm_protected       ? IMG_PROTECTED
                                                  : 1;
        if (rc != want)
            fail("a write gave another result than the map says");
    }
    std::fflush(fp);
    if (!map.dm_protected)
        for (int n = 1; n <= DISK_RECORDS; ++n) {
            std::uint8_t back[SECSIZE];
            if (map.dm_where[n - 1] == 0)
                continue;
            if (img_get(fp, &again, long(n - 1) * SECSIZE, back, sizeof back, nullptr) != 1 ||
                back[0] != (n & 0xFF) || back[SECSIZE - 1] != (n & 0xFF))
                fail("a record written did not read back");
        }
    std::fclose(fp);
    // Outside the records' data nothing changed.
    Bytes expected = image;
    if (!map.dm_protected)
        for (int n = 1; n <= DISK_RECORDS; ++n)
            if (const std::uint32_t at = map.dm_where[n - 1])
                std::memset(expected.data() + at, n & 0xFF, SECSIZE);
    if (copy != expected)
        fail("a write changed bytes outside the records' data");
}

// Reads the disk, writes it as a new D88 image, and recognises that.
void convert(const Bytes& image) {
    static Bytes disk(DISK_BYTES);
    static Bytes again(DISK_BYTES);
    Bytes source = image;
    FILE* in = fmemopen(source.data(), source.size(), "r");
    char why[160];
    D88MAP map{};
    const int format = in != nullptr ? img_scan(in, &map, why, sizeof why) : -1;
    if (format == -1)
        fail("an image recognised once was refused");
    if (img_read_disk(in, format == IMG_D88 ? &map : nullptr, disk.data(), nullptr) < 0)
        fail("a recognised image could not be read");
    std::fclose(in);
    // One byte more for the NUL that a memory stream in write mode keeps
    // after its data.
    Bytes out(IMG_D88_BYTES + 1);
    FILE* fp = fmemopen(out.data(), out.size(), "w+");
    if (fp == nullptr || d88_write(fp, disk.data(), "FUZZ", 0) != 1)
        fail("d88_write failed");
    std::fflush(fp);
    if (img_scan(fp, &map, why, sizeof why) != IMG_D88 || map.dm_missing != 0)
        fail("a written D88 image is not a whole PX-8 disk");
    if (img_read_disk(fp, &map, again.data(), nullptr) != 0 || again != disk)
        fail("a written D88 image reads back other records");
    std::fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    Bytes image(data + 1, data + size);
    if ((mode & 1) && image.size() >= 0x20)
        for (int i = 0; i < 4; ++i)
            image[std::size_t(0x1C + i)] = std::uint8_t(image.size() >> (8 * i));
    if (image.empty())
        return 0; // fmemopen wants a buffer

    Bytes scanned = image;
    FILE* fp = fmemopen(scanned.data(), scanned.size(), "r");
    if (fp == nullptr)
        fail("fmemopen");
    D88MAP map{};
    char why[160];
    const int format = img_scan(fp, &map, why, sizeof why);
    std::fclose(fp);
    if (scanned != image)
        fail("recognising an image changed it");
    if (format == -1 && why[0] == '\0')
        fail("a refusal without a reason");
    if (format == IMG_D88)
        check_map(map, long(image.size()));
    if (!(mode & 2) || format == -1)
        return 0;
    if (format == IMG_D88)
        write_every_record(image, map);
    convert(image);
    return 0;
}
