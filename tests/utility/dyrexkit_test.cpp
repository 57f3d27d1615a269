// dyrexkit end to end: the built program runs in a temporary directory on
// images it builds itself; each case checks standard output, standard error,
// the exit status and the image bytes. The name helpers of the volume code
// are tested directly.
#include "names.h"

#include "kit_fixture.h"
#include "tempdir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kit;

// Goes to standard error after a rejected command line and to standard output for -h, so the two
// streams share one text. It leaves out -x, -?, --force, --replace and --version, which
// OPTION_LINES does list; an option added to the program changes one or both strings, depending on
// whether it is hidden.
const char* const USAGE =
    "usage: dyrexkit [-h|--help] [-b|--build] [-c|--check] [-d|--directory]\n"
    "                [-e|--erase] [-o|--output <value>] [-r|--read] [-t|--text]\n"
    "                [-u|--user <value>] [-v|--verbose] [-w|--write]\n"
    "                [--to-d88 <value>] [--to-flat <value>] [--d88]\n"
    "                [--disk-name <value>] disk [file...]\n";

// What -h adds after the usage: one line per option, hidden ones too.
const char* const OPTION_LINES =
    "  -h|--help               print this help and end\n"
    "  -?                      the same\n"
    "  -b|--build              build a new, empty volume in disk\n"
    "  -c|--check              check the directory; status 2: problems found\n"
    "  -d|--directory          list the files (-v: and the totals)\n"
    "  -e|--erase              erase the CP/M files named (wildcards too)\n"
    "  -o|--output <value>     -r into this file, or folder (DIR/: made)\n"
    "  -r|--read               copy the CP/M files named out (wildcards too)\n"
    "  -t|--text               -r, -w: convert CP/M text and host text\n"
    "  -u|--user <value>       the user area, 0 to 31 (-w: 0 to 15)\n"
    "  -v|--verbose            -d: totals, D88 name and write protection\n"
    "  -w|--write              copy host files in (HOST=NAME: as NAME)\n"
    "  -x|--debug <value>      debug level: traces, sample entries\n"
    "  --to-d88 <value>        write disk as a new D88 image\n"
    "  --to-flat <value>       write disk as a new flat image\n"
    "  --d88                   -b: build the volume as a D88 image\n"
    "  --disk-name <value>     the D88 disk name (-b --d88, --to-d88)\n"
    "  --force                 -b, --to-d88, --to-flat: replace a file\n"
    "  --replace               -w: replace a CP/M file of the same name\n"
    "  --version               print the version and end\n";

// TEST_F takes the suite name from the fixture class, so these empty classes give each group of
// cases its own name to filter by, while the helpers used below (run, build, read, write, slot and
// the rest) come from the shared base.
class DyrexkitBuild : public KitFixture {};
class DyrexkitCheck : public KitFixture {};
class DyrexkitList : public KitFixture {};
class DyrexkitTransfer : public KitFixture {};
class DyrexkitRefusal : public KitFixture {};
class DyrexkitCommandLine : public KitFixture {};
class DyrexkitDamaged : public KitFixture {};

// What -c prints when it finds none of these five kinds of problem. A line is dropped as soon as
// its kind is found. Record counts over the blocks and blocks out of range have no line here, so a
// run can report one of those and still print this whole text. It is a std::string so that
// literals can be joined to it with +.
const std::string CHECK_ALL_CLEAN = "Checks complete.\n"
                                    "No duplicate extents.\n"
                                    "No user areas over 15.\n"
                                    "No bad characters in filenames.\n"
                                    "No blocks multiply allocated within extents.\n"
                                    "No blocks multiply allocated between extents.\n";

// The sample entries of a build at -x 3 (1 to 9) and -x 6 (all 11).
std::vector<Bytes> samples() {
    // The order is slot order, and the tests take a prefix of it: 9 entries at level 3, 11 at
    // level 6. Several entries are irregular on purpose: 0xA0 is a space with the attribute bit
    // set, THR lists its blocks downwards, FIV has its extents in reverse, and FOU extent 1 claims
    // 128 + 8 = 136 records in 8 blocks. The last two add user 31, a name byte over 0x7F, block
    // 0x6C listed twice, block 0x63 shared with FIV, and an entry already marked erased.
    return {
        entry(0, "FILENAMEONE", 0, 16, {0x11}),
        entry(1, "TWO     \xA0\xA0\xA0", 0, 16, {0x12}),
        entry(0, "TWO        ", 0, 0, {}),
        entry(0, "THR        ", 0, 16, range(0x23, 16, -1)),
        entry(0, "FOU        ", 0, 16, range(0x24, 16)),
        entry(0, "FOU        ", 1, 8, range(0x34, 8)),
        entry(0, "FIV        ", 2, 8, range(0x60, 8)),
        entry(0, "FIV        ", 1, 16, range(0x50, 16)),
        entry(0, "FIV        ", 0, 16, range(0x40, 16)),
        entry(31, "S\xC9X        ", 0, 8, {0x68, 0x6C, 0x6A, 0x63, 0x6C, 0x6D, 0x6E, 0x6F}),
        entry(0xE5, "SEV        ", 0, 8, range(0x70, 8)),
    };
}

// ---------------------------------------------------------------- build

TEST_F(DyrexkitBuild, EmptyVolumeIsAllFreeMarks) {
    Result r = run({"-b", "disk.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Building CP/M filesystem in file disk.img.\nCommand succeeded.\n");
    EXPECT_EQ(r.err, "");
    Bytes b = read("disk.img");
    // ASSERT, not EXPECT: the byte check below also passes on an empty vector, so a missing or
    // short image has to stop the test here.
    ASSERT_EQ(b.size(), IMAGE_SIZE);
    // 0xE5 in the first byte of a slot marks it free, so a volume filled with that byte has an
    // empty directory without any further structure.
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0xE5; }));
}

TEST_F(DyrexkitBuild, SampleEntriesAtLevels3And6) {
    const auto expected = samples();
    for (int level : {3, 6}) {
        SCOPED_TRACE(level);
        build("s.img", level);
        ASSERT_EQ(read("s.img").size(), IMAGE_SIZE);
        // Level 3 stops before the two entries that level 6 adds, the one of user 31 and the
        // erased one.
        const int count = level == 3 ? 9 : 11;
        const Bytes b = read("s.img");
        // The directory has 64 slots of 32 bytes, 2,048 bytes in all. The slots after the samples
        // must still be wholly 0xE5, not just marked free in their first byte.
        for (int e = 0; e < 64; e++) {
            if (e < count)
                EXPECT_EQ(slot_of(b, e), expected[static_cast<std::size_t>(e)]) << e;
            else
                EXPECT_EQ(slot_of(b, e), Bytes(32, 0xE5)) << e;
        }
        // The area before the directory and the data area after it keep the fill byte. The samples
        // name blocks, but nothing is stored in them, which is why a sample file reads back as
        // 0xE5 bytes in a later test.
        EXPECT_TRUE(std::all_of(b.begin(), b.begin() + DIR_AT, [](auto c) { return c == 0xE5; }));
        EXPECT_TRUE(
            std::all_of(b.begin() + DIR_AT + 2048, b.end(), [](auto c) { return c == 0xE5; }));
    }
}

