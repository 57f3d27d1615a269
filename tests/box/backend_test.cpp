// The Backend over the session's queue: drive commands as the loop gets
// them, the loop's outcomes as the control server's results, the snapshot
// as the control server's view, and the record of mounts after a change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mounts.h"
#include "session_backend.h"
#include "tempdir.h"

using namespace box;

namespace {

// A library folder with one flat image and one drive folder.
class BoxLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dyrex_test::make_temp_dir("box-library");
        // The stream is a temporary that closes at the end of this statement, so the image has its
        // full 327,680 bytes on disk before a test looks at it.
        std::ofstream(root + "/a.img", std::ios::binary) << std::string(327680, '\xe5');
        std::filesystem::create_directory(root + "/work");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Posts command and returns what the loop was handed.
    Command posted(const control::DriveCommand& command) {
        // The callback appends to the fixture's results, so an answer given at once and one given
        // later through done end up in the same list, in the order they came.
        backend.post(command,
                     [this](const control::CommandResult& result) { results.push_back(result); });
        std::vector<Command> taken = queue.take();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a Command. The next line therefore has to cope
        // with an empty list itself.
        EXPECT_EQ(taken.size(), 1u);
        return taken.empty() ? Command{} : std::move(taken.front());
    }

    std::string root;
    CommandQueue queue;
    // Built from queue, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    SessionBackend backend{queue, ""};
    std::vector<control::CommandResult> results;
};

// The snapshot after a mount of a.img on d: the loop would leave.
SessionStatus mounted_status(const std::string& path) {
    // The braces value-initialise the whole snapshot; the loop below then gives the four drives
    // their letters, d: to g:, with 0x31 for the first two and 0x32 for the other two. Slot 0 is
    // turned into a mounted flat image afterwards.
    SessionStatus status{};
    for (int j = 0; j < NDISKS; ++j)
        status.drives[j] =
            DriveStatus{static_cast<char>('d' + j), DRIVE_EMPTY, j < 2 ? 0x31 : 0x32, 0, ""};
    status.drives[0].kind = DRIVE_FLAT;
    // snprintf cuts a path that is too long for the field and still ends it with a NUL, so a long
    // temporary folder name cannot run past the array.
    std::snprintf(status.drives[0].name, sizeof status.drives[0].name, "%s", path.c_str());
    // This name, not the path above, is what goes into the record of mounts. A snapshot made with
    // the path "x" would therefore still record a.img, which is what gives the tests that expect
    // no record their force.
    std::snprintf(status.activity[0].library_name, sizeof status.activity[0].library_name, "a.img");
    return status;
}

// Sets just the three fields shared by the tests. Flags such as read_only and force, and the work
// callback, keep their defaults until the caller fills them in.
control::DriveCommand drive_command(control::DriveAction action, char letter,
                                    std::string name = "") {
    control::DriveCommand command;
    command.action = action;
    command.letter = letter;
    command.name = std::move(name);
    return command;
}

} // namespace

