// dyrexkit where host systems differ: folder separators and drive prefixes
// in host names, names that ignore case, the program's own name, and (when
// the dyrexkit under test is another build, dyrexkit.exe say) images and
// messages the same as this build's. Each table holds what a POSIX system
// and what Windows must do; the tests check the one the dyrexkit under test
// was built for (kit_program.h).
#include "kit_fixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kit;

class DyrexkitPlatform : public KitFixture {};

// The folder part of a host name ends at its last "/" everywhere, and on
// Windows also at a "\" and after a drive prefix. Each name given exists
// twice: as the file it reaches on Windows, and as a file of that very name,
// which it reaches on POSIX; the byte stored tells which one was copied.
TEST_F(DyrexkitPlatform, FolderPartsOfHostNames) {
    const bool windows = kit_is_windows();
    fs::create_directory(dir / "sub");
    write("sub/notes.txt", Bytes(1, 'a'));
    write("notes.txt", Bytes(1, 'b'));
    write("sub\\notes.txt", Bytes(1, 'c'));
    write("Z:notes.txt", Bytes(1, 'd'));
    const struct {
        std::string host;
        std::string posix;
        char posix_byte;
        std::string windows;
        char windows_byte;
    } cases[] = {
        {"sub/notes.txt", "NOTES.TXT", 'a', "NOTES.TXT", 'a'},
        {"sub\\notes.txt", "SUB\\NOTE.TXT", 'c', "NOTES.TXT", 'a'},
        // wine puts the root of Linux's files, the tests' folder with it, on Z:.
        {"Z:notes.txt", "ZXNOTES.TXT", 'd', "NOTES.TXT", 'b'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        fs::remove(dir / "n.img");
        build("n.img");
        Result r = run({"-w", "n.img", c.host});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string stored = windows ? c.windows : c.posix;
        EXPECT_NE(r.out.find(" to CP/M file " + stored + ".\n"), std::string::npos) << r.out;
        EXPECT_EQ(block("n.img", 1)[0], windows ? c.windows_byte : c.posix_byte);
    }

    // -o with a final "\": a folder on Windows, a file of that name elsewhere.
    fs::remove(dir / "n.img");
    build("n.img");
    ASSERT_EQ(run({"-w", "n.img", "sub/notes.txt"}).status, 0);
    fs::create_directory(dir / "out");
    Result r = run({"-r", "-o", "out\\", "n.img", "NOTES.TXT"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string output = windows ? "out\\NOTES.TXT" : "out\\";
    EXPECT_NE(r.out.find(" to output file " + output + ".\n"), std::string::npos) << r.out;
    Bytes record(128, 0);
    record[0] = 'a';
    EXPECT_EQ(read(windows ? "out/NOTES.TXT" : "out\\"), record);
}

// Windows names ignore case: there DISK.IMG is the image disk.img, which no
// operation may take for another file; elsewhere DISK.IMG is another file.
TEST_F(DyrexkitPlatform, TheImageUnderItsNameInAnotherCase) {
    const bool windows = kit_is_windows();
    build("disk.img");
    write("notes.txt", Bytes(100, 'n'));
    ASSERT_EQ(run({"-w", "disk.img", "notes.txt"}).status, 0);
    const Bytes before = read("disk.img");
    const struct {
        std::vector<std::string> args;
        int posix;
        int windows;
        std::string windows_says;
    } cases[] = {
        {{"-r", "-o", "DISK.IMG", "disk.img", "NOTES.TXT"},
         0,
         1,
         "Cannot open output file DISK.IMG: it is the disk image.\n"},
        {{"-w", "disk.img", "DISK.IMG"},
         8,
         1,
         "Cannot open input file DISK.IMG: it is the disk image.\n"},
        {{"-w", "disk.img", ".\\Disk.Img"},
         8,
         1,
         "Cannot open input file .\\Disk.Img: it is the disk image.\n"},
        {{"--to-d88", "DISK.IMG", "disk.img"},
         0,
         8,
         "Disk file DISK.IMG is the image being converted.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        Result r = run(c.args);
        EXPECT_EQ(r.status, windows ? c.windows : c.posix) << r.out << r.err;
        if (windows) {
            EXPECT_NE((r.out + r.err).find(c.windows_says), std::string::npos) << r.out << r.err;
        }
        EXPECT_EQ(read("disk.img"), before);
        if (!windows)
            fs::remove(dir / "DISK.IMG");
    }
}

// Messages call the program by the name it was called by, less its
// folder part and a final ".exe" in any case.
TEST_F(DyrexkitPlatform, MessagesCallTheProgramWithoutExe) {
    std::vector<std::pair<std::string, std::string>> cases; // called as, name shown
    if (kit_is_windows()) {
        // wine hands the program the path it was started by, in that case.
        const fs::path file = program.file;
        cases = {{file.string(), "dyrexkit"},
                 {(file.parent_path() / "DYREXKIT.EXE").string(), "DYREXKIT"}};
    } else {
        cases = {{"dyrexkit", "dyrexkit"},
                 {"/opt/kit/dyrexkit.exe", "dyrexkit"},
                 {"C:\\kit\\DYREXKIT.EXE", "DYREXKIT"},
                 {"dyrexkit.Exe", "dyrexkit"},
                 {"kit.exe.old", "kit.exe.old"},
                 {".exe", ".exe"}};
    }
    for (const auto& [as, name] : cases) {
        SCOPED_TRACE(as);
        called_as = as;
        Result r = run({});
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.err.rfind(name + ": no option given.\n" + name + ": no filenames given.\n" +
                                  "usage: " + name + " [-h|--help]",
                              0),
                  0u)
            << r.err;
        r = run({"/?"});
        EXPECT_EQ(r.out.rfind("Usage: " + name + " -b|c|d|e|h|r|u #|v|w disk [file].\n", 0), 0u)
            << r.out;
    }
}

// Every operation in turn, by this build's dyrexkit and by the one under
// test, each in a folder of its own: the files they leave and what they
// say must be the same.
TEST_F(DyrexkitPlatform, ImagesAndMessagesAreThoseOfThisBuild) {
    const KitProgram other = kit_under_test();
    if (other.file == kit_of_this_build().file)
        GTEST_SKIP() << "DYREX_TEST_KIT names no other dyrexkit to compare with this build's";
    const std::string text = "First line\nSecond line\n\nLast line without an end";
    const std::vector<std::vector<std::string>> steps = {
        {"-b", "flat.img"},
        {"-b", "--d88", "--disk-name", "PX-8 DISK", "disk.d88"},
        {"-b", "-x", "3", "samples.img"},
        {"-c", "samples.img"},
        {"-w", "flat.img", "data.bin", "notes.txt"},
        {"-w", "-t", "-u", "3", "flat.img", "notes.txt"},
        {"-w", "disk.d88", "data.bin"},
        {"-d", "-v", "flat.img"},
        {"-e", "flat.img", "NOTES.TXT"},
        {"--to-d88", "conv.d88", "--disk-name", "CONVERTED", "flat.img"},
        {"--to-flat", "conv.img", "disk.d88"},
        {"-r", "-o", "out.bin", "flat.img", "DATA.BIN"},
        {"-r", "-t", "-u", "3", "-o", "back.txt", "flat.img", "NOTES.TXT"},
        {"-c", "-x", "6", "conv.d88"},
    };
    const struct {
        const char* folder;
        KitProgram kit;
    } runs[] = {{"this-build", kit_of_this_build()}, {"under-test", other}};
    std::vector<std::string> said[2];
    for (int k = 0; k < 2; k++) {
        fs::create_directory(dir / runs[k].folder);
        write(std::string(runs[k].folder) + "/notes.txt", Bytes(text.begin(), text.end()));
        write(std::string(runs[k].folder) + "/data.bin", pattern(70000, 3));
        program = runs[k].kit;
        for (const auto& step : steps) {
            const Result r = run(step, dir / runs[k].folder);
            said[k].push_back(std::to_string(r.status) + "\n" + r.out + r.err);
        }
    }
    for (std::size_t s = 0; s < steps.size(); s++)
        EXPECT_EQ(said[1][s], said[0][s]) << "step " << s << ": " << steps[s][0];
    std::vector<std::string> names[2];
    for (int k = 0; k < 2; k++) {
        for (const auto& f : fs::directory_iterator(dir / runs[k].folder))
            names[k].push_back(f.path().filename().string());
        std::sort(names[k].begin(), names[k].end());
    }
    ASSERT_EQ(names[1], names[0]);
    for (const auto& name : names[0]) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(slurp(dir / runs[1].folder / name) == slurp(dir / runs[0].folder / name))
            << "the files differ";
    }
}

} // namespace
