// dyrexkit on hostile and damaged images, and writes that fail or are killed
// part way: each case crafts a small image byte by byte and checks that no
// data are lost, scrambled or hidden, and that nothing prints raw control
// bytes to the terminal.
#include "kit_fixture.h"

#include <climits>
#include <csignal>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <vector>

namespace {

using namespace kit;

class DyrexkitSafety : public KitFixture {
  protected:
    // A full empty volume with the given slots filled in.
    void image(const std::string& img, const std::vector<std::pair<int, Bytes>>& slots) {
        Bytes b(IMAGE_SIZE, 0xE5);
        for (const auto& [e, v] : slots)
            put_slot(b, e, v);
        write(img, b);
    }
    // Fills data block n of img with bytes.
    void fill_block(const std::string& img, int n, const Bytes& bytes) {
        Bytes b = read(img);
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(DIR_AT + 2048 * n));
        write(img, b);
    }
    // Slots of img in use by the file of user 0 and name11 (attribute bits aside).
    int slots_of(const std::string& img, const std::string& name11) {
        const Bytes b = read(img);
        int n = 0;
        for (int e = 0; e < 64; e++) {
            const Bytes s = slot_of(b, e);
            bool same = s[0] == 0;
            for (int i = 0; i < 11 && same; i++)
                same = (s[1 + i] & 0x7F) == static_cast<std::uint8_t>(name11[i]);
            n += same ? 1 : 0;
        }
        return n;
    }
};

