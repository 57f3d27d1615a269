// The volume library called directly, without a process: its operations on
// flat and D88 images, their outcomes and messages, several volumes open at
// once, and the access layer's limits.
#include "volume.h"

#include "capture.h"
#include "image.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Calls the volume library in the test's own process and checks three things: the returned
// outcomes, the open volume's tables and the bytes of the image file. The fixture gives each test
// a fresh directory; fresh() creates a volume and opens it for writing, put() and get() move data
// through it, and slurp() and spill() go round the library to inspect or damage the image. Data
// made by pattern() depend on size and seed alone, so expected contents can be rebuilt at will. A
// damaged image is opened again after spill(), so that its tables come from the changed bytes.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 16 to 23. The unsigned arithmetic wraps by definition, which keeps the sequence the
        // same everywhere.
        c = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// A file that cannot be opened yields an empty vector, not an error.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
// bytes can be read back as soon as the function returns.
void spill(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The texts of an outcome's messages, one line each.
std::string texts(const vol::Outcome& out) {
    std::string t;
    for (const auto& m : out.messages)
        t += m.text + "\n";
    return t;
}

// Byte 0 of a key is the user number; the name follows in its stored form, without the dot.
vol::Key key_of(int user, const char* name) {
    vol::Key key;
    make_key(key.data(), user, name);
    return key;
}

class Volume : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override { dir = dyrex_test::make_temp_dir("volume"); }

    // A new, empty volume, flat or D88, opened for writing into v.
    std::string fresh(vol::Volume& v, const std::string& name, bool d88 = false,
                      const std::string& disk_name = "") {
        const std::string path = (dir / name).string();
        vol::BuildOptions bo;
        bo.d88 = d88;
        bo.disk_name = disk_name;
        // EXPECT is used because googletest's ASSERT macros return without a value and do not
        // compile in a function that returns a string. A failed step is thus reported and the test
        // goes on.
        const vol::Outcome made = vol::create(path, bo);
        EXPECT_TRUE(made.ok) << texts(made);
        const vol::Outcome opened = vol::open(v, path, vol::Access::write);
        EXPECT_TRUE(opened.ok) << texts(opened);
        return path;
    }

    // replace keeps its default, so a name already in use makes the write fail.
    static vol::Outcome put(vol::Volume& v, const std::string& name, const Bytes& data,
                            int user = 0) {
        vol::WriteRequest rq;
        rq.shown = name;
        rq.user = user;
        return vol::write_file(v, data, rq);
    }

    // The data come back in whole records: one byte written returns as 128. Callers cut the result
    // to the original size before they compare.
    static Bytes get(vol::Volume& v, const char* name, int user = 0, bool text = false) {
        Bytes data;
        const vol::Outcome out = vol::read_file(v, key_of(user, name), name, data, text);
        EXPECT_TRUE(out.ok) << texts(out);
        return data;
    }
};

