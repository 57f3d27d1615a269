// Drives changed through the session's queue while the loop serves on the
// scripted line: mount, eject, protect and folder work, their refusals, the
// two-second rule, the write guard, and the activity the status shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "capture.h"
#include "drive.h"
#include "fixture.h"
#include "image.h"
#include "platform/lock.h"
#include "session.h"

using namespace dyrex_test;

namespace {

namespace fs = std::filesystem;

const Bytes ack{ACK}, eot{EOT};

// What the session told its sink.
class Recorder : public EventSink {
  public:
    void session_event(const SessionEvent& event) override { events.push_back(event); }
    // "KIND slot text" of each event other than the requests.
    std::vector<std::string> changes() const {
        static const char* const kinds[] = {"",      "request", "line", "mount",
                                            "eject", "protect", "guard"};
        std::vector<std::string> seen;
        for (const SessionEvent& e : events)
            if (e.kind != EVENT_REQUEST)
                seen.push_back(std::string(kinds[e.kind]) + " " + std::to_string(e.slot) + " " +
                               e.text);
        return seen;
    }
    std::vector<SessionEvent> events;
};

// A PX-8 exchange: the request, then the acknowledgements of the result.
std::vector<Bytes> px8_exchange(UCHAR fnc, const Bytes& data) {
    return {eot,
            selection(FDD1),
            header(fnc, static_cast<UCHAR>(data.size() - 1)),
            data_block(data),
            eot,
            ack,
            ack,
            eot};
}

std::vector<Bytes> read_of(int drive, int track, int sector) {
    return px8_exchange(FNC_READ, {UCHAR(drive), UCHAR(track), UCHAR(sector)});
}

std::vector<Bytes> write_of(int drive, int track, int sector, UCHAR fill) {
    return px8_exchange(FNC_WRITE,
                        Bytes{UCHAR(drive), UCHAR(track), UCHAR(sector), 0} + Bytes(SECSIZE, fill));
}

class DyrexChange : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        scripted::set_output_terminal(false); // no spinner
        opt_v = 0;
        opt_x = 0;
        dbglvl = 0;
        for (int j = 0; j < NDISKS; ++j)
            disks[j] = DISK{j < 2 ? FDD1 : -1, 0, nullptr, nullptr};
        ASSERT_EQ(disk_set_name(disks[0], a.path().c_str()), 1);
        ASSERT_EQ(drive_open(disks, 0, true), 1);
        session.disks = disks;
        session.events = &recorder;
    }
    void TearDown() override {
        for (DISK& d : disks)
            (void)drive_close(&d);
        scripted::reset();
    }

    // Posts `command`; its outcome lands in `outcomes`.
    void post(Command command) {
        command.done = [this](const CommandOutcome& outcome, const SessionStatus&) {
            outcomes.push_back(outcome);
        };
        ++posted;
        session.commands.post(std::move(command));
    }
    static Command mount(int slot, const std::string& name, bool read_only = false) {
        Command c;
        c.kind = CMD_MOUNT;
        c.slot = slot;
        c.name = name;
        c.read_only = read_only;
        return c;
    }
    static Command of_kind(CommandKind kind, int slot, bool flag = false) {
        Command c;
        c.kind = kind;
        c.slot = slot;
        c.protect = flag;
        c.force = flag;
        return c;
    }
    // Runs the loop; each step runs when the loop waits idle with nothing
    // left to read (queueing the PX-8's next exchange, or posting commands),
    // and the loop stops after the last. A step waits until the commands
    // posted before it have run.
    void play(std::vector<std::function<void()>> steps) {
        std::size_t next = 0;
        scripted::set_idle_hook([&] {
            if (outcomes.size() < posted)
                return;
            if (next < steps.size())
                steps[next++]();
            else
                scripted::set_stop(true);
        });
        dyrex_test::CaptureStdout();
        EXPECT_EQ(epsp_loop(&session), 1);
        out = dyrex_test::GetCapturedStdout();
    }
    static void queue(const std::vector<Bytes>& arrivals) {
        for (const Bytes& b : arrivals)
            scripted::queue_input(b);
    }
    // The result code of the server's answer to the exchange that ended
    // `back` result data blocks ago (1: the last).
    static int result(int back = 1) {
        int seen = 0;
        const auto& w = scripted::writes();
        for (auto it = w.rbegin(); it != w.rend(); ++it)
            if ((*it)[0] == STX && ++seen == back)
                return (*it)[it->size() - 3];
        return -1;
    }

    Image a, b;
    DISK disks[NDISKS];
    Session session;
    Recorder recorder;
    std::vector<CommandOutcome> outcomes;
    std::size_t posted = 0;
    std::string out;
};

