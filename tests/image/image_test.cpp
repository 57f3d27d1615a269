// The image layer on files the tests make themselves: where a D88 image's
// records lie in every shape real files take, what is refused and why, that
// writes touch only sector data, and the whole-disk reading and writing,
// whose D88 output the tests' own reader checks byte for byte.
#include "image.h"
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "d88_maker.h"

using namespace d88test;

namespace {

// A temporary file holding some bytes.
class TempFile {
  public:
    // mkstemp fills in the six X characters in place, so the name has to be a writable array and
    // is copied to path_ after the call. Empty input skips the write and leaves a file of zero
    // bytes. ADD_FAILURE is used because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit TempFile(const Bytes& bytes) {
        char name[] = "/tmp/image-test-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != long(bytes.size()))
            ADD_FAILURE() << "cannot write " << path_;
        ::close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // The destructor deletes the file by name, so a copy would delete it under the other owner.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }
    // Reads the file afresh through a stream of its own, so bytes another stream still buffers are
    // not seen: flush or close that stream first. A file that cannot be opened gives an empty
    // result.
    Bytes bytes() const {
        Bytes b;
        if (FILE* fp = std::fopen(path(), "rb")) {
            // An int, so that a data byte 0xFF stays distinct from EOF.
            int c;
            while ((c = std::fgetc(fp)) != EOF)
                b.push_back(std::uint8_t(c));
            std::fclose(fp);
        }
        return b;
    }