TEST_F(DyrexkitSafety, ReadFollowsTheEntrysBlockOrderAndTheExtentOrder) {
    // The PX-8 itself writes block lists such as 5, 3, 4.
    image("o.img", {{0, entry(0, "ORDER   DAT", 0, 48, {5, 3, 4})}});
    for (int b : {3, 4, 5})
        fill_block("o.img", b, pattern(2048, static_cast<unsigned>(b)));
    Result r = run({"-r", "o.img", "ORDER.DAT"});
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes expected;
    for (int b : {5, 3, 4}) {
        const Bytes part = pattern(2048, static_cast<unsigned>(b));
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(read("ORDER.DAT"), expected);

    // The first entry read-only, the second not: the attribute bits must not
    // reorder them.
    image("a.img", {{0, entry(0, "ATTR    D\xC1T", 1, 128, range(1, 16))},
                    {1, entry(0, "ATTR    DAT", 2, 16, {17})}});
    for (int b = 1; b <= 17; b++)
        fill_block("a.img", b, pattern(2048, static_cast<unsigned>(b)));
    r = run({"-r", "a.img", "ATTR.DAT"});
    ASSERT_EQ(r.status, 0) << r.out;
    expected.clear();
    for (int b = 1; b <= 17; b++) {
        const Bytes part = pattern(2048, static_cast<unsigned>(b));
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(read("ATTR.DAT"), expected);
}

TEST_F(DyrexkitSafety, AZeroSlotHidesNoFile) {
    image("z.img", {{0, Bytes(32, 0)}, {1, entry(0, "B       COM", 0, 16, {3})}});
    fill_block("z.img", 3, Bytes(2048, 'b'));
    Result r = run({"-d", "z.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem z.img.\n"
                     "????????.??? Usr   0 Ext  1 Flgs --- Recs    0 Size 0.\n"
                     "B.COM        Usr   0 Ext  1 Flgs --- Recs   16 Size 2.\n"
                     "Command succeeded.\n");
    r = run({"-r", "z.img", "B.COM"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read("B.COM"), Bytes(2048, 'b'));
    fs::remove(dir / "B.COM");
    write("b.com", Bytes(5, 'x'));
    r = run({"-w", "z.img", "b.com"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Found existing file B.COM.\n"), std::string::npos) << r.out;
    r = run({"-c", "z.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Invalid character ?, 0x0, 0 in file ????????.??? extent 0.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("No bad characters in filenames."), std::string::npos) << r.out;
}

TEST_F(DyrexkitSafety, AFailedReadKeepsTheHostFileOfThatName) {
    // The entry's block lies beyond the end of the short image.
    Bytes img(34816, 0xE5);
    const Bytes e = entry(0, "GONE    DAT", 0, 16, {1});
    std::copy(e.begin(), e.end(), img.begin() + DIR_AT);
    write("s.img", img);
    write("GONE.DAT", Bytes(7, 'k'));
    Result r = run({"-r", "s.img", "GONE.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("GONE.DAT"), Bytes(7, 'k'));
    // Nor does it remove the user's symbolic link, or what it points to.
    fs::remove(dir / "GONE.DAT");
    write("target.txt", Bytes(3, 't'));
    fs::create_symlink("target.txt", dir / "GONE.DAT");
    r = run({"-r", "s.img", "GONE.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "GONE.DAT"));
    EXPECT_EQ(read("target.txt"), Bytes(3, 't'));
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir))
        files++;
    EXPECT_EQ(files, 3);
}

TEST_F(DyrexkitSafety, WriteTakesNoBlockThatARepeatedEntryNames) {
    const Bytes a = entry(0, "A       COM", 0, 16, {1, 2});
    Bytes repeat = a;
    repeat[16] = 3;
    repeat[17] = 4;
    image("d.img", {{0, a}, {1, repeat}});
    write("x.bin", Bytes(100, 'x'));
    ASSERT_EQ(run({"-w", "d.img", "x.bin"}).status, 0);
    EXPECT_EQ(slot("d.img", 2), entry(0, "X       BIN", 0, 1, {5}));
}

TEST_F(DyrexkitSafety, ControlBytesOfNamesAreShownAsQuestionMarks) {
    image("e.img", {{0, entry(0, "\x1b[2J    T\x07T", 0, 1, {1})}});
    Result r = run({"-d", "e.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\n"
                     "?[2J.T?T     Usr   0 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "Command succeeded.\n");
    r = run({"-c", "e.img"});
    EXPECT_EQ(r.out, "Checking the CP/M directory in filesystem e.img.\n"
                     "Invalid character ?, 0x1b, 27 in file ?[2J.T?T extent 0.\n"
                     "Invalid character [, 0x5b, 91 in file ?[2J.T?T extent 0.\n"
                     "Invalid character ?, 0x7, 7 in file ?[2J.T?T extent 0.\n"
                     "Checks complete.\n"
                     "No duplicate extents.\n"
                     "No user areas over 15.\n"
                     "No blocks multiply allocated within extents.\n"
                     "No blocks multiply allocated between extents.\n"
                     "Command succeeded.\n");
}

TEST_F(DyrexkitSafety, CheckExaminesTheNameAndTheTypeEachWithoutAttributes) {
    struct Case {
        std::string name11;
        std::string reports;
    } cases[] = {
        {"AB      X.Y", "Invalid character ., 0x2e, 46 in file AB.X.Y extent 0.\n"},
        {"B       C,M", "Invalid character ,, 0x2c, 44 in file B.C,M extent 0.\n"},
        {"        HID", "Invalid character  , 0x20, 32 in file .HID extent 0.\n"},
        {"FILENAME\xD4\xD8\xD4", ""}, // TXT with all three attributes
        {"FOO     \xD4\xD8\xD4", ""},
        {"NAME    \xAE  ", "Invalid character ., 0x2e, 46 in file NAME.. extent 0.\n"},
        {"ABCDEFGHTXT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name11);
        image("n.img", {{0, entry(0, c.name11, 0, 1, {1})}});
        Result r = run({"-c", "n.img"});
        EXPECT_EQ(r.status, 0);
        const std::string head = "Checking the CP/M directory in filesystem n.img.\n";
        ASSERT_GE(r.out.size(), head.size());
        const std::string reports =
            r.out.substr(head.size(), r.out.find("Checks complete.") - head.size());
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(r.out.find("No bad characters in filenames.") != std::string::npos,
                  c.reports.empty());
    }
}

} // namespace
