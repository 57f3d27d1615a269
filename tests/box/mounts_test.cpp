// The record of mounts in the library: written and read back, what a
// snapshot puts in it, and records that are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mounts.h"
#include "tempdir.h"

using namespace box;

namespace {

class BoxMounts : public ::testing::Test {
  protected:
    void SetUp() override { root = dyrex_test::make_temp_dir("box-mounts"); }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Opening the stream truncates the file, so each call replaces the whole record and nothing of
    // an earlier one remains behind a shorter text.
    void put(const std::string& text) {
        std::ofstream(mounts_path(root), std::ios::binary) << text;
    }
    std::string text() const {
        std::ifstream f(mounts_path(root), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string root;
};

} // namespace

TEST_F(BoxMounts, WrittenWholeAndReadBack) {
    Mounts none;
    std::string why;
    // A missing file has its own answer, none, distinct from damaged: a library without a record
    // is an ordinary first start and not an error.
    EXPECT_EQ(read_mounts(mounts_path(root), &none, &why), MountsRead::none);

    Mounts mounts;
    // Slots 0 and 2 are filled and 1 is left out, so the reading back shows that entries return to
    // their own drives and do not close up. The second name has a space in it.
    mounts[0] = Mount{"games.img", false};
    mounts[2] = Mount{"Disk B.d88", true};
    ASSERT_TRUE(write_mounts(mounts_path(root), mounts, &why)) << why;
    Mounts back;
    ASSERT_EQ(read_mounts(mounts_path(root), &back, &why), MountsRead::read) << why;
    EXPECT_EQ(back[0].name, "games.img");
    EXPECT_FALSE(back[0].read_only);
    EXPECT_EQ(back[1].name, "");
    EXPECT_EQ(back[2].name, "Disk B.d88");
    EXPECT_TRUE(back[2].read_only);

    // Rewritten in place of the old record; nothing else is left behind.
    ASSERT_TRUE(write_mounts(mounts_path(root), Mounts{}, &why)) << why;
    // back still holds the mounts of the first read. An empty name in slot 0 afterwards shows that
    // reading clears the old entries as well as filling in new ones.
    ASSERT_EQ(read_mounts(mounts_path(root), &back, &why), MountsRead::read);
    EXPECT_EQ(back[0].name, "");
    // Counts what is in the folder: exactly one entry, the record itself, so a helper file used
    // while writing would be noticed if it stayed.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(BoxMounts, ASnapshotKeepsTheDrivesThatServeTheLibrary) {
    SessionStatus status{};
    // Of the four drives just the first may be recorded. The others each fail for a different
    // reason: no library name, an empty drive with a name left behind, and a name that begins with
    // dots.
    const DriveKind kinds[NDISKS] = {DRIVE_FLAT, DRIVE_FOLDER, DRIVE_EMPTY, DRIVE_D88};
    const char* names[NDISKS] = {"a.img", "", "gone.img", "..secret"};
    for (int j = 0; j < NDISKS; ++j) {
        status.drives[j] = DriveStatus{static_cast<char>('d' + j), kinds[j], 0x31, j == 0, ""};
        std::snprintf(status.activity[j].library_name, sizeof status.activity[j].library_name, "%s",
                      names[j]);
    }
    const Mounts mounts = mounts_of(status);
    EXPECT_EQ(mounts[0].name, "a.img");
    EXPECT_TRUE(mounts[0].read_only);
    EXPECT_EQ(mounts[1].name, "") << "a folder from outside the library";
    EXPECT_EQ(mounts[2].name, "") << "an empty drive";
    EXPECT_EQ(mounts[3].name, "") << "no name a start could take";
}

TEST_F(BoxMounts, ADamagedRecordIsRefusedAsAWhole) {
    // An empty file counts as damaged too, unlike a missing one. Other entries are valid JSON with
    // wrong contents: an unknown drive, the same drive twice, a path as a name. The last one has a
    // good entry for e: ahead of a read_only that is a number.
    const char* records[] = {
        "",
        "{\"mounts\": [{\"drive\": \"d\", \"name\": \"a.img\"}",
        "[]",
        "{\"mounts\": {}}",
        "{\"mounts\": [{\"drive\": \"d\"}]}",
        "{\"mounts\": [{\"drive\": \"h\", \"name\": \"a.img\"}]}",
        "{\"mounts\": [{\"drive\": \"d\", \"name\": \"a.img\"}, {\"drive\": \"d\", \"name\": "
        "\"b.img\"}]}",
        "{\"mounts\": [{\"drive\": \"d\", \"name\": \"../a.img\"}]}",
        "{\"mounts\": [{\"drive\": \"d\", \"name\": \"/etc/passwd\"}]}",
        "{\"mounts\": [{\"drive\": \"e\", \"name\": \"b.img\"}, {\"drive\": \"d\", \"name\": "
        "\"a.img\", \"read_only\": 1}]}",
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        put(record);
        Mounts mounts;
        // Slot 1 is e:, the drive that the last record names correctly before its fault. Neither
        // this old value nor that half-read entry may be left in mounts after the refusal.
        mounts[1].name = "stale";
        std::string why;
        EXPECT_EQ(read_mounts(mounts_path(root), &mounts, &why), MountsRead::damaged);
        EXPECT_FALSE(why.empty());
        for (const Mount& m : mounts)
            EXPECT_EQ(m.name, "") << "nothing of a damaged record is taken";
    }
}
