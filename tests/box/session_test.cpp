// Drive commands through the backend to the loop's own command runner: a
// mount reaches the drive table, the loop's refusals come back as 4xx
// results, and the record of mounts follows every change that was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drive.h"
#include "mounts.h"
#include "scripted.h"
#include "session.h"
#include "session_backend.h"
#include "tempdir.h"

namespace {

class BoxSession : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        for (const char* name : {"a.img", "b.img"})
            std::ofstream(library + "/" + name, std::ios::binary) << std::string(327680, '\xe5');
        for (int j = 0; j < NDISKS; ++j) {
            disks[j] = DISK{j < 2 ? FDD1 : FDD2, 0, nullptr, nullptr};
            (void)disk_set_name(disks[j], "");
            disks[j].dsk_name = nullptr;
        }
        session.disks = disks;
    }
    void TearDown() override {
        for (DISK& d : disks)
            (void)drive_close(&d);
        std::filesystem::remove_all(library);
        scripted::reset();
    }
    // Posts command, lets the loop run what waits, and returns the result.
    control::CommandResult run(control::DriveCommand command) {
        control::CommandResult got;
        got.status = 0;
        backend.post(command, [&got](const control::CommandResult& result) { got = result; });
        session_run_commands(&session);
        return got;
    }
    static control::DriveCommand drive(control::DriveAction action, char letter,
                                       const std::string& name = "") {
        control::DriveCommand command;
        command.action = action;
        command.letter = letter;
        command.name = name;
        return command;
    }
    std::string recorded() const {
        std::ifstream f(box::mounts_path(library), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    box::Mounts kept() const {
        box::Mounts mounts;
        std::string why;
        EXPECT_EQ(box::read_mounts(box::mounts_path(library), &mounts, &why), box::MountsRead::read)
            << why;
        return mounts;
    }

    std::string library = dyrex_test::make_temp_dir("box-session");
    DISK disks[NDISKS];
    Session session;
    box::SessionBackend backend{session.commands, library};
};

} // namespace

TEST_F(BoxSession, AMountReachesTheDriveTableAndTheRecordFollowsEachChange) {
    control::CommandResult r = run(drive(control::DriveAction::mount, 'd', "a.img"));
    ASSERT_TRUE(r.done) << r.status << " " << r.message;
    ASSERT_TRUE(disk_present(disks[0]));
    EXPECT_TRUE(std::filesystem::equivalent(disks[0].dsk_name, library + "/a.img"));
    EXPECT_EQ(r.view.drives[0].kind, control::MediumKind::flat);
    EXPECT_EQ(r.view.drives[0].library_name, "a.img");
    EXPECT_TRUE(r.view.drives[0].write_guard) << "a new medium under the PX-8";
    EXPECT_EQ(kept()[0].name, "a.img");

    // Another drive of this server holds a.img: the loop refuses, and
    // neither the drives nor the record change.
    const std::string before = recorded();
    r = run(drive(control::DriveAction::mount, 'e', "a.img"));
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.error, "held");
    EXPECT_FALSE(disk_present(disks[1]));
    EXPECT_EQ(recorded(), before);

    r = run(drive(control::DriveAction::protect, 'd'));
    ASSERT_TRUE(r.done) << r.message; // protect off on a drive that is not protected
    control::DriveCommand on = drive(control::DriveAction::protect, 'd');
    on.protect = true;
    r = run(on);
    ASSERT_TRUE(r.done) << r.message;
    EXPECT_TRUE(r.view.drives[0].read_only);
    EXPECT_TRUE(kept()[0].read_only);

    r = run(drive(control::DriveAction::eject, 'd'));
    ASSERT_TRUE(r.done) << r.message;
    EXPECT_FALSE(disk_present(disks[0]));
    EXPECT_EQ(r.view.drives[0].kind, control::MediumKind::empty);
    EXPECT_EQ(kept()[0].name, "");
}
