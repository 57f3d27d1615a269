// Building an empty volume, optionally with sample entries for testing the
// other operations. See volume.h.
#include "volume.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "image.h"
#include "platform/lock.h"

namespace vol {

namespace {

// One sample directory entry, as a build at debug level 3 or 6 writes it.
struct Sample {
    std::uint8_t user;
    std::array<std::uint8_t, 11> name;
    std::uint8_t extent;
    std::uint8_t records;
    std::array<block_t, EXT_BLOCKS> blocks;
};

// Name bytes: three given bytes, then eight spaces.
constexpr std::array<std::uint8_t, 11> name3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {a, b, c, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}

// count consecutive block numbers from first upward (step 1) or downward (-1).
constexpr std::array<block_t, EXT_BLOCKS> run(int first, int count, int step) {
    std::array<block_t, EXT_BLOCKS> list{};
    for (int i = 0; i < count; i++)
        list[static_cast<std::size_t>(i)] = static_cast<block_t>(first + step * i);
    return list;
}

// The samples cover: one name in two user areas, with and without attribute
// bits; a zero-length file; a descending block list; a file stored out of
// extent order; and, from level 6, a user number above 15, a name byte
// outside the CP/M filename class, a block listed twice in one entry, a block
// shared with another file and an erased entry that still lists blocks.
constexpr std::array<Sample, 11> samples = {{
    {0, {'F', 'I', 'L', 'E', 'N', 'A', 'M', 'E', 'O', 'N', 'E'}, 0, 16, {0x11}},
    {1, {'T', 'W', 'O', ' ', ' ', ' ', ' ', ' ', 0xA0, 0xA0, 0xA0}, 0, 16, {0x12}},
    {0, name3('T', 'W', 'O'), 0, 0, {}},
    {0, name3('T', 'H', 'R'), 0, 16, run(0x23, 16, -1)},
    {0, name3('F', 'O', 'U'), 0, 16, run(0x24, 16, 1)},
    {0, name3('F', 'O', 'U'), 1, 8, run(0x34, 8, 1)},
    {0, name3('F', 'I', 'V'), 2, 8, run(0x60, 8, 1)},
    {0, name3('F', 'I', 'V'), 1, 16, run(0x50, 16, 1)},
    {0, name3('F', 'I', 'V'), 0, 16, run(0x40, 16, 1)},
    {31, name3(0x53, 0xC9, 0x58), 0, 8, {0x68, 0x6C, 0x6A, 0x63, 0x6C, 0x6D, 0x6E, 0x6F}},
    {FREE_MARK, name3('S', 'E', 'V'), 0, 8, run(0x70, 8, 1)},
}};

constexpr int SAMPLES_AT_3 = 9; // entries written from debug level 3; all 11 from 6

// The whole new volume: the system area, the directory, the data blocks.
std::vector<std::uint8_t> new_volume(int level) {
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(DISK_BYTES), FREE_MARK);
    const int count = level >= 6 ? static_cast<int>(samples.size()) : level >= 3 ? SAMPLES_AT_3 : 0;
    for (int s = 0; s < count; s++) {
        const Sample& sample = samples[static_cast<std::size_t>(s)];
        DIRENT de{};
        de.de_userno = sample.user;
        std::memcpy(de.de_fname, sample.name.data(), sample.name.size());
        de.de_extent = sample.extent;
        de.de_reccnt = sample.records;
        std::memcpy(de.dirab.de_short, sample.blocks.data(), sample.blocks.size());
        std::memcpy(disk.data() + SYS_BYTES + EXT_SIZE * s, &de, EXT_SIZE);
    }
    return disk;
}

} // namespace

Outcome build(std::FILE* fp, const std::string& name, const BuildOptions& options) {
    Outcome out;
    out.say(Severity::info, "Building CP/M filesystem in file %s.", name.c_str());
    const std::vector<std::uint8_t> disk = new_volume(options.samples);
    const bool written =
        options.d88 ? d88_write(fp, disk.data(), options.disk_name.c_str(), 0) == 1
                    : std::fwrite(disk.data(), 1, disk.size(), fp) == disk.size();
    // The volume is complete only once the stream's buffer reached the file.
    if (!written || std::fflush(fp) != 0)
        out.fail("Cannot write disk file %s: %s.", name.c_str(), std::strerror(errno));
    return out;
}

Outcome create(const std::string& name, const BuildOptions& options) {
    Outcome out;
    struct stat st {};
    const bool exists = stat(name.c_str(), &st) == 0;
    // An existing image is held before it is emptied, by a stream that stays
    // open until the new volume is written.
    std::FILE* held = nullptr;
    if (exists) {
        out.refused = true;
        if (!options.overwrite) {
            out.fail("Disk file %s already exists.", name.c_str());
            return out;
        }
        held = std::fopen(name.c_str(), "rb");
        if (held != nullptr && img_lock(held, 1) == 0) {
            std::fclose(held);
            out.fail("Disk file %s is in use: a drive server is serving it; stop it first.",
                     name.c_str());
            return out;
        }
    }
    std::FILE* fp = std::fopen(name.c_str(), "wb");
    if (fp == nullptr) {
        out.refused = true;
        out.fail("Cannot open disk file %s: %s.", name.c_str(), std::strerror(errno));
    } else {
        out.refused = false;
        out.take(build(fp, name, options));
        if (std::fclose(fp) != 0 && out.ok)
            out.fail("Cannot write disk file %s: %s.", name.c_str(), std::strerror(errno));
    }
    if (held != nullptr)
        std::fclose(held);
    return out;
}

} // namespace vol
