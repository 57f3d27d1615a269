// dyrexkit and D88 images, the built program run on files the tests make:
// conversions both ways byte for byte (the D88 output read by the tests' own
// reader), the operations giving on a D88 image exactly what they give on
// the flat one, the D88 build, the warnings for what a source lacks, and the
// refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "d88_maker.h"
#include "kit_program.h"
#include "tempdir.h"

using namespace d88test;
namespace fs = std::filesystem;

// Runs the kit as a child process on disk images in a fresh folder and compares exit status,
// printed text and resulting files with what is expected. A test writes its input with write(),
// often after make_d88 has turned flat bytes into a D88 image, calls kit() once or several times,
// and takes the results back with read(). The folder is the state shared by those calls, so later
// runs work on what earlier ones left. Made.where links the two forms: it gives each 128-byte
// record's offset in the D88 bytes, negative where the sector is absent.
extern char** environ;

namespace {

// The result of one run: status stays -1 when the program could not be started, is its exit code
// when it ended by itself, and 128 plus the signal number when a signal ended it.
struct KitRun {
    int status = -1;
    std::string out, err;
};

class KitD88 : public ::testing::Test {
  protected:
    void SetUp() override { dir = dyrex_test::make_temp_dir("kit-d88"); }
    void TearDown() override { fs::remove_all(dir); }

