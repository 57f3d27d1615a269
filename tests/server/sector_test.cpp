// The sector store on real image files, and the listing of the drive table.
#include <cstring>

#include "capture.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStderr;
using dyrex_test::CaptureStdout;
using dyrex_test::GetCapturedStderr;
using dyrex_test::GetCapturedStdout;

// The fixture's reset matters here for dbglvl, which several tests raise and do not put back.
class ServerSector : public ServerTest {};

// An open stream on a temporary image, closed with the object.
struct OpenImage {
    // The order of the members matters: fp is opened from file's path, and drive is given fp. On
    // the way out the destructor body closes the stream first, and only then does file remove its
    // directory.
    TempFile file;
    std::FILE* fp;
    DISK drive;
    // fp is null if the file could not be opened. The second value of drive, 0, marks it as
    // writable, the state showdisks lists as R/W.
    OpenImage(const Bytes& contents, const char* mode)
        : file(contents), fp(std::fopen(file.path().c_str(), mode)), drive{FDD1, 0, nullptr, fp} {}
    ~OpenImage() {
        if (fp) {
            std::fclose(fp);
        }
    }
};

TEST_F(ServerSector, ReadsTheRecordAtItsOffset) {
    OpenImage img(image_bytes(0, DISK_RECORDS), "rb");
    ASSERT_NE(img.fp, nullptr);
    ASSERT_EQ(img.file.size(), DISK_BYTES);
    const Bytes all = img.file.contents();
    // Records count from 1, so record n starts at byte (n - 1) * 128: record 65 at 8192 and the
    // last, 2560, at 327552. The numbers cover both ends of the image and a pair in the middle.
    for (UINT record : {1u, 2u, 64u, 65u, 2559u, 2560u}) {
        UCHAR buff[SECSIZE];
        ASSERT_EQ(sec_read(&img.drive, buff, record), 1) << record;
        const long first = long(record - 1) * SECSIZE;
        EXPECT_EQ(Bytes(buff, buff + SECSIZE),
                  Bytes(all.begin() + first, all.begin() + first + SECSIZE))
            << record;
        if (record == 2560u) {
            EXPECT_EQ(first + SECSIZE - 1, 327679);
        }
    }
}

TEST_F(ServerSector, WritesExactlyTheRecordAndFlushes) {
    OpenImage img(image_bytes(0, DISK_RECORDS), "rb+");
    ASSERT_NE(img.fp, nullptr);
    // A model of the whole file, updated next to each write. Comparing all of it shows that no
    // neighbouring record was changed.
    Bytes expected = img.file.contents();
    const Bytes fresh(SECSIZE, 0x42);
    // First, last, then middle, so the stream has to move forward and back between writes.
    for (UINT record : {1u, 2560u, 1000u}) {
        ASSERT_EQ(sec_write(&img.drive, fresh.data(), record), 1) << record;
        std::memcpy(expected.data() + (record - 1) * SECSIZE, fresh.data(), SECSIZE);
        // Read through another stream while ours is open: the write is flushed.
        EXPECT_EQ(img.file.contents(), expected) << record;
    }
    EXPECT_EQ(img.file.size(), DISK_BYTES);
}

TEST_F(ServerSector, RecordZeroFailsWithoutMessage) {
    OpenImage img(image_bytes(0, 4), "rb+");
    UCHAR buff[SECSIZE];
    CaptureStdout();
    // Record 0 would lie 128 bytes before the start of the file. It is refused without the message
    // that other failed accesses print.
    EXPECT_EQ(sec_read(&img.drive, buff, 0), -1);
    EXPECT_EQ(sec_write(&img.drive, buff, 0), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(img.file.contents(), image_bytes(0, 4));
}

TEST_F(ServerSector, ShortFileReadFailsAndWriteGrowsIt) {
    // Two and a half records.
    Bytes contents = image_bytes(0, 3);
    // 2 * 128 + 64 = 320 bytes: record 3 starts at 256 and has only half its bytes, and record 9
    // would start at 1024, past the end.
    contents.resize(2 * SECSIZE + 64);
    OpenImage img(contents, "rb+");
    UCHAR buff[SECSIZE];
    CaptureStdout();
    EXPECT_EQ(sec_read(&img.drive, buff, 2), 1);
    EXPECT_EQ(sec_read(&img.drive, buff, 3), -1) << "partly beyond the end";
    EXPECT_EQ(sec_read(&img.drive, buff, 9), -1) << "wholly beyond the end";
    EXPECT_EQ(sec_read(&img.drive, buff, 1), 1) << "the stream stays usable";
    EXPECT_EQ(GetCapturedStdout(), "Cannot read CP/M sector 3.\nCannot read CP/M sector 9.\n");

    const Bytes fresh(SECSIZE, 0x42);
    // Record 5 covers bytes 512 to 639, so the file grows from 320 to 640 bytes. The old 320 bytes
    // must survive; what fills the gap up to 511 is not checked.
    EXPECT_EQ(sec_write(&img.drive, fresh.data(), 5), 1);
    EXPECT_EQ(img.file.size(), 5 * SECSIZE);
    Bytes now = img.file.contents();
    EXPECT_EQ(Bytes(now.begin() + 4 * SECSIZE, now.end()), fresh);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 2 * SECSIZE + 64), contents);
}