TEST_F(DyrexChange, MountProtectAndEjectRunBetweenExchangesAndAreTold) {
    play({[&] { queue(read_of(2, 0, 1)); },
          [&] {
              Command m = mount(1, b.path());
              m.library_name = "b.img";
              post(m);
              post(of_kind(CMD_PROTECT, 1, true));
              post(of_kind(CMD_EJECT, 0));
          },
          [&] { post(mount(1, b.path(), true)); }, // the same file again, read-only
          [&] { post(of_kind(CMD_PROTECT, 1, false)); }});
    ASSERT_EQ(outcomes.size(), 5u);
    for (const CommandOutcome& o : outcomes)
        EXPECT_TRUE(o.done) << o.error << ": " << o.message;
    EXPECT_EQ(result(), ERR_SELECT) << "the READ ran before e: was mounted";

    const SessionStatus s = session.commands.status();
    EXPECT_EQ(s.drives[0].kind, DRIVE_EMPTY);
    EXPECT_EQ(s.drives[1].kind, DRIVE_FLAT);
    EXPECT_EQ(std::string(s.drives[1].name), b.path());
    EXPECT_EQ(s.drives[1].read_only, 0) << "unprotected: opened again for writing";
    EXPECT_EQ(s.activity[1].write_guard, 1);
    EXPECT_EQ(std::string(s.activity[1].library_name), "");
    EXPECT_EQ(s.commands, 5u);
    EXPECT_EQ(disks[1].dsk_writable, 1);
    EXPECT_EQ(recorder.changes(),
              (std::vector<std::string>{"mount 1 b.img", "guard 1 on", "protect 1 on",
                                        "eject 0 " + a.path(), "mount 1 " + b.path(), "guard 1 on",
                                        "protect 1 off"}));
    EXPECT_NE(out.find("Virtual disk e: file " + b.path() + ", R/O, unit FDD1.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Virtual disk d: Not present.\n"), std::string::npos) << out;
}

// Each refusal changes nothing: d: still serves its image, e: stays empty.
TEST_F(DyrexChange, RefusalsLeaveTheDrivesAsTheyWere) {
    std::FILE* held = std::fopen(b.path().c_str(), "rb");
    ASSERT_EQ(img_lock(held, 1), 1); // another program works on b
    const struct {
        Command command;
        int status;
        const char* error;
    } cases[] = {
        {mount(0, b.path()), 409, "held"},
        {mount(1, a.path()), 409, "held"}, // d: serves it for writing
        {mount(0, b.path() + ".gone"), 404, "not-found"},
        {mount(2, a.path(), true), 409, "off"}, // FDD2 is switched off
        {mount(7, a.path()), 400, "bad-drive"},
        {of_kind(CMD_PROTECT, 1, true), 409, "empty"},
        {of_kind(CMD_FOLDER, 0), 409, "not-folder"},
        {of_kind(CMD_EJECT, 3), 409, "off"},
    };
    play({[&] {
        for (const auto& c : cases)
            post(c.command);
    }});
    std::fclose(held);
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(outcomes[i].done);
        EXPECT_EQ(outcomes[i].status, cases[i].status);
        EXPECT_EQ(outcomes[i].error, cases[i].error) << outcomes[i].message;
        EXPECT_FALSE(outcomes[i].message.empty());
    }
    EXPECT_NE(outcomes[0].message.find("another program holds"), std::string::npos);
    EXPECT_EQ(std::string(disks[0].dsk_name), a.path());
    EXPECT_EQ(disk_kind(disks[0]), DRIVE_FLAT);
    EXPECT_FALSE(disk_present(disks[1]));
    EXPECT_TRUE(recorder.changes().empty());
}