// Files of every size that matters come back as whole records, and the
// listing counts them as CP/M does; on a flat and on a D88 volume alike.
TEST_F(Volume, FilesOfEverySizeComeBackInWholeRecords) {
    // The sizes sit on and just past each boundary: 128 bytes a record, 2048 a block, 16384 an
    // extent, 32768 an entry. So 32768 bytes are 256 records in one entry, and one byte more makes
    // 257 records in two. An empty file still takes an entry.
    const struct {
        const char* name;
        std::size_t size;
        long records;
        int extents; // directory entries
    } cases[] = {
        {"EMPTY", 0, 0, 1},          {"ONE.REC", 1, 1, 1},       {"RECORD", 128, 1, 1},
        {"BLOCK.BIN", 2048, 16, 1},  {"LEXT.BIN", 16384, 128, 1}, {"OVER.BIN", 16385, 129, 1},
        {"ENTRY.BIN", 32768, 256, 1}, {"TWO.BIN", 32769, 257, 2}, {"BIG.BIN", 70000, 547, 3},
    };
    for (const bool d88 : {false, true}) {
        SCOPED_TRACE(d88 ? "D88" : "flat");
        vol::Volume v;
        fresh(v, d88 ? "sizes.d88" : "sizes.img", d88);
        unsigned seed = 1;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Each file has its own seed, so data returned from another file's blocks would not
            // match.
            const Bytes data = pattern(c.size, seed++);
            const vol::Outcome out = put(v, c.name, data);
            ASSERT_TRUE(out.ok) << texts(out);
            Bytes back = get(v, c.name);
            ASSERT_EQ(back.size(), static_cast<std::size_t>(c.records) * REC_SIZE);
            back.resize(c.size);
            EXPECT_EQ(back, data);
        }
        const std::vector<vol::FileInfo> files = vol::list(v, -1);
        ASSERT_EQ(files.size(), std::size(cases));
        for (const auto& c : cases) {
            // Found by name, so the test does not depend on the order of the listing.
            const auto f = std::find_if(files.begin(), files.end(),
                                        [&](const vol::FileInfo& i) { return i.name == c.name; });
            ASSERT_NE(f, files.end()) << c.name;
            EXPECT_EQ(f->records, c.records) << c.name;
            EXPECT_EQ(f->bytes(), c.records * REC_SIZE) << c.name;
            EXPECT_EQ(f->extents, c.extents) << c.name;
        }
        const vol::Totals t = vol::totals(v, -1);
        EXPECT_EQ(t.files, static_cast<int>(std::size(cases)));
        // The extents column adds up to 12: seven files with one entry, one with two and one with
        // three.
        EXPECT_EQ(t.free_entries, NEXTENTS - 12);
        // Starts at 1 so that the check has to clear it; a value left untouched would fail the
        // test.
        unsigned found = 1;
        EXPECT_TRUE(vol::check(v, &found).ok);
        EXPECT_EQ(found, 0u);
    }
}

// Operations tell what they did as messages and print nothing.
TEST_F(Volume, OutcomesAreDataAndNothingIsPrinted) {
    vol::Volume v;
    fresh(v, "quiet.img");
    dyrex_test::CaptureStdout();
    dyrex_test::CaptureStderr();
    // The data are passed in, so no host file dir/notes.txt is needed. The path appears in the
    // messages, and its last part becomes the CP/M name.
    const vol::Outcome written = put(v, "dir/notes.txt", Bytes(300, 'n'));
    Bytes data;
    const vol::Outcome missing = vol::read_file(v, key_of(0, "GONE"), "GONE", data, false);
    const vol::Outcome erased = vol::erase(v, key_of(0, "NOTES.TXT"), "NOTES.TXT");
    // The capture ends before the other expectations, whose failure messages would otherwise land
    // in the captured text.
    EXPECT_EQ(dyrex_test::GetCapturedStdout(), "");
    EXPECT_EQ(dyrex_test::GetCapturedStderr(), "");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(texts(written), "Writing the CP/M file dir/notes.txt to filesystem " + v.name +
                                  ".\nCopied input file dir/notes.txt to CP/M file NOTES.TXT.\n");
    EXPECT_FALSE(missing.ok);
    // Not finding a file is a plain failure; refused is seen set where an image cannot be opened
    // or created.
    EXPECT_FALSE(missing.refused);
    ASSERT_EQ(missing.messages.size(), 2u);
    EXPECT_EQ(missing.messages[1].severity, vol::Severity::error);
    EXPECT_EQ(missing.messages[1].text, "Cannot find CP/M file GONE.");
    EXPECT_TRUE(erased.ok) << texts(erased);
    // count is the number of directory entries in use, so it drops back to 0 with the erase.
    EXPECT_EQ(v.count, 0);
}