  private:
    std::string path_;
};

// A stream on a file, recognised by the layer, with the map of a D88 image;
// closed at the end.
class Attached {
  public:
    // A file that cannot be opened gets format -1, the same value a refused image has; why() is
    // then empty, since why_ is set to "" before this body runs.
    Attached(const char* path, const char* mode)
        : fp_(std::fopen(path, mode)), map_(std::make_unique<D88MAP>()) {
        format_ = fp_ != nullptr ? img_scan(fp_, map_.get(), why_, sizeof why_) : -1;
    }
    // fclose also flushes, so tests that compare the file afterwards end this object's block
    // before they read it back.
    ~Attached() {
        if (fp_ != nullptr)
            std::fclose(fp_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    FILE* fp() const { return fp_; }
    // The D88 image's map; null for a flat one.
    const D88MAP* map() const { return format_ == IMG_D88 ? map_.get() : nullptr; }
    // IMG_D88, IMG_FLAT, or -1 for a file that was refused or could not be opened.
    int format() const { return format_; }
    std::string why() const { return why_; }

  private:
    FILE* fp_;
    std::unique_ptr<D88MAP> map_;
    int format_;
    char why_[160] = "";
};

// Records count from 1, so record 6 is bytes 640 to 767. n must lie within the disk; there is no
// range check.
Bytes record_of(const Bytes& flat, int n) {
    return Bytes(flat.begin() + long(n - 1) * 128, flat.begin() + long(n) * 128);
}

// Worked example, record 1000: 999 / 64 gives cylinder 15 and leaves 39; 39 / 32 gives head 1 and
// leaves 7; 7 / 2 + 1 is sector 4, and the odd remainder makes it the second half.
TEST(ImagePlace, RecordsLieWhereTheirTrackHeadSectorAndHalfSay) {
    const struct {
        int n, cylinder, head, sector, half;
    } cases[] = {
        {1, 0, 0, 1, 0},     {2, 0, 0, 1, 1},      {3, 0, 0, 2, 0},      {32, 0, 0, 16, 1},
        {33, 0, 1, 1, 0},    {64, 0, 1, 16, 1},    {65, 1, 0, 1, 0},     {257, 4, 0, 1, 0},
        {1000, 15, 1, 4, 1}, {2559, 39, 1, 16, 0}, {2560, 39, 1, 16, 1},
    };
    for (const auto& c : cases) {
        // Starting at -1, which is no valid answer, exposes an output that d88_place leaves unset;
        // 0 would pass for many cases.
        int cylinder = -1, head = -1, sector = -1, half = -1;
        d88_place(c.n, &cylinder, &head, &sector, &half);
        EXPECT_EQ(cylinder, c.cylinder) << "record " << c.n;
        EXPECT_EQ(head, c.head) << "record " << c.n;
        EXPECT_EQ(sector, c.sector) << "record " << c.n;
        EXPECT_EQ(half, c.half) << "record " << c.n;
        // The tests' own reader agrees.
        const Place p = place_of(c.n);
        // The D88 track table interleaves the heads, so cylinder 15, head 1 is entry 31.
        EXPECT_EQ(p.entry, 2 * c.cylinder + c.head);
        EXPECT_EQ(p.sector, c.sector);
        EXPECT_EQ(p.half, c.half);
    }
}

// The shapes D88 files come in, each with the records it lacks.
struct Shape {
    const char* name;
    Layout layout;
};

// Missing tracks cost 32 records each, so that shape lacks 96. Missing sectors cost two records
// each, so the last shape lacks 6. The tracks left out include the first and the last of the disk.
const Shape shapes[] = {
    {"plain", Layout()},
    {"big-endian sector count", Layout().count_big_endian()},
    {"shuffled sectors", Layout().shuffle()},
    {"0x2A0 header", Layout().old()},
    {"protected", Layout().protect_it().named("PROTECTED DISK")},
    {"missing tracks", Layout().without_track(0).without_track(9).without_track(79)},
    {"missing sectors, shuffled, old header",
     Layout().shuffle().old().without_sector(8, 1).without_sector(8, 16).without_sector(41, 7)},
};

TEST(ImageScan, EveryRecordOfEveryShapeIsFoundInItsSector) {
    const Bytes flat = marked_disk(3);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Made made = make_d88(flat, shape.layout);
        // Declared before the stream on it, so the stream is closed before the file is deleted.
        TempFile file(made.bytes);
        Attached image(file.path(), "rb");
        // An ASSERT, because the map is null for any other format and the checks below read
        // through it.
        ASSERT_EQ(image.format(), IMG_D88) << image.why();
        const D88MAP* map = image.map();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->dm_protected, shape.layout.protect ? 1 : 0);
        EXPECT_EQ(map->dm_header, shape.layout.old_header ? 0x2A0 : 0x2B0);
        EXPECT_EQ(std::string(map->dm_name), shape.layout.name);
        int missing = 0;
        for (int n = 1; n <= RECORDS; ++n) {
            Bytes got(128, 0);
            long at = 0;
            // The caller always speaks in offsets of the flat disk, (n - 1) * 128; the place in
            // the D88 file comes back through the last argument and is compared with where the
            // maker put the record.
            const int rc =
                img_get(image.fp(), image.map(), long(n - 1) * 128, got.data(), 128, &at);
            if (made.where[std::size_t(n - 1)] < 0) {
                ++missing;
                ASSERT_EQ(rc, IMG_MISSING) << "record " << n;
                continue;
            }
            ASSERT_EQ(rc, 1) << "record " << n;
            EXPECT_EQ(at, made.where[std::size_t(n - 1)]) << "record " << n;
            ASSERT_EQ(got, record_of(flat, n)) << "record " << n;
        }
        // dm_missing counts records of 128 bytes, not sectors or tracks.
        EXPECT_EQ(map->dm_missing, missing);
        // A block of 16 records and a directory entry inside a record, as
        // dyrexkit reads them.
        if (made.where[256] >= 0 && made.where[271] >= 0) {
            // Offset 32768 is the start of record 257, so 2,048 bytes run to record 272, the
            // entries 256 to 271 of where. In the last shape sector 1 of track entry 8 is left
            // out, which takes away record 257, and this part is skipped.
            Bytes block(2048, 0);
            ASSERT_EQ(img_get(image.fp(), image.map(), 32768, block.data(), block.size(), nullptr),
                      1);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), flat.begin() + 32768));
            // The sixth entry of 32 bytes starts 160 bytes into the block: that is byte 32 of
            // record 258, so a transfer need not begin on a record boundary or fill a record.
            Bytes entry(32, 0);
            ASSERT_EQ(img_get(image.fp(), image.map(), 32768 + 32 * 5, entry.data(), 32, nullptr),
                      1);
            EXPECT_TRUE(std::equal(entry.begin(), entry.end(), flat.begin() + 32768 + 160));
        }
    }
}

