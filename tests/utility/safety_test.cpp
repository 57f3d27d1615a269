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

// Runs dyrexkit as a child process on images crafted in the test directory, then compares its exit
// status, its output and the bytes left on disk with what the case expects. The class adds helpers
// that lay out directory slots, fill data blocks and count the slots a file holds. A case creates
// its image first, because fill_block() and slots_of() read an existing image back from disk.
// kill_before_write() stands apart: it steers a traced child through ptrace, so that a write can
// be stopped at each of its image writes in turn.
class DyrexkitSafety : public KitFixture {
  protected:
    // A full empty volume with the given slots filled in.
    void image(const std::string& img, const std::vector<std::pair<int, Bytes>>& slots) {
        // 0xE5 in the first byte of a slot marks it free in CP/M, so slots that are not listed
        // stay free and untouched data blocks read as 0xE5.
        Bytes b(IMAGE_SIZE, 0xE5);
        for (const auto& [e, v] : slots)
            put_slot(b, e, v);
        write(img, b);
    }
    // Fills data block n of img with bytes.
    void fill_block(const std::string& img, int n, const Bytes& bytes) {
        Bytes b = read(img);
        // Blocks count from the directory, whose 64 slots of 32 bytes fill block 0, so file data
        // start at block 1. The copy cannot grow the image: n and the length of bytes must stay
        // inside it.
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(DIR_AT + 2048 * n));
        write(img, b);
    }
    // Slots of img in use by the file of user 0 and name11 (attribute bits aside).
    int slots_of(const std::string& img, const std::string& name11) {
        // name11 is the name padded to 8 characters and the type padded to 3, without a dot. It
        // must be 7-bit ASCII, because bit 7 is masked off on the slot's side alone.
        const Bytes b = read(img);
        int n = 0;
        for (int e = 0; e < 64; e++) {
            const Bytes s = slot_of(b, e);
            // Byte 0 holds the user number, or 0xE5 in a free slot, so asking for 0 drops free
            // slots together with the files of other users.
            bool same = s[0] == 0;
            for (int i = 0; i < 11 && same; i++)
                same = (s[1 + i] & 0x7F) == static_cast<std::uint8_t>(name11[i]);
            n += same ? 1 : 0;
        }
        return n;
    }
};

