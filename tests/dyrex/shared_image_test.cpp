// One image, one program: dyrexkit and a second dyrex beside a server that
// serves the image, and an image that a program that ignores the lock
// changes under the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <vector>

#include "cable.h"
#include "pty.h"
#include "run.h"

using namespace dyrex_test;

namespace {

class SharedImage : public ::testing::Test {
  protected:
    // Runs a program in the scratch directory; its exit status, with its
    // output in `out`. (A cable's thread runs meanwhile, so the child only
    // makes system calls before it starts the program.)
    int run(std::vector<std::string> args) {
        const std::string log = dir.file("run.out");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        Bytes text = dir.bytes("run.out");
        out.assign(text.begin(), text.end());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int px8sim(const CableEnd& end, std::vector<std::string> words) {
        words.insert(words.begin(), {PX8SIM_BINARY, "--device", end.pty.slave()});
        return run(words);
    }
    int dyrexkit(std::vector<std::string> words) {
        words.insert(words.begin(), DYREXKIT_BINARY);
        return run(words);
    }
    void host_file(const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name)) << text;
    }

    Dir dir;
    std::string out;
};

// dyrexkit may not change an image that dyrex serves, nor read it while dyrex
// may write it; it says why, and works once the server has ended.
TEST_F(SharedImage, DyrexkitRefusesAServedImageAndWorksOnceTheServerEnds) {
    host_file("first.txt", "the first file\n");
    ASSERT_EQ(dyrexkit({"-b", "d.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-b", "src.img"}), 0) << out;
    CableEnd server_end;
    Server s(dir, {"d.img"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    const Bytes served = dir.bytes("d.img");
    const std::string refusal =
        "Disk file d.img is in use: a drive server is serving it; stop it first.\n";
    for (std::vector<std::string> words : {std::vector<std::string>{"-w", "d.img", "first.txt"},
                                           {"-e", "d.img", "FIRST.TXT"},
                                           {"-d", "d.img"},
                                           {"-c", "d.img"},
                                           {"-r", "d.img", "FIRST.TXT"},
                                           {"--force", "-b", "d.img"},
                                           {"--force", "--to-d88", "d.img", "src.img"}}) {
        SCOPED_TRACE(words[0]);
        EXPECT_EQ(dyrexkit(words), 8);
        EXPECT_EQ(out, refusal);
    }
    EXPECT_EQ(dir.bytes("d.img"), served);
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_EQ(dyrexkit({"-w", "d.img", "first.txt"}), 0) << out;

    // A write-protected drive shares the image with dyrexkit's readers only.
    Server r(dir, {"-r", "1", "d.img"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(r.ready()) << r.err;
    EXPECT_EQ(dyrexkit({"-d", "d.img"}), 0) << out;
    EXPECT_NE(out.find("FIRST"), std::string::npos) << out;
    EXPECT_EQ(dyrexkit({"-e", "d.img", "FIRST.TXT"}), 8);
    EXPECT_EQ(out, refusal);
    r.signal(SIGTERM);
    EXPECT_EQ(r.finish(), 0) << r.err;
}

// No output of dyrexkit takes the place of a served image, under its own
// name or any link to it: a copy out (-r, into a file or a folder, -r -t),
// a build over it (-x -b) and a conversion onto it are refused, the file
// keeps its bytes and its name, and the copy out works once the server ends.
TEST_F(SharedImage, NoOutputOfDyrexkitReplacesAServedImageByAnyName) {
    host_file("a.txt", "the file copied out\n");
    ASSERT_EQ(dyrexkit({"-b", "d.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-b", "src.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-w", "src.img", "a.txt"}), 0) << out;
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(::link(dir.file("d.img").c_str(), dir.file("hard.img").c_str()), 0);
    ASSERT_EQ(::link(dir.file("d.img").c_str(), dir.file("out/A.TXT").c_str()), 0);
    ASSERT_EQ(::symlink("d.img", dir.file("soft.img").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("d.img").c_str(), &before), 0);
    CableEnd server_end;
    Server s(dir, {"d.img"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    const Bytes served = dir.bytes("d.img");
    const struct {
        std::vector<std::string> words;
        int status;
        std::string refused; // the name in the refusal
    } cases[] = {
        {{"-r", "-o", "d.img", "src.img", "A.TXT"}, 1, "Output file d.img"},
        {{"-r", "-o", "hard.img", "src.img", "A.TXT"}, 1, "Output file hard.img"},
        {{"-r", "-o", "soft.img", "src.img", "A.TXT"}, 1, "Output file soft.img"},
        {{"-r", "-t", "-o", "soft.img", "src.img", "A.TXT"}, 1, "Output file soft.img"},
        {{"-r", "-o", "out/", "src.img", "A.TXT"}, 1, "Output file out/A.TXT"},
        {{"-r", "-o", "out", "src.img", "*.TXT"}, 1, "Output file out/A.TXT"},
        {{"--force", "-b", "hard.img"}, 8, "Disk file hard.img"},
        {{"--force", "-b", "soft.img"}, 8, "Disk file soft.img"},
        {{"--force", "--to-flat", "hard.img", "src.img"}, 8, "Disk file hard.img"},
        {{"--force", "--to-d88", "soft.img", "src.img"}, 8, "Disk file soft.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(dyrexkit(c.words), c.status) << out;
        EXPECT_NE(out.find(c.refused + " is in use: a drive server is serving it; stop it first.\n"),
                  std::string::npos)
            << out;
        struct stat now {};
        ASSERT_EQ(::stat(dir.file("d.img").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << "d.img is another file now";
        EXPECT_EQ(dir.bytes("d.img"), served);
    }
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_EQ(dyrexkit({"-r", "-o", "hard.img", "src.img", "A.TXT"}), 0) << out;
    EXPECT_EQ(dir.bytes("hard.img").size(), 128u);
    EXPECT_EQ(dir.bytes("d.img"), served) << "a hard link took the copy, not its other names";
}

// Two servers on one image: only write-protected drives may share it; a
// server that would write it next to another one is refused, with the same
// line whichever of them came first.
TEST_F(SharedImage, TwoServersShareAnImageOnlyWriteProtected) {
    const struct {
        std::vector<std::string> first, second;
        bool shared;
    } cases[] = {
        {{"d.img"}, {"d.img"}, false},
        {{"d.img"}, {"-r", "1", "d.img"}, false},
        {{"-r", "1", "d.img"}, {"d.img"}, false},
        {{"-r", "1", "d.img"}, {"-r", "1", "d.img"}, true},
    };
    dir.image("d.img");
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        CableEnd one_end, two_end;
        Server one(dir, c.first, {one_end.pty.slave(), -1, false});
        ASSERT_TRUE(one.ready()) << one.err;
        Server two(dir, c.second, {two_end.pty.slave(), -1, false});
        if (c.shared) {
            ASSERT_TRUE(two.ready()) << two.err;
            EXPECT_NE(two.out.find("Virtual disk d: file d.img, R/O"), std::string::npos);
            two.signal(SIGTERM);
            EXPECT_EQ(two.finish(), 0) << two.err;
        } else {
            EXPECT_EQ(two.finish(), 8);
            EXPECT_EQ(two.err, "Disk file d.img is an image that another program holds: a drive "
                               "server serves it, or dyrexkit works on it.\nDrive d: is left empty.\n");
            EXPECT_EQ(two.out, "No local disks available.\n");
        }
        one.signal(SIGTERM);
        EXPECT_EQ(one.finish(), 0) << one.err;
    }
}

// An image that another program changes in place while dyrex serves it: the
// next READ through the line, made by px8sim over a cable of two
// pseudo-terminals, brings what the file holds now; a stale copy of the
// directory would let the PX-8's next directory write wipe the new file.
TEST_F(SharedImage, ImageChangedInPlaceShowsInTheNextDirectoryRead) {
    host_file("first.txt", "the first file\n");
    host_file("second.txt", "written while dyrex serves the disk\n");
    ASSERT_EQ(dyrexkit({"-b", "d.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-w", "d.img", "first.txt"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-b", "next.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-w", "next.img", "first.txt", "second.txt"}), 0) << out;

    CableEnd server_end, px8_end;
    Server s(dir, {"d.img"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    Cable cable(server_end.pty.master(), px8_end.pty.master());

    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 1 file:"), std::string::npos) << out;
    EXPECT_NE(out.find("FIRST.TXT"), std::string::npos) << out;

    // Written over the served file's bytes, as a program that ignores the
    // lock would write them.
    {
        const Bytes next = dir.bytes("next.img");
        std::fstream f(dir.file("d.img"), std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char*>(next.data()), std::streamsize(next.size()));
    }
    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 2 files:"), std::string::npos) << out;
    EXPECT_NE(out.find("SECOND.TXT"), std::string::npos) << out;

    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;
}

} // namespace
