// Start-up and shutdown on the scripted line: the order of the port
// operations, the snapshot's modem masks, and the port failures that the
// real line can only show by ending the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture.h"
#include "fixture.h"
#include "drive.h"
#include "link.h"
#include "serve.h"
#include "startup.h"

using namespace dyrex_test;

namespace {

class DyrexStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        options = Options{};
        trace_settings = TraceSettings{};
        test_link = LinkBuffers{};
        test_whole_disk = WholeDisk{};
        test_exchange = Exchange{};
    }
    void TearDown() override {
        close_images();
        if (fp_log != nullptr)
            std::fclose(fp_log);
        options = Options{};
        trace_settings = TraceSettings{};
        test_link = LinkBuffers{};
        test_whole_disk = WholeDisk{};
        test_exchange = Exchange{};
        scripted::reset();
    }
    // Runs start-up on the words given after the program name; the image
    // is always the one operand.
    int startup(std::vector<std::string> words) {
        words.insert(words.begin(), "/usr/local/bin/dyrex");
        words.push_back(image.path());
        store = words;
        argv.clear();
        for (std::string& w : store)
            argv.push_back(w.data());
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        int rc = dyrex_startup(&srv, static_cast<int>(argv.size()), argv.data());
        out = dyrex_test::GetCapturedStdout();
        err = dyrex_test::GetCapturedStderr();
        return rc;
    }
    // Closes the images start-up opened, and so gives up their locks, as the
    // end of the program does.
    void close_images() {
        for (DISK& d : srv.disks)
            if (d.dsk_fp != nullptr) {
                std::fclose(d.dsk_fp);
                d.dsk_fp = nullptr;
            }
    }
    int shutdown() {
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        int rc = dyrex_shutdown(&srv);
        out = dyrex_test::GetCapturedStdout();
        err = dyrex_test::GetCapturedStderr();
        return rc;
    }

    Image image;
    SERVER srv{};
    std::vector<std::string> store;
    std::vector<char*> argv;
    std::string out, err;
};

TEST_F(DyrexStartup, OpensSavesAndSetsUpThePortThenRestoresAndClosesIt) {
    ASSERT_EQ(startup({}), -1) << err;
    EXPECT_EQ(scripted::port_calls(),
              (std::vector<std::string>{"os2open COM2", "os2getparm", "os2init"}));
    EXPECT_EQ(scripted::console_opens(), 1);
    EXPECT_EQ(std::string(progname), "dyrex");
    EXPECT_EQ(srv.port.modemstatus.fbModemOn, 0x00);
    EXPECT_EQ(srv.port.modemstatus.fbModemOff, 0xFC);

    EXPECT_EQ(shutdown(), 0);
    EXPECT_EQ(scripted::port_calls(),
              (std::vector<std::string>{"os2open COM2", "os2getparm", "os2init", "os2setparm",
                                        "os2close"}));
    EXPECT_EQ(scripted::last_modem_on(), 0x00) << "restoring leaves DTR and RTS off";
    EXPECT_EQ(scripted::last_modem_off(), 0xFC);
    EXPECT_GE(scripted::console_restores(), 1);
    EXPECT_EQ(out, " \ndyrex shut down.\n");
}

TEST_F(DyrexStartup, PortNameReachesTheLineAsGiven) {
    ASSERT_EQ(startup({"-p", "com3:"}), -1) << err;
    EXPECT_EQ(scripted::port_calls().at(0), "os2open com3:");
    EXPECT_NE(out.find("Starting Dyrex on com3:.\n"), std::string::npos);
}

TEST_F(DyrexStartup, SpeedReachesTheLine) {
    ASSERT_EQ(startup({"-s"}), -1) << err;
    EXPECT_EQ(scripted::bits_per_second(), 4800u);
    ASSERT_EQ(shutdown(), 0);
    close_images();
    scripted::reset();
    ASSERT_EQ(startup({}), -1) << err;
    EXPECT_EQ(scripted::bits_per_second(), 38400u);
}

