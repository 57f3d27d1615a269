// Fuzz target for the folder drive: a volume built from a small folder, then
// arbitrary writes into its directory and data, WRITEHST and RESET, and the
// end of the run, as the server calls them.
//
// Input: a sequence of steps, each a kind byte, a position byte, a length
// byte and up to that many bytes:
//   kind % 4 == 0  the bytes patched into the directory from byte
//                  8 x position on, through a read and a write of each
//                  record they touch
//   kind % 4 == 1  a data record (block 1 + position % 143, record
//                  length % 16) filled with the first byte, or 0xE5
//   kind % 4 == 2  WRITEHST
//   kind % 4 == 3  RESET
//
// Beyond the sanitizers' checks: every step succeeds or reports that the
// folder did not take a change, and after the end no temporary file of the
// drive is left in the folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "folder.h"
#include "image.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "folder_fuzz: %s\n", what);
    std::abort();
}

// A fresh folder with a one-record file and a file of two entries.
std::string fresh_folder() {
    static std::string base;
    if (base.empty()) {
        char dir[] = "/tmp/folder_fuzz.XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            fail("cannot make a work folder");
        base = dir;
    }
    const std::string folder = base + "/px8";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder, ec);
    std::ofstream(folder + "/notes.txt") << "a line\n";
    std::ofstream big(folder + "/big.bin", std::ios::binary);
    for (int i = 0; i < 40000; ++i)
        big.put(char(i * 7));
    return folder;
}

bool ok(int rc) {
    return rc == 1 || rc == FOLD_UNSAVED;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fresh_folder();
    char why[160];
    FoldVol* fp = fold_open(folder.c_str(), 1, 'd', 0, why, sizeof why);
    if (fp == nullptr)
        fail(why);
    std::size_t at = 0;
    while (at + 3 <= size) {
        const int kind = data[at] % 4, position = data[at + 1];
        const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
        const std::uint8_t* bytes = data + at + 3;
        at += 3 + length;
        if (kind == 0) {
            const long from = 32768 + 8L * position;
            for (std::size_t i = 0; i < length && from + long(i) < 32768 + 2048;) {
                std::array<std::uint8_t, 128> record;
                const long rec_at = (from + long(i)) / 128 * 128;
                if (fold_get(fp, rec_at, record.data(), record.size()) != 1)
                    fail("a directory record did not read");
                for (; i < length && (from + long(i)) / 128 * 128 == rec_at; ++i)
                    record[std::size_t(from + long(i) - rec_at)] = bytes[i];
                if (!ok(fold_put(fp, rec_at, record.data(), record.size())))
                    fail("a directory write was refused");
            }
        } else if (kind == 1) {
            std::array<std::uint8_t, 128> record;
            record.fill(length > 0 ? bytes[0] : 0xE5);
            const long block = 1 + position % 143;
            const long rec_at = 32768 + 2048 * block + 128 * long(length % 16);
            if (!ok(fold_put(fp, rec_at, record.data(), record.size())))
                fail("a data write was refused");
        } else if (!ok(kind == 2 ? fold_flush(fp) : fold_reload(fp))) {
            fail("WRITEHST or RESET failed");
        }
    }
    if (!ok(fold_close(fp)))
        fail("the end failed");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".dyrex-tmp") == 0)
            fail("a temporary file was left");
    }
    return 0;
}