    // dyrexkit with args, in dir.
    KitRun kit(const std::vector<std::string>& words) {
        std::vector<std::string> args = kit::kit_under_test().argv(words);
        // argv holds pointers into the strings of args, so args must stay alive and unchanged
        // until the spawn; the closing null ends the list.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries out these actions in the order they are added. The change of folder
        // comes first, so file names among the words are looked up in dir.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        KitRun r;
        // The child gets the test's own environment. On failure there is no child to wait for, and
        // r.status keeps its -1.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Both files are complete here because the child has been waited for. The next run
        // truncates them, so their text is copied into the result now.
        r.out = kit::kit_under_test().text(text(".out"));
        r.err = kit::kit_under_test().text(text(".err"));
        // Checked on every run, so a sanitizer's report fails even a test that never looks at
        // standard error.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        return r;
    }
    // A file that cannot be opened gives an empty string rather than an error, so read() gives
    // empty bytes for it too. Binary mode keeps every byte as it is on disk.
    std::string text(const std::string& name) {
        std::ifstream in(kit::kit_path(dir, name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Bytes read(const std::string& name) {
        const std::string s = text(name);
        return {s.begin(), s.end()};
    }
    void write(const std::string& name, const Bytes& b) {
        // The stream closes, and so flushes, when the method returns; a kit() call that follows
        // sees the whole file. An existing file of that name is replaced.
        std::ofstream o(dir / name, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // The demo's disk: an empty volume with one text file on it.
    Bytes demo_disk() {
        write("hello.txt", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'P', 'X', '-', '8', '!', '\n'});
        EXPECT_EQ(kit({"-b", "demo.img"}).status, 0);
        EXPECT_EQ(kit({"-w", "demo.img", "hello.txt"}).status, 0);
        return read("demo.img");
    }
    // The records of a D88 image made by make_d88, as a flat disk.
    static Bytes records_of(const Made& made, const Bytes& d88) {
        // Starting from 0xE5 leaves that value wherever where is negative, the same filler the
        // program is expected to use for missing records.
        Bytes flat(static_cast<std::size_t>(FLAT_BYTES), 0xE5);
        // Records count from 1: record 101, for example, has its offset in where[100] and goes to
        // byte 12800 of the flat disk.
        for (int n = 1; n <= RECORDS; ++n)
            if (const long at = made.where[std::size_t(n - 1)]; at >= 0)
                std::copy_n(d88.begin() + at, 128, flat.begin() + long(n - 1) * 128);
        return flat;
    }

    // Set anew for each test and removed with all its files afterwards, so no test can depend on
    // another's images.
    fs::path dir;
};

// Gives the same bytes on every call, as the seed is fixed, so a failure can be repeated and two
// calls can stand for one disk. The unsigned arithmetic wraps by definition, and the byte comes
// from bits 16 to 23 because the low bits of such a generator repeat after short periods. The
// result is no CP/M volume, which suits conversions that must not care about the content.
Bytes random_disk() {
    Bytes b(static_cast<std::size_t>(FLAT_BYTES));
    unsigned x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = std::uint8_t(x >> 16);
    }
    return b;
}

TEST_F(KitD88, FlatToD88ToFlatGivesTheSameBytesAndTheD88HasThePx8Layout) {
    const struct {
        const char* name;
        Bytes flat;
    } disks[] = {{"demo", demo_disk()}, {"random", random_disk()}};
    for (const auto& d : disks) {
        SCOPED_TRACE(d.name);
        write("in.img", d.flat);
        // The second pass uses the same names; --to-d88 refuses an existing target without
        // --force, and an old back.img must not be taken for a new one.
        fs::remove(dir / "disk.d88");
        fs::remove(dir / "back.img");
        KitRun r = kit({"--to-d88", "disk.d88", "--disk-name", "MY DISK", "in.img"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Converting in.img to the D88 image disk.d88.\nCommand succeeded.\n");
        // check_px8_layout gives an empty string when all fits, so comparing with "" puts its text
        // into the failure message.
        EXPECT_EQ(check_px8_layout(read("disk.d88"), d.flat, "MY DISK"), "");
        r = kit({"--to-flat", "back.img", "disk.d88"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(read("back.img") == d.flat) << "flat -> D88 -> flat changed the disk";
    }
}

TEST_F(KitD88, EveryOperationDoesOnAD88ImageWhatItDoesOnTheFlatOne) {
    ASSERT_EQ(kit({"-b", "-x", "3", "vol.img"}).status, 0); // sample entries and a check's findings
    // Both images start from the same records, only arranged differently, so after each step they
    // can be compared record by record.
    const Made made = make_d88(read("vol.img"), Layout().shuffle().count_big_endian().old());
    write("vol.d88", made.bytes);
    // 5000 bytes are 39 full records and 8 bytes more, so the file's last record is only partly
    // used.
    Bytes text(5000);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = std::uint8_t('a' + i % 26);
    write("note.txt", text);
    // Each step: the options, then the image, then the second name.
    const struct {
        std::vector<std::string> options;
        std::string file;
    } steps[] = {
        {{"-d"}, ""},
        {{"-c"}, ""},
        {{"-w"}, "note.txt"},
        {{"-d"}, ""},
        {{"-r"}, "NOTE.TXT"},
        {{"-e"}, "NOTE.TXT"},
        {{"-x", "1", "-d"}, ""},
        {{"-r"}, "FILENAME.ONE"},
        {{"-u", "1", "-e"}, "TWO"},
        {{"-c"}, ""},
    };
    for (const auto& step : steps) {
        std::string what;
        for (const auto& w : step.options)
            what += w + " ";
        SCOPED_TRACE(what + step.file);
        auto with_image = [&](const std::string& image) {
            std::vector<std::string> args = step.options;
            args.push_back(image);
            if (!step.file.empty())
                args.push_back(step.file);
            return args;
        };
        const bool reads = step.options.back() == "-r";
        const KitRun flat = kit(with_image("vol.img"));
        // Taken before the second run, which writes its copy under the same name.
        const Bytes out_flat = reads ? read(step.file) : Bytes{};
        const KitRun d88 = kit(with_image("vol.d88"));
        // The samples hold a problem that -c finds (status 2).
        EXPECT_EQ(flat.status, step.options.back() == "-c" ? 2 : 0) << flat.out << flat.err;
        EXPECT_EQ(d88.status, flat.status);
        // The image's name is the one difference allowed in the output; standard error must match
        // without any replacement.
        EXPECT_EQ(std::regex_replace(d88.out, std::regex("vol\\.d88"), "vol.img"), flat.out);
        EXPECT_EQ(d88.err, flat.err);
        if (reads) {
            EXPECT_TRUE(read(step.file) == out_flat) << "the file read out differs";
        }
        const Bytes now = read("vol.d88");
        // Fatal, because records_of reads at the offsets of the original image and would run past
        // the end of a shorter one.
        ASSERT_EQ(now.size(), made.bytes.size());
        EXPECT_TRUE(records_of(made, now) == read("vol.img")) << "the disks differ";
    }
    // Only the data of the sectors changed, never their headers or the table.
    Bytes structure = read("vol.d88");
    Bytes original = made.bytes;
    // Blanks the 128 data bytes of each record in both copies, so what is left to compare is
    // everything around them. This needs a layout with no sector left out: a negative offset would
    // point before the start.
    for (long at : made.where) {
        std::fill_n(structure.begin() + at, 128, 0);
        std::fill_n(original.begin() + at, 128, 0);
    }
    EXPECT_TRUE(structure == original);
}

TEST_F(KitD88, BuildMakesTheFlatVolumeAsAD88Image) {
    for (const std::string level : {"0", "3"}) {
        SCOPED_TRACE("debug level " + level);
        fs::remove(dir / "flat.img");
        fs::remove(dir / "new.d88");
        // Built with the same debug level as the D88 image, so that whatever the level adds is in
        // both volumes.
        ASSERT_EQ(kit({"-x", level, "-b", "--force", "flat.img"}).status, 0);
        const KitRun r =
            kit({"-x", level, "-b", "--force", "--d88", "--disk-name", "EMPTY", "new.d88"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Building CP/M filesystem in file new.d88.\nCommand succeeded.\n");
        EXPECT_EQ(check_px8_layout(read("new.d88"), read("flat.img"), "EMPTY"), "");
    }
    // Relies on the new.d88 that the loop's last pass left; without --force it must be refused.
    const KitRun again = kit({"-b", "--d88", "new.d88"});
    EXPECT_EQ(again.status, 8);
    EXPECT_EQ(again.err, "Disk file new.d88 already exists; give --force to replace it.\n");
}

TEST_F(KitD88, WhatASourceLacksComesOutAsE5WithAWarningNamingIt) {
    const Bytes flat = random_disk();
    // The holes cover each wording of the warning: a whole track, two sectors of one track joined
    // in one line, and a single sector.
    const Made made = make_d88(flat, Layout()
                                         .without_track(9)
                                         .without_sector(20, 3)
                                         .without_sector(20, 5)
                                         .without_sector(33, 16)
                                         .named("OLD NAME"));
    write("holes.d88", made.bytes);
    KitRun r = kit({"--to-flat", "holes.img", "holes.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A track number is twice the cylinder plus the head: 9 is 4 * 2 + 1, 20 is 10 * 2 + 0 and 33
    // is 16 * 2 + 1. Holes lead to warnings only, and the status stays 0.
    EXPECT_EQ(r.out, "Converting holes.d88 to the flat image holes.img.\n"
                     "Warning: track 9 (cylinder 4, head 1) is missing from holes.d88; its "
                     "records are 0xE5 in holes.img.\n"
                     "Warning: sectors 3 and 5 of track 20 (cylinder 10, head 0) are missing "
                     "from holes.d88; their records are 0xE5 in holes.img.\n"
                     "Warning: sector 16 of track 33 (cylinder 16, head 1) is missing from "
                     "holes.d88; its records are 0xE5 in holes.img.\n"
                     "Note: the D88 disk name OLD NAME of holes.d88 is not kept in the flat "
                     "image holes.img; give --disk-name OLD NAME to --to-d88 to give it back.\n"
                     "Command succeeded.\n");
    EXPECT_TRUE(read("holes.img") == records_of(made, made.bytes));

    // D88 to D88 fills the holes and keeps the disk's name.
    r = kit({"--to-d88", "whole.d88", "holes.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name is kept without --disk-name, and the 0xE5 records now count as ordinary data, which
    // is why holes.img is the reference.
    EXPECT_EQ(check_px8_layout(read("whole.d88"), read("holes.img"), "OLD NAME"), "");

    // 100 whole records and 17 bytes, 12817 in all. The 17 bytes do not fill record 101, so that
    // record is expected as 0xE5 throughout and padded takes only the first 12800 bytes.
    write("short.img", Bytes(flat.begin(), flat.begin() + 100 * 128 + 17));
    r = kit({"--to-d88", "short.d88", "short.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converting short.img to the D88 image short.d88.\n"
                     "Warning: short.img holds 12817 bytes, less than a full disk; records 101 "
                     "to 2560 are 0xE5 in short.d88.\n"
                     "Command succeeded.\n");
    Bytes padded(static_cast<std::size_t>(FLAT_BYTES), 0xE5);
    std::copy_n(flat.begin(), 100 * 128, padded.begin());
    EXPECT_EQ(check_px8_layout(read("short.d88"), padded), "");

    // A full disk is 2560 * 128 = 327680 bytes, so this one has 327690.
    Bytes longer = flat;
    longer.resize(longer.size() + 10, 0);
    write("long.img", longer);
    r = kit({"--to-d88", "long.d88", "long.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Warning: long.img holds 327690 bytes; the 10 bytes beyond a full disk "
                         "are left out of long.d88.\n"),
              std::string::npos)
        << r.out;
}

TEST_F(KitD88, ImagesAndCommandLinesThatCannotWorkAreRefused) {
    Made bad = make_d88(random_disk());
    // The size code and the byte count of track 0's first sector are changed together, 128 << 2
    // being 512, so the header agrees with itself and the sector size is the reason for the
    // refusal.
    bad.bytes[0x2B0 + 3] = 2;
    put16(bad.bytes, 0x2B0 + 14, 512);
    write("bad.d88", bad.bytes);
    write("in.img", random_disk());
    // A single byte that no conversion would produce, so the check at the end shows whether the
    // refused run touched the file.
    write("exists.d88", Bytes{1});
    const std::string reason =
        "a D88 image with 512-byte sectors in track 0; a PX-8 disk has 256-byte sectors";
    // Status 1 belongs to the conversion that began and then failed, with its reason on standard
    // output; the other cases end with 8, print nothing there and explain themselves on standard
    // error. SEVENTEEN LETTERS is 17 characters with its space, one over the limit.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err; // err: the start of standard error
    } cases[] = {
        {{"--to-flat", "out.img", "bad.d88"},
         1,
         "Converting bad.d88 to the flat image out.img.\nDisk file bad.d88 is " + reason +
             ".\nCommand failed.\n",
         ""},
        {{"-d", "bad.d88"},
         8,
         "",
         "The disk file is " + reason + ".\nCannot initialise data tables.\n"},
        {{"--d88", "-d", "in.img"}, 8, "", "dyrexkit: --d88 goes with -b.\nusage: "},
        {{"-b", "--disk-name", "NAME", "new.img"},
         8,
         "",
         "dyrexkit: --disk-name goes with --to-d88 or -b --d88.\nusage: "},
        {{"--to-d88", "o.d88", "--disk-name", "SEVENTEEN LETTERS", "in.img"},
         8,
         "",
         "The D88 disk name SEVENTEEN LETTERS is longer than 16 characters.\nusage: "},
        {{"--to-d88", "exists.d88", "in.img"},
         8,
         "",
         "Disk file exists.d88 already exists; give --force to replace it.\n"},
        {{"-x", "1", "--to-d88", "in.img", "in.img"},
         8,
         "",
         "Disk file in.img is the image being converted.\n"},
        {{"--to-d88", "a.d88", "--to-flat", "b.img", "in.img"},
         8,
         "",
         "dyrexkit: more than one operation selected.\nusage: "},
        {{"--to-flat"}, 8, "", "dyrexkit: argument required for --to-flat option.\n"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& w : c.args)
            what += w + " ";
        const KitRun r = kit(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        // Only the beginning is compared, as the usage text follows some messages. An empty c.err
        // therefore matches anything.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what << r.err;
    }
    // The failed conversion must leave no output file, and two operations at once must be refused
    // before either starts.
    EXPECT_FALSE(fs::exists(dir / "out.img"));
    EXPECT_FALSE(fs::exists(dir / "a.d88"));
    EXPECT_TRUE(read("exists.d88") == Bytes{1});
}

TEST_F(KitD88, AProtectedImageIsReadButNeverWritten) {
    ASSERT_EQ(kit({"-b", "vol.img"}).status, 0);
    write("note.txt", Bytes(300, 'n'));
    ASSERT_EQ(kit({"-w", "vol.img", "note.txt"}).status, 0);
    // Made after NOTE.TXT was written, so the protected image and vol.img hold the same file.
    const Made made = make_d88(read("vol.img"), Layout().protect_it());
    write("locked.d88", made.bytes);
    write("other.txt", Bytes(10, 'o'));
    KitRun r = kit({"-w", "locked.d88", "other.txt"});
    EXPECT_EQ(r.status, 1);
    // Block 0 holds the directory and the 300 bytes of NOTE.TXT fit in block 1, so block 2 is the
    // first that other.txt would get.
    EXPECT_NE(r.out.find("Cannot write CP/M block 2: the D88 image is write-protected.\n"),
              std::string::npos)
        << r.out;
    r = kit({"-e", "locked.d88", "NOTE.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot write CP/M extent 0: the D88 image is write-protected.\n"),
              std::string::npos)
        << r.out;
    // Compares the whole image after both refused changes, so a partial write before either
    // message would show.
    EXPECT_TRUE(read("locked.d88") == made.bytes);
    ASSERT_EQ(kit({"-r", "vol.img", "NOTE.TXT"}).status, 0);
    const Bytes from_flat = read("NOTE.TXT");
    // Without this the copy read from vol.img could pass for the one read from locked.d88.
    fs::remove(dir / "NOTE.TXT");
    r = kit({"-r", "locked.d88", "NOTE.TXT"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read("NOTE.TXT") == from_flat);
}

TEST_F(KitD88, MissingSectorsAreNeverGivenToAFile) {
    ASSERT_EQ(kit({"-b", "vol.img"}).status, 0);
    // Track entry 8 (cylinder 4, head 0) holds the directory: without it
    // nothing can be loaded. Entry 10 holds blocks 4 and 5, sector 16 of
    // entry 11 is in block 7: 140 of the 143 data blocks are left.
    Made made = make_d88(read("vol.img"), Layout().without_track(8));
    write("nodir.d88", made.bytes);
    KitRun r = kit({"-d", "nodir.d88"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "The directory's sectors are missing from the D88 image.\n"
                     "Cannot initialise data tables.\n");

    // A track holds two blocks of 2048 bytes, so entry 11 has blocks 6 and 7. One missing sector
    // makes the whole of block 7 unusable: 143 less blocks 4, 5 and 7 gives 140.
    made = make_d88(read("vol.img"), Layout().without_track(10).without_sector(11, 16));
    write("holes.d88", made.bytes);
    Bytes big(141 * 2048);
    // The value rises by 7 from one 128-byte record to the next and by 112 from one block to the
    // next, so neighbouring records or blocks that change places are noticed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7 / 128);
    write("big.bin", big);
    r = kit({"-w", "holes.d88", "big.bin"}); // 141 blocks: more than are left
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not enough blocks for file big.bin: it needs 141 blocks (282 KB), 140 are "
                         "free (280 KB).\n"), std::string::npos) << r.out;
    // Needs every block that is left, so it also shows that the refused write before it kept none
    // of them.
    big.resize(140 * 2048);
    write("big.bin", big);
    r = kit({"-w", "holes.d88", "big.bin"});
    ASSERT_EQ(r.status, 0) << r.out;
    r = kit({"-r", "holes.d88", "BIG.BIN"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read("BIG.BIN") == big);
    // The missing sectors stay missing: writing fills existing ones and adds nothing to the image.
    EXPECT_EQ(read("holes.d88").size(), made.bytes.size());
}

} // namespace
