// Fuzz target for dyrexkit's volume code: arbitrary image bytes loaded,
// checked, listed and read, and on a writable copy written to and erased
// from, exactly as the command line calls the operations.
//
// Input layout:
//   byte 0   bits 0-2: debug level (0, 1, 3, 6, 9, 12, 0, 0); bit 3: the image
//            is the rest of the input as it stands (short and odd images),
//            otherwise it is a 0xE5 system area, then the rest of the input
//            (directory and data blocks), padded with 0xE5 to a full volume
//            when bit 4 is set; bit 5: also write and erase a file
//   byte 1   user number for the listing (bit 7: -u given) and the size of
//            the host file that the write copies in, in 64-byte steps
//   rest     image bytes
//
// Beyond the sanitizers' checks: the loaded-entry table never holds more
// than 64 entries, and neither the write nor the erase makes the image file
// longer than a full volume (nothing is written outside the volume).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cpm.h"

namespace {

constexpr int LEVELS[8] = {0, 1, 3, 6, 9, 12, 0, 0};
const char* const IMAGE = "image.dsk";
const char* const HOST_IN = "in.txt";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "volume_fuzz: %s\n", what);
    std::abort();
}

// Runs in a private temporary folder: the read creates host files named
// after the CP/M files it copies out.
void enter_work_dir() {
    static bool entered = false;
    if (entered)
        return;
    char dir[] = "/tmp/volume_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
        fail("cannot make a work folder");
    entered = true;
}

void write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    FILE* fp = std::fopen(path, "wb");
    if (fp == nullptr)
        fail("cannot create a work file");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size())
        fail("cannot write a work file");
    std::fclose(fp);
}

long file_size(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Reads every distinct file of the loaded table out to a host file, as
// "dyrexkit -r image NAME" with that file's user number would.
void read_every_file(FILE* fp, int limit) {
    const int n = tbl_count();
    if (n > NEXTENTS)
        fail("the loaded-entry table holds more than 64 entries");
    char name[NAME_BUF];
    for (int i = 0; i < n && i < limit; i++) {
        if (i > 0 && std::memcmp(entries[i], entries[i - 1], NAME_KEY) == 0)
            continue;
        fcbtostr(name, entries[i]);
        (void)cpm_read(fp, IMAGE, name, entries[i][0]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    enter_work_dir();
    const unsigned mode = data[0];
    const unsigned user_byte = data[1];
    const int level = LEVELS[mode & 7];

    std::vector<std::uint8_t> image;
    if (mode & 0x08) {
        image.assign(data + 2, data + size);
    } else {
        image.assign(SYS_BYTES, FREE_MARK);
        image.insert(image.end(), data + 2, data + size);
        if ((mode & 0x10) && image.size() < static_cast<std::size_t>(VOL_BYTES))
            image.resize(VOL_BYTES, FREE_MARK);
    }
    write_file(IMAGE, image);
    const long before = static_cast<long>(image.size());

    dbglvl = level;
    opt_x = level > 0;
    opt_u = (user_byte & 0x80) != 0;
    const int user = static_cast<int>(user_byte & 0x1F);

    // Check, list and read, as the read-only operations open the image.
    MAPS maps{};
    FILE* fp = nullptr;
    if (cpm_load(IMAGE, "rb", &maps, &fp) != 1)
        return 0;
    (void)cpm_chk(fp, IMAGE, &maps);
    (void)cpm_dir(fp, IMAGE, "*.*", user);
    read_every_file(fp, 8);
    std::fclose(fp);

    if (!(mode & 0x20))
        return 0;

    // Write a host file in, then erase it, as -w and -e open the image.
    std::vector<std::uint8_t> host(static_cast<std::size_t>(user_byte & 0x7F) * 64 + 1, 'x');
    write_file(HOST_IN, host);
    if (cpm_load(IMAGE, "rb+", &maps, &fp) != 1)
        fail("an image that loaded once did not load again");
    std::array<char, NAME_BUF> binfile{};
    std::snprintf(binfile.data(), binfile.size(), "%s", HOST_IN);
    (void)cpm_write(fp, IMAGE, binfile.data(), user, &maps);
    (void)cpm_erase(fp, IMAGE, "IN.TXT", user);
    std::fclose(fp);
    const long after = file_size(IMAGE);
    if (after > before && after > VOL_BYTES)
        fail("the write or the erase went past the end of the volume");

    // The image after the write still loads, checks and lists.
    if (cpm_load(IMAGE, "rb", &maps, &fp) == 1) {
        (void)cpm_chk(fp, IMAGE, &maps);
        (void)cpm_dir(fp, IMAGE, "*.*", user);
        std::fclose(fp);
    }
    return 0;
}