// Only --force replaces an existing file; a debug level does not, and the
// refusal says how to replace it.
TEST_F(DyrexkitBuild, ExistingImageIsKeptUnlessForceGiven) {
    // 100 bytes of 1 can't be mistaken for a built volume, so the comparison after each refusal
    // shows that the file was neither replaced nor cut.
    write("disk.img", Bytes(100, 1));
    // The first element spells out its type because the loop needs an initializer list of one
    // known type; the braces after it then convert to the same vector type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-b", "disk.img"}, {"-b", "-x", "1", "disk.img"}}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.err, "Disk file disk.img already exists; give --force to replace it.\n");
        EXPECT_EQ(read("disk.img"), Bytes(100, 1));
    }
    Result r = run({"-b", "--force", "disk.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("disk.img"), Bytes(IMAGE_SIZE, 0xE5));
}

TEST_F(DyrexkitBuild, AWriteThatNeverReachesTheFileFails) {
    // On Linux this device accepts an open and fails writes with "No space left on device", which
    // gives a write error without filling a disk. The device exists already, so -b needs --force
    // to get as far as writing.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Result r = run({"-b", "--force", "/dev/full"});
    // The failure comes after the operation has started, so it ends with status 1 and its message
    // is on standard output below the header line. Refusals made before the start use status 8 and
    // standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Building CP/M filesystem in file /dev/full.\n"
                     "Cannot write disk file /dev/full: No space left on device.\n"
                     "Command failed.\n");
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------- check

TEST_F(DyrexkitCheck, CleanVolumesReportNothing) {
    build("c.img");
    Result r = run({"-c", "c.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Checking the CP/M directory in filesystem c.img.\n" + CHECK_ALL_CLEAN +
                         "Command succeeded.\n");
}

// A problem found gives status 2, as fsck.cpm does: the level-3 samples
// have an entry whose extent number claims more records than its blocks hold.
TEST_F(DyrexkitCheck, AProblemFoundEndsWithStatus2) {
    // FOU extent 1 holds 8 records on top of the 128 of extent 0, so it claims 136, while 8 blocks
    // of 16 records hold 128. FIV extent 1 claims 128 + 16 = 144 in the same way but lists 16
    // blocks, room for 256, and is not reported.
    build("c.img", 3);
    Result r = run({"-c", "c.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Checking the CP/M directory in filesystem c.img.\n"
                     "Record count 136 in file FOU extent 1 is larger than the 128 records its 8 "
                     "blocks hold.\n" +
                         CHECK_ALL_CLEAN + "Command failed.\n");
}

TEST_F(DyrexkitCheck, Level6SamplesReportLineForLine) {
    // Both kinds of block sharing are covered. 0x63 lies in FIV extent 2 (0x60 to 0x67) and in the
    // entry of user 31, so each of the two is named once. 0x6C stands twice in one entry, so that
    // entry is named twice. The erased SEV entry gives no line at this debug level.
    build("s6.img", 6);
    Result r = run({"-c", "s6.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Checking the CP/M directory in filesystem s6.img.\n"
                     "Record count 136 in file FOU extent 1 is larger than the 128 records its 8 "
                     "blocks hold.\n"
                     "User area 31 in file S\xC9X extent 0.\n"
                     "Invalid character \xC9, 0xc9, 201 in file S\xC9X extent 0.\n"
                     "Block 0x63 multiply allocated in file FIV extent 2.\n"
                     "Block 0x63 multiply allocated in file S\xC9X extent 0.\n"
                     "Block 0x6c multiply allocated in file S\xC9X extent 0.\n"
                     "Block 0x6c multiply allocated in file S\xC9X extent 0.\n"
                     "Checks complete.\n"
                     "No duplicate extents.\n"
                     "Command failed.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(DyrexkitCheck, ErasedEntriesAreExaminedFromLevel6) {
    // The build level decides which samples are stored, the level of -c which slots are looked at.
    // The same image gives no line for SEV without -x. With -x 6 its erase mark 0xE5 is taken as a
    // user number, 229.
    build("s6.img", 6);
    Result r = run({"-c", "-x", "6", "s6.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("User area 229 in file SEV extent 0.\n"), std::string::npos) << r.out;
}

TEST_F(DyrexkitCheck, RepeatedSlotsSharedBlocksAndBlocksOutsideTheVolume) {
    build("d.img");
    // Three equal slots give two duplicate reports, one for each repeat. The repeats then take no
    // part in the block comparison: block 5 stands in all three and is not reported, and A.COM is
    // named once for block 7, which it shares with B.COM.
    const Bytes a = entry(2, "A       COM", 0, 8, {5, 7});
    set_slot("d.img", 3, a);
    set_slot("d.img", 10, a);
    set_slot("d.img", 40, a);
    set_slot("d.img", 11, entry(0, "B       COM", 0, 8, {7, 9}));
    // Block 200 (0xc8) is past the last block of the volume, 143. The 0 is an unused place in the
    // list and not a block, so it gives no report, and 11 after it is still read as a normal
    // number.
    set_slot("d.img", 12, entry(0, "C       COM", 0, 8, {9, 200, 0, 11}));
    Result r = run({"-c", "d.img"});
    EXPECT_EQ(r.status, 2);
    // B sorts before C (user 0) and both before A (user 2).
    EXPECT_EQ(r.out, "Checking the CP/M directory in filesystem d.img.\n"
                     "Block 0xc8 out of range in file C.COM extent 0.\n"
                     "File A.COM has duplicate extent 0.\n"
                     "File A.COM has duplicate extent 0.\n"
                     "Block 0x7 multiply allocated in file B.COM extent 0.\n"
                     "Block 0x7 multiply allocated in file A.COM extent 0.\n"
                     "Block 0x9 multiply allocated in file B.COM extent 0.\n"
                     "Block 0x9 multiply allocated in file C.COM extent 0.\n"
                     "Checks complete.\n"
                     "No user areas over 15.\n"
                     "No bad characters in filenames.\n"
                     "No blocks multiply allocated within extents.\n"
                     "Command failed.\n");
}

// ---------------------------------------------------------------- listing

// An image as mkfs.cpm makes it (40,960 bytes) is named as short by -c and
// -d -v, and a -w whose blocks lie past its end makes it a whole disk.
TEST_F(DyrexkitList, ShortImageIsNamedAndAWriteMakesItWhole) {
    build("s.img");
    Bytes img = read("s.img");
    // 40,960 bytes are the 32,768 before the directory, the directory block and three data blocks.
    // The whole directory is there, so the image loads and -c ends with status 0: shortness gives
    // a note and does not count as a problem.
    img.resize(40960);
    write("s.img", img);
    const std::string note = "Disk file s.img is short: 40960 of a whole disk's 327680 bytes. "
                             "Make it whole with truncate -s 327680 s.img (the bytes added are "
                             "free space).\n";
    Result r = run({"-c", "s.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
    r = run({"-d", "-v", "s.img"});
    EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
    // A plain -d leaves the note out; it takes -v to show it.
    r = run({"-d", "s.img"});
    EXPECT_EQ(r.out.find("short"), std::string::npos) << r.out;

    // 20,480 bytes take blocks 1 to 10, which end at byte 32,768 + 11 * 2,048 = 55,296, past the
    // end of the short image. The size is also a whole number of records (160), so the copy read
    // back below must match with no padding.
    write("big.bin", Bytes(20480, 'b'));
    r = run({"-w", "s.img", "big.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Bytes whole = read("s.img");
    ASSERT_EQ(whole.size(), 327680u);
    // The bytes added behind the last block written are the free-space fill, not zeros.
    EXPECT_EQ(whole.back(), 0xE5);
    EXPECT_EQ(run({"-c", "s.img"}).out.find("short"), std::string::npos);
    r = run({"-r", "-o", "back.bin", "s.img", "BIG.BIN"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read("back.bin"), Bytes(20480, 'b'));
}

TEST_F(DyrexkitList, Level3SamplesByDebugLevelAndUser) {
    build("s3.img", 3);
    // The expected lines follow the order user, name, extent, and not the slot order of the
    // samples. Without a debug level, the entries of one file are joined in one line: Ext is then
    // the number of entries, and for FIV the records are 16 + 144 + 8 = 168 and the sizes 2 + 18 +
    // 2 = 22. From level 1 each entry has its own line and Ext is its extent number. At that level
    // -u 0 also still lists the entry of user 1, with size 0.
    struct Case {
        std::vector<std::string> args;
        std::string lines;
    } cases[] = {
        {{"-d", "s3.img"},
         "FILENAME.ONE Usr   0 Ext  1 Flgs --- Recs   16 Size 2.\n"
         "FIV          Usr   0 Ext  3 Flgs --- Recs  168 Size 22.\n"
         "FOU          Usr   0 Ext  2 Flgs --- Recs  152 Size 20.\n"
         "THR          Usr   0 Ext  1 Flgs --- Recs   16 Size 2.\n"
         "TWO          Usr   0 Ext  1 Flgs --- Recs    0 Size 0.\n"
         "TWO          Usr   1 Ext  1 Flgs RSA Recs   16 Size 2.\n"},
        {{"-d", "-u", "1", "s3.img"}, "TWO          Usr   1 Ext  1 Flgs RSA Recs   16 Size 2.\n"},
        {{"-d", "-u", "7", "s3.img"}, ""},
        {{"-d", "-x", "1", "-u", "0", "s3.img"},
         "FILENAME.ONE Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
         "FIV          Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
         "FIV          Usr   0 Ext  1 Flgs --- Recs  144 Size 18.\n"
         "FIV          Usr   0 Ext  2 Flgs --- Recs    8 Size 2.\n"
         "FOU          Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
         "FOU          Usr   0 Ext  1 Flgs --- Recs  136 Size 18.\n"
         "THR          Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
         "TWO          Usr   0 Ext  0 Flgs --- Recs    0 Size 0.\n"
         "TWO          Usr   1 Ext  0 Flgs RSA Recs   16 Size 0.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem s3.img.\n" + c.lines +
                             "Command succeeded.\n");
    }
}

TEST_F(DyrexkitList, BlockLinesAtLevel3) {
    build("s3.img", 3);
    Result r = run({"-d", "-x", "3", "s3.img"});
    EXPECT_EQ(r.status, 0);
    // The start is compared as a prefix, which fixes the order of header, entry line and block
    // line. The searches after it check single entries further down without repeating the whole
    // listing.
    const std::string expected_start =
        "Displaying the CP/M directory in filesystem s3.img.\n"
        "FILENAME.ONE Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
        "Blocks       11 .\n"
        "FIV          Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
        "Blocks       40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f .\n";
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
    // THR's descending list is listed ascending; the empty TWO has no blocks.
    EXPECT_NE(r.out.find("THR          Usr   0 Ext  0 Flgs --- Recs   16 Size 2.\n"
                         "Blocks       14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 .\n"),
              std::string::npos);
    EXPECT_NE(
        r.out.find("TWO          Usr   0 Ext  0 Flgs --- Recs    0 Size 0.\nBlocks       .\n"),
        std::string::npos);
}

TEST_F(DyrexkitList, EmptyVolumeAndFullDirectory) {
    build("e.img");
    Result r = run({"-d", "e.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\nCommand succeeded.\n");
    Bytes img = read("e.img");
    for (int e = 0; e < 64; e++) {
        // 11 name characters and the terminating zero: F, two digits, five spaces and DAT. A
        // longer pattern would be cut by snprintf and give a wrong slot.
        char name[12];
        std::snprintf(name, sizeof name, "F%02d     DAT", e);
        // The files go in from the last slot to the first, so a listing in slot order would begin
        // with F63. Finding F63 directly before the closing line shows that the listing is sorted.
        // Blocks e + 1 run from 1 to 64, so no block is shared.
        put_slot(img, 63 - e, entry(0, name, 0, 1, {e + 1}));
    }
    write("e.img", img);
    r = run({"-d", "e.img"});
    EXPECT_EQ(r.status, 0);
    // One header line, 64 files and the closing line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 66);
    EXPECT_NE(r.out.find("F63.DAT      Usr   0 Ext  1 Flgs --- Recs    1 Size 2.\nCommand"),
              std::string::npos);
}

// ---------------------------------------------------------------- transfer

struct Extent {
    // The extent number as stored. An entry with 16 blocks of 2 KB covers 32 KB, which is two
    // extents of 16 KB, and the number stored is that of the last extent used: 0 for up to 128
    // records in the first entry, 1 for more.
    int extent;
    // Records of 128 bytes in the last extent only, at most 128. The total of an entry with an odd
    // extent number is 128 more than this.
    int records;
    // Block numbers in file order. Block 0 holds the directory, so the first file on a new volume
    // starts at block 1.
    std::vector<int> blocks;
};

TEST_F(DyrexkitTransfer, RoundTripsWithTheirDirectoryEntries) {
    // 290,000 bytes need 142 of the 143 data blocks. Eight full entries take blocks 1 to 128 with
    // extent numbers 1, 3, up to 15. The 218 records left are 128 + 90, so the ninth entry has
    // extent 17, 90 records and blocks 129 to 142.
    std::vector<Extent> nearly_full;
    for (int e = 0; e < 8; e++)
        nearly_full.push_back({2 * e + 1, 128, range(1 + 16 * e, 16)});
    nearly_full.push_back({17, 90, range(129, 14)}); // 27,856 bytes: 218 records
    // The sizes stand at the edges: an empty file still gets one entry, with no blocks; 2,048
    // bytes fill one block exactly; 32,768 bytes fill one entry exactly, and one byte more opens a
    // second entry with extent 2, one record and block 17.
    struct Case {
        std::size_t size;
        std::vector<Extent> extents;
    } cases[] = {
        {0, {{0, 0, {}}}},
        {1, {{0, 1, {1}}}},
        {2048, {{0, 16, {1}}}},
        {3000, {{0, 24, {1, 2}}}},
        {32768, {{1, 128, range(1, 16)}}},
        {32769, {{1, 128, range(1, 16)}, {2, 1, {17}}}},
        {290000, nearly_full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        build("t.img");
        const Bytes data = pattern(c.size, static_cast<unsigned>(c.size));
        write("data.bin", data);
        Result r = run({"-w", "t.img", "data.bin"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Writing the CP/M file data.bin to filesystem t.img.\n"
                         "Copied input file data.bin to CP/M file DATA.BIN.\n"
                         "Command succeeded.\n");
        const Bytes img = read("t.img");
        // The slots after the file are compared too, so an entry too many is found as well as a
        // wrong one.
        for (std::size_t e = 0; e < 64; e++) {
            if (e < c.extents.size()) {
                const Extent& x = c.extents[e];
                EXPECT_EQ(slot_of(img, static_cast<int>(e)),
                          entry(0, "DATA    BIN", x.extent, x.records, x.blocks))
                    << e;
            } else {
                EXPECT_EQ(slot_of(img, static_cast<int>(e)), Bytes(32, 0xE5)) << e;
            }
        }
        fs::create_directory(dir / "out");
        // Run inside a folder of its own, so the output name DATA.BIN, which is relative to the
        // working directory, lands there and can be removed with the folder before the next size.
        r = run({"-r", "../t.img", "DATA.BIN"}, dir / "out");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Reading the CP/M file DATA.BIN from filesystem ../t.img.\n"
                         "Copied CP/M file DATA.BIN to output file DATA.BIN.\n"
                         "Command succeeded.\n");
        // Whole records come back: the data, then zero bytes to the record end.
        Bytes back = read("out/DATA.BIN");
        Bytes padded = data;
        // Rounds up to a multiple of 128: 3,000 becomes 3,072, 1 becomes 128 and 0 stays 0. CP/M
        // stores a length in records, so the exact byte count is lost in the round trip.
        padded.resize((c.size + 127) / 128 * 128, 0);
        EXPECT_EQ(back, padded);
        fs::remove_all(dir / "out");
        fs::remove(dir / "t.img");
    }
}

TEST_F(DyrexkitTransfer, LastBlockIsZeroFilledAfterTheData) {
    build("t.img");
    // 3,000 bytes are one full block and 952 bytes of the second. The file bytes are 0xFF so that
    // neither the zero fill nor the 0xE5 of the new volume can pass for them. The zeros reach the
    // end of the block, beyond the last record, which ends at byte 1,024.
    write("ff.bin", Bytes(3000, 0xFF));
    ASSERT_EQ(run({"-w", "t.img", "ff.bin"}).status, 0);
    Bytes second = block("t.img", 2);
    EXPECT_TRUE(
        std::all_of(second.begin(), second.begin() + 952, [](auto c) { return c == 0xFF; }));
    EXPECT_TRUE(std::all_of(second.begin() + 952, second.end(), [](auto c) { return c == 0; }));
}

TEST_F(DyrexkitTransfer, HostPathGivesTheBaseNameAndNamesAreCut) {
    build("t.img");
    // The folder part of the path is dropped from the CP/M name but kept in the messages, which
    // repeat the argument as typed. Letters become capitals, and an extension of four letters
    // loses the last one: abc.text is stored as ABC.TEX.
    fs::create_directories(dir / "some/dir");
    write("some/dir/test.txt", Bytes(10, 'x'));
    write("abc.text", Bytes(10, 'y'));
    write("a+b.com", Bytes(10, 'z'));
    Result r = run({"-w", "t.img", "some/dir/test.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Writing the CP/M file some/dir/test.txt to filesystem t.img.\n"
                     "Copied input file some/dir/test.txt to CP/M file TEST.TXT.\n"
                     "Command succeeded.\n");
    EXPECT_EQ(slot("t.img", 0), entry(0, "TEST    TXT", 0, 1, {1}));
    ASSERT_EQ(run({"-w", "-u", "15", "t.img", "abc.text"}).status, 0);
    // The user number is the first byte of the slot. User areas share one directory and one set of
    // blocks, so this file takes the next slot and block 2 although it belongs to user 15.
    EXPECT_EQ(slot("t.img", 1), entry(15, "ABC     TEX", 0, 1, {2}));
    ASSERT_EQ(run({"-w", "t.img", "a+b.com"}).status, 0);
    // A CP/M name character that host names take stays as it is.
    r = run({"-r", "t.img", "A+B.COM"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Reading the CP/M file A+B.COM from filesystem t.img.\n"
                     "Copied CP/M file A+B.COM to output file A+B.COM.\n"
                     "Command succeeded.\n");
    EXPECT_EQ(read("A+B.COM").size(), 128u);
}

TEST_F(DyrexkitTransfer, ReadJoinsEntriesInExtentOrderWhateverTheirSlots) {
    build("t.img");
    // 70,000 bytes are 547 records: two entries of 256 and one of 35, in slots 0 to 2. The pattern
    // data make a wrong order of the parts visible, which equal bytes would hide. Read back, the
    // file is 547 * 128 = 70,016 bytes long.
    const Bytes data = pattern(70000, 7);
    write("big.bin", data);
    ASSERT_EQ(run({"-w", "t.img", "big.bin"}).status, 0);
    // Swap the first and the last of the three entries.
    Bytes s0 = slot("t.img", 0), s2 = slot("t.img", 2);
    // Now the slot order is the reverse of the file order, so a read that walked the slots would
    // put the 35 records of the tail first.
    set_slot("t.img", 0, s2);
    set_slot("t.img", 2, s0);
    fs::remove(dir / "big.bin");
    Result r = run({"-r", "t.img", "BIG.BIN"});
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes padded = data;
    padded.resize(70016, 0);
    EXPECT_EQ(read("BIG.BIN"), padded);
}

TEST_F(DyrexkitTransfer, ReadIgnoresAttributesAndEmptyFileComesBackEmpty) {
    build("s3.img", 3);
    // TWO of user 1 carries all three attribute bits; TWO of user 0 is empty.
    Result r = run({"-r", "-u", "1", "s3.img", "TWO"});
    EXPECT_EQ(r.status, 0);
    // The attribute bits sit in the three extension bytes, yet the plain name TWO matches. The
    // content is the fill byte of a block never written: 16 records, 2,048 bytes.
    EXPECT_EQ(read("TWO"), Bytes(2048, 0xE5));
    // No -u means user area 0, whose TWO has no records. The output file exists from the read
    // before, so this also shows that -r replaces it and leaves it with length 0, not with the old
    // 2,048 bytes.
    r = run({"-r", "s3.img", "TWO"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(dir / "TWO"));
    EXPECT_EQ(fs::file_size(dir / "TWO"), 0u);
}

TEST_F(DyrexkitTransfer, EraseFreesEveryEntryOfTheFile) {
    build("t.img");
    write("big.bin", pattern(70000, 3));
    ASSERT_EQ(run({"-w", "t.img", "big.bin"}).status, 0);
    // The second write needs --replace to go through. Its failure also shows that the first write
    // is found under its name before the erase below.
    ASSERT_EQ(run({"-w", "t.img", "big.bin"}).status, 1); // already there
    Result r = run({"-e", "t.img", "BIG.BIN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Deleting the CP/M file BIG.BIN from filesystem t.img.\n"
                     "CP/M file BIG.BIN deleted from user area 0.\n"
                     "Command succeeded.\n");
    for (int e = 0; e < 3; e++)
        EXPECT_EQ(slot("t.img", e)[0], 0xE5);
    // Erasing changes the mark in byte 0. Byte 16 is the first place of the block list and still
    // holds block 1; a block counts as free because no entry in use lists it, so the same write
    // later gets slot 0 and blocks 1 to 16 again.
    EXPECT_EQ(slot("t.img", 0)[16], 1); // blocks stay listed
    r = run({"-d", "t.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem t.img.\nCommand succeeded.\n");
    // Its blocks are free again.
    ASSERT_EQ(run({"-w", "t.img", "big.bin"}).status, 0);
    EXPECT_EQ(slot("t.img", 0), entry(0, "BIG     BIN", 1, 128, range(1, 16)));
}

// ---------------------------------------------------------------- refusals

TEST_F(DyrexkitRefusal, OperationFailuresLeaveTheImageAlone) {
    // The setup leaves exactly one block free: 5,000 bytes take 3 blocks, small.bin 1 and fill.bin
    // 138, together 142 of 143. three.bin is three blocks and one byte, so it needs 4. Changing a
    // size here changes the numbers in the expected message.
    build("r.img");
    write("host.bin", pattern(5000, 1));
    // The files go into user area 1, so that reading or erasing them without -u, or with -u 2,
    // must fail: a name is looked up in one user area, not in the whole directory.
    ASSERT_EQ(run({"-w", "-u", "1", "r.img", "host.bin"}).status, 0);
    write("small.bin", Bytes(10, 3));
    ASSERT_EQ(run({"-w", "-u", "1", "r.img", "small.bin"}).status, 0);
    write("fill.bin", Bytes(138 * 2048, 1));
    write("three.bin", Bytes(3 * 2048 + 1, 2));
    write("FOO.COM", Bytes(5, 'h'));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-w", "-u", "1", "r.img", "small.bin"},
         "Writing the CP/M file small.bin to filesystem r.img.\nFound existing file SMALL.BIN.\n"},
        {{"-w", "r.img", "three.bin"},
         "Writing the CP/M file three.bin to filesystem r.img.\nNot enough blocks for file "
         "three.bin: it needs 4 blocks (8 KB), 1 is free (2 KB).\n"},
        {{"-r", "r.img", "HOST.BIN"},
         "Reading the CP/M file HOST.BIN from filesystem r.img.\nCannot find CP/M file "
         "HOST.BIN.\n"},
        {{"-r", "-u", "2", "r.img", "host.bin"},
         "Reading the CP/M file host.bin from filesystem r.img.\nCannot find CP/M file "
         "host.bin.\n"},
        {{"-r", "r.img", "FOO.COM"},
         "Reading the CP/M file FOO.COM from filesystem r.img.\nCannot find CP/M file FOO.COM.\n"},
        {{"-e", "r.img", "HOST.BIN"},
         "Deleting the CP/M file HOST.BIN from filesystem r.img.\nCannot find CP/M file "
         "HOST.BIN.\n"},
        {{"-e", "-u", "2", "r.img", "host.bin"},
         "Deleting the CP/M file host.bin from filesystem r.img.\nCannot find CP/M file "
         "host.bin.\n"},
    };
    ASSERT_EQ(run({"-w", "r.img", "fill.bin"}).status, 0); // one block stays free
    // Taken after fill.bin is written, because every case is compared with the full volume. The
    // cases run one after the other on this one image, so one that changed it would make those
    // after it fail too.
    const Bytes filled = read("r.img");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out + "Command failed.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("r.img"), filled);
    }
    // A failed read must not leave an empty output file behind.
    EXPECT_FALSE(fs::exists(dir / "HOST.BIN"));
    EXPECT_EQ(read("host.bin"), pattern(5000, 1));
    // A name that is not on the volume does not touch a host file of that name.
    EXPECT_EQ(read("FOO.COM"), Bytes(5, 'h'));
}

TEST_F(DyrexkitRefusal, NoFreeDirectorySlot) {
    build("r.img");
    Bytes img = read("r.img");
    for (int e = 0; e < 64; e++) {
        char name[12];
        std::snprintf(name, sizeof name, "F%02d     DAT", e);
        // Entries without records or blocks: the slots are used up while all data blocks stay
        // free. The file to write is empty and needs no block, so the slot is the one thing that
        // can be lacking.
        put_slot(img, e, entry(0, name, 0, 0, {}));
    }
    write("r.img", img);
    const Bytes before = read("r.img");
    // Even an empty file needs one directory entry to exist.
    write("empty.bin", {});
    Result r = run({"-w", "r.img", "empty.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing the CP/M file empty.bin to filesystem r.img.\n"
                     "Not enough extents for file empty.bin.\nCommand failed.\n");
    EXPECT_EQ(read("r.img"), before);
}

TEST_F(DyrexkitRefusal, ImageIsNeverTheReadOutput) {
    build("DISK.IMG");
    write("x", Bytes(10, 1));
    ASSERT_EQ(run({"-w", "DISK.IMG", "x"}).status, 0);
    // Give the CP/M file the image's own name.
    Bytes s = slot("DISK.IMG", 0);
    // Byte 0 of the slot is the user number, so the 11 name bytes start at 1. Renaming in the
    // directory is needed because the output name of a plain -r is the CP/M name: the read would
    // then open the image itself for writing.
    std::copy_n("DISK    IMG", 11, s.begin() + 1);
    set_slot("DISK.IMG", 0, s);
    const Bytes before = read("DISK.IMG");
    Result r = run({"-r", "DISK.IMG", "DISK.IMG"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open output file DISK.IMG: it is the disk image.\n"),
              std::string::npos);
    EXPECT_EQ(read("DISK.IMG"), before);
}

// A folder named as the image is no image: every operation says so and
// points to dyrex, which serves a folder as a drive; the folder is left alone.
TEST_F(DyrexkitRefusal, AFolderIsNamedAsAFolder) {
    fs::create_directory(dir / "px8");
    write("px8/NOTES.TXT", Bytes(10, 'n'));
    write("host.bin", Bytes(10, 0));
    const std::string refusal = "Disk file px8 is a folder; dyrexkit works on image files only. "
                                "To serve the folder's files to the PX-8, give it to dyrex as a "
                                "drive: dyrex px8.\n";
    // The operations are given with otherwise valid arguments, host.bin for -w included, so the
    // folder is the sole reason to refuse. Standard output stays empty: the refusal comes before
    // the header line of the operation.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "px8"}, {"-c", "px8"}, {"-r", "px8", "NOTES.TXT"},
          {"-w", "px8", "host.bin"}, {"-e", "px8", "NOTES.TXT"}, {"-x", "1", "-b", "px8"},
          {"--to-flat", "flat.img", "px8"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal);
    }
    EXPECT_EQ(read("px8/NOTES.TXT"), Bytes(10, 'n'));
    // The conversion must refuse before it creates its target.
    EXPECT_FALSE(fs::exists(dir / "flat.img"));
}

TEST_F(DyrexkitRefusal, ImageIsNeverTheWriteInput) {
    // A short image: its size asks for far fewer blocks than are free, but
    // read while it is written it would never end.
    build("s.img");
    Bytes img = read("s.img");
    // 40,960 bytes, so the file would ask for 20 blocks of the 143 free and the check for enough
    // blocks would let it pass. Refusing it takes a check that input and image are the same file.
    img.resize(20 * 2048);
    write("s.img", img);
    Result r = run({"-w", "s.img", "s.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing the CP/M file s.img to filesystem s.img.\n"
                     "Cannot open input file s.img: it is the disk image.\nCommand failed.\n");
    EXPECT_EQ(read("s.img"), img);
}

// ---------------------------------------------------------------- command line

TEST_F(DyrexkitCommandLine, ErrorsAndRequests) {
    build("k.img");
    write("host.bin", Bytes(10, 0));
    const std::string long_name(32, 'a');
    write(long_name, Bytes(10, 0));
    // Every case runs with standard output, standard error and status compared in full. The
    // rejected ones end with status 8 and write to standard error; the help requests end with 0
    // and use standard output. Several errors can be reported together, the operation first and
    // then the missing names. In -u-1 the value is attached to the option. Names are refused from
    // 32 characters for a file and from 260 for the disk.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{},
         8,
         "",
         "dyrexkit: no option given.\ndyrexkit: no filenames given.\n" + std::string(USAGE)},
        {{"-v"},
         8,
         "",
         "dyrexkit: no option given.\ndyrexkit: no filenames given.\n" + std::string(USAGE)},
        {{"-b", "-d", "k.img"},
         8,
         "",
         "dyrexkit: more than one operation selected.\n" + std::string(USAGE)},
        {{"-b", "-d"},
         8,
         "",
         "dyrexkit: more than one operation selected.\ndyrexkit: no filenames given.\n" +
             std::string(USAGE)},
        {{"-d", "-u", "32", "k.img"},
         8,
         "",
         "dyrexkit: user number 32 is not in 0 to 31.\n" + std::string(USAGE)},
        {{"-d", "-u-1", "k.img"},
         8,
         "",
         "dyrexkit: user number -1 is not in 0 to 31.\n" + std::string(USAGE)},
        // The next word is taken as the level, so no image name is left.
        {{"-d", "-x", "k.img"}, 8, "", "Cannot find disk file PX8DSK.000.\n"},
        // A word the parser does not take: its one line and the hint, the
        // rest of the command line unjudged.
        {{"-q", "-d", "k.img"}, 8, "", "dyrexkit: unknown option -q.\nRun dyrexkit -h for the options.\n"},
        {{"-q"}, 8, "", "dyrexkit: unknown option -q.\nRun dyrexkit -h for the options.\n"},
        {{"-d", "-u"}, 8, "", "dyrexkit: argument required for -u option.\nRun dyrexkit -h for the options.\n"},
        // The help goes to standard output, one line per option.
        {{"--help"}, 0, std::string(USAGE) + OPTION_LINES, ""},
        {{"-h"}, 0, std::string(USAGE) + OPTION_LINES, ""},
        {{"-?"}, 0, std::string(USAGE) + OPTION_LINES, ""},
        {{"/?"},
         0,
         "Usage: dyrexkit -b|c|d|e|h|r|u #|v|w disk [file].\n"
         "       Epson Dyrex utility. Version 0.96 of 28 Jul 99.\n" +
             std::string(OPTION_LINES),
         ""},
        {{"-d"}, 8, "", "Cannot find disk file PX8DSK.000.\n"},
        {{"-d", ""}, 8, "", "No disk file name given.\n"},
        {{"-c", "none.img"}, 8, "", "Cannot find disk file none.img.\n"},
        {{"-r", "k.img"}, 8, "", "No binary file given.\n"},
        {{"-e", "k.img"}, 8, "", "No binary file given.\n"},
        {{"-w", "k.img", "nothere"},
         8,
         "",
         "Cannot open binary file nothere: No such file or directory.\n"},
        {{"-w", "k.img", long_name},
         8,
         "",
         "File name " + long_name + " is longer than 31 characters.\n"},
        {{"-r", "k.img", long_name},
         8,
         "",
         "File name " + long_name + " is longer than 31 characters.\n"},
        {{"-d", std::string(300, 'd')},
         8,
         "",
         "File name " + std::string(300, 'd') + " is longer than 259 characters.\n"},
    };
    const Bytes before = read("k.img");
    for (const auto& c : cases) {
        std::string label;
        // One argument is 300 characters long, so each is cut to 40 to keep the label of a failure
        // readable.
        for (const auto& a : c.args)
            label += a.substr(0, 40) + " ";
        SCOPED_TRACE(label);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // None of the cases may touch the image, not even those that name it together with -b or
        // -w.
        EXPECT_EQ(read("k.img"), before);
    }
}

TEST_F(DyrexkitCommandLine, DefaultImageNameAndUserRange) {
    build("PX8DSK.000");
    write("u.bin", Bytes(1, 0));
    // Without a disk argument the program takes PX8DSK.000 in the working directory. The same
    // command fails with "Cannot find disk file" in the test above, where that file does not
    // exist.
    Result r = run({"-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Displaying the CP/M directory in filesystem PX8DSK.000.\nCommand succeeded.\n");
    // A write stores into user areas 0 to 15 only, the ones the check accepts.
    r = run({"--write", "--user=31", "PX8DSK.000", "u.bin"});
    EXPECT_EQ(r.status, 8);
    r = run({"--write", "--user=15", "PX8DSK.000", "u.bin"});
    EXPECT_EQ(r.status, 0);
    r = run({"-c", "PX8DSK.000"});
    EXPECT_NE(r.out.find("No user areas over 15.\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    r = run({"--directory", "--user=31", "PX8DSK.000"});
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------- damaged images

TEST_F(DyrexkitDamaged, ShortImagesCannotBeLoaded) {
    // The directory ends at byte 34,816, so 34,815 is the largest size that still lacks a part of
    // it. The next test uses 34,816, which loads.
    for (std::size_t size : {0ul, 100ul, 34815ul}) {
        SCOPED_TRACE(size);
        write("s.img", Bytes(size, 0xE5));
        for (const char* op : {"-c", "-d", "-e", "-r", "-w"}) {
            // The file argument names the image itself because -w wants a host file that exists;
            // with another name it could fail for that reason first. Being unable to load comes
            // before any check of the file argument, so the five operations give the same message.
            Result r = run({op, "s.img", "s.img"});
            EXPECT_EQ(r.status, 8);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Cannot initialise data tables.\n");
            EXPECT_EQ(read("s.img"), Bytes(size, 0xE5));
        }
    }
}

TEST_F(DyrexkitDamaged, DataBeyondAShortImageFailsToRead) {
    // Just large enough for the directory: block 0 is there and block 1, which the entry lists,
    // would start at the end of the file. The read fails when it reaches the block, after its
    // header line, hence status 1 and not 8.
    Bytes img(34816, 0xE5);
    const Bytes e = entry(0, "GONE    DAT", 0, 16, {1});
    std::copy(e.begin(), e.end(), img.begin() + DIR_AT);
    write("s.img", img);
    Result r = run({"-r", "s.img", "GONE.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Reading the CP/M file GONE.DAT from filesystem s.img.\n"
                     "Cannot read CP/M block 1.\nCommand failed.\n");
    // The output file does not stay behind when a block cannot be read.
    EXPECT_FALSE(fs::exists(dir / "GONE.DAT"));
}

TEST_F(DyrexkitDamaged, BlocksOutsideTheVolumeAreNeverUsed) {
    // An image longer than the volume: block 200 would lie inside the file.
    Bytes img(IMAGE_SIZE + 200 * 2048, 0xE5);
    // Block 3 is good and comes first, so the read fails in the middle of the file and still has
    // to leave no output. Block 200 would start at byte 32,768 + 200 * 2,048 = 442,368, inside
    // this long image, so the end of the file can't be what stops it; the number has to be
    // compared with the size of the volume.
    const Bytes e = entry(0, "FAR     DAT", 0, 32, {3, 200});
    std::copy(e.begin(), e.end(), img.begin() + DIR_AT);
    write("f.img", img);
    Result r = run({"-r", "f.img", "FAR.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Reading the CP/M file FAR.DAT from filesystem f.img.\n"
                     "Cannot read CP/M block 200.\nCommand failed.\n");
    EXPECT_FALSE(fs::exists(dir / "FAR.DAT"));
    // A write takes free blocks from 1 and skips the claimed block 3.
    write("w.bin", Bytes(3 * 2048, 9));
    ASSERT_EQ(run({"-w", "f.img", "w.bin"}).status, 0);
    // 6,144 bytes are 48 records in three blocks. Block 3 belongs to FAR.DAT, damaged as that
    // entry is, so the list is 1, 2, 4.
    EXPECT_EQ(slot("f.img", 1), entry(0, "W       BIN", 0, 48, {1, 2, 4}));
    EXPECT_EQ(read("f.img").size(), img.size());
}

TEST_F(DyrexkitDamaged, AnEntryWithoutANameStillClaimsItsBlocks) {
    build("z.img");
    // The name is built with a length because a literal of zero bytes would end at its first one.
    // The listing shows each byte that can't be printed as a question mark, so the line keeps its
    // columns.
    set_slot("z.img", 0, entry(0, std::string(11, '\0'), 0, 16, {1, 2}));
    set_slot("z.img", 1, entry(0, "B       COM", 0, 16, {3}));
    // The nameless entry sorts first and is listed like any other ...
    Result r = run({"-d", "z.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem z.img.\n"
                     "????????.??? Usr   0 Ext  1 Flgs --- Recs   16 Size 2.\n"
                     "B.COM        Usr   0 Ext  1 Flgs --- Recs   16 Size 2.\n"
                     "Command succeeded.\n");
    // ... and a write takes none of the blocks it or B.COM lists.
    write("w.bin", Bytes(100, 1));
    ASSERT_EQ(run({"-w", "z.img", "w.bin"}).status, 0);
    // Blocks 1 and 2 belong to the nameless entry and 3 to B.COM, so the first free block is 4.
    // Treating the nameless slot as free would have overwritten its data.
    EXPECT_EQ(slot("z.img", 2), entry(0, "W       BIN", 0, 1, {4}));
}

TEST_F(DyrexkitDamaged, RecordCountsOverTheBlocksAreClamped) {
    build("c.img");
    set_slot("c.img", 0, entry(0, "ODD     DAT", 0, 200, {1}));
    // Extent 1 with 255 records would be 128 + 255 = 383, but an entry holds at most 256, so 256
    // is used. The 200 of the first entry is under that limit and stays.
    set_slot("c.img", 1, entry(0, "ODD     DAT", 1, 255, {2, 3}));
    Result r = run({"-r", "c.img", "ODD.DAT"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Entry 0: one block, 200 records: 2,048 bytes. Entry 1: 256 records in
    // two blocks: 2,048 bytes each.
    EXPECT_EQ(read("ODD.DAT").size(), 3u * 2048);
    r = run({"-d", "c.img"});
    // The listing counts what the entries claim, not what can be read: 200 + 256 = 456 records.
    // The sizes are rounded up to blocks for each entry, 26 KB and 32 KB, which makes 58, although
    // the file read above has only 6 KB.
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem c.img.\n"
                     "ODD.DAT      Usr   0 Ext  2 Flgs --- Recs  456 Size 58.\n"
                     "Command succeeded.\n");
}

TEST_F(DyrexkitDamaged, GarbageDirectoriesAtEveryDebugLevel) {
    // Fixed seeds give the same garbage in each run, so a failure can be repeated from the seed
    // and level in the trace.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Bytes img(IMAGE_SIZE, 0xE5);
        const Bytes garbage = pattern(2048, seed);
        std::copy(garbage.begin(), garbage.end(), img.begin() + DIR_AT);
        // Random slots hardly ever repeat each other, so this seed forces the case of 64 equal
        // entries.
        if (seed == 4) // make every slot a repeat of slot 0
            for (int e = 1; e < 64; e++)
                std::copy_n(garbage.begin(), 32, img.begin() + static_cast<long>(DIR_AT) + 32 * e);
        write("g.img", img);
        write("in.bin", pattern(40000, seed));
        for (const char* level : {"0", "6", "9", "12"}) {
            SCOPED_TRACE(level);
            // The five operations run on the same image without a reset, so -w meets what -e left.
            // The image is written anew for the next level.
            for (const char* op : {"-c", "-d", "-r", "-e", "-w"}) {
                const char* name = op[1] == 'w' ? "in.bin" : "XYZ";
                Result r = run({op, "-x", level, "g.img", name});
                // -c ends with 2 when it finds a problem, as it does here.
                EXPECT_TRUE(r.status == 0 || r.status == 1 || (op[1] == 'c' && r.status == 2))
                    << op << " " << r.status;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(read("g.img").size(), IMAGE_SIZE);
            }
            write("g.img", img);
        }
    }
}

TEST_F(DyrexkitDamaged, Level9LoadsEverySlotAndLevel12WritesNoBlocks) {
    build("n.img");
    // At this level free slots are loaded like used ones. On a new volume that makes 64 equal
    // entries, each with user, name, extent and block numbers made of 0xE5.
    Result r = run({"-c", "-x", "9", "n.img"});
    EXPECT_EQ(r.status, 2);
    // The first free slot is loaded, the 63 after it repeat it.
    // Header; user area, 11 name bytes, 16 block numbers 0xE5 and extent 229
    // of slot 0; a trace and a report per repeat; 16 shared references; the
    // two last lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
              1 + 1 + 11 + 16 + 1 + 63 * 2 + 16 + 2);
    EXPECT_NE(
        r.out.find("User area 229 in file \xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5.eee extent 229.\n"),
        std::string::npos)
        << r.out.substr(0, 400);
    // Every slot is in use at this level, so nothing can be written.
    write("in.bin", Bytes(3000, 7));
    const Bytes before = read("n.img");
    r = run({"-w", "-x", "9", "n.img", "in.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not enough extents for file in.bin.\n"), std::string::npos);
    EXPECT_EQ(read("n.img"), before);
    // From level 12 blocks read as 0xE5, while entries are still written.
    ASSERT_EQ(run({"-w", "n.img", "in.bin"}).status, 0);
    r = run({"-r", "-x", "12", "n.img", "IN.BIN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("IN.BIN"), Bytes(3072, 0xE5));
    r = run({"-e", "-x", "12", "n.img", "IN.BIN"});
    EXPECT_EQ(r.status, 0);
    // The erase mark reached the image at level 12, and block 1 read directly from the file still
    // has the sevens.
    EXPECT_EQ(slot("n.img", 0)[0], 0xE5);
    EXPECT_EQ(block("n.img", 1), Bytes(2048, 7)); // the data stay on the volume
}

// ---------------------------------------------------------------- helpers

TEST(DyrexkitNames, ConversionsBothWays) {
    // The text given, the 11 bytes it becomes, and the text those bytes turn back into. The way
    // back differs from the start where something was cut: a base name over 8 characters loses its
    // extension too, so ABCDEFGHIJ.TXT comes back as ABCDEFGH. Without an extension no dot is
    // written.
    struct Case {
        const char* text;
        const char* bytes;
        const char* back;
    } cases[] = {
        {"FOO.COM", "FOO     COM", "FOO.COM"},
        {"ABCDEFGHIJ.TXT", "ABCDEFGH   ", "ABCDEFGH"},
        {"ABCDEFGH.TXT", "ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"A.LONGEXT", "A       LON", "A.LON"},
        {"TWO", "TWO        ", "TWO"},
        {"", "           ", ""},
    };
    for (const auto& c : cases) {
        // Laid out like the start of a directory entry, byte 0 for the user and 11 for the name.
        // strtofcb gets the address of the name part, fcbtostr the address of the whole, so the +
        // 1 belongs in one call and not in the other.
        std::uint8_t fcb[12] = {};
        strtofcb(fcb + 1, c.text);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(fcb + 1), 11), c.bytes) << c.text;
        // The longest result is 8 + 1 + 3 characters and the terminating zero, 13 bytes.
        char out[16];
        EXPECT_STREQ(fcbtostr(out, fcb), c.back);
    }
    // 0xA0 is a space with the attribute bit set. It has to count as a blank, or TWO would come
    // back with a dot and an extension.
    const std::uint8_t attrs[12] = {1, 'T', 'W', 'O', ' ', ' ', ' ', ' ', ' ', 0xA0, 0xA0, 0xA0};
    char out[16];
    EXPECT_STREQ(fcbtostr(out, attrs), "TWO");
}

TEST(DyrexkitNames, CharacterClasses) {
    // The second argument of isvalch picks the rule: 1 for CP/M names, 2 for host names. Each
    // string is one of the four possible answers, so a character moved from one class to another
    // fails here. Lower case letters are host only because CP/M names are stored in capitals.
    const std::string cpm_only = "\"+\\|";
    const std::string host_only = "()abz\x7F\xFF";
    const std::string both = "!#$%&'-09@AZ^_`{}~";
    const std::string neither = " .,*/:;<=>?[]\x01";
    // The loop variable is unsigned so that 0xFF reaches isvalch as 255 and not as a negative
    // number where char is signed. The failure message prints the code, since some of the
    // characters can't be displayed.
    for (unsigned char c : cpm_only)
        EXPECT_TRUE(isvalch(c, 1) && !isvalch(c, 2)) << int(c);
    for (unsigned char c : host_only)
        EXPECT_TRUE(!isvalch(c, 1) && isvalch(c, 2)) << int(c);
    for (unsigned char c : both)
        EXPECT_TRUE(isvalch(c, 1) && isvalch(c, 2)) << int(c);
    for (unsigned char c : neither)
        EXPECT_TRUE(!isvalch(c, 1) && !isvalch(c, 2)) << int(c);
}

} // namespace
