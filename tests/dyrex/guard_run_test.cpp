// The write guard seen from the PX-8: the protocol loop serves a
// pseudo-terminal of a cable that px8sim talks through, while the test
// changes a drive through the session's queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/wait.h>
#include <thread>

#include "cable.h"
#include "drive.h"
#include "link.h"
#include "loop.h"
#include "port.h"
#include "run.h"
#include "session.h"

using namespace dyrex_test;

namespace {

class GuardRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.image("a.img");
        // b.img: a blank CP/M volume, all 0xE5, so its directory is empty.
        std::ofstream(dir.file("b.img"), std::ios::binary) << std::string(327680, '\xE5');
        ASSERT_EQ(os2open(server_end.pty.slave().c_str(), &dev_hnd), 1);
        ASSERT_EQ(os2getparm(dev_hnd, &saved), 1);
        ASSERT_EQ(os2init(dev_hnd, 38400), 1);
        for (int j = 0; j < NDISKS; ++j)
            disks[j] = DISK{j < 2 ? FDD1 : -1, 0, nullptr, nullptr};
        ASSERT_EQ(disk_set_name(disks[0], dir.file("a.img").c_str()), 1);
        ASSERT_EQ(drive_open(disks, 0, true), 1);
        session.disks = disks;
        loop = std::thread([this] { rc = epsp_loop(&session); });
    }
    void TearDown() override {
        cable.reset();
        server_end.pty.close_master(); // the loop ends at the line's failure
        loop.join();
        link_recover(session.link);
        EXPECT_EQ(rc, LINK_FAILED);
        if (dev_hnd >= 0)
            (void)os2close(dev_hnd);
        for (DISK& d : disks)
            (void)drive_close(&d);
    }
    // px8sim over the cable; its exit status, its output in out.
    int px8sim(const std::string& words) {
        const std::string command = std::string(PX8SIM_BINARY) + " --device " +
                                    px8_end.pty.slave() + " " + words + " > " +
                                    dir.file("px8sim.out") + " 2>&1";
        const int status = std::system(command.c_str());
        const Bytes text = dir.bytes("px8sim.out");
        out.assign(text.begin(), text.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs `command` on the loop's thread and waits for its outcome.
    CommandOutcome run(Command command) {
        std::promise<CommandOutcome> ran;
        command.done = [&](const CommandOutcome& o, const SessionStatus&) { ran.set_value(o); };
        session.commands.post(std::move(command));
        std::future<CommandOutcome> outcome = ran.get_future();
        EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return outcome.get();
    }
    Bytes record_of(const std::string& image, unsigned n) const {
        const Bytes all = dir.bytes(image);
        return Bytes(all.begin() + (n - 1) * 128, all.begin() + n * 128);
    }

    Dir dir;
    CableEnd server_end, px8_end;
    std::unique_ptr<Cable> cable =
        std::make_unique<Cable>(server_end.pty.master(), px8_end.pty.master());
    PORT saved{};
    DISK disks[NDISKS];
    Session session;
    std::thread loop;
    int rc = 0;
    std::string out;
};

TEST_F(GuardRun, AWriteRightAfterASwapIsRefusedUntilThePx8HasReadTheDirectory) {
    const unsigned record = 10 * 64 + 1;
    ASSERT_EQ(px8sim("write d 10 1 fill=AA"), 0) << out; // start-up's drive has no guard
    EXPECT_EQ(record_of("a.img", record), Bytes(128, 0xAA));

    Command swap;
    swap.kind = CMD_MOUNT;
    swap.slot = 0;
    swap.name = dir.file("b.img");
    swap.force = true; // the PX-8 wrote to d: a moment ago
    const CommandOutcome o = run(swap);
    ASSERT_TRUE(o.done) << o.message;

    const Bytes before = dir.bytes("b.img");
    ASSERT_EQ(px8sim("write d 10 1 fill=BB expect=writep"), 0) << out;
    EXPECT_EQ(dir.bytes("b.img"), before) << "the refused write changed nothing";
    EXPECT_EQ(session.commands.status().activity[0].write_guard, 1);

    ASSERT_EQ(px8sim("dir d"), 0) << out; // as CP/M logs the disk in after CTRL-C
    ASSERT_EQ(px8sim("write d 10 1 fill=BB"), 0) << out;
    EXPECT_EQ(record_of("b.img", record), Bytes(128, 0xBB));
    EXPECT_EQ(record_of("a.img", record), Bytes(128, 0xAA));
    EXPECT_EQ(session.commands.status().activity[0].write_guard, 0);
}

} // namespace
