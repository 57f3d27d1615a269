// dyrexkit as a user who knows cpmtools tries it: names in any case, the
// CP/M name of a write and replacing a file, output folders, the check's
// status and findings, the names in the messages, host names on the way
// out, and a D88 image's name and protection.
#include "kit_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace kit;

class DyrexkitNewUser : public KitFixture {};

// CP/M's command processor makes names upper case, so a plain name finds
// the file whatever the case it is typed in; the host file keeps the case
// typed.
TEST_F(DyrexkitNewUser, PlainNamesMatchWhateverTheirCase) {
    build("d.img");
    write("NOTES.TXT", Bytes(300, 'n'));
    ASSERT_EQ(run({"-w", "d.img", "NOTES.TXT"}).status, 0);
    fs::remove(dir / "NOTES.TXT");
    Result r = run({"-r", "d.img", "notes.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Reading the CP/M file NOTES.TXT from filesystem d.img.\n"
                     "Copied CP/M file NOTES.TXT to output file notes.txt.\n"
                     "Command succeeded.\n");
    Bytes back = read("notes.txt");
    back.resize(300);
    EXPECT_EQ(back, Bytes(300, 'n'));
    r = run({"-e", "d.img", "Notes.Txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Deleting the CP/M file NOTES.TXT from filesystem d.img.\n"
                     "CP/M file NOTES.TXT deleted from user area 0.\n"
                     "Command succeeded.\n");
    EXPECT_EQ(slot("d.img", 0)[0], 0xE5);
}

// HOST=NAME gives the CP/M name; --replace puts a new file in place of one
// of that name, and a replacement that cannot be written leaves the old one.
TEST_F(DyrexkitNewUser, WriteGivesTheCpmNameAndReplacesAFile) {
    build("d.img");
    write("first.bin", pattern(5000, 1));
    write("second.bin", pattern(3000, 2));
    write("huge.bin", pattern(287000, 3)); // 141 blocks: 140 are free beside PROG.COM
    Result r = run({"-w", "d.img", "first.bin=prog.com"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Writing the CP/M file first.bin to filesystem d.img.\n"
                     "Copied input file first.bin to CP/M file PROG.COM.\n"
                     "Command succeeded.\n");
    r = run({"-w", "d.img", "second.bin=PROG.COM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Found existing file PROG.COM.\n"), std::string::npos) << r.out;
    const Bytes before = read("d.img");
    // The old file and the new one do not fit side by side: nothing changes.
    r = run({"-w", "--replace", "d.img", "huge.bin=PROG.COM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not enough blocks for file huge.bin: it needs 141 blocks (282 KB), 140 "
                         "are free (280 KB).\n"),
              std::string::npos)
        << r.out;
    r = run({"-w", "--replace", "d.img", "huge.bin=PROG.COM", "second.bin=PROG.COM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Copied input file second.bin to CP/M file PROG.COM.\n"),
              std::string::npos)
        << r.out;
    r = run({"-r", "-o", "out.bin", "d.img", "PROG.COM"});
    EXPECT_EQ(r.status, 0) << r.out;
    Bytes back = read("out.bin");
    back.resize(3000);
    EXPECT_EQ(back, pattern(3000, 2));
    EXPECT_NE(read("d.img"), before);
    r = run({"-d", "-v", "d.img"});
    EXPECT_NE(r.out.find("1 file, 4 KB used, 282 KB free, 63 of 64 directory entries free.\n"),
              std::string::npos)
        << r.out;
    // A host file whose whole name holds "=" is that file.
    write("a=b", Bytes(10, 'e'));
    r = run({"-w", "d.img", "a=b"});
    EXPECT_NE(r.out.find("Copied input file a=b to CP/M file AXB.\n"), std::string::npos)
        << r.out;
    r = run({"--replace", "-d", "d.img"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err.rfind("dyrexkit: --replace goes with -w only.\n", 0), 0u) << r.err;
}

// -o DIR/ makes the folder; one that cannot be made, and every file that
// cannot be opened or read, is named with the system's reason.
TEST_F(DyrexkitNewUser, OutputFoldersAreMadeAndFailuresGiveTheirReason) {
    build("d.img");
    write("a.txt", Bytes(10, 'a'));
    ASSERT_EQ(run({"-w", "d.img", "a.txt"}).status, 0);
    Result r = run({"-r", "-o", "new/", "d.img", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read("new/A.TXT").size(), 128u);
    r = run({"-r", "-o", "no/such/", "d.img", "A.TXT"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Cannot make the output folder no/such/: No such file or directory.\n");
    EXPECT_FALSE(fs::exists(dir / "no"));
    r = run({"-w", "d.img", "missing.txt"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Cannot open binary file missing.txt: No such file or directory.\n");
    fs::create_directories(dir / "folder.out/A.TXT");
    r = run({"-r", "-o", "folder.out", "d.img", "A.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open output file folder.out/A.TXT: Is a directory.\n"),
              std::string::npos)
        << r.out;
    r = run({"-c", "missing.img"});
    EXPECT_EQ(r.err, "Cannot find disk file missing.img.\n");
}

// The check ends with status 2 on a problem, as fsck.cpm does, and finds
// what fsck.cpm finds, and entries missing between a file's extents, which
// fsck.cpm lets pass.
TEST_F(DyrexkitNewUser, CheckEndsWithStatus2AndFindsWhatFsckFinds) {
    const struct {
        const char* what;
        std::vector<std::pair<int, Bytes>> slots;
        const char* line; // null: clean
        bool fsck_finds = true;
    } cases[] = {
        {"clean", {{0, entry(0, "A       COM", 0, 16, {5})}}, nullptr, false},
        {"records past the blocks",
         {{0, entry(0, "A       COM", 0, 40, {5})}},
         "Record count 40 in file A.COM extent 0 is larger than the 16 records its 1 blocks "
         "hold.\n"},
        {"a block outside the volume",
         {{0, entry(0, "A       COM", 0, 16, {150})}},
         "Block 0x96 out of range in file A.COM extent 0.\n"},
        {"a block claimed twice",
         {{0, entry(0, "A       COM", 0, 16, {5})}, {1, entry(0, "B       COM", 0, 16, {5})}},
         "Block 0x5 multiply allocated in file B.COM extent 0.\n"},
        {"extents out of order",
         {{0, entry(0, "A       COM", 0, 128, range(5, 8))},
          {1, entry(0, "A       COM", 4, 16, {20})}},
         "File A.COM has extent 4, but the extents before it are missing.\n",
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = std::to_string(n++) + ".img";
        build(img);
        for (const auto& [at, bytes] : c.slots)
            set_slot(img, at, bytes);
        const Result r = run({"-c", img});
        EXPECT_EQ(r.status, c.line == nullptr ? 0 : 2) << r.out;
        const Result f = fsck(dir / img);
        if (f.status != 127) {
            EXPECT_EQ(f.status != 0, c.fsck_finds) << f.out;
        }
        if (c.line != nullptr) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.substr(r.out.rfind("Command")),
                  c.line == nullptr ? "Command succeeded.\n" : "Command failed.\n");
    }
}

// Messages name the host file as it was typed and the CP/M file as stored,
// and a file too large says what it needs and what is free.
TEST_F(DyrexkitNewUser, MessagesShowNamesAsTypedAndStored) {
    build("d.img");
    fs::create_directories(dir / "SRC");
    write("SRC/a b.txt", Bytes(10, 'x'));
    write("big.bin", Bytes(300000, 'b'));
    Result r = run({"-w", "d.img", "SRC/a b.txt"});
    EXPECT_EQ(r.out, "Writing the CP/M file SRC/a b.txt to filesystem d.img.\n"
                     "Copied input file SRC/a b.txt to CP/M file AXB.TXT.\n"
                     "Command succeeded.\n");
    r = run({"-w", "d.img", "big.bin"});
    EXPECT_EQ(r.out, "Writing the CP/M file big.bin to filesystem d.img.\n"
                     "Not enough blocks for file big.bin: it needs 147 blocks (294 KB), 142 are "
                     "free (284 KB).\n"
                     "Command failed.\n");
}

// On the way out only the characters the host's file names cannot hold are
// replaced.
TEST_F(DyrexkitNewUser, ReadKeepsTheCharactersHostNamesTake) {
    build("d.img");
    set_slot("d.img", 0, entry(0, "A+B     TXT", 0, 1, {5}));
    set_slot("d.img", 1, entry(0, "A|B     TXT", 0, 1, {6}));
    set_slot("d.img", 2, entry(0, "Q\"T     TXT", 0, 1, {7}));
    set_slot("d.img", 3, entry(0, "A<B>    TXT", 0, 1, {8}));
    const bool windows = kit_is_windows();
    const struct {
        const char* cpm;
        const char* posix;
        const char* win;
    } cases[] = {
        {"A+B.TXT", "A+B.TXT", "A+B.TXT"},
        {"A|B.TXT", "A|B.TXT", "AXB.TXT"},
        {"Q\"T.TXT", "Q\"T.TXT", "QXT.TXT"},
        {"A<B>.TXT", "A<B>.TXT", "AXBX.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpm);
        const std::string host = windows ? c.win : c.posix;
        const Result r = run({"-r", "d.img", c.cpm});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("to output file " + host + ".\n"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(kit_path(dir, host))) << host;
    }
}

// A D88 image's name: shown by -d -v with its write protection, kept by
// --to-d88, and --to-flat says that it stays behind.
TEST_F(DyrexkitNewUser, AD88DiskNameIsShownKeptOrSaidToBeDropped) {
    ASSERT_EQ(run({"-b", "--d88", "--disk-name", "WORK DISK", "w.d88"}).status, 0);
    Result r = run({"-d", "-v", "w.d88"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem w.d88.\n"
                     "0 files, 0 KB used, 286 KB free, 64 of 64 directory entries free.\n"
                     "D88 image, disk name \"WORK DISK\", write protection off.\n"
                     "Command succeeded.\n");
    r = run({"--to-flat", "w.img", "w.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Note: the D88 disk name WORK DISK of w.d88 is not kept in the flat image "
                         "w.img; give --disk-name WORK DISK to --to-d88 to give it back.\n"),
              std::string::npos)
        << r.out;
    r = run({"--to-d88", "again.d88", "w.d88"});
    EXPECT_EQ(r.status, 0);
    r = run({"-d", "-v", "again.d88"});
    EXPECT_NE(r.out.find("disk name \"WORK DISK\", write protection off.\n"), std::string::npos)
        << r.out;
    Bytes b = read("again.d88");
    b[0x1A] = 0x10;
    write("again.d88", b);
    r = run({"-d", "-v", "again.d88"});
    EXPECT_NE(r.out.find("disk name \"WORK DISK\", write protection on.\n"), std::string::npos)
        << r.out;
    // A flat image has no such line.
    r = run({"-d", "-v", "w.img"});
    EXPECT_EQ(r.out.find("D88 image"), std::string::npos) << r.out;
    // --force replaces an existing conversion output; a debug level does not.
    r = run({"-x", "1", "--to-flat", "w.img", "w.d88"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Disk file w.img already exists; give --force to replace it.\n");
    r = run({"--force", "--to-flat", "w.img", "w.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The manual page warns that ? also matches the space that pads a name part.
TEST(DyrexkitManual, WarnsThatAQuestionMarkMatchesAMissingCharacter) {
    const std::string page = slurp(fs::path(DISKDEFS_DIR) / "dyrexkit.1.in");
    EXPECT_NE(page.find("also matches the space that fills a short name or type, so a missing\n"
                        "character at the end of a name part"),
              std::string::npos);
}

} // namespace