TEST(ImageScan, ATrackWhoseCountIsZeroHasNoSectors) {
    const Bytes flat = marked_disk();
    Made made = make_d88(flat);
    // The table entry keeps its valid offset; just the count in the track's first sector header
    // becomes zero. This differs from a track left out, whose offset is 0.
    const unsigned long track7 = get32(made.bytes, 0x20 + 4 * 7);
    made.bytes[track7 + 4] = 0;
    made.bytes[track7 + 5] = 0;
    TempFile file(made.bytes);
    Attached image(file.path(), "rb");
    ASSERT_EQ(image.format(), IMG_D88) << image.why();
    // One track is 16 sectors of two records each.
    EXPECT_EQ(image.map()->dm_missing, 32);
    Bytes got(128);
    // Track entry 7 is cylinder 3, head 1; its first record is 3 * 64 + 32 + 1 = 225, at the
    // offset given here.
    EXPECT_EQ(img_get(image.fp(), image.map(), (3 * 64 + 32) * 128L, got.data(), 128, nullptr),
              IMG_MISSING);
}

TEST(ImageScan, FilesThatAreNoD88ImageAreFlat) {
    const Bytes flat = marked_disk();
    Bytes coincidence(4096, 0xE5); // its size word fits, its table does not
    put32(coincidence, 0x1C, coincidence.size());
    Bytes empty_table(0x2B0, 0); // too small for a D88 header's first track
    // The size word is one less than the file's length and the table holds no track at all. The
    // result expected is a flat file, where the same mismatch in an image with tracks is refused
    // as damaged.
    put32(empty_table, 0x1C, 0x2B0 - 1);
    for (const Bytes& bytes : {flat, Bytes{}, Bytes(100, 0x41), coincidence, empty_table}) {
        TempFile file(bytes);
        Attached image(file.path(), "rb");
        EXPECT_EQ(image.format(), IMG_FLAT) << bytes.size() << " bytes: " << image.why();
        // A null map is what tells img_get and img_put to treat the stream as flat.
        EXPECT_EQ(image.map(), nullptr);
    }
    // A flat stream reads and grows as a flat file always did.
    TempFile file(Bytes(3 * 128, 0x11));
    Attached image(file.path(), "rb+");
    Bytes got(128);
    // Offset 384 is exactly the end of the three records. The end of a flat file is reported as
    // IMG_SHORT, apart from IMG_MISSING for a record a D88 image lacks.
    EXPECT_EQ(img_get(image.fp(), image.map(), 3 * 128, got.data(), 128, nullptr), IMG_SHORT);
    const Bytes r(128, 0x22);
    // Record 6 is written while records 4 and 5 do not exist yet, so the file goes from 384 to 768
    // bytes in one step.
    EXPECT_EQ(img_put(image.fp(), image.map(), 5 * 128, r.data(), 128, nullptr), 1);
    // The stream comes from a plain fopen and may still buffer the record, while file.bytes()
    // reads through another stream.
    std::fflush(image.fp());
    EXPECT_EQ(file.bytes().size(), 6u * 128);
}

