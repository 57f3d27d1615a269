// The real dyrex with --reconnect on a line whose device goes away: the
// pseudo-terminal's master is closed (as an adapter pulled out), a new one
// is made and the device's name, a symbolic link, is moved to it (as the
// adapter plugged in again). px8sim plays the PX-8 before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cable.h"
#include "run.h"

using namespace dyrex_test;

namespace {

namespace fs = std::filesystem;

class Reconnect : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(dir.file("px8")); }
    // Points the device name at a slave, replacing the link in one step.
    void plug(const CableEnd& end) {
        const std::string next = dir.file("line.next");
        fs::remove(next);
        fs::create_symlink(end.pty.slave(), next);
        fs::rename(next, dir.file("line"));
    }
    int px8sim(const CableEnd& end, std::vector<std::string> words) {
        words.insert(words.begin(), {PX8SIM_BINARY, "--device", end.pty.slave()});
        std::string command;
        for (const std::string& w : words)
            command += "'" + w + "' ";
        command += ">'" + dir.file("px8sim.out") + "' 2>&1";
        const int rc = std::system(("cd '" + dir.path() + "' && " + command).c_str());
        const Bytes text = dir.bytes("px8sim.out");
        out.assign(text.begin(), text.end());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void host_file(const std::string& name, const std::string& text) const {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
    std::string folder_file(const std::string& name) const {
        const Bytes b = dir.bytes("px8/" + name);
        return std::string(b.begin(), b.end());
    }

    Dir dir;
    std::string out;
};

TEST_F(Reconnect, ADeviceThatComesBackIsServedAgainWithTheDrivesAsTheyWere) {
    host_file("first.txt", std::string(128, 'a'));
    host_file("second.txt", std::string(256, 'b'));
    CableEnd before, px8;
    plug(before);
    Server s(dir, {"--reconnect", "px8"}, {dir.file("line"), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    {
        Cable cable(before.pty.master(), px8.pty.master());
        ASSERT_EQ(px8sim(px8, {"put", "d", "first.txt", "FIRST.TXT"}), 0) << out;
    }
    before.pty.close_master(); // the adapter pulled out
    CableEnd after;
    plug(after);
    ASSERT_TRUE(s.wait_for("; serving again.\n")) << s.out << s.err;
    {
        Cable cable(after.pty.master(), px8.pty.master());
        ASSERT_EQ(px8sim(px8, {"put", "d", "second.txt", "SECOND.TXT"}), 0) << out;
        ASSERT_EQ(px8sim(px8, {"dir", "d"}), 0) << out;
        EXPECT_NE(out.find("FIRST"), std::string::npos) << out;
        EXPECT_NE(out.find("SECOND"), std::string::npos) << out;
    }
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.out << s.err;
    EXPECT_EQ(folder_file("FIRST.TXT"), std::string(128, 'a'));
    EXPECT_EQ(folder_file("SECOND.TXT"), std::string(256, 'b'));
    // Said once each: the failure, the wait, the return.
    const std::string waiting = "Port COM2: the device went away; waiting for it to come back.\n";
    EXPECT_NE(s.err.find("read returned 5 in file server/port/posix.cpp"), std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find(waiting), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find(waiting), s.err.rfind(waiting)) << s.err;
    EXPECT_EQ(s.err.find("start dyrex again"), std::string::npos) << s.err;
    EXPECT_NE(s.out.find("Port COM2 is back (" + dir.file("line") + "); serving again.\n"),
              std::string::npos)
        << s.out;
}

// While it waits, a stop ends the server as at any other time, the folder
// keeping what the PX-8 wrote.
TEST_F(Reconnect, AStopWhileTheDeviceIsAwayEndsTheServerNormally) {
    CableEnd before;
    plug(before);
    Server s(dir, {"--reconnect", "px8"}, {dir.file("line"), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    before.pty.close_master();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.out << s.err;
    EXPECT_NE(s.err.find("waiting for it to come back."), std::string::npos) << s.err;
    EXPECT_NE(s.out.find("dyrex shut down.\n"), std::string::npos) << s.out;
}

} // namespace