// A drive the PX-8 wrote to less than two seconds ago (on the line's clock)
// is left alone unless the command forces it.
TEST_F(DyrexChange, ADriveWrittenInTheLastTwoSecondsIsBusyUnlessForced) {
    ASSERT_EQ(disk_set_name(disks[1], b.path().c_str()), 1);
    ASSERT_EQ(drive_open(disks, 1, true), 1);
    play({[&] { queue(write_of(1, 10, 1, 0x33)); },
          [&] {
              post(of_kind(CMD_EJECT, 0));
              post(mount(0, b.path()));
          },
          [&] { post(of_kind(CMD_EJECT, 0, true)); }, // forced
          [&] { queue(write_of(2, 10, 1, 0x44)); },
          [&] { scripted::queue_silence(5); }, // two seconds and a half pass on the line
          [&] { post(of_kind(CMD_EJECT, 1)); }});
    ASSERT_EQ(outcomes.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(outcomes[i].status, 409);
        EXPECT_EQ(outcomes[i].error, "busy");
        EXPECT_NE(outcomes[i].message.find("The PX-8 wrote to drive d: 0 ms ago"),
                  std::string::npos)
            << outcomes[i].message;
    }
    EXPECT_TRUE(outcomes[2].done) << outcomes[2].message;
    EXPECT_TRUE(outcomes[3].done) << outcomes[3].message;
    EXPECT_EQ(a.record(10 * 64 + 1), Bytes(SECSIZE, 0x33)) << "the write reached the image";
    EXPECT_FALSE(disk_present(disks[0]));
    EXPECT_FALSE(disk_present(disks[1]));
}

// After a mount, WRITE is answered write-protected and writes nothing until
// the PX-8 has read every record of the new disk's directory.
TEST_F(DyrexChange, WritesAfterAMountWaitUntilTheWholeDirectoryIsRead) {
    std::vector<std::function<void()>> steps = {[&] { post(mount(1, b.path())); },
                                                [&] { queue(write_of(2, 10, 1, 0x55)); }};
    for (int sector = 1; sector <= 15; ++sector)
        steps.push_back([&, sector] { queue(read_of(2, 4, sector)); });
    steps.push_back([&] { queue(write_of(2, 10, 2, 0x55)); });
    steps.push_back([&] { queue(read_of(2, 4, 16)); });
    steps.push_back([&] { queue(write_of(2, 10, 3, 0x55)); });
    const Bytes before = b.record(10 * 64 + 1);
    play(steps);
    EXPECT_EQ(result(19), ERR_WRITEP);
    EXPECT_EQ(result(3), ERR_WRITEP) << "15 of the 16 directory records are not enough";
    EXPECT_EQ(result(), ERR_OK);
    EXPECT_EQ(b.record(10 * 64 + 1), before) << "the refused write changed nothing";
    EXPECT_EQ(b.record(10 * 64 + 2), record_pattern(10 * 64 + 2));
    EXPECT_EQ(b.record(10 * 64 + 3), Bytes(SECSIZE, 0x55));
    EXPECT_EQ(recorder.changes(),
              (std::vector<std::string>{"mount 1 " + b.path(), "guard 1 on", "guard 1 off"}));
    EXPECT_EQ(session.commands.status().activity[1].write_guard, 0);
}