// Two images open at once keep their own tables and maps: a file copied
// from one to the other lands only there.
TEST_F(Volume, TwoVolumesOpenAtOnce) {
    vol::Volume a;
    vol::Volume b;
    fresh(a, "a.img");
    fresh(b, "b.d88", true, "SECOND");
    ASSERT_TRUE(put(a, "only.a", pattern(5000, 7)).ok);
    ASSERT_TRUE(put(a, "both", pattern(40000, 8)).ok);
    // 40000 bytes come back as 313 records, 40064 bytes. The copy in b is written from whole
    // records and therefore compares equal without being cut.
    const Bytes both = get(a, "BOTH");
    ASSERT_TRUE(put(b, "both", both).ok);
    EXPECT_EQ(a.count, 3); // ONLY.A, and BOTH in two entries
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(vol::find(b, "ONLY.A", 0).size(), 0u);
    EXPECT_EQ(get(b, "BOTH"), both);
    EXPECT_EQ(a.format, IMG_FLAT);
    EXPECT_EQ(b.format, IMG_D88);
    EXPECT_EQ(b.disk_name, "SECOND");
    EXPECT_FALSE(b.write_protected);
    // a holds 3 + 20 blocks and b only the 20 of BOTH, so 240 KB are free in one and 246 KB in the
    // other. Equal figures would point to shared maps.
    EXPECT_NE(vol::totals(a, -1).free_kb, vol::totals(b, -1).free_kb);
    EXPECT_TRUE(vol::close(a).ok);
    // b goes on after a has closed.
    ASSERT_TRUE(put(b, "after", Bytes(10, 1)).ok);
    EXPECT_EQ(vol::list(b, -1).size(), 2u);
}

// A write-protected D88 image is read, and every change refused.
TEST_F(Volume, AProtectedD88ImageIsReadButNeverWritten) {
    std::string path;
    {
        // This volume goes out of scope before the image is patched, so the change below is made
        // with no volume of the test open on it.
        vol::Volume v;
        path = fresh(v, "p.d88", true);
        ASSERT_TRUE(put(v, "kept", Bytes(100, 'k')).ok);
    }
    Bytes image = slurp(path);
    // Byte 0x1A of a D88 header is the write-protect flag.
    image[0x1A] = D88_PROTECT;
    spill(path, image);
    vol::Volume v;
    // Opening for writing still succeeds on a protected image; the refusal comes with each attempt
    // to change it.
    ASSERT_TRUE(vol::open(v, path, vol::Access::write).ok);
    EXPECT_TRUE(v.write_protected);
    EXPECT_EQ(get(v, "KEPT").size(), 128u);
    const vol::Outcome w = put(v, "new", Bytes(10, 1));
    EXPECT_FALSE(w.ok);
    EXPECT_NE(texts(w).find(": the D88 image is write-protected."), std::string::npos) << texts(w);
    EXPECT_FALSE(vol::erase(v, key_of(0, "KEPT"), "KEPT").ok);
    // The whole image is compared, so a write that reported failure after changing some bytes
    // would be noticed.
    EXPECT_EQ(slurp(path), image);
}

// Names as dyrexkit takes them: as stored, in another case, wildcards, and
// the ? that also matches the space padding a name part.
TEST_F(Volume, NamesAndWildcards) {
    vol::Volume v;
    fresh(v, "n.img");
    for (const char* name : {"A.COM", "AB.COM", "NOTES.TXT", "REPORT.DOC", "REPORT1.TXT"})
        ASSERT_TRUE(put(v, name, Bytes(10, 1)).ok);
    // The same name under user 3 is a file of its own, so it must not turn up in the searches for
    // user 0.
    ASSERT_TRUE(put(v, "NOTES.TXT", Bytes(10, 1), 3).ok);
    const struct {
        const char* name;
        int user;
        std::vector<std::string> found;
    } cases[] = {
        {"NOTES.TXT", 0, {"NOTES.TXT"}},
        {"notes.txt", 0, {"NOTES.TXT"}},
        {"Notes.Txt", 3, {"NOTES.TXT"}},
        {"notes.txt", 1, {}},
        {"A?.COM", 0, {"A.COM", "AB.COM"}},
        {"REPORT?.*", 0, {"REPORT.DOC", "REPORT1.TXT"}},
        {"*.txt", 0, {"NOTES.TXT", "REPORT1.TXT"}},
        {"*", 0, {}},
        {"NOTES", 0, {}},
    };
    // REPORT?.* finds REPORT.DOC because the ? matches the padding space after REPORT. "*" and
    // "NOTES" have no type part, so they ask for a blank type, which none of these files has.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (const vol::Key& k : vol::find(v, c.name, c.user)) {
            // The longest shown name is 8 characters, a dot, 3 characters and the final zero, 13
            // bytes in all.
            char shown[16];
            names.push_back(shown_name(shown, k.data()));
            EXPECT_EQ(k[0], c.user);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.found);
    }
}