TEST(ImageScan, DamagedImagesAndOtherDisksAreRefusedSayingWhatWasFound) {
    const Bytes flat = marked_disk();
    const Made plain = make_d88(flat);
    // Offsets come from the undamaged image, so they stay right even after a case has changed the
    // table in its own copy.
    auto track_at = [&](int e) {
        return std::size_t(get32(plain.bytes, std::size_t(0x20 + 4 * e)));
    };
    // Each sector takes 272 bytes, a 16-byte header and 256 of data, so track_at(e) + 272 is the
    // track's second sector and + 2 * 272 its third. Within a header, byte 0 is the cylinder, 1
    // the head, 2 the sector number, 3 the size code N, 4 and 5 the sector count, 14 and 15 the
    // data size. The reasons are compared as whole strings, so any change of wording in the layer
    // must be made here too.
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;
    } cases[] = {
        {"512-byte sectors",
         [&](Bytes& b) {
             // N = 2 means 128 << 2 = 512 bytes. The data size is changed to match, so the sector
             // is consistent but of the wrong size; the next case changes N alone and so
             // contradicts itself.
             b[track_at(3) + 3] = 2;
             put16(b, track_at(3) + 14, 512);
         },
         "a D88 image with 512-byte sectors in track 3; a PX-8 disk has 256-byte sectors"},
        {"N against size", [&](Bytes& b) { b[track_at(1) + 3] = 3; },
         "a damaged D88 image: a sector of track 1 says N = 3 and holds 256 bytes"},
        {"84 tracks", [&](Bytes& b) { put32(b, 0x20 + 4 * 83, track_at(0)); },
         "a D88 image of 84 tracks; a PX-8 disk has 80 (40 cylinders, 2 heads)"},
        {"sector 17", [&](Bytes& b) { b[track_at(5) + 2 * 272 + 2] = 17; },
         "a D88 image with sector 17 in track 5; a PX-8 track has sectors 1 to 16"},
        {"another cylinder", [&](Bytes& b) { b[track_at(6) + 272] = 9; },
         "a D88 image whose track 6 (cylinder 3, head 0) holds a sector of cylinder 9, head 0"},
        {"a sector twice", [&](Bytes& b) { b[track_at(2) + 272 + 2] = 1; },
         "a D88 image whose track 2 holds sector 1 twice"},
        {"17 sectors", [&](Bytes& b) { put16(b, track_at(4) + 4, 17); },
         "a D88 image with 17 sectors in track 4; a PX-8 track has 16 sectors of 256 bytes"},
        {"size word", [&](Bytes& b) { put32(b, 0x1C, D88_BYTES + 1); },
         "a damaged D88 image: its size word says 348849 bytes, and the file holds 348848"},
        {"cut short", [&](Bytes& b) { b.resize(b.size() - 1); },
         "a damaged D88 image: its size word says 348848 bytes, and the file holds 348847"},
        {"track outside", [&](Bytes& b) { put32(b, 0x20 + 4 * 12, D88_BYTES - 8); },
         "a damaged D88 image: the offset of track 12, 348840, lies outside it"},
        {"tracks overlap",
         [&](Bytes& b) {
             // Track 1 moved into the data of track 0's first sector.
             const std::size_t at = track_at(0) + 16;
             // Copying track 1's first sector header keeps its cylinder, head and size valid, so
             // the overlap is the fault to be reported rather than a mismatched header.
             std::copy_n(b.begin() + long(track_at(1)), 16, b.begin() + long(at));
             // With a count of 1 the moved track is a single sector, from 0x2C0 to 0x3D0, across
             // track 0's first sector at 0x2B0 to 0x3C0. With 16, the following headers would be
             // looked for inside track 0's data.
             put16(b, at + 4, 1);
             put32(b, 0x20 + 4 * 1, at);
         },
         "a damaged D88 image: its tracks 0 and 1 overlap"},
        {"header only", [&](Bytes& b) { b.resize(0x100); },
         "a damaged D88 image: it holds 256 bytes, less than its header"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that damage does not add up.
        Bytes bytes = plain.bytes;
        c.damage(bytes);
        TempFile file(bytes);
        Attached image(file.path(), "rb");
        EXPECT_EQ(image.format(), -1) << c.name;
        EXPECT_EQ(image.why(), c.reason) << c.name;
        EXPECT_EQ(image.map(), nullptr) << c.name;
    }
}

