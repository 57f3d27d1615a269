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

#include "volume.h"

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

// Reads every distinct file of the loaded table into memory, as
// "dyrexkit -r image NAME" with that file's user number would.
void read_every_file(vol::Volume& v, int limit) {
    const int n = v.count;
    if (n > NEXTENTS)
        fail("the loaded-entry table holds more than 64 entries");
    char name[NAME_BUF];
    for (int i = 0; i < n && i < limit; i++) {
        if (i > 0 && std::memcmp(v.entries[i], v.entries[i - 1], NAME_KEY) == 0)
            continue;
        fcbtostr(name, v.entries[i]);
        for (const vol::Key& key : vol::find(v, name, v.entries[i][0])) {
            std::vector<std::uint8_t> data;
            (void)vol::read_file(v, key, name, data, (i & 1) != 0);
        }
    }
}

// Checks and lists an open volume.
void check_and_list(vol::Volume& v, int user) {
    (void)vol::check(v);
    (void)vol::list(v, user);
    (void)vol::totals(v, user);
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
    const int user = (user_byte & 0x80) != 0 ? static_cast<int>(user_byte & 0x1F) : -1;

    // Check, list and read, as the read-only operations open the image.
    {
        vol::Volume v;
        v.debug = level;
        if (!vol::open(v, IMAGE, vol::Access::read).ok)
            return 0;
        check_and_list(v, user);
        read_every_file(v, 8);
    }
    if (!(mode & 0x20))
        return 0;

    // Write a host file in, then erase it, as -w and -e open the image.
    {
        vol::Volume v;
        v.debug = level;
        if (!vol::open(v, IMAGE, vol::Access::write).ok)
            fail("an image that loaded once did not load again");
        const std::vector<std::uint8_t> host(static_cast<std::size_t>(user_byte & 0x7F) * 64 + 1,
                                             'x');
        vol::WriteRequest rq;
        rq.shown = HOST_IN;
        rq.user = user < 0 ? 0 : user & 15;
        rq.text = (mode & 0x40) != 0;
        (void)vol::write_file(v, host, rq);
        for (const vol::Key& key : vol::find(v, "IN.TXT", rq.user))
            (void)vol::erase(v, key, "IN.TXT");
    }
    const long after = file_size(IMAGE);
    if (after > before && after > VOL_BYTES)
        fail("the write or the erase went past the end of the volume");

    // The image after the write still loads, checks and lists.
    vol::Volume v;
    v.debug = level;
    if (vol::open(v, IMAGE, vol::Access::read).ok)
        check_and_list(v, user);
    return 0;
}
