// A folder drive behind the floppy command handler, on the scripted line:
// READ brings the volume built from the folder, a WRITE of a directory
// record saves the file it completes, WRITEHST answers for the folder,
// RESET reads the folder again, and a write-protected folder drive refuses
// writes and keeps the folder as it was.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture.h"
#include "folder.h"
#include "server_fixture.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

class ServerFolder : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        dir = dyrex_test::make_temp_dir("dyrex-server-folder");
        host_file("notes.txt", "a line of notes\n");
    }
    void TearDown() override {
        if (disks[0].dsk_fold != nullptr) {
            dyrex_test::CaptureStdout();
            fold_close(disks[0].dsk_fold);
            (void)dyrex_test::GetCapturedStdout();
        }
        fs::remove_all(dir);
        ServerTest::TearDown();
    }
    void host_file(const std::string& name, const std::string& text) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string host_text(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // d: the folder; e:, f: and g: not present.
    void serve(bool writable) {
        char why[160];
        FoldVol* fold = fold_open(dir.c_str(), writable ? 1 : 0, 'd', 0, 0, why, sizeof why);
        ASSERT_NE(fold, nullptr) << why;
        disks[0] = DISK{FDD1, writable ? 0 : 1, nullptr, nullptr};
        (void)disk_set_name(disks[0], dir.c_str());
        disks[0].dsk_fold = fold;
        disks[1] = DISK{FDD1, 0, nullptr, nullptr};
        disks[2] = disks[3] = DISK{-1, 0, nullptr, nullptr};
        test_exchange.unit = FDD1;
    }
    // The result code of one request to d:.
    int request(int fnc, const Bytes& data) {
        test_exchange.unit = FDD1;
        put_request(FDD1, fnc, data);
        (void)epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, disks);
        return fnc == FNC_READ ? outmsg.data.dat[SECSIZE] : outmsg.data.dat[0];
    }
    Bytes read_record(int track, int sector) {
        EXPECT_EQ(request(FNC_READ, {1, std::uint8_t(track), std::uint8_t(sector)}), ERR_OK);
        return Bytes(outmsg.data.dat, outmsg.data.dat + SECSIZE);
    }
    int write_record(int track, int sector, int wtype, const Bytes& record) {
        return request(
            FNC_WRITE,
            concat({1, std::uint8_t(track), std::uint8_t(sector), std::uint8_t(wtype)}, record));
    }

    std::string dir;
    DISK disks[NDISKS];
};

// The directory record with NOTES.TXT's entry (slot 0) and a new entry for
// a one-record file NEW.TXT in block 2 (slot 1).
Bytes directory_with_new_file(const Bytes& first_record) {
    Bytes dir = first_record;
    const Bytes entry = {0, 'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T', 0, 0, 0, 1,
                         2, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0};
    std::copy(entry.begin(), entry.end(), dir.begin() + 32);
    return dir;
}

TEST_F(ServerFolder, ReadsWritesFlushesAndResetsThroughTheCommandHandler) {
    serve(true);
    // Track 4, sector 1: the directory, NOTES.TXT in slot 0; block 1 its data.
    const Bytes directory = read_record(4, 1);
    EXPECT_EQ(std::string(directory.begin() + 1, directory.begin() + 12), "NOTES   TXT");
    const Bytes data = read_record(4, 17);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 16), "a line of notes\n");

    // NEW.TXT: its record in block 2 (track 4, sector 33), then its entry.
    const Bytes record(SECSIZE, 'n');
    EXPECT_EQ(write_record(4, 33, 2, record), ERR_OK);
    EXPECT_FALSE(fs::exists(dir + "/NEW.TXT"));
    EXPECT_EQ(write_record(4, 1, 1, directory_with_new_file(directory)), ERR_OK);
    EXPECT_EQ(host_text("NEW.TXT"), std::string(SECSIZE, 'n'));
    EXPECT_EQ(request(FNC_WRITEHST, {1}), ERR_OK);

    // RESET: a file the host added meanwhile is in the directory read next
    // (built again in the order of the names: NEW.TXT, added.txt, notes.txt).
    host_file("added.txt", "added on the host\n");
    EXPECT_EQ(request(FNC_RESET, {1}), ERR_OK);
    EXPECT_EQ(test_exchange.unit, BAD_SELECT);
    const Bytes after = read_record(4, 1);
    EXPECT_EQ(std::string(after.begin() + 33, after.begin() + 44), "ADDED   TXT");
}

TEST_F(ServerFolder, AWriteProtectedFolderDriveRefusesWritesAndKeepsTheFolder) {
    serve(false);
    const Bytes directory = read_record(4, 1);
    EXPECT_EQ(write_record(4, 33, 2, Bytes(SECSIZE, 'n')), ERR_WRITEP);
    EXPECT_EQ(write_record(4, 1, 1, directory_with_new_file(directory)), ERR_WRITEP);
    EXPECT_EQ(request(FNC_WRITEHST, {1}), ERR_WRITE); // as for a write-protected image
    EXPECT_EQ(request(FNC_RESET, {1}), ERR_OK);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_record(4, 1), directory);
}

} // namespace