TEST(ImageTransfer, WritesChangeOnlyTheDataOfSectorsThatAreThere) {
    const Bytes flat = marked_disk(5);
    const Made made =
        make_d88(flat, Layout().shuffle().old().without_track(20).without_sector(3, 4));
    TempFile file(made.bytes);
    {
        Attached image(file.path(), "rb+");
        ASSERT_EQ(image.format(), IMG_D88) << image.why();
        for (int n = 1; n <= RECORDS; ++n) {
            // The fill value is n * 3 cut to a byte, for example 300 - 256 = 44 for record 100. It
            // repeats only after 256 records, so a record written to a nearby place shows.
            const Bytes r(128, std::uint8_t(n * 3));
            const int rc =
                img_put(image.fp(), image.map(), long(n - 1) * 128, r.data(), 128, nullptr);
            ASSERT_EQ(rc, made.where[std::size_t(n - 1)] < 0 ? IMG_MISSING : 1) << "record " << n;
        }
        // Past the disk, and a range with one record missing: nothing at all.
        const Bytes block(2048, 0x77);
        // Offset 327,680 would be record 2,561, one past the end; a D88 image does not grow as a
        // flat file does.
        EXPECT_EQ(img_put(image.fp(), image.map(), long(RECORDS) * 128, block.data(), 128, nullptr),
                  IMG_MISSING);
        // Zero-based record 3 * 32 + 5 = 101 is record 102, the second half of sector 3, which
        // exists. The next two records are the missing sector 4. If the transfer wrote what it
        // could before failing, record 102 would hold 0x77 and the comparison at the end would
        // fail.
        const long before_gap = (3 * 32L + 5) * 128; // records of entry 3 up to sector 4
        EXPECT_EQ(img_put(image.fp(), image.map(), before_gap, block.data(), block.size(), nullptr),
                  IMG_MISSING);
    }
    const Bytes after = file.bytes();
    ASSERT_EQ(after.size(), made.bytes.size());
    // Built from the original image with just the present records replaced, so a changed header,
    // table entry or size word counts as a difference as well.
    Bytes expected = made.bytes;
    for (int n = 1; n <= RECORDS; ++n)
        if (const long at = made.where[std::size_t(n - 1)]; at >= 0)
            std::fill_n(expected.begin() + at, 128, std::uint8_t(n * 3));
    EXPECT_TRUE(after == expected) << "a byte outside the records' data changed";
}

TEST(ImageTransfer, AProtectedImageIsNeverWritten) {
    const Made made = make_d88(marked_disk(), Layout().protect_it());
    TempFile file(made.bytes);
    {
        Attached image(file.path(), "rb+");
        const Bytes r(128, 0);
        // The stream was opened for update and could take the write itself, so the refusal has to
        // come from img_put and the map's protection flag.
        EXPECT_EQ(img_put(image.fp(), image.map(), 0, r.data(), 128, nullptr), IMG_PROTECTED);
    }
    EXPECT_TRUE(file.bytes() == made.bytes);
}