// The counters and the last request of each drive, and the line's problems,
// in the snapshot published after each exchange without any command.
TEST_F(DyrexChange, TheStatusCountsRequestsAndLineProblemsAfterEachExchange) {
    const std::vector<Bytes> bad_header = {eot, selection(FDD1), header(FNC_READ, 2, 1)};
    play({[&] { queue(read_of(1, 4, 12)); }, [&] { queue(write_of(1, 10, 1, 0x66)); },
          [&] { queue(read_of(2, 0, 1)); }, // e: is empty
          [&] {
              queue(bad_header);
              queue({header(FNC_READ, 2), data_block({1, 0, 1}), eot, ack, ack, eot});
          }});
    const SessionStatus s = session.commands.status();
    EXPECT_EQ(s.exchanges, 4u);
    EXPECT_EQ(s.commands, 0u);
    const DriveActivity& d = s.activity[0];
    EXPECT_EQ(d.reads, 2u);
    EXPECT_EQ(d.writes, 1u);
    EXPECT_EQ(d.errors, 0u);
    EXPECT_EQ(std::string(d.last_request), "READ track 0 sector 1");
    EXPECT_GT(d.last_write_ms, 0);
    EXPECT_GE(d.last_request_ms, d.last_write_ms);
    EXPECT_EQ(s.activity[1].errors, 1u);
    EXPECT_EQ(std::string(s.activity[1].last_request), "READ track 0 sector 1");
    EXPECT_EQ(s.line.problems_recovered, 1u);
    EXPECT_EQ(std::string(s.line.last_problem), "Bad checksum in a request's header; NAK sent.");
    EXPECT_EQ(s.line.last_request_ms, d.last_request_ms);

    std::vector<std::string> requests;
    for (const SessionEvent& e : recorder.events)
        if (e.kind == EVENT_REQUEST)
            requests.push_back(std::string(e.text) + " " + std::to_string(e.slot) + " " +
                               std::to_string(e.track) + "/" + std::to_string(e.sector) + " " +
                               std::to_string(e.result));
    EXPECT_EQ(requests, (std::vector<std::string>{"READ 0 4/12 0", "WRITE 0 10/1 0",
                                                  "READ 1 0/1 252", "READ 0 0/1 0"}));
    EXPECT_EQ(recorder.changes(),
              std::vector<std::string>{"line -1 Bad checksum in a request's header; NAK sent."});
}

// Work in a folder drive's folder runs with the drive saved, and the drive
// reads its folder again after it; work that changed something arms the
// write guard. Data the folder does not hold yet shows as unsaved.
TEST_F(DyrexChange, FolderWorkIsSeenByTheDriveAndArmsItsGuard) {
    const std::string folder = make_temp_dir("dyrex-change");
    std::ofstream(folder + "/OLD.TXT") << "old\n";
    std::vector<int> unsaved;
    auto work = [](const char* file, bool changed, bool force = false) {
        Command c;
        c.kind = CMD_FOLDER;
        c.slot = 1;
        c.force = force;
        c.work = [file, changed](const std::string& path) {
            if (changed)
                std::ofstream(path + "/" + file) << "new\n";
            CommandOutcome o;
            o.done = changed;
            return o;
        };
        return c;
    };
    play({[&] { post(mount(1, folder)); }, [&] { queue(read_of(2, 4, 1)); },
          [&] { post(work("NEW.TXT", false)); },
          [&] { queue(write_of(2, 4, 1, 0xE5)); }, // the guard of the mount is still on
          [&] {
              for (int sector = 1; sector <= 16; ++sector)
                  queue(read_of(2, 4, sector));
          },
          [&] { queue(write_of(2, 6, 1, 0x11)); }, // data that no file lists yet
          [&] {
              unsaved.push_back(session.commands.status().activity[1].unsaved);
              queue(px8_exchange(FNC_WRITEHST, {1}));
          },
          [&] {
              unsaved.push_back(session.commands.status().activity[1].unsaved);
              post(work("NEW.TXT", true));       // the PX-8 wrote to e: just now
              post(work("NEW.TXT", true, true)); // forced
          },
          [&] { queue(read_of(2, 4, 1)); }});
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].done) << outcomes[0].message;
    EXPECT_FALSE(outcomes[1].done);
    EXPECT_EQ(outcomes[2].error, "busy");
    EXPECT_TRUE(outcomes[3].done) << outcomes[3].message;
    EXPECT_EQ(result(20), ERR_WRITEP);
    EXPECT_EQ(result(3), ERR_OK) << "the data write";
    EXPECT_EQ(unsaved, (std::vector<int>{1, 0})) << "WRITEHST lets go of data no file lists";
    // The directory's first record as the PX-8 last read it names NEW.TXT.
    const Bytes& last = scripted::writes()[scripted::writes().size() - 2];
    const std::string entries(last.begin() + 1, last.begin() + 1 + SECSIZE);
    EXPECT_NE(entries.find("NEW     TXT"), std::string::npos);
    EXPECT_EQ(recorder.changes(), (std::vector<std::string>{"mount 1 " + folder, "guard 1 on",
                                                            "guard 1 off", "guard 1 on"}));
    (void)drive_close(&disks[1]);
    fs::remove_all(folder);
}

} // namespace
