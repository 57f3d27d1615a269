// An image that another program changes while dyrex serves it: dyrexkit
// writes a file into it, or a second dyrex writes a record. The next READ
// through the line, made by px8sim over a cable of two pseudo-terminals,
// must bring what the file holds now; a stale copy of the directory would
// let the PX-8's next directory write wipe the new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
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

TEST_F(SharedImage, FileThatDyrexkitWritesShowsInTheNextDirectoryRead) {
    host_file("first.txt", "the first file\n");
    host_file("second.txt", "written while dyrex serves the disk\n");
    ASSERT_EQ(dyrexkit({"-b", "d.img"}), 0) << out;
    ASSERT_EQ(dyrexkit({"-w", "d.img", "first.txt"}), 0) << out;

    CableEnd server_end, px8_end;
    Server s(dir, {"d.img"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    Cable cable(server_end.pty.master(), px8_end.pty.master());

    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 1 file:"), std::string::npos) << out;
    EXPECT_NE(out.find("FIRST.TXT"), std::string::npos) << out;

    ASSERT_EQ(dyrexkit({"-w", "d.img", "second.txt"}), 0) << out;
    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 2 files:"), std::string::npos) << out;
    EXPECT_NE(out.find("SECOND.TXT"), std::string::npos) << out;

    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;
}

TEST_F(SharedImage, RecordThatAnotherServerWritesIsReadBackByTheFirst) {
    dir.image("d.img");
    CableEnd one_end, two_end, px8_one, px8_two;
    Server one(dir, {"d.img"}, {one_end.pty.slave(), -1, false});
    Server two(dir, {"d.img"}, {two_end.pty.slave(), -1, false});
    ASSERT_TRUE(one.ready()) << one.err;
    ASSERT_TRUE(two.ready()) << two.err;
    Cable to_one(one_end.pty.master(), px8_one.pty.master());
    Cable to_two(two_end.pty.master(), px8_two.pty.master());

    // Each server reads a record, the other one then writes it, and the
    // first reads it again (a server's own write would refresh its copy,
    // so each reads last before the other writes).
    ASSERT_EQ(px8sim(px8_one, {"read", "d", "4", "1"}), 0) << out;
    ASSERT_EQ(px8sim(px8_two, {"write", "d", "4", "1", "fill=5a"}), 0) << out;
    ASSERT_EQ(px8sim(px8_two, {"read", "d", "4", "2"}), 0) << out;
    EXPECT_EQ(px8sim(px8_one, {"read", "d", "4", "1", "data=fill:5a"}), 0) << out;
    ASSERT_EQ(px8sim(px8_one, {"write", "d", "4", "2", "fill=a5"}), 0) << out;
    EXPECT_EQ(px8sim(px8_two, {"read", "d", "4", "2", "data=fill:a5"}), 0) << out;

    for (Server* s : {&one, &two}) {
        s->signal(SIGTERM);
        EXPECT_EQ(s->finish(), 0) << s->err;
    }
}

} // namespace