TEST(ImageOpen, StreamsAreUnbufferedAndAProtectedImageOpensForReadingOnly) {
    const Bytes flat = marked_disk();
    for (bool d88 : {false, true}) {
        SCOPED_TRACE(d88 ? "D88" : "flat");
        const Made made = make_d88(flat);
        TempFile file(d88 ? made.bytes : flat);
        char why[160];
        const D88MAP* map = nullptr;
        // The second argument, 1, asks for writing.
        FILE* fp = img_open(file.path(), 1, &map, why, sizeof why);
        ASSERT_NE(fp, nullptr) << why;
        EXPECT_EQ(map != nullptr, d88);
        Bytes got(128);
        // This first read matters: a buffered stream would fetch record 2 along with record 1, and
        // the read after the change would return the old bytes.
        ASSERT_EQ(img_get(fp, map, 0, got.data(), 128, nullptr), 1);
        // Another program changes record 2: the next read must see it.
        {
            FILE* other = std::fopen(file.path(), "rb+");
            // Record 2 follows record 1 directly in the flat file; in the D88 image its place is
            // taken from the maker's table.
            std::fseek(other, d88 ? made.where[1] : 128, SEEK_SET);
            std::fputs("changed", other);
            std::fclose(other);
        }
        ASSERT_EQ(img_get(fp, map, 128, got.data(), 128, nullptr), 1);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 7), "changed");
        img_close(fp, map);
    }
    const Made locked = make_d88(flat, Layout().protect_it());
    TempFile file(locked.bytes);
    char why[160];
    const D88MAP* map = nullptr;
    FILE* fp = img_open(file.path(), 1, &map, why, sizeof why);
    ASSERT_NE(fp, nullptr) << why;
    ASSERT_NE(map, nullptr);
    // Writing was asked for, yet the open succeeds with a stream that refuses writes, so even code
    // that bypasses img_put cannot alter the image.
    EXPECT_EQ(std::fputc('x', fp), EOF) << "the stream of a protected image takes writes";
    img_close(fp, map);
    EXPECT_TRUE(file.bytes() == locked.bytes);

    Bytes bad = make_d88(flat).bytes;
    put32(bad, 0x1C, 5);
    TempFile refused(bad);
    // map still holds the pointer of the image closed above, so the null check below shows that a
    // failed open clears it.
    EXPECT_EQ(img_open(refused.path(), 1, &map, why, sizeof why), nullptr);
    EXPECT_EQ(map, nullptr);
    EXPECT_NE(std::string(why).find("its size word says 5 bytes"), std::string::npos) << why;
    // why still holds the previous refusal. An empty text afterwards tells a file that could not
    // be opened from one that was read and refused.
    EXPECT_EQ(img_open("/nonexistent/disk.d88", 0, &map, why, sizeof why), nullptr);
    EXPECT_STREQ(why, "");
}

// Readers share an image, a writer holds it alone, and closing a stream
// lets the next program in. Streams of one process conflict as those of
// two programs do.
TEST(ImageLock, ReadersShareAWriterHoldsItAloneAndClosingReleases) {
    TempFile file(Bytes(1024, 0xE5));
    // Each call opens the file anew, since locks are held per opened stream; one shared stream
    // would not conflict with itself.
    const auto open = [&] { return std::fopen(file.path(), "rb"); };
    std::FILE* reader = open();
    std::FILE* other = open();
    std::FILE* writer = open();
    ASSERT_TRUE(reader != nullptr && other != nullptr && writer != nullptr);
    // The second argument is 0 for a shared lock and 1 for an exclusive one; the result is 1 when
    // the lock is granted and 0 when another stream stands in the way.
    EXPECT_EQ(img_lock(reader, 0), 1);
    EXPECT_EQ(img_lock(other, 0), 1);
    EXPECT_EQ(img_lock(writer, 1), 0);
    std::fclose(reader);
    // A refused stream stays usable and may ask again, as it does here and once more after the
    // last reader is closed.
    EXPECT_EQ(img_lock(writer, 1), 0) << "one reader is left";
    std::fclose(other);
    EXPECT_EQ(img_lock(writer, 1), 1);
    std::FILE* late = open();
    EXPECT_EQ(img_lock(late, 0), 0);
    // The held image stays readable through another stream.
    std::uint8_t byte = 0;
    // late was refused its lock just above, yet it can read: the lock keeps out those who ask for
    // it, not plain reads.
    EXPECT_EQ(std::fread(&byte, 1, 1, late), 1u);
    EXPECT_EQ(byte, 0xE5);
    std::fclose(writer);
    EXPECT_EQ(img_lock(late, 0), 1);
    std::fclose(late);
}