// Replacing a file: the new data under the old name, the old file kept
// whole when the new one does not fit beside it.
TEST_F(Volume, AReplacementKeepsTheOldFileUntilTheNewOneIsWhole) {
    vol::Volume v;
    const std::string path = fresh(v, "r.img");
    // 100000 bytes take 49 of the 143 data blocks, which leaves the 94 free blocks quoted in the
    // message below.
    const Bytes old_data = pattern(100000, 1);
    ASSERT_TRUE(put(v, "file.bin", old_data).ok);
    vol::WriteRequest rq;
    // shown is the name used in messages and cpm the name stored on the volume, so the shortage is
    // reported for "bigger" while FILE.BIN is the file at stake.
    rq.shown = "bigger";
    rq.cpm = "file.bin";
    rq.replace = true;
    const Bytes image_before = slurp(path);
    // 200,000 bytes do not fit beside the old file's 100,000.
    vol::Outcome out = vol::write_file(v, pattern(200000, 2), rq);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(texts(out).find("Not enough blocks for file bigger: it needs 98 blocks (196 KB), "
                              "94 are free (188 KB)."),
              std::string::npos)
        << texts(out);
    // The image must be identical byte for byte: the shortage has to be found before the old
    // file's entries or blocks are touched.
    EXPECT_EQ(slurp(path), image_before);
    Bytes back = get(v, "FILE.BIN");
    back.resize(old_data.size());
    EXPECT_EQ(back, old_data);
    // Without replace the name is taken.
    rq.replace = false;
    out = vol::write_file(v, Bytes(10, 3), rq);
    EXPECT_EQ(texts(out).find("Found existing file FILE.BIN."), texts(out).find("Found"));
    EXPECT_FALSE(out.ok);
    rq.replace = true;
    const Bytes new_data = pattern(5000, 3);
    out = vol::write_file(v, new_data, rq);
    ASSERT_TRUE(out.ok) << texts(out);
    back = get(v, "FILE.BIN");
    back.resize(new_data.size());
    EXPECT_EQ(back, new_data);
    EXPECT_EQ(vol::list(v, -1).size(), 1u);
    EXPECT_TRUE(vol::check(v).ok) << texts(vol::check(v));
    // 5000 bytes take three blocks, 6 KB. The total comes out right only if all 49 blocks of the
    // old file were given back.
    EXPECT_EQ(vol::totals(v, -1).free_kb, 2 * (NBLOCKS - 1) - 6);
}

TEST_F(Volume, RenameAndAttributes) {
    vol::Volume v;
    fresh(v, "a.img");
    ASSERT_TRUE(put(v, "one.txt", pattern(40000, 1)).ok);
    ASSERT_TRUE(put(v, "two.txt", Bytes(1, 2)).ok);
    // Renaming onto an existing name must fail, or two files would share one name.
    EXPECT_FALSE(vol::rename(v, key_of(0, "ONE.TXT"), "two.txt").ok);
    EXPECT_FALSE(vol::rename(v, key_of(0, "NONE"), "three").ok);
    vol::Outcome out = vol::rename(v, key_of(0, "ONE.TXT"), "new.doc");
    ASSERT_TRUE(out.ok) << texts(out);
    EXPECT_EQ(vol::find(v, "ONE.TXT", 0).size(), 0u);
    // ONE.TXT has two entries, and both must be renamed: with the first alone the file would read
    // as 32768 bytes instead of 40064.
    EXPECT_EQ(get(v, "NEW.DOC").size(), 40064u);
    // The three flags are read-only, system and archive, in that order.
    out = vol::set_attributes(v, key_of(0, "NEW.DOC"), {true, false, true});
    ASSERT_TRUE(out.ok) << texts(out);
    const std::vector<vol::FileInfo> files = vol::list(v, 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "NEW.DOC");
    EXPECT_TRUE(files[0].read_only && !files[0].system && files[0].archive);
    // Both entries still count as one file after the attributes are set; bits that differed
    // between them must not split it.
    EXPECT_EQ(files[0].extents, 2);
    // The attribute bits are no part of the name: the file is found as before.
    EXPECT_EQ(get(v, "NEW.DOC").size(), 40064u);
    // The new name is written without losing the attributes, although they are stored in the high
    // bits of the very bytes being replaced.
    out = vol::rename(v, key_of(0, "NEW.DOC"), "kept.att");
    ASSERT_TRUE(out.ok);
    EXPECT_TRUE(vol::list(v, 0)[0].read_only);
}