// 48 records of 128 bytes are 6144 bytes, exactly three blocks. Reading blocks in ascending order
// would give the right length with the wrong contents, hence the comparison of whole files.
TEST_F(DyrexkitSafety, ReadFollowsTheEntrysBlockOrderAndTheExtentOrder) {
    // The PX-8 itself writes block lists such as 5, 3, 4.
    image("o.img", {{0, entry(0, "ORDER   DAT", 0, 48, {5, 3, 4})}});
    // The block number is the seed, so each block has contents of its own and a swapped block
    // shows up.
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
    // An entry holds 16 blocks, here extents 0 and 1 with 256 records; block 17 belongs to the
    // entry with extent 2. 0xC1 is 'A' with bit 7 set, so ordering by raw name bytes would put the
    // second entry first.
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

// 32 zero bytes are not a free slot: they read as an entry of user 0 whose name is eleven NULs.
// Listing, reading, writing and checking must each get past it to B.COM in slot 1.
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
    // The host name is in lower case and the stored one in upper case, yet they count as the same
    // file, so the write must stop.
    r = run({"-w", "z.img", "b.com"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Found existing file B.COM.\n"), std::string::npos) << r.out;
    // The check exits with 2 when it finds damage, unlike the 1 of a refused write.
    r = run({"-c", "z.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Invalid character ?, 0x0, 0 in file ????????.??? extent 0.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("No bad characters in filenames."), std::string::npos) << r.out;
}

TEST_F(DyrexkitSafety, WriteFindsAnExistingFileWhateverItsAttributes) {
    // 0xD8 is 'X' with bit 7 set. A comparison of raw bytes would miss FOO.TXT and add a second
    // file of the same name.
    image("a.img", {{0, entry(0, "FOO     T\xD8T", 0, 1, {1})}});
    const Bytes before = read("a.img");
    write("foo.txt", Bytes(10, 'n'));
    Result r = run({"-w", "a.img", "foo.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing the CP/M file foo.txt to filesystem a.img.\n"
                     "Found existing file FOO.TXT.\nCommand failed.\n");
    EXPECT_EQ(read("a.img"), before);
}

TEST_F(DyrexkitSafety, AWriteThatFailsPartWayLeavesNoEntry) {
    // A host file that yields more than its size says: the volume runs full.
    build("z.img");
    // /dev/zero never reaches an end, so the shortage appears only while data are being read, not
    // from a size looked up beforehand.
    Result r = run({"-w", "z.img", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not enough blocks for file /dev/zero: it needs more than 143 blocks (286 KB), "
                         "143 are free (286 KB).\n"),
              std::string::npos)
        << r.out;
    // An entry left here would name a file that was cut short when the volume ran full.
    EXPECT_EQ(slots_of("z.img", "ZERO       "), 0);
    EXPECT_EQ(read("z.img").size(), IMAGE_SIZE);

    // A block write that fails after the first entry's blocks are written:
    // the image may not grow past block 20.
    build("f.img");
    // 40 blocks need three entries of 16, 16 and 8 blocks. On an empty volume block 20 falls to
    // the second entry, so the failure comes after the first entry's data are out.
    write("big.bin", pattern(40 * 2048, 1));
    const auto limit_at_block_20 = [] {
        rlimit lim{};
        // Blocks 0 to 19 end exactly at this offset, so the write of block 20 is the first one to
        // hit the limit.
        lim.rlim_cur = lim.rlim_max = DIR_AT + 20 * 2048;
        setrlimit(RLIMIT_FSIZE, &lim);
        // By default SIGXFSZ kills the process. Ignored, it turns the write past the limit into an
        // ordinary error that dyrexkit has to report.
        signal(SIGXFSZ, SIG_IGN);
    };
    r = run_with({"-w", "f.img", "big.bin"}, limit_at_block_20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot write CP/M block 20.\n"), std::string::npos) << r.out;
    EXPECT_EQ(slots_of("f.img", "BIG     BIN"), 0);
    // The blocks written stay free: the same file fits afterwards.
    fs::resize_file(dir / "big.bin", 2048 * 143);
    // 143 blocks are all the data blocks of the volume, so a single block still held by the failed
    // write would make this one fail.
    EXPECT_EQ(run({"-w", "f.img", "big.bin"}).status, 0);
}

// Stops the traced child with SIGKILL just before its kill_at-th write to
// the file img (counted from 1); 0 lets it run. Returns the wait status, or
// -1 when the child could not be traced. *writes counts the image writes seen.
int kill_before_write(pid_t pid, const fs::path& img, int kill_at, int* writes) {
    // The first stop must have happened before options can be set; a child that exits instead was
    // never traced.
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (!WIFSTOPPED(ws))
        return -1;
    // TRACESYSGOOD sets bit 7 in the signal of a system call stop, which tells it from a real
    // SIGTRAP. EXITKILL takes the child down if the test itself dies.
    ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // The links under /proc name the resolved path, so a symbolic link in the test directory's own
    // path would otherwise defeat the comparison below.
    const std::string target = fs::canonical(img).string();
    *writes = 0;
    int deliver = 0;
    for (;;) {
        // Resumes the child until its next system call entry or exit, passing on a signal held
        // back at the previous stop.
        if (ptrace(PTRACE_SYSCALL, pid, 0, deliver) != 0)
            return -1;
        deliver = 0;
        waitpid(pid, &ws, 0);
        if (WIFEXITED(ws) || WIFSIGNALED(ws))
            return ws;
        if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
            // A plain SIGTRAP belongs to the tracing and is swallowed; other signals are handed
            // on, so the child behaves as it would untraced.
            deliver = WSTOPSIG(ws) == SIGTRAP ? 0 : WSTOPSIG(ws);
            continue;
        }
        __ptrace_syscall_info info{};
        // Each call stops twice, at entry and at exit. Taking entries alone counts a write once,
        // and before it has touched the file.
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        const auto nr = static_cast<long>(info.entry.nr);
        if (nr != SYS_write && nr != SYS_pwrite64 && nr != SYS_writev && nr != SYS_pwritev)
            continue;
        char link[PATH_MAX];
        const std::string fd_path = "/proc/" + std::to_string(pid) + "/fd/" +
                                    std::to_string(static_cast<long>(info.entry.args[0]));
        const ssize_t len = readlink(fd_path.c_str(), link, sizeof link - 1);
        // readlink() adds no terminating zero, so the length bounds the string. Writes to other
        // files, such as the output pipe, do not count.
        if (len <= 0 || std::string(link, static_cast<std::size_t>(len)) != target)
            continue;
        // The child is still at the entry of the call, so this write never happens: with kill_at 1
        // the image stays as it was. The count starts at 1, so a kill_at of 0 never matches.
        if (++*writes == kill_at) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return ws;
        }
    }
}

TEST_F(DyrexkitSafety, AKilledWriteLeavesTheWholeFileOrNone) {
    // 70000 bytes take 34.2 blocks, rounded up to 35, which the entries share as 16, 16 and 3.
    const Bytes data = pattern(70000, 5); // 35 blocks in three entries
    write("big.bin", data);
    build("clean.img");
    // LeakSanitizer cannot run under a tracer.
    const auto traced = [] {
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ptrace(PTRACE_TRACEME, 0, 0, 0);
    };
    // Kills before the kill_at-th image write (0: never); the image writes seen.
    const auto run_killed = [&](int kill_at, Result* r) {
        // Each run starts from the same empty volume, so the sequence of writes is the same and
        // kill_at picks the same point every time.
        fs::copy_file(dir / "clean.img", dir / "k.img", fs::copy_options::overwrite_existing);
        int writes = 0;
        bool untraceable = false;
        *r = run_with({"-w", "k.img", "big.bin"}, traced, {}, [&](pid_t pid) {
            int ws = kill_before_write(pid, dir / "k.img", kill_at, &writes);
            if (ws == -1) {
                untraceable = true;
                // The child may still be stopped or running; it is killed and reaped here so that
                // the caller gets a real wait status instead of -1.
                kill(pid, SIGKILL);
                waitpid(pid, &ws, 0);
            }
            return ws;
        });
        return untraceable ? -1 : writes;
    };
    Result r;
    // An unkilled run first counts the writes, which sets the range of the loop below.
    const int total = run_killed(0, &r);
    if (total < 0)
        GTEST_SKIP() << "this system does not let the test trace dyrexkit";
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GT(total, 3);
    for (int kill_at = 1; kill_at <= total; kill_at++) {
        SCOPED_TRACE(kill_at);
        ASSERT_EQ(run_killed(kill_at, &r), kill_at);
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.out;
        const int slots = slots_of("k.img", "BIG     BIN");
        // One or two entries would show a file that looks present but has lost part of its data.
        EXPECT_TRUE(slots == 0 || slots == 3) << slots << " entries after the kill";
        if (slots == 3) {
            fs::create_directory(dir / "out");
            // Reads from a directory of its own, so the extracted BIG.BIN lands apart from the
            // images.
            ASSERT_EQ(run({"-r", "../k.img", "BIG.BIN"}, dir / "out").status, 0);
            Bytes back = read("out/BIG.BIN");
            // Files come back in whole records: 547 records are 70016 bytes, so the last 16 are
            // padding and are cut before the comparison.
            back.resize(data.size());
            EXPECT_EQ(back, data);
            fs::remove_all(dir / "out");
        }
    }
}

TEST_F(DyrexkitSafety, AFailedReadKeepsTheHostFileOfThatName) {
    // The entry's block lies beyond the end of the short image.
    Bytes img(34816, 0xE5);
    const Bytes e = entry(0, "GONE    DAT", 0, 16, {1});
    std::copy(e.begin(), e.end(), img.begin() + DIR_AT);
    write("s.img", img);
    // The host file already carries the name that the read is about to create, so opening it for
    // writing too early would empty it.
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
    // The three are s.img, the link GONE.DAT and target.txt.
    EXPECT_EQ(files, 3);
}

TEST_F(DyrexkitSafety, WriteTakesNoBlockThatARepeatedEntryNames) {
    const Bytes a = entry(0, "A       COM", 0, 16, {1, 2});
    Bytes repeat = a;
    // The block list starts at byte 16 of a slot. Both entries have the same user, name and
    // extent, but one names blocks 1 and 2 and the other 3 and 4.
    repeat[16] = 3;
    repeat[17] = 4;
    image("d.img", {{0, a}, {1, repeat}});
    write("x.bin", Bytes(100, 'x'));
    ASSERT_EQ(run({"-w", "d.img", "x.bin"}).status, 0);
    // Slot 2 is the first free one and block 5 the first that neither entry names. Looking at one
    // of the two entries alone would hand out a block in use.
    EXPECT_EQ(slot("d.img", 2), entry(0, "X       BIN", 0, 1, {5}));
}

TEST_F(DyrexkitSafety, OptionsAfterAFileNameAreRefused) {
    build("u.img");
    write("foo.txt", Bytes(10, 'f'));
    ASSERT_EQ(run({"-w", "u.img", "foo.txt"}).status, 0);
    // With FOO.TXT under users 0 and 3, a misplaced -u 3 that was silently ignored would erase the
    // wrong user's file.
    ASSERT_EQ(run({"-w", "-u", "3", "u.img", "foo.txt"}).status, 0);
    const Bytes before = read("u.img");
    const std::string help = run({"-h"}).out;
    // The refusal repeats the usage part of the help, which ends where the line for -h begins.
    const std::string usage = help.substr(0, help.find("  -h|"));
    struct Case {
        std::vector<std::string> args;
        std::string word;
    } cases[] = {
        {{"-e", "u.img", "FOO.TXT", "-u", "3"}, "-u"},
        {{"-e", "u.img", "-u", "3", "FOO.TXT"}, "-u"},
        {{"-d", "u.img", "-x", "1"}, "-x"},
        {{"-r", "u.img", "FOO.TXT", "-"}, "-"},
        {{"-w", "u.img", "foo.txt", "--user=3"}, "--user=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dyrexkit: option " + c.word +
                             " after a file name; options go before the file names.\n" + usage);
        EXPECT_EQ(read("u.img"), before);
    }
    // After "--" a word that begins with a dash is a file name.
    write("-dash.txt", Bytes(3, 'd'));
    Result r = run({"-w", "u.img", "--", "-dash.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("to CP/M file -DASH.TXT.\n"), std::string::npos) << r.out;
}

TEST_F(DyrexkitSafety, ControlBytesOfNamesAreShownAsQuestionMarks) {
    // The name starts with ESC [2J, which clears a terminal, and the type contains BEL (0x07).
    image("e.img", {{0, entry(0, "\x1b[2J    T\x07T", 0, 1, {1})}});
    Result r = run({"-d", "e.img"});
    EXPECT_EQ(r.out, "Displaying the CP/M directory in filesystem e.img.\n"
                     "?[2J.T?T     Usr   0 Ext  1 Flgs --- Recs    1 Size 2.\n"
                     "Command succeeded.\n");
    // The report shows the code in hex and decimal, so the byte can still be identified behind its
    // question mark. '[' is printable and shown as it is, yet not valid in a name.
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
                     "Command failed.\n");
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
    // Name and type are checked as separate fields of 8 and 3 characters, so a dot stored inside
    // the type is reported although it looks like a separator. 0xAE is a dot with bit 7 set and is
    // reported as 0x2e.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name11);
        image("n.img", {{0, entry(0, c.name11, 0, 1, {1})}});
        Result r = run({"-c", "n.img"});
        EXPECT_EQ(r.status, c.reports.empty() ? 0 : 2);
        const std::string head = "Checking the CP/M directory in filesystem n.img.\n";
        // Output shorter than the heading would make substr() throw, so the case stops here first.
        ASSERT_GE(r.out.size(), head.size());
        const std::string reports =
            r.out.substr(head.size(), r.out.find("Checks complete.") - head.size());
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(r.out.find("No bad characters in filenames.") != std::string::npos,
                  c.reports.empty());
    }
}

} // namespace
