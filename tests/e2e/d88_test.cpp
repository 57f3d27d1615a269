// The real server on D88 images, driven by px8sim: every function on every
// drive, COPY and FORMAT over D88 drives and across the two formats, write
// protection from the image, missing sectors, and an image that is refused.
// The images come from the tests' own D88 writer, so the expected bytes are
// worked out here independently of px8sim's model and the image layer.
#include <fstream>
#include <iterator>

#include "d88_maker.h"
#include "e2e_fixture.h"

namespace {

using d88test::Layout;
using d88test::Made;

class E2eD88 : public E2e {
  protected:
    // Drive's image as a D88 image of the fixture's flat bytes.
    void make_d88(char drive, const Layout& layout = Layout()) {
        make_image(drive);
        made[drive] = d88test::make_d88(expected[drive], layout);
        make_image(drive, made[drive].bytes);
    }
    // What a WRITE of the record does to the image: flat or D88.
    void put(char drive, int track, int sector, std::uint8_t fill) {
        if (!made.count(drive))
            return put_record(drive, track, sector, fill);
        const long at = made[drive].where[std::size_t(track * 64 + sector - 1)];
        if (at >= 0)
            std::fill_n(expected[drive].begin() + at, 128, fill);
    }
    // Record n of a drive as the image holds it; false when it has none.
    bool record(char drive, int n, ImageBytes* out) {
        const ImageBytes& bytes = expected[drive];
        long at = long(n - 1) * 128;
        if (made.count(drive)) {
            at = made[drive].where[std::size_t(n - 1)];
            if (at < 0)
                return false;
        } else if (at + 128 > long(bytes.size())) {
            return false;
        }
        out->assign(bytes.begin() + at, bytes.begin() + at + 128);
        return true;
    }
    void put_records(char drive, int n, const ImageBytes& data) {
        long at = long(n - 1) * 128;
        if (made.count(drive))
            at = made[drive].where[std::size_t(n - 1)];
        if (at < 0)
            return;
        ImageBytes& bytes = expected[drive];
        if (long(bytes.size()) < at + 128)
            bytes.resize(std::size_t(at + 128), 0);
        std::copy(data.begin(), data.end(), bytes.begin() + at);
    }
    void format(char drive) {
        for (int n = 1; n <= d88test::RECORDS; ++n)
            put_records(drive, n, ImageBytes(128, 0xE5));
    }
    void copy(char from, char to) {
        ImageBytes r;
        for (int n = 1; n <= d88test::RECORDS; ++n)
            if (record(from, n, &r) && (!made.count(to) || made[to].where[std::size_t(n - 1)] >= 0))
                put_records(to, n, r);
    }
    // The server's output, its lines ended by LF (a Windows server's end in CR LF).
    std::string server_log() {
        std::ifstream in(dir + "/server.log");
        std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::erase(log, '\r');
        return log;
    }