// The check finds what fsck.cpm finds, one bit per kind.
TEST_F(Volume, CheckFindsEachKindOfDamage) {
    // Byte 0 of a slot is the user, 1 to 11 the name and type, 12 the extent, 15 the record count,
    // and the block list starts at 16. One block holds 16 records, so a count of 40 is too large;
    // block 200 is 0xc8, beyond the last block 143.
    const struct {
        const char* what;
        std::vector<std::uint8_t> slot0, slot1;
        const char* line;
    } cases[] = {
        {"records past the blocks",
         {0, 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 40, 5},
         {},
         "Record count 40 in file A extent 0 is larger than the 16 records its 1 blocks hold."},
        {"a block outside the volume",
         {0, 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 16, 200},
         {},
         "Block 0xc8 out of range in file A extent 0."},
        {"a block claimed twice",
         {0, 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 16, 5},
         {0, 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 16, 5},
         "Block 0x5 multiply allocated in file A extent 0."},
        {"an extent missing",
         {0, 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 4, 0, 0, 16, 5},
         {},
         "File A has extent 4, but the extents before it are missing."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path;
        {
            vol::Volume v;
            // Each case gets a file name of its own, since create() refuses a file that exists.
            path = fresh(v, std::to_string(n++) + ".img");
        }
        Bytes image = slurp(path);
        std::vector<std::uint8_t> s0 = c.slot0, s1 = c.slot1;
        // The cases spell out the first 17 bytes; the zeros added here are unused places in the
        // block list.
        s0.resize(EXT_SIZE, 0);
        std::copy(s0.begin(), s0.end(), image.begin() + SYS_BYTES);
        if (!s1.empty()) {
            s1.resize(EXT_SIZE, 0);
            std::copy(s1.begin(), s1.end(), image.begin() + SYS_BYTES + EXT_SIZE);
        }
        spill(path, image);
        vol::Volume v;
        // Damage does not stop the image from being opened; it is the check that reports it.
        ASSERT_TRUE(vol::open(v, path, vol::Access::read).ok);
        unsigned found = 0;
        const vol::Outcome out = vol::check(v, &found);
        EXPECT_FALSE(out.ok);
        EXPECT_NE(found, 0u);
        // The added line end makes sure the message ends where expected, so a longer text with the
        // same beginning does not pass.
        EXPECT_NE(texts(out).find(std::string(c.line) + "\n"), std::string::npos) << texts(out);
    }
}

TEST_F(Volume, ImagesThatCannotBeOpenedAreRefused) {
    vol::Volume v;
    vol::Outcome out = vol::open(v, (dir / "none.img").string(), vol::Access::read);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(texts(out), "Cannot find disk file " + (dir / "none.img").string() + ".\n");
    spill(dir / "short.img", Bytes(34815, FREE_MARK));
    out = vol::open(v, (dir / "short.img").string(), vol::Access::read);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(texts(out), "Cannot initialise data tables.\n");
    // A failed open leaves no stream behind, so the same volume object can be used for the next
    // attempt.
    EXPECT_EQ(v.fp, nullptr);
    // create() does not overwrite: the file in its way keeps its 34815 bytes.
    out = vol::create((dir / "short.img").string(), {});
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(slurp(dir / "short.img").size(), 34815u);
}

// The access layer: block numbers outside the volume fail, level 12 moves
// no blocks, and the table's helpers.
TEST_F(Volume, AccessLayerAndHelpers) {
    vol::Volume v;
    const std::string path = fresh(v, "l.img");
    std::uint8_t data[BLK_SIZE];
    std::fill(std::begin(data), std::end(data), 0x11);
    vol::Outcome out;
    // At level 12 a transfer is traced and reported as successful without reaching the image. Even
    // block 200, outside the volume, succeeds, and the read fills the buffer with FREE_MARK in
    // place of the 0x11 set above.
    v.debug = 12;
    EXPECT_TRUE(vol::blk_write(v, data, 1, out));
    EXPECT_TRUE(vol::blk_read(v, data, 200, out));
    EXPECT_EQ(data[0], FREE_MARK);
    v.debug = 0;
    // With tracing off, block 1 still reads as free, which proves that the write at level 12 never
    // arrived.
    EXPECT_TRUE(vol::blk_read(v, data, 1, out));
    EXPECT_EQ(data[0], FREE_MARK);
    EXPECT_TRUE(out.ok);
    // 144 and 64 are the first numbers out of range: blocks run from 0 to 143 and directory slots
    // from 0 to 63.
    EXPECT_FALSE(vol::blk_read(v, data, 144, out));
    EXPECT_FALSE(vol::ext_write(v, data, 64, out));
    // Traces at level 12, none at 0.
    EXPECT_EQ(texts(out), "Write: disk block 1.\nRead: disk block 200.\n"
                          "Cannot read CP/M block 144.\nCannot write CP/M extent 64.\n");
    // The refused writes must not have lengthened the file either.
    EXPECT_EQ(slurp(path).size(), static_cast<std::size_t>(DISK_BYTES));

    EXPECT_EQ(vol::search(v.entries, 0, v.entries[0]), 1);
    // Only the first five places are sorted; the zeros that fill the rest of the array stay out of
    // it. The duplicate 3 must survive.
    block_t list[16] = {9, 3, 7, 3, 1};
    vol::sort(list, 5);
    EXPECT_EQ((std::vector<int>(list, list + 5)), (std::vector<int>{1, 3, 3, 7, 9}));
    // An entry spans two extents, so an odd extent number means that the first is full: extent 3
    // with 0x80 records counts 128 + 128 = 256. Extent 2 is even, so its 5 records stand alone.
    v.entries[0][12] = 3;
    v.entries[0][15] = 0x80;
    v.entries[1][12] = 2;
    v.entries[1][15] = 5;
    EXPECT_EQ(vol::reccount(v, 0), 256);
    EXPECT_EQ(vol::reccount(v, 1), 5);
}

TEST(VolumeText, ConversionsBothWays) {
    const auto b = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // Builds the expected CP/M form: one Ctrl-Z to end the text, then more of them up to a full
    // record of 128 bytes. "a\r\nb" is 4 bytes and gets 124.
    const auto padded = [&](const std::string& s) {
        Bytes out = b(s);
        out.push_back(vol::CPM_EOF);
        while (out.size() % REC_SIZE != 0)
            out.push_back(vol::CPM_EOF);
        return out;
    };
    const struct {
        std::string host, cpm, back;
    } cases[] = {
        {"", "", ""},
        {"a\nb\n", "a\r\nb\r\n", "a\nb\n"},
        {"a\r\nb", "a\r\nb", "a\nb"},
        {"cr\ralone", "cr\ralone", "cr\ralone"},
        {"end\x1aignored", "end", "end"},
        {"last cr\r", "last cr\r", "last cr\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const Bytes cpm = vol::text_to_cpm(b(c.host));
        // An empty text stays empty and gets no record filled with Ctrl-Z.
        EXPECT_EQ(cpm, c.cpm.empty() ? Bytes{} : padded(c.cpm));
        // The way back is not always the original: a CR LF of the host returns as LF, and text
        // after a Ctrl-Z is gone. A CR without LF is kept in both directions.
        EXPECT_EQ(vol::text_from_cpm(cpm), b(c.back));
    }
    // A text of exactly one record still gets its Ctrl-Z, in a record of its own.
    EXPECT_EQ(vol::text_to_cpm(Bytes(128, 'x')).size(), 256u);
}

} // namespace
