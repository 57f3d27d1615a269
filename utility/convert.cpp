// dyrexkit's D88 options: a build as a D88 image and the conversions
// between the two formats (see convert.h).
#include "convert.h"

#include <array>
#include <cerrno>
#include <memory>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "image.h"
#include "platform/identity.h"

namespace {

// A whole disk in memory, and which of its records the source lacked.
struct Disk {
    std::array<std::uint8_t, DISK_BYTES> bytes;
    std::array<std::uint8_t, DISK_RECORDS> missing;
};

const char* output(const ConvOptions& conv) {
    return conv.to_d88 != nullptr ? conv.to_d88 : conv.to_flat;
}

// Bytes in the file behind fp, or -1.
long size_of(FILE* fp) {
    if (std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(fp);
}

// "3", "3 and 5", "3, 5 and 9": the sectors of one head of a track that a
// D88 image lacks. first is the index of the head's first record.
std::string missing_sectors(const Disk& disk, int first, int* count) {
    std::string text;
    *count = 0;
    int total = 0;
    for (int r = 1; r <= D88_SECTORS; ++r)
        total += disk.missing[std::size_t(first + 2 * (r - 1))] != 0;
    for (int r = 1; r <= D88_SECTORS; ++r) {
        if (disk.missing[std::size_t(first + 2 * (r - 1))] == 0)
            continue;
        ++*count;
        if (*count > 1)
            text += *count == total ? " and " : ", ";
        text += std::to_string(r);
    }
    return text;
}

// The warnings for the records a D88 source lacked: one line per track.
void warn_d88(const Disk& disk, const char* dskfile, const char* out) {
    for (int i = 0; i < D88_TRACKS; ++i) {
        const int first = (i / 2) * 64 + (i % 2) * 32;
        int count = 0;
        const std::string sectors = missing_sectors(disk, first, &count);
        if (count == D88_SECTORS)
            std::printf("Warning: track %d (cylinder %d, head %d) is missing from %s; its records "
                        "are 0xE5 in %s.\n",
                        i, i / 2, i % 2, dskfile, out);
        else if (count > 0)
            std::printf("Warning: sector%s %s of track %d (cylinder %d, head %d) %s missing from "
                        "%s; %s records are 0xE5 in %s.\n",
                        count > 1 ? "s" : "", sectors.c_str(), i, i / 2, i % 2,
                        count > 1 ? "are" : "is", dskfile, count > 1 ? "their" : "its", out);
    }
}

// The warnings for a flat source that is not a full disk.
void warn_flat(const char* dskfile, long size, int absent, const char* out) {
    if (absent > 0)
        std::printf("Warning: %s holds %ld bytes, less than a full disk; records %d to %d are "
                    "0xE5 in %s.\n",
                    dskfile, size, DISK_RECORDS - absent + 1, DISK_RECORDS, out);
    if (size > DISK_BYTES)
        std::printf("Warning: %s holds %ld bytes; the %ld bytes beyond a full disk are left out "
                    "of %s.\n",
                    dskfile, size, size - DISK_BYTES, out);
}

// Writes the disk in memory as a new file in the format asked for. 1, or -1
// after a message (and no file left behind).
int write_image(const Disk& disk, bool d88, const char* out, const char* name) {
    FILE* fp = std::fopen(out, "wb");
    if (fp == nullptr) {
        std::printf("Cannot create disk file %s: %s.\n", out, std::strerror(errno));
        return -1;
    }
    const bool written =
        d88 ? d88_write(fp, disk.bytes.data(), name, 0) == 1
            : std::fwrite(disk.bytes.data(), 1, disk.bytes.size(), fp) == disk.bytes.size();
    const int err = errno;
    if (std::fclose(fp) != 0 || !written) {
        std::printf("Cannot write disk file %s: %s.\n", out, std::strerror(written ? errno : err));
        std::remove(out);
        return -1;
    }
    return 1;
}

} // namespace

int conv_option(ConvOptions& conv, int letter, const char* value) {
    if (letter == CONV_D88) {
        conv.build_d88 = true;
        return 1;
    }
    if (value == nullptr) // the parser has said so
        return -1;
    switch (letter) {
    case CONV_TO_D88:
        conv.to_d88 = value;
        return 1;
    case CONV_TO_FLAT:
        conv.to_flat = value;
        return 1;
    case CONV_NAME:
        if (std::strlen(value) > std::size_t(D88_NAMELEN)) {
            std::fprintf(stderr, "The D88 disk name %s is longer than %d characters.\n", value,
                         D88_NAMELEN);
            return -1;
        }
        conv.disk_name = value;
        return 1;
    default:
        return -1;
    }
}

int conv_operations(const ConvOptions& conv) {
    return (conv.to_d88 != nullptr) + (conv.to_flat != nullptr);
}

int conv_errors(const ConvOptions& conv, const char* progname, bool build) {
    int errors = 0;
    if (conv.build_d88 && !build) {
        std::fprintf(stderr, "%s: --d88 goes with -b.\n", progname);
        errors++;
    }
    if (conv.disk_name != nullptr && conv.to_d88 == nullptr && !(build && conv.build_d88)) {
        std::fprintf(stderr, "%s: --disk-name goes with --to-d88 or -b --d88.\n", progname);
        errors++;
    }
    return errors;
}

int conv_check(const ConvOptions& conv, const char* dskfile, bool overwrite) {
    const char* out = output(conv);
    if (out == nullptr || conv_operations(conv) != 1)
        return -1;
    if (out[0] == '\0') {
        std::fprintf(stderr, "No disk file name given.\n");
        return 8;
    }
    HostFileId out_id{};
    if (!host_id_of_name(out, &out_id))
        return -1;
    HostFileId in_id{};
    if (host_id_of_name(dskfile, &in_id) && host_same_file(in_id, out_id)) {
        std::fprintf(stderr, "Disk file %s is the image being converted.\n", out);
        return 8;
    }
    if (!overwrite) {
        std::fprintf(stderr, "Disk file %s already exists; give --force to replace it.\n", out);
        return 8;
    }
    return -1;
}

const char* conv_output(const ConvOptions& conv) {
    return conv_operations(conv) == 1 ? output(conv) : nullptr;
}

int conv_run(const ConvOptions& conv, FILE* fp_dsk, const char* dskfile) {
    const char* out = output(conv);
    const bool to_d88 = conv.to_d88 != nullptr;
    std::printf("Converting %s to the %s image %s.\n", dskfile, to_d88 ? "D88" : "flat", out);
    char why[160];
    auto scanned = std::make_unique<D88MAP>();
    const int format = img_scan(fp_dsk, scanned.get(), why, sizeof why);
    if (format == -1) {
        std::printf("Disk file %s is %s.\n", dskfile, why);
        return -1;
    }
    const D88MAP* map = format == IMG_D88 ? scanned.get() : nullptr;
    const bool from_d88 = map != nullptr;
    auto disk = std::make_unique<Disk>();
    const int absent = img_read_disk(fp_dsk, map, disk->bytes.data(), disk->missing.data());
    const long size = size_of(fp_dsk);
    char name[D88_NAMELEN + 1] = "";
    if (from_d88)
        std::memcpy(name, map->dm_name, sizeof name);
    if (absent < 0 || size < 0) {
        std::printf("Cannot read disk file %s: %s.\n", dskfile, std::strerror(errno));
        return -1;
    }
    if (from_d88)
        warn_d88(*disk, dskfile, out);
    else
        warn_flat(dskfile, size, absent, out);
    // A flat image has no header: the name stays behind, and the user
    // hears of it, so that --to-d88 --disk-name can give it back.
    if (!to_d88 && name[0] != '\0')
        std::printf("Note: the D88 disk name %s of %s is not kept in the flat image %s; give "
                    "--disk-name %s to --to-d88 to give it back.\n",
                    name, dskfile, out, name);
    return write_image(*disk, to_d88, out, conv.disk_name != nullptr ? conv.disk_name : name);
}
