// dyrexkit with several files per run, CP/M wildcards, text mode, the names
// it makes for CP/M and the host, the listing's totals and user areas.
#include "kit_fixture.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace kit;

// Runs the built program on small scratch images and compares its exit status, printed text, host
// files and image bytes with exact expectations. Each test builds its own image, so slot and block
// numbers can be predicted from an empty volume, but within a test the runs share that image and
// their order matters. Some tests go through the command line alone, while others put directory
// entries straight into the image bytes to get names or attributes that a plain write would not
// give. Status 0 means success, 1 an operation that failed for some file, and 8 a command line
// refused or left with nothing to do.
class DyrexkitFiles : public KitFixture {};

TEST_F(DyrexkitFiles, UserAreasAndUserNumbers) {
    build("u.img");
    write("f.txt", Bytes(10, 'f'));
    // A refused command line prints its message followed by the usage part of the help text.
    // Cutting the real help at the -h line keeps these expectations valid when the wording of the
    // usage changes.
    const std::string help = run({"-h"}).out;
    const std::string usage = help.substr(0, help.find("  -h|"));
    // The cases share one image and run in order. F.TXT exists only from the -u 15 case on, and
    // only in area 15, so the later read in area 31 and erase in area 16 end with status 1 because
    // the file is not found there. Their empty err shows that the user number itself was accepted;
    // a refused number gives 8 and the usage.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-w", "-u", "16", "u.img", "f.txt"},
         8,
         "dyrexkit: -w stores files in user areas 0 to 15 only.\n" + usage},
        {{"-w", "-u", "3x", "u.img", "f.txt"},
         8,
         "dyrexkit: user number 3x is not a number.\n" + usage},
        {{"-d", "-u", "", "u.img"}, 8, "dyrexkit: user number  is not a number.\n" + usage},
        {{"-d", "--user=one", "u.img"}, 8, "dyrexkit: user number one is not a number.\n" + usage},
        {{"-w", "-u", "15", "u.img", "f.txt"}, 0, ""},
        // Files in the higher areas stay reachable for the other operations.
        {{"-r", "-u", "31", "u.img", "F.TXT"}, 1, ""},
        {{"-e", "-u", "16", "u.img", "F.TXT"}, 1, ""},
        {{"-d", "-u", "31", "u.img"}, 0, ""},
    };
    for (const auto& c : cases) {
        // Every case needs at least three arguments, since the third one labels a failure.
        SCOPED_TRACE(c.args[2]);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

// The files in folder, sorted, as one line.
std::string listing_of(const fs::path& folder) {
    // Directory iteration has no defined order, so the names are sorted before they are joined.
    // The order is by byte value, which puts REPORT.TXT before REPORT1.TXT because a full stop is
    // less than a digit. An empty folder gives an empty string.
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(folder))
        names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names)
        all += (all.empty() ? "" : " ") + n;
    return all;
}