// Before a file is written over by name, it is held: a file that another
// stream holds, shared or exclusive, is refused under its own name and
// under a hard link or a symbolic link to it; a file held so keeps others
// out; no file, or a folder, is nothing to hold.
TEST(ImageLock, AFileIsHeldByEveryNameBeforeItIsWrittenOver) {
    TempFile file(Bytes(1024, 0xE5));
    const std::string hard = std::string(file.path()) + ".hard";
    const std::string soft = std::string(file.path()) + ".soft";
    std::error_code made;
    // The overload with an error_code does not throw, so a file system without hard links is
    // reported through the ASSERT below.
    std::filesystem::create_hard_link(file.path(), hard, made);
    ASSERT_FALSE(made) << made.message();
    std::vector<std::string> names = {file.path(), hard};
#ifndef _WIN32
    std::filesystem::create_symlink(file.path(), soft);
    names.push_back(soft);
#endif
    for (int exclusive : {0, 1}) {
        std::FILE* server = std::fopen(file.path(), "rb");
        ASSERT_NE(server, nullptr);
        // The server takes its lock shared in the first round and exclusive in the second; holding
        // a name must fail against both, since overwriting needs the file alone.
        ASSERT_EQ(img_lock(server, exclusive), 1);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::FILE* held = stdout; // anything but null
            EXPECT_EQ(img_hold_name(name.c_str(), &held), 0);
            EXPECT_EQ(held, nullptr);
        }
        // Releases the lock, so that the next round and the loop after it start with a free file.
        std::fclose(server);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::FILE* held = nullptr;
        ASSERT_EQ(img_hold_name(name.c_str(), &held), 1);
        ASSERT_NE(held, nullptr);
        // Opened under the original name whichever name is held, which shows that the hold belongs
        // to the file and not to the path.
        std::FILE* late = std::fopen(file.path(), "rb");
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(img_lock(late, 0), 0) << "a held file lets a server in";
        std::fclose(late);
        // Must be closed in each pass, or the next name, which leads to the same file, would be
        // refused.
        std::fclose(held);
    }
    const std::string folder = std::string(file.path()) + ".d";
    std::filesystem::create_directory(folder);
    for (const std::string& nothing : {folder, folder + "/missing.img"}) {
        std::FILE* held = stdout; // anything but null
        // A result of 1 with a null stream means there is nothing to hold, so a caller has to test
        // the stream before closing it.
        EXPECT_EQ(img_hold_name(nothing.c_str(), &held), 1) << nothing;
        EXPECT_EQ(held, nullptr) << nothing;
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove(hard);
    // Where no symbolic link was made this finds nothing, and std::filesystem::remove then returns
    // false without an error.
    std::filesystem::remove(soft);
}

// Each opened image keeps its own map: any number of D88 images can be open
// at once, each read through its own map.
TEST(ImageOpen, ManyD88ImagesAreOpenAtOnceEachWithItsOwnMap) {
    // TempFile can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::pair<FILE*, const D88MAP*>> open;
    for (unsigned i = 0; i < 12; ++i) {
        // The seed changes bytes 2 to 127 of a record; bytes 0 and 1 carry the record number and
        // are alike in every image.
        files.push_back(std::make_unique<TempFile>(make_d88(marked_disk(i)).bytes));
        char why[160];
        const D88MAP* map = nullptr;
        FILE* fp = img_open(files.back()->path(), 0, &map, why, sizeof why);
        ASSERT_NE(fp, nullptr) << why;
        ASSERT_NE(map, nullptr);
        open.emplace_back(fp, map);
    }
    // Reading starts after all twelve are open, so an open that disturbed an earlier image would
    // show here.
    for (unsigned i = 0; i < 12; ++i) {
        Bytes got(128);
        ASSERT_EQ(img_get(open[i].first, open[i].second, 5 * 128, got.data(), 128, nullptr), 1);
        EXPECT_EQ(got, record_of(marked_disk(i), 6)) << "image " << i;
    }
    for (const auto& [fp, map] : open)
        EXPECT_EQ(img_close(fp, map), 0);
}