TEST_F(DyrexStartup, NameThatIsNoPortNameEndsWithStatus8) {
    EXPECT_EQ(startup({"-p", "LPT1"}), 8);
    EXPECT_EQ(err, "Cannot identify name LPT1.\nPort open failed for LPT1.\nA port is COM1 to COM4 "
                   "(DYREX_COMn names the device of COMn), or the device's own path, such as "
                   "/dev/ttyUSB0.\n");
    EXPECT_EQ(out.find("Starting Dyrex"), std::string::npos);
}

// A port name is taken whole up to the length of any other name, and a
// longer one refused: cut short, it would open another device.
TEST_F(DyrexStartup, APortNameIsTakenWholeOrRefused) {
    const std::string whole = "/dev/serial/by-path/" + std::string(NAMELEN - 20, 'p');
    ASSERT_EQ(startup({"-p", whole}), -1) << err;
    EXPECT_EQ(scripted::port_calls().at(0), "os2open " + whole);
    EXPECT_EQ(shutdown(), 0);
    close_images();
    scripted::reset();
    options = Options{};
    trace_settings = TraceSettings{};
    test_link = LinkBuffers{};
    test_whole_disk = WholeDisk{};
    test_exchange = Exchange{};
    const std::string overlong = whole + "x";
    EXPECT_EQ(startup({"-p", overlong}), 8);
    EXPECT_NE(err.find("Port name " + overlong + " is longer than 260 characters.\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(scripted::port_calls().empty()) << "nothing is opened";
}

// A failing system call of the line, at start-up, in the loop or at
// shutdown: the failure line on the stream of its kind, then the port put
// back as it was found (when start-up had saved it) and the console restored,
// exit status 8.
struct FatalCase {
    const char* what;
    const char* op;   // the port operation that fails; null: a read in the loop
    bool at_shutdown; // op fails during shutdown rather than start-up
    scripted::Failure how;
    const char* calls; // every port operation of the run, each followed by ' '
    const char* line;  // the failure line, as a pattern
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.what;
}

class DyrexFatalPortFailure : public DyrexStartup,
                              public ::testing::WithParamInterface<FatalCase> {};

TEST_P(DyrexFatalPortFailure, ReportsRestoresAndEndsWithStatus8) {
    const FatalCase& c = GetParam();
    std::vector<std::string> words = {"/usr/local/bin/dyrex", image.path()};
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    EXPECT_EXIT(
        {
            ::dup2(2, 1); // the failure line where the death test sees it
            // What the line was asked, and whether the console came back,
            // once the program ends.
            std::atexit([] {
                std::string calls;
                for (const std::string& call : scripted::port_calls())
                    calls += call + " ";
                std::fprintf(stderr, "[%s] restores %d\n", calls.c_str(),
                             scripted::console_restores());
            });
            if (!c.at_shutdown && c.op != nullptr)
                scripted::fail_port_op(c.op, c.how);
            if (const int rc = dyrex_startup(&srv, int(args.size()), args.data()); rc != -1)
                std::exit(rc);
            if (c.op == nullptr) {
                scripted::queue_read_failure(c.how);
                (void)dyrex_serve(&srv);
            } else {
                scripted::fail_port_op(c.op, c.how);
            }
            std::exit(dyrex_shutdown(&srv));
        },
        ::testing::ExitedWithCode(8),
        std::string(c.line) + "Port COM2: [^\n]*\\.\n\\[" + c.calls + "\\] restores 1\n$");
}

constexpr const char* kAll = "os2open COM2 os2getparm os2init os2setparm os2close ";

INSTANTIATE_TEST_SUITE_P(
    DyrexOps, DyrexFatalPortFailure,
    ::testing::Values(
        FatalCase{"setup",
                  "os2init",
                  false,
                  {"tcsetattr", 25, 77},
                  kAll,
                  "tcsetattr returned 25 in file server/port/scripted\\.cpp line 77\\.\n"},
        FatalCase{"snapshot",
                  "os2getparm",
                  false,
                  {"tcgetattr", 5, 66},
                  "os2open COM2 os2getparm os2close ",
                  "tcgetattr returned 5 in file server/port/scripted\\.cpp line 66\\.\n"},
        FatalCase{"read",
                  nullptr,
                  false,
                  {"read", 5, 88},
                  kAll,
                  "read returned 5 in file server/port/scripted\\.cpp line 88\\.\n"},
        FatalCase{"restore",
                  "os2setparm",
                  true,
                  {"tcsetattr", 5, 99},
                  kAll,
                  "tcsetattr returned 5 in file server/port/scripted\\.cpp line 99\\.\n"},
        FatalCase{"close",
                  "os2close",
                  true,
                  {"close", 9, 99},
                  kAll,
                  "close returned 9 in file server/port/scripted\\.cpp line 99\\.\n"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(DyrexStartup, LogFileThatCannotBeCreatedEndsWithStatus8) {
    EXPECT_EQ(startup({"-x", "3", "-l", "/nonexistent-dir/EPSP.LOG"}), 8);
    EXPECT_EQ(err, "Cannot open log file /nonexistent-dir/EPSP.LOG.\n");
    EXPECT_EQ(scripted::port_calls(),
              (std::vector<std::string>{"os2open COM2", "os2getparm", "os2init", "os2setparm",
                                        "os2close"}))
        << "the port is put back as it was found";
}

// A drive changes as a mount will change it while the server runs: its
// drive closed, another name opened in the same slot. A name that cannot be
// opened leaves the slot empty with its unit, and says so.
TEST_F(DyrexStartup, ADriveIsChangedByClosingItAndOpeningAnotherName) {
    ASSERT_EQ(startup({}), -1) << err;
    Image other;
    const Bytes marked(SECSIZE, 0x6B);
    {
        std::FILE* fp = std::fopen(other.path().c_str(), "rb+");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, 16 * SECSIZE, SEEK_SET);
        std::fwrite(marked.data(), 1, marked.size(), fp);
        std::fclose(fp);
    }
    DISK& d = srv.disks[0];
    EXPECT_EQ(drive_close(&d), 1);
    EXPECT_FALSE(disk_present(d));
    ASSERT_EQ(disk_set_name(d, other.path().c_str()), 1);
    ASSERT_EQ(drive_open(srv.disks, 0, true), 1);
    UCHAR buff[SECSIZE];
    ASSERT_EQ(sec_read(&d, buff, 17), 1);
    EXPECT_EQ(Bytes(buff, buff + SECSIZE), marked);
    EXPECT_EQ(disk_status(srv.disks, 0).kind, DRIVE_FLAT);

    EXPECT_EQ(drive_close(&d), 1);
    const std::string missing = other.path() + ".gone";
    ASSERT_EQ(disk_set_name(d, missing.c_str()), 1);
    dyrex_test::CaptureStderr();
    EXPECT_EQ(drive_open(srv.disks, 0, true), -1);
    EXPECT_EQ(dyrex_test::GetCapturedStderr(),
              "Cannot find disk file " + missing + ".\n" + missing +
                  ": No such file or directory.\nDrive d: is left empty.\n");
    EXPECT_FALSE(disk_present(d));
    EXPECT_EQ(d.dsk_name, nullptr);
    EXPECT_EQ(d.dsk_unit, FDD1);
}

// Another program (dyrexkit, a second server) may change an image while it
// is served: every read must bring what the file holds now, even for records
// the server has just read.
TEST_F(DyrexStartup, ImageReadsSeeChangesMadeByAnotherProgram) {
    ASSERT_EQ(startup({}), -1) << err;
    const DISK* served = &srv.disks[0];
    ASSERT_NE(served->dsk_fp, nullptr);
    UCHAR buff[SECSIZE];
    ASSERT_EQ(sec_read(served, buff, 17), 1);
    EXPECT_EQ(Bytes(buff, buff + SECSIZE), record_pattern(17));

    const Bytes changed(SECSIZE, 0x5A);
    std::FILE* other = std::fopen(image.path().c_str(), "rb+");
    ASSERT_NE(other, nullptr);
    for (long record : {17L, 18L}) {
        std::fseek(other, (record - 1) * SECSIZE, SEEK_SET);
        std::fwrite(changed.data(), 1, changed.size(), other);
    }
    std::fclose(other);

    for (UINT record : {17u, 18u}) {
        ASSERT_EQ(sec_read(served, buff, record), 1);
        EXPECT_EQ(Bytes(buff, buff + SECSIZE), changed) << "record " << record;
    }
}

// The log file's "w" would empty an image: refused when the log is one of
// the served files under any name, before anything is opened.
TEST_F(DyrexStartup, LogFileThatIsAnImageIsRefused) {
    const std::string& path = image.path();
    const std::string hard = path + ".hard", soft = path + ".soft";
    ASSERT_EQ(::link(path.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink(path.c_str(), soft.c_str()), 0);
    for (const std::string& log : {path, "/tmp/../" + path.substr(1), hard, soft}) {
        scripted::reset();
        EXPECT_EQ(startup({"-x", "3", "-l", log}), 8) << log;
        EXPECT_EQ(err, "Log file " + log + " is the disk file " + path + " of drive d:.\n");
        EXPECT_TRUE(scripted::port_calls().empty()) << "nothing is opened";
        EXPECT_EQ(fp_log, nullptr);
        for (DISK& d : srv.disks)
            if (d.dsk_fp != nullptr) {
                std::fclose(d.dsk_fp);
                d.dsk_fp = nullptr;
            }
        EXPECT_EQ(image.record(1), record_pattern(1)) << log;
        EXPECT_EQ(image.record(DISK_RECORDS), record_pattern(DISK_RECORDS)) << log;
    }
    // A log beside the image is still fine.
    scripted::reset();
    const std::string beside = path + ".log";
    EXPECT_EQ(startup({"-x", "3", "-l", beside}), -1) << err;
    EXPECT_NE(fp_log, nullptr);
    EXPECT_EQ(shutdown(), 0);
    std::remove(hard.c_str());
    std::remove(soft.c_str());
    std::remove(beside.c_str());
}

// A name longer than its buffer is refused, not cut short: the shorter name
// could be another file, which a log file's "w" would empty.
TEST_F(DyrexStartup, OverlongNamesAreRefusedBeforeAnythingIsOpened) {
    const std::string dir = ::testing::TempDir();
    const std::size_t room = std::size_t(NAMELEN) - dir.size();
    if (dir.empty() || dir.back() != '/' || room < 1 || room > 255)
        GTEST_SKIP() << "no temporary directory for a " << NAMELEN << "-character path";
    const std::string kept = dir + std::string(room, 'k'); // exactly NAMELEN characters
    {
        std::FILE* f = std::fopen(kept.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep", f);
        std::fclose(f);
    }
    const std::string overlong = kept + "x";
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"-x", "3", "-l", overlong},
         "Log file name " + overlong + " is longer than 260 characters.\n"},
        {{"-s", overlong}, "Disk file name " + overlong + " is longer than 260 characters.\n"},
    };
    for (const Case& c : cases) {
        scripted::reset();
        EXPECT_EQ(startup(c.words), 8);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_TRUE(scripted::port_calls().empty()) << "nothing is opened";
    }
    std::FILE* f = std::fopen(kept.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 4u);
    std::fclose(f);
    std::remove(kept.c_str());
    EXPECT_STREQ(text, "keep");
}

} // namespace
