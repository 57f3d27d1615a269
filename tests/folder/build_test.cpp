// Folder to PX-8: the volume a folder drive builds from the folder's files,
// read back with dyrexkit's own reader and compared with what dyrexkit -w
// makes of the same files.
#include "folder_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture.h"
#include "volume.h"
#include "image.h"

namespace {

using FolderBuild = Folder;

TEST_F(FolderBuild, ServesEveryFileThatFitsByteForByteAndSaysWhichItLeavesOut) {
    const struct {
        const char* host;
        std::size_t size;
        const char* cpm; // null: left out
        const char* why; // what the message must say of a file left out
    } files[] = {
        {"a-empty", 0, "A-EMPTY", nullptr},
        {"b-one.rec", 100, "B-ONE.REC", nullptr},
        {"c-record.txt", 128, "C-RECORD.TXT", nullptr},
        {"d-extents.bin", 70000, "D-EXTENT.BIN", nullptr}, // three entries
        {"e-big.bin", 250000, nullptr, "it needs 246 KB and 212 KB are free"},
        {"f-last.dat", 2048 * 16, "F-LAST.DAT", nullptr},
        {"my.notes.text", 30, "MYXNOTES.TEX", nullptr},
        {"myXnotes.tex", 31, nullptr, "its CP/M name MYXNOTES.TEX is my.notes.text's"},
    };
    for (const auto& f : files)
        put(f.host, pattern(f.size, unsigned(f.size)));
    put(".hidden", pattern(10, 1));
    std::filesystem::create_directory(dir + "/sub");
    ASSERT_NE(open(), nullptr) << out;

    const auto served = cpm_files();
    std::size_t expected = 0;
    for (const auto& f : files) {
        if (f.cpm == nullptr) {
            EXPECT_NE(out.find(std::string("Drive d: leaves out ") + f.host + ": " + f.why + "."),
                      std::string::npos)
                << out;
            continue;
        }
        ++expected;
        ASSERT_EQ(served.count(f.cpm), 1u) << f.cpm;
        EXPECT_EQ(served.at(f.cpm), padded(pattern(f.size, unsigned(f.size)), 0x1A)) << f.cpm;
    }
    EXPECT_EQ(served.size(), expected); // nothing hidden, no subfolder
}

TEST_F(FolderBuild, TheSixtyFifthFileFindsNoDirectoryEntry) {
    for (int i = 0; i < 65; ++i) {
        char name[8]; // (g++ 12 at -O3 warns falsely on "f" + std::to_string)
        std::snprintf(name, sizeof name, "f%d", 100 + i);
        put(name, {});
    }
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(cpm_files().size(), 64u);
    EXPECT_NE(out.find("Drive d: leaves out f164: it needs 1 directory entry and 0 are free."),
              std::string::npos)
        << out;
}

// The same files, in the order of their names, copied into a new image by
// dyrexkit, each with its last record filled up with Ctrl-Z as the drive
// serves it: the two volumes are the same bytes.
TEST_F(FolderBuild, LaysTheVolumeOutAsDyrexkitDoes) {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"alpha.txt", 5000}, {"beta", 0}, {"gamma.com", 33000}, {"zeta.doc", 128}};
    for (const auto& [name, size] : files)
        put(name, pattern(size, unsigned(size) + 3));
    ASSERT_NE(open(), nullptr);

    const std::string image = dir + "/.kit.img";
    ASSERT_TRUE(vol::create(image, {}).ok);
    for (const auto& f : files) {
        put(f.first, padded(pattern(f.second, unsigned(f.second) + 3), 0x1A));
        vol::Volume kit;
        ASSERT_TRUE(vol::open(kit, image, vol::Access::write).ok);
        std::ifstream host(dir + "/" + f.first, std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(host), {});
        vol::WriteRequest rq;
        rq.shown = dir + "/" + f.first;
        EXPECT_TRUE(vol::write_file(kit, bytes, rq).ok);
    }
    std::ifstream in(image, std::ios::binary);
    const Bytes kit(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(volume(), kit);
}

} // namespace
