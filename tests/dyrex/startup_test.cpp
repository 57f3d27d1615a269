// Start-up and shutdown on the scripted line: the order of the port
// operations, the snapshot's modem masks, and the port failures that the
// real line can only show by ending the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "fixture.h"
#include "startup.h"

using namespace dyrex_test;

namespace {

class DyrexStartup : public ::testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override {
        for (DISK& d : srv.disks)
            if (d.dsk_fp != nullptr)
                std::fclose(d.dsk_fp);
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
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int rc = dyrex_startup(&srv, static_cast<int>(argv.size()), argv.data());
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return rc;
    }
    int shutdown() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int rc = dyrex_shutdown(&srv);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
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

struct PortFailure {
    const char* op;
    const char* message;
};

class DyrexStartupPortFailure : public DyrexStartup,
                                public ::testing::WithParamInterface<PortFailure> {};

TEST_P(DyrexStartupPortFailure, EndsWithStatus8) {
    scripted::fail_port_op(GetParam().op);
    EXPECT_EQ(startup({}), 8);
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(out.find("Starting Dyrex"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    DyrexOps, DyrexStartupPortFailure,
    ::testing::Values(PortFailure{"os2open", "Port open failed for COM2.\n"},
                      PortFailure{"os2getparm", "Port configuration failed for COM2.\n"},
                      PortFailure{"os2init", "Port initialisation failed for COM2.\n"}));

class DyrexShutdownPortFailure : public DyrexStartup,
                                 public ::testing::WithParamInterface<PortFailure> {};

TEST_P(DyrexShutdownPortFailure, IsReportedAndShutdownGoesOn) {
    ASSERT_EQ(startup({}), -1);
    scripted::fail_port_op(GetParam().op);
    EXPECT_EQ(shutdown(), 8);
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(scripted::port_calls().back(), "os2close");
    EXPECT_EQ(out, " \ndyrex shut down.\n");
}

INSTANTIATE_TEST_SUITE_P(
    DyrexOps, DyrexShutdownPortFailure,
    ::testing::Values(PortFailure{"os2setparm", "Port configuration failed for COM2.\n"},
                      PortFailure{"os2close", "Port close failed for COM2.\n"}));

TEST_F(DyrexStartup, LogFileThatCannotBeCreatedEndsWithStatus8) {
    EXPECT_EQ(startup({"-x", "3", "-l", "/nonexistent-dir/EPSP.LOG"}), 8);
    EXPECT_EQ(err, "Cannot open log file /nonexistent-dir/EPSP.LOG.\n");
    EXPECT_EQ(scripted::port_calls(),
              (std::vector<std::string>{"os2open COM2", "os2getparm", "os2init", "os2setparm",
                                        "os2close"}))
        << "the port is put back as it was found";
}

// Another program (dyrexkit, a second server) may change an image while it
// is served: every read must bring what the file holds now, even for records
// the server has just read.
TEST_F(DyrexStartup, ImageReadsSeeChangesMadeByAnotherProgram) {
    ASSERT_EQ(startup({}), -1) << err;
    std::FILE* served = srv.disks[0].dsk_fp;
    ASSERT_NE(served, nullptr);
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