TEST(BoxView, TheSnapshotAsTheControlServerShowsIt) {
    // A fixed time handed to server_view, so the ages below are exact to the millisecond and do
    // not depend on how fast the test runs.
    const std::int64_t now = 1'700'000'000'000;
    SessionStatus status{};
    status.drives[0] = DriveStatus{'d', DRIVE_D88, 0x31, 1, "lib/b.d88"};
    status.drives[1] = DriveStatus{'e', DRIVE_FOLDER, 0x31, 0, "lib/work"};
    // The -1 in the unit's place marks a drive that is not served; served is expected to be false
    // for it further down, while d: with 0x31 is served.
    status.drives[2] = DriveStatus{'f', DRIVE_EMPTY, -1, 0, ""};
    status.drives[3] = DriveStatus{'g', DRIVE_FLAT, 0x32, 0, "c.img"};
    DriveActivity& d = status.activity[0];
    // The fields run: reads, writes, errors, time of the last request, time of the last write, the
    // request's text, write guard, unsaved, library name. The last write is 1,999 ms old, one
    // short of the limit for busy.
    d = DriveActivity{12, 3, 1, now - 10, now - 1999, "WRITE track 4 sector 12", 1, 0, "b.d88"};
    // The other side of the limit: a write exactly 2,000 ms old no longer makes the drive busy.
    // The two flags are swapped against d:, so a mix-up of write guard and unsaved would show.
    status.activity[1] = DriveActivity{0, 0, 0, 0, now - 2000, "", 0, 1, "work"};
    // An eject that left the library name behind: an empty drive has none.
    std::snprintf(status.activity[2].library_name, sizeof status.activity[2].library_name,
                  "old.img");
    status.line = LineStatus{"/dev/ttyUSB0", 38400, 0, now - 5, 2, "a block came garbled"};
    status.exchanges = 40;
    status.commands = 3;

    const control::ServerView view = server_view(status, now);
    ASSERT_EQ(view.drives.size(), 4u);
    const control::DriveView& v = view.drives[0];
    EXPECT_EQ(v.letter, 'd');
    EXPECT_EQ(v.kind, control::MediumKind::d88);
    EXPECT_TRUE(v.served && v.read_only && v.write_guard && !v.unsaved);
    EXPECT_TRUE(v.busy) << "written 1,999 ms ago";
    EXPECT_EQ(v.name, "lib/b.d88");
    EXPECT_EQ(v.library_name, "b.d88");
    EXPECT_EQ(v.last_request, "WRITE track 4 sector 12");
    EXPECT_EQ(v.last_request_ms, now - 10);
    EXPECT_EQ(std::vector<std::uint64_t>({v.reads, v.writes, v.errors}),
              std::vector<std::uint64_t>({12, 3, 1}));
    EXPECT_EQ(view.drives[1].kind, control::MediumKind::folder);
    EXPECT_FALSE(view.drives[1].busy) << "written 2,000 ms ago";
    EXPECT_TRUE(view.drives[1].unsaved);
    EXPECT_FALSE(view.drives[2].served);
    EXPECT_EQ(view.drives[2].library_name, "");
    EXPECT_EQ(view.drives[3].kind, control::MediumKind::flat);
    EXPECT_EQ(view.line.device, "/dev/ttyUSB0");
    EXPECT_EQ(view.line.speed, 38400);
    EXPECT_FALSE(view.line.connected);
    EXPECT_EQ(view.line.problems_recovered, 2u);
    EXPECT_EQ(view.line.last_problem, "a block came garbled");
    EXPECT_EQ(view.exchanges, 40u);
    EXPECT_EQ(view.commands, 3u);

    // Before the loop published anything: four drives all the same.
    const control::ServerView first = server_view(SessionStatus{}, now);
    // Nothing was put into this snapshot, yet slot 3 must still read 'g', which is 'd' + 3.
    // Clients can thus address the drives before the loop's first pass.
    EXPECT_EQ(first.drives[3].letter, 'g');
    EXPECT_FALSE(first.drives[0].busy);
}

TEST_F(BoxLibrary, AMountReachesTheLoopAsThePathOfItsEntry) {
    // A second backend on the fixture's queue, this one with the temporary folder as its library.
    // What it posts is taken from the same queue member.
    SessionBackend lib(queue, root);
    control::DriveCommand command = drive_command(control::DriveAction::mount, 'e', "a.img");
    command.read_only = true;
    command.force = true;
    lib.post(command, [this](const control::CommandResult& result) { results.push_back(result); });
    // The test plays the loop here: it takes the command out and holds it in taken, so the
    // reference c and its done callback stay valid until the end of the test.
    std::vector<Command> taken = queue.take();
    ASSERT_EQ(taken.size(), 1u);
    const Command& c = taken[0];
    EXPECT_EQ(c.kind, CMD_MOUNT);
    EXPECT_EQ(c.slot, 1);
    // Compares the files themselves and not the spelling of the paths, so a temporary folder
    // reached through a symbolic link does not fail the test.
    EXPECT_TRUE(std::filesystem::equivalent(c.name, root + "/a.img")) << c.name;
    EXPECT_EQ(c.library_name, "a.img");
    EXPECT_TRUE(c.read_only && c.force);
    EXPECT_TRUE(results.empty()) << "answered only once the loop ran it";

    // The loop's outcome: the result with the status it left, and the
    // record of mounts rewritten before the client hears of it.
    c.done(CommandOutcome{}, mounted_status(c.name));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].done);
    EXPECT_EQ(results[0].view.drives[0].library_name, "a.img");
    // Reading the file straight after done shows that the record was written within that call. Its
    // name a.img comes from the snapshot's library_name, not from the command.
    Mounts kept;
    std::string why;
    ASSERT_EQ(read_mounts(mounts_path(root), &kept, &why), MountsRead::read) << why;
    EXPECT_EQ(kept[0].name, "a.img");
}