TEST(ImageWhole, AWrittenD88ImageHasThePx8LayoutAndReadsBackAsTheDisk) {
    const Bytes flat = marked_disk(7);
    // Serves as a unique name that is deleted at the end; the "wb" stream below supplies the
    // contents.
    TempFile file(Bytes{});
    {
        FILE* out = std::fopen(file.path(), "wb");
        // The name is exactly 16 characters, the full width of the field, so the check of byte 16
        // proves that the terminating zero still follows.
        ASSERT_EQ(d88_write(out, flat.data(), "PX-8 DISK NAME 1", 0), 1);
        std::fclose(out);
    }
    const Bytes d88 = file.bytes();
    EXPECT_EQ(check_px8_layout(d88, flat, "PX-8 DISK NAME 1"), "");

    Attached image(file.path(), "rb");
    ASSERT_EQ(image.format(), IMG_D88);
    Bytes disk(FLAT_BYTES);
    // The list of missing records is optional and null here; the result is their number, 0 for a
    // full disk.
    EXPECT_EQ(img_read_disk(image.fp(), image.map(), disk.data(), nullptr), 0);
    EXPECT_TRUE(disk == flat);

    // A long name is cut to 16 characters; protection sets 0x10.
    TempFile named(Bytes{});
    FILE* out = std::fopen(named.path(), "wb");
    ASSERT_EQ(d88_write(out, flat.data(), "A NAME OF TWENTY CHARS", 1), 1);
    std::fclose(out);
    const Bytes b = named.bytes();
    // Compares 17 bytes, so the zero after the cut name is checked too.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), std::string("A NAME OF TWENTY") + '\0');
    EXPECT_EQ(b[0x1A], 0x10);
}

TEST(ImageWhole, ReadingADiskFillsWhatIsMissingWithE5AndSaysWhich) {
    const Bytes flat = marked_disk();
    // Track entry 5 takes 32 records and the one sector two more, so 34 are missing.
    const Made made = make_d88(flat, Layout().without_track(5).without_sector(60, 2));
    Bytes longer = flat;
    longer.resize(longer.size() + 999, 1);
    // The short file ends 5 bytes into record 101. That record counts as missing and is expected
    // as pure 0xE5, without its 5 real bytes, which makes 2,460 missing. The 999 extra bytes of
    // the long file lie past the disk and must change nothing.
    const struct {
        const char* name;
        Bytes bytes;
        std::function<bool(int)> gone; // is record n missing?
    } cases[] = {
        {"D88", made.bytes, [&](int n) { return made.where[std::size_t(n - 1)] < 0; }},
        {"short flat", Bytes(flat.begin(), flat.begin() + 100 * 128 + 5),
         [](int n) { return n > 100; }},
        {"long flat", longer, [](int) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        Attached image(file.path(), "rb");
        Bytes disk(FLAT_BYTES, 0);
        // Filled with 9, neither of the two valid marks, so an entry that img_read_disk skips is
        // noticed.
        std::vector<std::uint8_t> missing(RECORDS, 9);
        int count = 0;
        for (int n = 1; n <= RECORDS; ++n)
            count += c.gone(n);
        // The return value must agree with the marks, which are then checked one by one.
        ASSERT_EQ(img_read_disk(image.fp(), image.map(), disk.data(), missing.data()), count);
        for (int n = 1; n <= RECORDS; ++n) {
            ASSERT_EQ(missing[std::size_t(n - 1)], c.gone(n) ? 1 : 0) << "record " << n;
            const Bytes want = c.gone(n) ? Bytes(128, 0xE5) : record_of(flat, n);
            ASSERT_EQ(record_of(disk, n), want) << "record " << n;
        }
    }
}

} // namespace
