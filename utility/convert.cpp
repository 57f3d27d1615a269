// dyrexkit's D88 options: a build as a D88 image and the conversions
// between the two formats (see convert.h).
#include "convert.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "cpm.h"
#include "image.h"
#include "platform/identity.h"

namespace {

const char* to_d88 = nullptr;    // --to-d88 OUT
const char* to_flat = nullptr;   // --to-flat OUT
bool build_d88 = false;          // --d88
const char* disk_name = nullptr; // --disk-name NAME

// A whole disk in memory, and which of its records the source lacked.
std::array<std::uint8_t, DISK_BYTES> disk;
std::array<std::uint8_t, DISK_RECORDS> missing;

const char* output() {
    return to_d88 != nullptr ? to_d88 : to_flat;
}

// Bytes in the file behind fp, or -1.
long size_of(FILE* fp) {
    if (std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(fp);
}

// "3", "3 and 5", "3, 5 and 9": the sectors of one head of a track that a
// D88 image lacks. first is the index of the head's first record.
std::string missing_sectors(int first, int* count) {
    std::string text;
    *count = 0;
    int total = 0;
    for (int r = 1; r <= D88_SECTORS; ++r)
        total += missing[std::size_t(first + 2 * (r - 1))] != 0;
    for (int r = 1; r <= D88_SECTORS; ++r) {
        if (missing[std::size_t(first + 2 * (r - 1))] == 0)
            continue;
        ++*count;
        if (*count > 1)
            text += *count == total ? " and " : ", ";
        text += std::to_string(r);
    }
    return text;
}

// The warnings for the records a D88 source lacked: one line per track.
void warn_d88(const char* dskfile, const char* out) {
    for (int i = 0; i < D88_TRACKS; ++i) {
        const int first = (i / 2) * 64 + (i % 2) * 32;
        int count = 0;
        const std::string sectors = missing_sectors(first, &count);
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
int write_image(const char* out, const char* name) {
    FILE* fp = std::fopen(out, "wb");
    if (fp == nullptr) {
        std::printf("Cannot create disk file %s.\n", out);
        return -1;
    }
    const bool written = to_d88 != nullptr
                             ? d88_write(fp, disk.data(), name, 0) == 1
                             : std::fwrite(disk.data(), 1, disk.size(), fp) == disk.size();
    if (std::fclose(fp) != 0 || !written) {
        std::printf("Cannot write disk file %s.\n", out);
        std::remove(out);
        return -1;
    }
    return 1;
}

} // namespace

int conv_option(int letter, const char* optarg) {
    if (letter == CONV_D88) {
        build_d88 = true;
        return 1;
    }
    if (optarg == nullptr) // the parser has said so
        return -1;
    switch (letter) {
    case CONV_TO_D88:
        to_d88 = optarg;
        return 1;
    case CONV_TO_FLAT:
        to_flat = optarg;
        return 1;
    case CONV_NAME:
        if (std::strlen(optarg) > std::size_t(D88_NAMELEN)) {
            std::fprintf(stderr, "The D88 disk name %s is longer than %d characters.\n", optarg,
                         D88_NAMELEN);
            return -1;
        }
        disk_name = optarg;
        return 1;
    default:
        return -1;
    }
}

int conv_operations() {
    return (to_d88 != nullptr) + (to_flat != nullptr);
}

int conv_errors(const char* progname, int build) {
    int errors = 0;
    if (build_d88 && !build) {
        std::fprintf(stderr, "%s: --d88 goes with -b.\n", progname);
        errors++;
    }
    if (disk_name != nullptr && to_d88 == nullptr && !(build && build_d88)) {
        std::fprintf(stderr, "%s: --disk-name goes with --to-d88 or -b --d88.\n", progname);
        errors++;
    }
    return errors;
}

int conv_check(const char* dskfile, int overwrite) {
    const char* out = output();
    if (out == nullptr || conv_operations() != 1)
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
        std::fprintf(stderr, "Disk file %s already exists.\n", out);
        return 8;
    }
    return -1;
}

const char* conv_output() {
    return conv_operations() == 1 ? output() : nullptr;
}

int conv_run(FILE* fp_dsk, const char* dskfile) {
    const char* out = output();
    std::printf("Converting %s to the %s image %s.\n", dskfile, to_d88 != nullptr ? "D88" : "flat",
                out);
    char why[160];
    if (img_attach(fp_dsk, why, sizeof why) == -1) {
        std::printf("Disk file %s is %s.\n", dskfile, why);
        return -1;
    }
    const D88MAP* map = img_of(fp_dsk);
    const bool from_d88 = map != nullptr;
    const int absent = img_read_disk(fp_dsk, disk.data(), missing.data());
    const long size = size_of(fp_dsk);
    char name[D88_NAMELEN + 1] = "";
    if (from_d88)
        std::memcpy(name, map->dm_name, sizeof name);
    img_detach(fp_dsk);
    if (absent < 0 || size < 0) {
        std::printf("Cannot read disk file %s.\n", dskfile);
        return -1;
    }
    if (from_d88)
        warn_d88(dskfile, out);
    else
        warn_flat(dskfile, size, absent, out);
    return write_image(out, disk_name != nullptr ? disk_name : name);
}

int conv_build(FILE* fp_dsk, const char* dskfile) {
    if (!build_d88)
        return cpm_bld(fp_dsk, dskfile);
    // The volume is built flat into the file, as always, read back, and laid
    // out again over it as a D88 image, which is longer than the flat one.
    if (cpm_bld(fp_dsk, dskfile) != 1)
        return -1;
    FILE* flat = std::fopen(dskfile, "rb");
    const bool read_back =
        flat != nullptr && std::fread(disk.data(), 1, disk.size(), flat) == disk.size();
    if (flat != nullptr)
        std::fclose(flat);
    if (!read_back || std::fseek(fp_dsk, 0, SEEK_SET) != 0 ||
        d88_write(fp_dsk, disk.data(), disk_name != nullptr ? disk_name : "", 0) != 1 ||
        std::fflush(fp_dsk) != 0) {
        std::printf("Cannot write disk file %s.\n", dskfile);
        return -1;
    }
    return 1;
}