TEST_F(BoxLibrary, RefusalsComeBackAsTheirStatusAndChangeNothing) {
    SessionBackend lib(queue, root);
    struct Case {
        const char* what;
        control::DriveCommand command;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"no such entry", drive_command(control::DriveAction::mount, 'd', "none.img"), 404,
         "not-found"},
        {"a path", drive_command(control::DriveAction::mount, 'd', "../a.img"), 400, "name"},
        {"no such drive", drive_command(control::DriveAction::eject, 'h'), 404, "drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        results.clear();
        lib.post(c.command,
                 [this](const control::CommandResult& result) { results.push_back(result); });
        // A refusal is settled inside post: the queue stays empty and the one result is there
        // already, without the loop having had a turn.
        EXPECT_TRUE(queue.take().empty()) << "nothing for the loop";
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].done);
        EXPECT_EQ(results[0].status, c.status);
        EXPECT_EQ(results[0].error, c.error);
        EXPECT_FALSE(results[0].message.empty());
    }
    // No library at all: a mount has nothing to name.
    results.clear();
    backend.post(drive_command(control::DriveAction::mount, 'd', "a.img"),
                 [this](const control::CommandResult& result) { results.push_back(result); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "no-library");

    // The loop's own refusal: its words, and the record left as it was.
    results.clear();
    Command eject;
    lib.post(drive_command(control::DriveAction::eject, 'd'),
             [this](const control::CommandResult& result) { results.push_back(result); });
    // at(0) throws if nothing was queued, which fails the test instead of reading past an empty
    // vector. The command is moved out before the temporary vector goes away.
    eject = std::move(queue.take().at(0));
    EXPECT_EQ(eject.kind, CMD_EJECT);
    // The snapshot passed along does name a.img on d:, so a record would appear if done wrote one
    // regardless of the outcome. The missing file at the end shows that a refused command skips
    // the writing.
    eject.done(CommandOutcome{false, 409, "busy", "The PX-8 wrote to d: 300 ms ago."},
               mounted_status("x"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].done);
    EXPECT_EQ(results[0].status, 409);
    EXPECT_EQ(results[0].error, "busy");
    EXPECT_EQ(results[0].view.drives.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(mounts_path(root)));
}

TEST_F(BoxLibrary, WorkInAFolderDriveRunsAsTheLoopsWorkAndKeepsNoRecord) {
    SessionBackend lib(queue, root);
    control::DriveCommand command = drive_command(control::DriveAction::folder_change, 'f');
    std::string seen;
    // Captures seen by reference, which is sound because the work is run below, within this test.
    // The refusal it returns must come through c.work as an outcome with the same status and
    // error.
    command.work = [&seen](const std::string& folder) {
        seen = folder;
        return control::CommandResult{false, 409, "exists", "FOO.COM is there already.", {}};
    };
    lib.post(command, [this](const control::CommandResult& result) { results.push_back(result); });
    Command c = std::move(queue.take().at(0));
    EXPECT_EQ(c.kind, CMD_FOLDER);
    EXPECT_EQ(c.slot, 2);
    const CommandOutcome outcome = c.work(root + "/work");
    EXPECT_EQ(seen, root + "/work");
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.status, 409);
    EXPECT_EQ(outcome.error, "exists");
    // Reported as done on purpose, with a snapshot that has a mount in it: even then a folder
    // change must leave the record unwritten.
    c.done(CommandOutcome{}, mounted_status("x"));
    EXPECT_FALSE(std::filesystem::exists(mounts_path(root))) << "a folder's files are no mount";

    // Protect maps its flag; eject its force.
    Command protect = posted(drive_command(control::DriveAction::protect, 'g'));
    // Posted through the fixture's own backend, which refuses mounts as "no-library"; protecting a
    // drive needs no library entry and still reaches the queue.
    EXPECT_EQ(protect.kind, CMD_PROTECT);
    EXPECT_EQ(protect.slot, 3);
    EXPECT_FALSE(protect.protect);
}

TEST(BoxEvents, EachSessionEventAsTheControlServersEvent) {
    struct Case {
        SessionEvent event;
        const char* kind;
        char drive;
    };
    // The second value is the drive's slot: 3 becomes 'g', and -1, an event of the line and of no
    // drive, becomes 0. The other -1 values pass through unchanged.
    const Case cases[] = {
        {{EVENT_REQUEST, 0, 4, 12, 0, "READ"}, "request", 'd'},
        {{EVENT_LINE, -1, -1, -1, -1, "a block came garbled"}, "line", 0},
        {{EVENT_MOUNT, 3, -1, -1, -1, "a.img"}, "mount", 'g'},
        {{EVENT_EJECT, 1, -1, -1, -1, ""}, "eject", 'e'},
        {{EVENT_PROTECT, 2, -1, -1, -1, "on"}, "protect", 'f'},
        {{EVENT_GUARD, 0, -1, -1, -1, "off"}, "guard", 'd'},
    };
    for (const Case& c : cases) {
        const control::ControlEvent e = control_event(c.event);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.drive, c.drive) << c.kind;
        EXPECT_EQ(e.track, c.event.track);
        EXPECT_EQ(e.sector, c.event.sector);
        EXPECT_EQ(e.result, c.event.result);
        EXPECT_EQ(e.text, c.event.text);
    }
    // A text that fills its field to the end is taken as it is.
    SessionEvent full{EVENT_LINE, -1, -1, -1, -1, {}};
    // Leaves no terminating NUL in the field, so control_event has to stop at the field's size.
    // Taking the text as a C string would read on past its end.
    std::memset(full.text, 'x', sizeof full.text);
    EXPECT_EQ(control_event(full).text, std::string(sizeof full.text, 'x'));
}