TEST_F(DyrexkitFiles, HostNamesBecomeLegalCpmNames) {
    // The last full stop separates name and type, and earlier ones become X, as do blanks, commas
    // and the equals sign, while a plus sign stays. Leading full stops are dropped first. The
    // parts are then cut to 8 and 3 characters: verylongname.text gives VERYLONG and TEX.
    // Replacement goes by byte, so the two bytes of the UTF-8 letter in the ü case give XX. The
    // stored names must differ from each other, because a second file of the same name would be
    // refused.
    struct Case {
        std::string host;
        std::string stored; // NAME.TYP, or empty when refused
        std::string name11;
        bool on_windows = true; // can a Windows program be given that name
    } cases[] = {
        {"notes.txt", "NOTES.TXT", "NOTES   TXT"},
        {"a.b.c.txt", "AXBXC.TXT", "AXBXC   TXT"},
        {".hidden", "HIDDEN", "HIDDEN     "},
        {".profile.sh", "PROFILE.SH", "PROFILE SH "},
        {"verylongname.text", "VERYLONG.TEX", "VERYLONGTEX"},
        {"longname1.txt", "LONGNAME.TXT", "LONGNAMETXT"},
        {"a b.t,t", "AXB.TXT", "AXB     TXT"},
        // Windows drops the final full stops of every name (here and in the
        // last two), and hands a program its names in the system's code
        // page, where ü is one byte.
        {"file.", "FILE", "FILE       ", false},
        {"A+B=C.COM", "A+BXC.COM", "A+BXC   COM"},
        {"\xC3\xBCn.txt", "XXN.TXT", "XXN     TXT", false},
        {"x.y.z", "XXY.Z", "XXY     Z  "},
        {"...", "", "", false},
        {"..", "", "", false},
    };
    build("n.img");
    fs::create_directory(dir / "sub");
    // Counts only the files really stored. Refused and skipped cases take no directory slot, so
    // the loop index would not do.
    int slot_no = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        if (kit_is_windows() && !c.on_windows)
            continue;
        // The name .. always means a folder and cannot be created as a file, so this case uses an
        // existing path that ends in it. The messages quote the whole path as given, not just its
        // last part.
        const std::string path = c.host == ".." ? "sub/.." : c.host;
        if (c.host != "..")
            write(c.host, Bytes(5, 'n'));
        Result r = run({"-w", "n.img", path});
        const std::string head = "Writing the CP/M file " + path + " to filesystem n.img.\n";
        if (c.stored.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out,
                      head + "Cannot make a CP/M file name from " + path + ".\nCommand failed.\n");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, head + "Copied input file " + path + " to CP/M file " + c.stored +
                             ".\nCommand succeeded.\n");
        // Five bytes fill one record in one block. Block 0 holds the directory, so on a fresh
        // volume the file in slot 0 gets block 1, the one in slot 1 gets block 2, and so on.
        EXPECT_EQ(slot("n.img", slot_no), entry(0, c.name11, 0, 1, {slot_no + 1}));
        slot_no++;
    }
    // The name stored is the name -c finds clean.
    Result r = run({"-c", "n.img"});
    EXPECT_NE(r.out.find("No bad characters in filenames.\n"), std::string::npos) << r.out;
}

