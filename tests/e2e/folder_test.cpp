// A folder served as a drive, end to end: px8sim lists and reads the
// folder's files through the line, byte for byte up to the record, and the
// files it writes as CP/M writes them appear in the folder byte for byte,
// with nothing else in the folder changed.
#include "e2e_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, ImageBytes>;

class FolderE2e : public E2e {
  protected:
    void SetUp() override {
        E2e::SetUp();
        folder = dir + "/px8";
        fs::create_directory(folder);
    }
    static ImageBytes contents(std::size_t size, unsigned seed) {
        ImageBytes b(size);
        for (std::size_t i = 0; i < size; ++i)
            b[i] = std::uint8_t((i * (seed | 1)) ^ (i >> 8) ^ seed);
        return b;
    }
    static void save(const std::string& path, const ImageBytes& b) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    static ImageBytes load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return ImageBytes(std::istreambuf_iterator<char>(in), {});
    }
    // Every file below the folder, hidden ones and those of subfolders too,
    // by its path inside the folder.
    Files in_folder() const {
        Files files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                files[fs::relative(e.path(), folder).string()] = load(e.path().string());
        return files;
    }
    // px8sim against dyrex serving the folder as d:, with dyrex's options
    // (server) before the folder.
    Px8simRun px8(std::vector<std::string> words, const std::vector<std::string>& server = {}) {
        words.push_back("--");
        words.insert(words.end(), server.begin(), server.end());
        words.push_back("px8");
        return run_px8sim(words);
    }
    static ImageBytes up_to_record(ImageBytes b, std::uint8_t fill) {
        b.resize((b.size() + 127) / 128 * 128, fill);
        return b;
    }

    std::string folder;
};

TEST_F(FolderE2e, ThirtyFilesOutAndTenFilesInByteForByte) {
    // 30 files of sizes from nothing to several directory entries, 283 KB
    // in all: the drive holds them with one block to spare.
    Files host;
    std::size_t total_blocks = 0;
    for (int i = 0; i < 30; ++i) {
        const std::size_t size = i == 0   ? 0
                                 : i == 1 ? 128
                                 : i == 2 ? 40000
                                          : 2048u * (i % 4) + 77u * i;
        const std::string name = "file" + std::to_string(10 + i) + (i % 3 == 0 ? ".txt" : ".bin");
        host[name] = contents(size, unsigned(i) + 1);
        save(folder + "/" + name, host[name]);
        total_blocks += (size + 2047) / 2048;
    }
    ASSERT_LE(total_blocks, 143u - 10u) << "the ten new files need room";
    const Files before = in_folder();

    const Px8simRun listing = px8({"dir", "d"});
    ASSERT_EQ(listing.status, 0) << describe(listing);
    EXPECT_EQ(listing.count("holds 30 files:"), 1) << listing.out;
    for (const auto& [name, data] : host) {
        std::string upper = name;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(listing.count("  " + upper + " "), 1) << upper << "\n" << listing.out;
        const Px8simRun got = px8({"get", "d", upper, dir + "/got"});
        ASSERT_EQ(got.status, 0) << describe(got);
        EXPECT_EQ(load(dir + "/got"), up_to_record(data, 0x1A)) << name;
    }

    // Ten files written through the line, as CP/M writes them.
    Files written;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "NEW" + std::to_string(i) + ".DAT";
        written[name] = contents(i == 0 ? 1 : 1000u * unsigned(i) + 5u, 100u + unsigned(i));
        save(dir + "/in", written[name]);
        const Px8simRun put = px8({"put", "d", dir + "/in", name});
        ASSERT_EQ(put.status, 0) << describe(put);
    }

    Files want = before;
    for (const auto& [name, data] : written)
        want[name] = up_to_record(data, 0x1A); // a CP/M file ends at its record
    EXPECT_EQ(in_folder(), want);
}

// A text file through a folder drive with -t: the PX-8 reads it as CP/M
// text (CR LF, a Ctrl-Z end), PIP's copy of it back leaves the host's file
// byte for byte as it was, and a changed copy arrives with LF line ends.
TEST_F(FolderE2e, TextGoesToThePx8AsCpmTextAndComesBackByteForByte) {
    const std::string text = "x\nline two\n";
    save(folder + "/notes.txt", ImageBytes(text.begin(), text.end()));
    const Px8simRun got = px8({"get", "d", "NOTES.TXT", dir + "/got"}, {"-t"});
    ASSERT_EQ(got.status, 0) << describe(got);
    const std::string cpm = "x\r\nline two\r\n\x1A";
    ImageBytes want(cpm.begin(), cpm.end());
    EXPECT_EQ(load(dir + "/got"), up_to_record(want, 0x1A));

    const Px8simRun back = px8({"put", "d", dir + "/got", "NOTES.TXT"}, {"-t"});
    ASSERT_EQ(back.status, 0) << describe(back);
    EXPECT_EQ(in_folder().at("notes.txt"), ImageBytes(text.begin(), text.end()));
    EXPECT_EQ(in_folder().size(), 2u) << "notes.txt and its old copy in .dyrex-erased";

    const std::string changed = "x\r\nline 2\r\n\x1A";
    save(dir + "/changed", up_to_record(ImageBytes(changed.begin(), changed.end()), 0x1A));
    const Px8simRun put = px8({"put", "d", dir + "/changed", "NOTES.TXT"}, {"-t"});
    ASSERT_EQ(put.status, 0) << describe(put);
    const std::string host = "x\nline 2\n";
    EXPECT_EQ(in_folder().at("notes.txt"), ImageBytes(host.begin(), host.end()));

    // Without -t the file is served as it is, its last record ending in Ctrl-Z.
    const Px8simRun raw = px8({"get", "d", "NOTES.TXT", dir + "/raw"});
    ASSERT_EQ(raw.status, 0) << describe(raw);
    EXPECT_EQ(load(dir + "/raw"), up_to_record(ImageBytes(host.begin(), host.end()), 0x1A));
}

TEST_F(FolderE2e, TooBigAndTooManyFilesAreLeftOutAndSaid) {
    save(folder + "/big.bin", contents(300000, 1));
    for (int i = 0; i < 66; ++i)
        save(folder + "/e" + std::to_string(100 + i), {});
    const Px8simRun listing = px8({"--server-log", dir + "/server.log", "dir", "d"});
    ASSERT_EQ(listing.status, 0) << describe(listing);
    EXPECT_EQ(listing.count("holds 64 files:"), 1) << listing.out;
    const ImageBytes log = load(dir + "/server.log");
    const std::string said(log.begin(), log.end());
    EXPECT_NE(said.find("Drive d: leaves out big.bin: it needs 294 KB and 286 KB are free."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Drive d: leaves out e165: it needs 1 directory entry and 0 are free."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Drive d: serves 64 files of the folder px8 (3 left out for want of "
                        "room), 0 KB in 64 directory entries; 0 entries and 286 KB are free."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Drive d: is full: the PX-8 cannot save a file on it."), std::string::npos)
        << said;
    EXPECT_NE(said.find("Virtual disk d: folder px8, R/W, unit FDD1."), std::string::npos) << said;
}

} // namespace
