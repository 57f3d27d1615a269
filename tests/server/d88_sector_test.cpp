// The sector store on D88 images: records read and written in the data of
// their sectors, a missing sector failing with its message and never
// growing the file, and the drive table naming the format.
#include <cstring>

#include "capture.h"
#include "d88_maker.h"
#include "image.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStdout;
using dyrex_test::GetCapturedStdout;

class ServerD88 : public ServerTest {};

// An image stream opened as start-up opens it, closed with the object.
struct Served {
    TempFile file;
    std::FILE* fp;
    const D88MAP* map = nullptr;
    explicit Served(const Bytes& contents) : file(contents) {
        char why[160];
        fp = img_open(file.path().c_str(), 1, &map, why, sizeof why);
        EXPECT_NE(fp, nullptr) << why;
    }
    ~Served() { img_close(fp, map); }
    // The drive serving it, its map kept as the server keeps it.
    DISK drive() const {
        DISK d{FDD1, 0, nullptr, fp};
        d.dsk_map = map;
        return d;
    }
};

TEST_F(ServerD88, RecordsAreReadAndWrittenInTheirSectors) {
    Bytes flat;
    for (unsigned n = 1; n <= DISK_RECORDS; ++n) {
        const Bytes r = record_pattern(0, n);
        flat.insert(flat.end(), r.begin(), r.end());
    }
    const d88test::Made made =
        d88test::make_d88(flat, d88test::Layout().shuffle().count_big_endian().without_track(3));
    Served image(made.bytes);
    ASSERT_NE(image.fp, nullptr);
    const DISK drive = image.drive();
    Bytes expected = made.bytes;
    const Bytes fresh(SECSIZE, 0x5A);
    for (UINT n : {1u, 2u, 64u, 65u, 96u, 129u, 257u, 2559u, 2560u}) {
        UCHAR buff[SECSIZE];
        ASSERT_EQ(sec_read(&drive, buff, n), 1) << n;
        EXPECT_EQ(Bytes(buff, buff + SECSIZE), record_pattern(0, n)) << n;
        ASSERT_EQ(sec_write(&drive, fresh.data(), n), 1) << n;
        std::memcpy(expected.data() + made.where[n - 1], fresh.data(), SECSIZE);
        EXPECT_TRUE(image.file.contents() == expected) << "record " << n << " is not in its sector";
        ASSERT_EQ(sec_read(&drive, buff, n), 1) << n;
        EXPECT_EQ(Bytes(buff, buff + SECSIZE), fresh) << n;
    }
    // Track entry 3 (cylinder 1, head 1): records 97 to 128. Beyond the disk:
    // records 2561 on. Neither reads nor writes, and the file keeps its size.
    for (UINT n : {97u, 128u, 2561u, 16575u}) {
        UCHAR buff[SECSIZE];
        CaptureStdout();
        EXPECT_EQ(sec_read(&drive, buff, n), -1) << n;
        EXPECT_EQ(sec_write(&drive, fresh.data(), n), -1) << n;
        EXPECT_EQ(GetCapturedStdout(),
                  "Cannot read CP/M sector " + std::to_string(n) +
                      ": it is missing from the D88 image.\nCannot write CP/M sector " +
                      std::to_string(n) + ": it is missing from the D88 image.\n");
    }
    EXPECT_TRUE(image.file.contents() == expected);
    UCHAR buff[SECSIZE];
    CaptureStdout();
    EXPECT_EQ(sec_read(&drive, buff, 0), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(ServerD88, TheDriveTableNamesTheFormatOfEachOpenDrive) {
    Served d88(d88test::make_d88(image_bytes(0, DISK_RECORDS)).bytes);
    Served flat(image_bytes(1, DISK_RECORDS));
    char d[] = "disk.d88", e[] = "disk.img", f[] = "locked.d88";
    DISK disks[NDISKS] = {{FDD1, 0, d, d88.fp},
                          {FDD1, 0, e, flat.fp},
                          {FDD2, 1, f, nullptr}, // named, not yet opened
                          {FDD2, 0, nullptr, nullptr}};
    disks[0].dsk_map = d88.map; // as opening the drive keeps it
    CaptureStdout();
    EXPECT_EQ(showdisks(stdout, disks), 1);
    EXPECT_EQ(GetCapturedStdout(), "Virtual disk d: file disk.d88, R/W, unit FDD1, D88 image.\n"
                                   "Virtual disk e: file disk.img, R/W, unit FDD1.\n"
                                   "Virtual disk f: file locked.d88, R/O, unit FDD2.\n"
                                   "Virtual disk g: Not present.\n");
}

} // namespace