TEST_F(ServerSector, WriteToReadOnlyStreamFails) {
    // The drive itself is marked writable, so the failure has to come from the stream, which was
    // opened for reading only.
    OpenImage img(image_bytes(0, 4), "rb");
    const Bytes fresh(SECSIZE, 0x42);
    CaptureStdout();
    EXPECT_EQ(sec_write(&img.drive, fresh.data(), 2), -1);
    EXPECT_EQ(GetCapturedStdout(), "Cannot write CP/M sector 2.\n");
    EXPECT_EQ(img.file.contents(), image_bytes(0, 4));
    UCHAR buff[SECSIZE];
    EXPECT_EQ(sec_read(&img.drive, buff, 2), 1) << "the stream stays usable";
    EXPECT_EQ(Bytes(buff, buff + SECSIZE), record_pattern(0, 2));
}

TEST_F(ServerSector, WriteThatCannotBeFlushedFails) {
    // /dev/full takes no bytes.
    std::FILE* full = std::fopen("/dev/full", "rb+");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    const Bytes fresh(SECSIZE, 0x42);
    const DISK drive{FDD1, 0, nullptr, full};
    CaptureStdout();
    EXPECT_EQ(sec_write(&drive, fresh.data(), 1), -1);
    EXPECT_EQ(sec_write(&drive, fresh.data(), 7), -1);
    EXPECT_EQ(GetCapturedStdout(), "Cannot write CP/M sector 1.\nCannot write CP/M sector 7.\n");
    std::fclose(full);
}

TEST_F(ServerSector, LevelTwelveTouchesNoFile) {
    OpenImage img(image_bytes(0, 4), "rb");
    // At this level reads deliver 0xE5 bytes and writes only report success. That is why record 0,
    // record 100 of a four-record image and a write to a read-only stream all return 1.
    dbglvl = 12;
    const Bytes fresh(SECSIZE, 0x42);
    for (UINT record : {0u, 1u, 4u, 100u}) {
        UCHAR buff[SECSIZE] = {};
        CaptureStderr();
        EXPECT_EQ(sec_read(&img.drive, buff, record), 1) << record;
        EXPECT_EQ(Bytes(buff, buff + SECSIZE), Bytes(SECSIZE, 0xE5)) << record;
        EXPECT_EQ(sec_write(&img.drive, fresh.data(), record), 1) << record;
        char lines[80];
        std::snprintf(lines, sizeof lines, "Read: disk sector %u.\nWrite: disk sector %u.\n",
                      record, record);
        EXPECT_EQ(GetCapturedStderr(), lines);
    }
    // Write-protected stream and all: nothing was written.
    EXPECT_EQ(img.file.contents(), image_bytes(0, 4));
}

TEST_F(ServerSector, LevelNineTracesAccessesAndReadCrcs) {
    Bytes contents(2 * SECSIZE, 0xE5);
    OpenImage img(contents, "rb+");
    UCHAR buff[SECSIZE];
    dbglvl = 9;
    CaptureStderr();
    EXPECT_EQ(sec_read(&img.drive, buff, 2), 1);
    EXPECT_EQ(sec_write(&img.drive, buff, 1), 1);
    // A read is traced twice, before the access and with the CRC of what it got; a write is traced
    // once. 0x1915 is the CRC of 128 bytes of 0xE5, the value the link layer's trace shows for
    // such a sector.
    EXPECT_EQ(GetCapturedStderr(),
              "Read: disk sector 2.\nRead: disk sector 2 has crc 0x1915.\nWrite: disk sector 1.\n");
    dbglvl = 8;
    CaptureStderr();
    EXPECT_EQ(sec_read(&img.drive, buff, 2), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(ServerSector, ShowdisksListsEverySlotByName) {
    char d_name[] = "d.img";
    char f_name[] = "f.img";
    // Slots are lettered from d in table order. The name alone decides whether a disk is listed as
    // present: the second slot has a valid unit but no name, the first has a name but no open
    // stream.
    DISK disks[NDISKS] = {
        {0x31, 0, d_name, nullptr}, // named, not yet open: still listed
        {0x31, 0, nullptr, nullptr},
        {0x32, 1, f_name, nullptr},
        {-1, 0, nullptr, nullptr},
    };
    CaptureStdout();
    EXPECT_EQ(showdisks(stdout, disks), 1);
    EXPECT_EQ(GetCapturedStdout(), "Virtual disk d: file d.img, R/W, unit FDD1.\n"
                                   "Virtual disk e: Not present.\n"
                                   "Virtual disk f: file f.img, R/O, unit FDD2.\n"
                                   "Virtual disk g: Not present.\n");
}

} // namespace