    std::map<char, Made> made;
};

TEST_F(E2eD88, EveryFunctionOnEveryDriveInEachShapeOfD88Image) {
    make_d88('d');
    make_d88('e', Layout().count_big_endian());
    make_d88('f', Layout().shuffle());
    make_d88('g', Layout().old().named("OLD HEADER"));
    std::string script;
    int writes = 0;
    for (char drive : {'d', 'e', 'f', 'g'}) {
        const int fill = 0x30 + (drive - 'd');
        for (const auto& [track, sector] : {std::pair{0, 1}, {4, 2}, {17, 33}, {39, 64}}) {
            const std::string where =
                std::string(1, drive) + " " + std::to_string(track) + " " + std::to_string(sector);
            char fill_word[16];
            std::snprintf(fill_word, sizeof fill_word, " fill=%02x", fill);
            script += "read " + where + "\nwrite " + where + fill_word + "\nread " + where + "\n";
            put(drive, track, sector, std::uint8_t(fill));
            ++writes;
        }
    }
    script += "writehst 1\nwritehst 2\nreset 1\nchange 2\nread d 4 1\nread g 4 1\n";
    const Px8simRun run = run_script(script, {"--server-log", dir + "/server.log"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_OK, the record expected."), 2 * writes + 2) << run.out;
    EXPECT_EQ(run.count("WRITEHST FDD1: ERR_OK."), 1);
    EXPECT_EQ(run.count("WRITEHST FDD2: ERR_OK."), 1);
    EXPECT_EQ(run.count("holds exactly what"), 4);
    const std::string log = server_log();
    for (char drive : {'d', 'e', 'f', 'g'})
        EXPECT_NE(log.find(std::string("Virtual disk ") + drive + ": file " + path(drive) +
                           ", R/W, unit FDD" + (drive < 'f' ? "1" : "2") + ", D88 image."),
                  std::string::npos)
            << log;
    expect_images();
}

TEST_F(E2eD88, CopyAndFormatOverD88DrivesAndAcrossTheFormats) {
    // d: lacks track entry 9 (cylinder 4, head 1: records 289 to 320, the
    // end of our track 4) and one sector of track entry 30 (not at a track's
    // end); g: a plain D88 image; e: and f: flat.
    make_d88('d', Layout().without_track(9).without_sector(30, 5).shuffle());
    make_image('e');
    make_image('f', 3 * 8192); // three tracks
    make_d88('g');
    const Px8simRun run = run_script("copy 1\ncopy 2\nformat d\nread d 4 40 expect=read\n"
                                     "read g 3 64\nread g 4 1\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    // A track message reports a failure of any record in it: COPY d: onto
    // e: and FORMAT d: fail for tracks 4 and 15, where d: lacks sectors,
    // COPY f: onto g: for the tracks past the short file's end. FORMAT does
    // not grow the D88 file.
    EXPECT_EQ(run.count("COPY FDD1 (d: onto e:): 40 track messages, tracks 0 to 39, 2 of them "
                        "ERR_WRITE."),
              1)
        << run.out;
    EXPECT_EQ(run.count("COPY FDD2 (f: onto g:): 40 track messages, tracks 0 to 39, 37 of them "
                        "ERR_WRITE."),
              1)
        << run.out;
    EXPECT_EQ(
        run.count("FORMAT d: (FDD1): 40 track messages, tracks 0 to 39, 2 of them ERR_WRITE."), 1)
        << run.out;
    copy('d', 'e');
    copy('f', 'g');
    format('d');
    expect_images();
}

TEST_F(E2eD88, WriteProtectionAndMissingSectorsComeFromTheImage) {
    make_d88('d', Layout().protect_it());
    make_d88('e', Layout().without_sector(0, 1)); // records 1 and 2
    const Px8simRun run = run_script("write d 1 1 fill=11\nread d 1 1\nformat d\n"
                                     "read e 0 1\nread e 0 2\nread e 0 3\n"
                                     "write e 0 2 fill=22\nwrite e 0 3 fill=33\n"
                                     "writehst 1\ncopy 1\nread e 0 1\n",
                                     {"--server-log", dir + "/server.log"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("WRITE d: track 1 sector 1: ERR_WRITEP"), 1) << run.out;
    EXPECT_EQ(run.count("FORMAT d: (FDD1): ERR_WRITEP"), 1) << run.out;
    EXPECT_EQ(run.count("READ e: track 0 sector 1: ERR_READ"), 2) << run.out;
    EXPECT_EQ(run.count("WRITE e: track 0 sector 2: ERR_WRITE"), 1) << run.out;
    EXPECT_EQ(run.count("WRITEHST FDD1: ERR_WRITE."), 1) << run.out;
    put('e', 0, 3, 0x33);
    copy('d', 'e');
    EXPECT_NE(
        server_log().find("Virtual disk d: file " + path('d') + ", R/O, unit FDD1, D88 image."),
        std::string::npos)
        << server_log();
    expect_images();
}

TEST_F(E2eD88, AnImageThatIsNoPx8DiskIsRefusedAndTheNextFileKeepsItsDrive) {
    make_d88('d');
    ImageBytes bad = made['d'].bytes;
    bad[0x2B0 + 3] = 2;
    bad[0x2B0 + 14] = 0x00;
    bad[0x2B0 + 15] = 0x02;
    make_image('d', bad);
    made.erase('d');
    const std::string d_path = path('d');
    expected.erase('d'); // not px8sim's model: the server does not serve it
    make_image('e');
    // D: is left empty, and e's file stays on e:.
    const Px8simRun run =
        run_px8sim({"--server-log", dir + "/server.log", "--image", "e=" + path('e'), "read", "e",
                    "1", "1", "--", d_path, path('e')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("READ e: track 1 sector 1: ERR_OK, the record expected."), 1) << run.out;
    const std::string log = server_log();
    EXPECT_NE(log.find("Disk file " + d_path +
                       " is a D88 image with 512-byte sectors in track 0; a PX-8 disk has "
                       "256-byte sectors.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Drive d: is left empty.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Virtual disk d: Not present.\nVirtual disk e: file " + path('e') +
                       ", R/W, unit FDD1.\n"),
              std::string::npos)
        << log;
    expect_images();
}

} // namespace