TEST_F(DyrexkitFiles, WildcardsMatchStoredNamesInOneUserArea) {
    build("w.img");
    Bytes img = read("w.img");
    // Names are in stored form, 8 plus 3 characters padded with blanks and without a full stop.
    // The byte D8 in the last one is X (58 hex) with its high bit set, which marks a system file;
    // patterns, host names and the listing must all ignore that bit. The REPORT files are
    // deliberately out of alphabetical order, which shows below that results are sorted by name
    // and not by slot.
    const char* const names[] = {"REPORT1 TXT", "REPORT2 TXT", "REPORT  TXT",
                                 "README     ", "NOTES   DOC", "LETTER  T\xD8T"};
    int e = 0;
    for (const char* n : names) {
        put_slot(img, e, entry(0, n, 0, 1, {e + 1}));
        e++;
    }
    // Slot 6 belongs to user 1. It must stay out of every case without -u, which searches area 0,
    // although *.* and REPORT?.* would match its name.
    put_slot(img, e, entry(1, "REPORT3 TXT", 0, 1, {e + 1}));
    write("w.img", img);
    struct Case {
        std::vector<std::string> args;
        std::string files;
    } cases[] = {
        {{"*.TXT"}, "LETTER.TXT REPORT.TXT REPORT1.TXT REPORT2.TXT"},
        {{"REPORT?.*"}, "REPORT.TXT REPORT1.TXT REPORT2.TXT"},
        {{"report?.txt"}, "REPORT.TXT REPORT1.TXT REPORT2.TXT"},
        {{"*.*"}, "LETTER.TXT NOTES.DOC README REPORT.TXT REPORT1.TXT REPORT2.TXT"},
        {{"*"}, "README"},
        {{"R*.T?T"}, "REPORT.TXT REPORT1.TXT REPORT2.TXT"},
        {{"?????.*"}, "NOTES.DOC"},
        {{"-u", "1", "*.*"}, "REPORT3.TXT"},
        {{"*.DOC", "README"}, "NOTES.DOC README"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The folder starts empty for each case, or files from an earlier pattern would show up in
        // the listing.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::vector<std::string> args = {"-r"};
        std::vector<std::string> names_and_user = c.args;
        // A case may begin with -u and its value. Both words are moved in front of the image name,
        // and the patterns stay behind it, giving for example -r -u 1 -o out w.img *.*. The copy
        // must come before the erase, which removes the words from the source.
        if (names_and_user[0] == "-u") {
            args.insert(args.end(), names_and_user.begin(), names_and_user.begin() + 2);
            names_and_user.erase(names_and_user.begin(), names_and_user.begin() + 2);
        }
        args.insert(args.end(), {"-o", "out", "w.img"});
        args.insert(args.end(), names_and_user.begin(), names_and_user.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(listing_of(dir / "out"), c.files);
    }
    // A pattern that matches nothing names itself, and fails.
    Result r = run({"-r", "w.img", "*.BAS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Reading the CP/M file *.BAS from filesystem w.img.\n"
                     "Cannot find CP/M file *.BAS.\nCommand failed.\n");
    // Erase takes patterns too; each file gets its own lines.
    r = run({"-e", "w.img", "report?.*", "*.ZZZ"});
    // One pattern without a match makes the whole run fail, yet the three files matched by the
    // other are still deleted.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Deleting the CP/M file REPORT.TXT from filesystem w.img.\n"
                     "CP/M file REPORT.TXT deleted from user area 0.\n"
                     "Deleting the CP/M file REPORT1.TXT from filesystem w.img.\n"
                     "CP/M file REPORT1.TXT deleted from user area 0.\n"
                     "Deleting the CP/M file REPORT2.TXT from filesystem w.img.\n"
                     "CP/M file REPORT2.TXT deleted from user area 0.\n"
                     "Deleting the CP/M file *.ZZZ from filesystem w.img.\n"
                     "Cannot find CP/M file *.ZZZ.\n"
                     "Command failed.\n");
    // Without -u the listing covers all user areas, unlike read and erase, so REPORT3.TXT of user
    // 1 appears. LETTER.TXT from slot 5 comes before README from slot 3, and its S flag comes from
    // the high bit set above.
    r = run({"-d", "w.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem w.img.\n"
                     "LETTER.TXT   Usr   0 Ext  1 Flgs -S- Recs    1 Size 2.\n"
                     "NOTES.DOC    Usr   0 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "README       Usr   0 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "REPORT3.TXT  Usr   1 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "Command succeeded.\n");
}

TEST_F(DyrexkitFiles, TextModeRoundTrips) {
    const std::string z(1, '\x1A');
    // Text as it should be stored: at least one end-of-text character, then more of them up to a
    // multiple of 128. Text that already fills its record therefore grows by a whole one, 128
    // bytes to 256.
    const auto padded = [&](std::string s) {
        s += z;
        while (s.size() % 128 != 0)
            s += z;
        return s;
    };
    std::string many_lines;
    // As CR LF pairs the 1500 lines take 3000 bytes, padded to 3072 or 24 records. That is more
    // than one 2048-byte block, so conversion is also tried across a block boundary.
    for (int i = 0; i < 1500; i++)
        many_lines += "\n";
    std::string many_crlf;
    for (int i = 0; i < 1500; i++)
        many_crlf += "\r\n";
    const std::string record(128, 'r');
    // Writing turns a bare LF into CR LF, leaves an existing pair and a lone CR alone, and stops
    // at the first end-of-text character. Reading back turns pairs into LF, so crlf.txt returns
    // with plain line feeds. The empty file is stored without any record, hence no padding for it.
    struct Case {
        std::string name;
        std::string host;
        std::string stored;
        std::string back;
    } cases[] = {
        {"lf.txt", "one\ntwo\n", padded("one\r\ntwo\r\n"), "one\ntwo\n"},
        {"crlf.txt", "one\r\ntwo\r\n", padded("one\r\ntwo\r\n"), "one\ntwo\n"},
        {"nonl.txt", "no newline", padded("no newline"), "no newline"},
        {"ctrlz.txt",
         "before\x1A"
         "after\n",
         padded("before"), "before"},
        {"cr.txt", "lone\rcr\n", padded("lone\rcr\r\n"), "lone\rcr\n"},
        {"empty.txt", "", "", ""},
        {"record.txt", record, padded(record), record},
        {"lines.txt", many_lines, padded(many_crlf), many_lines},
    };
    build("t.img");
    fs::create_directory(dir / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(c.name, c.host);
        ASSERT_EQ(run({"-t", "-w", "t.img", c.name}).status, 0);
        std::string upper = c.name;
        for (auto& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Without -t the stored bytes come out as they are.
        Result r = run({"-r", "-o", "out/raw", "t.img", upper});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(dir / "out/raw"), c.stored);
        r = run({"--text", "-r", "-o", "out/back", "t.img", upper});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(dir / "out/back"), c.back);
    }
}

TEST_F(DyrexkitFiles, SeveralFilesInOneRun) {
    build("s.img");
    write_text("a.txt", "alpha\n");
    write("b.bin", pattern(5000, 2));
    write_text("c.txt", "gamma\n");
    Result r = run({"-w", "s.img", "a.txt", "b.bin", "c.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Writing the CP/M file a.txt to filesystem s.img.\n"
                     "Copied input file a.txt to CP/M file A.TXT.\n"
                     "Writing the CP/M file b.bin to filesystem s.img.\n"
                     "Copied input file b.bin to CP/M file B.BIN.\n"
                     "Writing the CP/M file c.txt to filesystem s.img.\n"
                     "Copied input file c.txt to CP/M file C.TXT.\n"
                     "Command succeeded.\n");
    fs::create_directory(dir / "out");
    // The program runs inside out here, so the image is named relative to that folder and the
    // files land in the working directory without -o.
    r = run({"-r", "../s.img", "*.TXT", "B.BIN"}, dir / "out");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(listing_of(dir / "out"), "A.TXT B.BIN C.TXT");
    Bytes b = pattern(5000, 2);
    // CP/M counts whole records: 5000 bytes need 40 of 128, so 5120 come back. Without -t the rest
    // of the last record is filled with zeros, not with end-of-text characters.
    b.resize(5120, 0);
    EXPECT_EQ(read("out/B.BIN"), b);
    std::string a = "alpha\n";
    a.resize(128, '\0');
    EXPECT_EQ(slurp(dir / "out/A.TXT"), a);

    // One failure in the middle stops neither the files after it nor the
    // second file of the same name in one run from being refused.
    write_text("d.txt", "delta\n");
    fs::create_directory(dir / "again");
    write_text("again/d.txt", "delta again\n");
    // The missing input is reported on standard error and dropped before any writing starts, so it
    // has no Writing line. The second d.txt comes from another folder but makes the same CP/M name
    // as the one just stored.
    r = run({"-w", "s.img", "a.txt", "nothere.txt", "d.txt", "again/d.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open binary file nothere.txt: No such file or directory.\n");
    EXPECT_EQ(r.out, "Writing the CP/M file a.txt to filesystem s.img.\n"
                     "Found existing file A.TXT.\n"
                     "Writing the CP/M file d.txt to filesystem s.img.\n"
                     "Copied input file d.txt to CP/M file D.TXT.\n"
                     "Writing the CP/M file again/d.txt to filesystem s.img.\n"
                     "Found existing file D.TXT.\n"
                     "Command failed.\n");
    // Names to erase are looked up one at a time, so here the missing one does get its Deleting
    // line, and C.TXT after it is still removed.
    r = run({"-e", "s.img", "A.TXT", "NOTHERE.TXT", "C.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Deleting the CP/M file A.TXT from filesystem s.img.\n"
                     "CP/M file A.TXT deleted from user area 0.\n"
                     "Deleting the CP/M file NOTHERE.TXT from filesystem s.img.\n"
                     "Cannot find CP/M file NOTHERE.TXT.\n"
                     "Deleting the CP/M file C.TXT from filesystem s.img.\n"
                     "CP/M file C.TXT deleted from user area 0.\n"
                     "Command failed.\n");
    // Every name left out before the operation: the run ends with status 8.
    r = run({"-w", "s.img", "gone1", "gone2"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Cannot open binary file gone1: No such file or directory.\n"
                     "Cannot open binary file gone2: No such file or directory.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(DyrexkitFiles, AFullVolumeStopsTheRestOfTheWrites) {
    build("f.img");
    // The volume has 143 free blocks of 2048 bytes after the directory block, and this file takes
    // them all. It uses only 9 of the 64 directory entries, at 16 blocks each, so the next write
    // fails for want of blocks and not of entries.
    write("fill.bin", Bytes(143 * 2048, 'f'));
    ASSERT_EQ(run({"-w", "f.img", "fill.bin"}).status, 0);
    for (const char* n : {"x", "y", "z"})
        write(n, Bytes(1, 'x'));
    const Bytes before = read("f.img");
    // Only x is tried. Once it finds no free block, y and z are merely counted, which gives the 2
    // in the message.
    Result r = run({"-w", "f.img", "x", "y", "z"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing the CP/M file x to filesystem f.img.\n"
                     "Not enough blocks for file x: it needs 1 block (2 KB), 0 are free (0 KB).\n"
                     "Filesystem f.img is full; 2 more files are not copied.\n"
                     "Command failed.\n");
    // A failed write must leave no trace, not even a directory entry without blocks.
    EXPECT_EQ(read("f.img"), before);
}

TEST_F(DyrexkitFiles, TotalsAfterTheListing) {
    build("e.img");
    Result r = run({"-d", "-v", "e.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\n"
                     "0 files, 0 KB used, 286 KB free, 64 of 64 directory entries free.\n"
                     "Command succeeded.\n");
    // The file takes 142 blocks: 284 KB, 2272 records and 9 directory entries, since 142 blocks at
    // 16 each need a ninth. That leaves exactly one block for one.bin, whose 100 bytes still cost
    // a full 2 KB and a tenth entry, so 54 of 64 remain.
    write("fill.bin", Bytes(142 * 2048, 'f'));
    write("one.bin", Bytes(100, 'o'));
    ASSERT_EQ(run({"-w", "e.img", "fill.bin"}).status, 0);
    ASSERT_EQ(run({"-w", "-u", "2", "e.img", "one.bin"}).status, 0);
    r = run({"-d", "-v", "e.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\n"
                     "FILL.BIN     Usr   0 Ext  9 Flgs --- Recs 2272 Size 284.\n"
                     "ONE.BIN      Usr   2 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "2 files, 286 KB used, 0 KB free, 54 of 64 directory entries free.\n"
                     "Command succeeded.\n");
    // With -u the file count and the space used cover that area only, while free space and free
    // entries still describe the whole volume.
    r = run({"-d", "-v", "-u", "2", "e.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\n"
                     "ONE.BIN      Usr   2 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "1 file, 2 KB used, 0 KB free, 54 of 64 directory entries free.\n"
                     "Command succeeded.\n");
}

TEST_F(DyrexkitFiles, ReadIntoAnotherNameOrAFolder) {
    build("o.img");
    write("one.bin", Bytes(100, 'o'));
    write("two.bin", Bytes(200, 't'));
    ASSERT_EQ(run({"-w", "o.img", "one.bin", "two.bin"}).status, 0);
    Result r = run({"-r", "-o", "renamed.dat", "o.img", "ONE.BIN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Reading the CP/M file ONE.BIN from filesystem o.img.\n"
                     "Copied CP/M file ONE.BIN to output file renamed.dat.\n"
                     "Command succeeded.\n");
    // The 100 bytes written come back as one full record, since CP/M keeps no exact byte length.
    EXPECT_EQ(read("renamed.dat").size(), 128u);
    fs::create_directory(dir / "into");
    // When -o names an existing folder, each file goes into it under its CP/M name, so a pattern
    // is allowed; otherwise the value is the name of one output file.
    r = run({"-r", "--output=into", "o.img", "*.BIN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Copied CP/M file TWO.BIN to output file into/TWO.BIN.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(listing_of(dir / "into"), "ONE.BIN TWO.BIN");
    // The image itself is never the output.
    const Bytes before = read("o.img");
    r = run({"-r", "-o", "o.img", "o.img", "ONE.BIN"});
    // This is status 1 and not 8: the command line is well formed, and the refusal comes when the
    // output is about to be opened.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open output file o.img: it is the disk image.\n"), std::string::npos);
    EXPECT_EQ(read("o.img"), before);

    const std::string help = run({"-h"}).out;
    const std::string usage = help.substr(0, help.find("  -h|"));
    // These are refused before the image is touched. The pattern is turned down like the two plain
    // names, as x.dat could not hold both files. The last case names a file that exists, so the
    // comparison with before shows that nothing was erased.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-r", "-o", "x.dat", "o.img", "ONE.BIN", "TWO.BIN"},
         "dyrexkit: x.dat is not a folder, so -o takes one CP/M file name.\n"},
        {{"-r", "-o", "x.dat", "o.img", "*.BIN"},
         "dyrexkit: x.dat is not a folder, so -o takes one CP/M file name.\n"},
        {{"-d", "-o", "into", "o.img"}, "dyrexkit: -o goes with -r only.\n"},
        {{"-e", "-t", "o.img", "ONE.BIN"}, "dyrexkit: -t goes with -r and -w only.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        r = run(c.args);
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.err, c.err + usage);
        EXPECT_EQ(read("o.img"), before);
    }
}

} // namespace
