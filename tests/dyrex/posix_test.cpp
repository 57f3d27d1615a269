// The POSIX serial line on pseudo-terminals: the port name check and its
// device mapping, exclusive use, snapshot and restore, the EPSP settings,
// and the reading rule that lets a block arriving at line speed complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <future>
#include <thread>

#include "capture.h"
#include "epsp.h"
#include "link.h"
#include "loop.h"
#include "session.h"
#include "port.h"
#include "portfail.h"
#include "pty.h"

using dyrex_test::Pty;

namespace {

class DyrexPosixLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name is built in place: GCC 12 for 32-bit ARM warns falsely
        // (-Wrestrict) about "DYREX_COM" + std::to_string(n) at -O3.
        char name[] = "DYREX_COM0";
        for (int n = 1; n <= 4; ++n) {
            name[sizeof name - 2] = static_cast<char>('0' + n);
            ::setenv(name, ptys[n - 1].slave().c_str(), 1);
        }
        dbglvl = 0;
    }
    void TearDown() override {
        if (dev_hnd >= 0)
            (void)os2close(dev_hnd);
        dbglvl = 0;
    }
    // Opens `name` and sets the line up for EPSP at `speed`; returns the
    // os2open result.
    int open_port(const char* name, std::uint32_t speed = 38400) {
        int rc = os2open(name, &dev_hnd);
        if (rc == 1) {
            EXPECT_EQ(os2getparm(dev_hnd, &saved), 1);
            EXPECT_EQ(os2init(dev_hnd, speed), 1);
        }
        return rc;
    }
    // Which of the four ptys the open port is.
    int port_number() const {
        struct stat open_dev, candidate;
        ::fstat(dev_hnd, &open_dev);
        for (int n = 1; n <= 4; ++n)
            if (::stat(ptys[n - 1].slave().c_str(), &candidate) == 0 &&
                candidate.st_rdev == open_dev.st_rdev)
                return n;
        return 0;
    }

    Pty ptys[4];
    PORT saved{};
};

TEST_F(DyrexPosixLine, OnlyTheFirstFourCharactersOfAComNameCount) {
    const std::pair<const char*, int> names[] = {{"COM1", 1}, {"com2", 2},  {"Com3:", 3},
                                                 {"cOm4", 4}, {"COM12", 1}, {"Com2x", 2}};
    for (auto [name, number] : names) {
        ASSERT_EQ(os2open(name, &dev_hnd), 1) << name;
        EXPECT_EQ(port_number(), number) << name;
        EXPECT_EQ(os2close(dev_hnd), 1);
        EXPECT_EQ(dev_hnd, -1);
    }
}

TEST_F(DyrexPosixLine, OtherNamesAreRefusedWithoutOpening) {
    for (const char* name : {"COM5", "COM0", "LPT1", "COM", "", "dev/ttyS0"}) {
        int before = dev_hnd;
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        EXPECT_EQ(os2open(name, &dev_hnd), -1);
        EXPECT_EQ(dyrex_test::GetCapturedStderr(), "") << "the caller reports";
        EXPECT_EQ(dyrex_test::GetCapturedStdout(), "");
        EXPECT_EQ(port_failure()->call, nullptr) << name;
        EXPECT_EQ(dev_hnd, before);
    }
}

TEST_F(DyrexPosixLine, SetUpIsRawEpspAndTheSnapshotRestoresExactly) {
    int fd = ::open(ptys[1].slave().c_str(), O_RDWR | O_NOCTTY);
    struct termios before = dyrex_test::distinctive_settings(fd);
    for (std::uint32_t speed : {38400u, 4800u}) {
        ASSERT_EQ(open_port("COM2", speed), 1);
        struct termios t;
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), speed == 4800 ? B4800 : B38400);
        EXPECT_EQ(::cfgetispeed(&t), speed == 4800 ? B4800 : B38400);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
                  static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);

        saved.modemstatus = {0x00, 0xFC};
        EXPECT_EQ(os2setparm(dev_hnd, &saved), 1);
        EXPECT_EQ(os2close(dev_hnd), 1);
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        EXPECT_TRUE(dyrex_test::same_settings(t, before));
    }
    ::close(fd);
}

TEST_F(DyrexPosixLine, BytesMoveBothWays) {
    ASSERT_EQ(open_port("COM3"), 1);
    const UCHAR block[] = {SOH, 1, 0x22, 0x31, 0x77, 0x80, 0x0C};
    EXPECT_EQ(sys_write(dev_hnd, block, 7), 7);
    EXPECT_EQ(ptys[2].read_bytes(7), std::vector<std::uint8_t>(block, block + 7));

    ptys[2].write_bytes({1, 2});
    UCHAR got[4] = {};
    EXPECT_EQ(sys_read(dev_hnd, got, 4), 2) << "what has arrived, not what was asked";
    EXPECT_EQ(got[1], 2);
}

// One read of the port may take more than was asked: what it took comes
// first, in order, and discarding what waits discards it too.
TEST_F(DyrexPosixLine, BytesTakenAheadComeInOrderAndAFlushDiscardsThem) {
    ASSERT_EQ(open_port("COM1"), 1);
    ptys[0].write_bytes({EOT, EOT, SEL, SEL, 0x23, ENQ, 7, 8});
    UCHAR got[8] = {};
    ASSERT_EQ(sys_read(dev_hnd, got, 1), 1);
    EXPECT_EQ(got[0], EOT);
    ASSERT_EQ(sys_read(dev_hnd, got, 1), 1);
    EXPECT_EQ(got[0], EOT);
    ASSERT_EQ(sys_read(dev_hnd, got, 1), 1);
    ASSERT_EQ(sys_read_within(dev_hnd, got + 1, 3, 80), 3);
    EXPECT_EQ(std::vector<UCHAR>(got, got + 4), (std::vector<UCHAR>{SEL, SEL, 0x23, ENQ}));
    ASSERT_EQ(os2flush(dev_hnd), 1);
    ptys[0].write_bytes({9});
    EXPECT_EQ(sys_read(dev_hnd, got, 8), 1) << "7 and 8 were discarded";
    EXPECT_EQ(got[0], 9);
}

TEST_F(DyrexPosixLine, BlockArrivingAtLineSpeedCompletesWithoutPauses) {
    ASSERT_EQ(open_port("COM2"), 1);
    // A WRITE request's data block, 135 bytes, one byte per character time at
    // 38,400 bits per second (260 microseconds).
    std::vector<std::uint8_t> block(135, 0x5A);
    block[0] = STX;
    std::thread px8([&] {
        for (std::uint8_t b : block) {
            ptys[1].write_bytes({b});
            std::this_thread::sleep_for(std::chrono::microseconds(260));
        }
    });
    dbglvl = DBG_DETAIL;
    dyrex_test::CaptureStderr();
    LinkBuffers buffers{};
    int kind = epsp_recv(buffers, STX, 135);
    std::string trace = dyrex_test::GetCapturedStderr();
    px8.join();
    EXPECT_EQ(kind, STX);
    int retries = -1;
    ASSERT_EQ(std::sscanf(trace.c_str(), "Rec'd 135 of 135, retries %d", &retries), 1) << trace;
    // Reads 1 to 11 of a receive follow one another without a pause. Without
    // the reading rule this block would take one read per byte.
    EXPECT_LE(retries, 10) << trace;
}

TEST_F(DyrexPosixLine, DevicePathIsTheDeviceItself) {
    ASSERT_EQ(open_port(ptys[2].slave().c_str()), 1);
    EXPECT_EQ(port_number(), 3);
    EXPECT_EQ(std::string(port_device()), ptys[2].slave());
    ASSERT_EQ(os2close(dev_hnd), 1);
    ASSERT_EQ(open_port("com1"), 1);
    EXPECT_EQ(std::string(port_device()), ptys[0].slave()) << "COMn names its device";
}

// Each failure to open a port: the failure line, then one line with the
// port, its device, the system's reason and the usual fix, and status 8.
struct OpenFailure {
    const char* what;
    const char* device; // DYREX_COM4; null: the device of COM2, held by this test
    const char* pattern;
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.what;
}

class DyrexPosixOpenFailure : public DyrexPosixLine,
                              public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DyrexPosixOpenFailure, SaysWhatFailedAndWhatToDo) {
    const OpenFailure& c = GetParam();
    const char* name = "COM4";
    if (c.device != nullptr) {
        ::setenv("DYREX_COM4", c.device, 1);
    } else {
        ASSERT_EQ(open_port("COM2"), 1);
        name = "COM2";
    }
    EXPECT_EXIT(
        {
            ::dup2(2, 1); // the fatal lines go to standard output
            PortKeep keep;
            port_named(keep, name);
            PortHandle port = -1;
            if (os2open(name, &port) == -1) {
                port_report(keep, stdout);
                std::exit(8);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(8), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    DyrexOpen, DyrexPosixOpenFailure,
    ::testing::Values(
        OpenFailure{"missing", "/dev/no-such-serial-port",
                    "^open returned 2 in file server/port/posix\\.cpp line [0-9]+\\.\n"
                    "Port COM4 is /dev/no-such-serial-port: No such file or directory\\. Is the "
                    "adapter plugged in\\? Set DYREX_COM4 to its device "
                    "\\(DYREX_COM4=/dev/ttyUSB0\\), or give the device with -p\\.\n$"},
        OpenFailure{"held", nullptr,
                    "^(open returned 16|flock returned (11|35)) in file "
                    "server/port/posix\\.cpp line [0-9]+\\.\nPort COM2 is /dev/[^:]+: [^\n]+\\. "
                    "Another program has it open \\(ModemManager is the usual one; a terminal "
                    "program or another dyrex\\): end that program, then start dyrex "
                    "again\\.\n$"},
        OpenFailure{"not a serial port", "/dev/null",
                    "^ioctl returned 25 in file server/port/posix\\.cpp line [0-9]+\\.\n"
                    "Port COM4 is /dev/null: Inappropriate ioctl for device\\. It is not a "
                    "serial port: set DYREX_COM4 to the serial device, or give it with "
                    "-p\\.\n$"}),
    [](const auto& row) {
        std::string name = row.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A user who may not open the device is told how to get the right.
TEST_F(DyrexPosixLine, DeviceTheUserMayNotOpenSaysHowToGetTheRight) {
    ASSERT_EQ(::chmod(ptys[3].slave().c_str(), 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(ptys[3].slave().c_str(), &st), 0);
    const struct group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string group = owner->gr_name;
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            // Root may open every device: the child becomes nobody first.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::exit(3);
            PortKeep keep;
            port_named(keep, "COM4");
            PortHandle port = -1;
            if (os2open("COM4", &port) == -1) {
                port_report(keep, stdout);
                std::exit(8);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(8),
        "^open returned 13 in file server/port/posix\\.cpp line [0-9]+\\.\nPort COM4 is "
        "/dev/[^:]+: Permission denied\\. You may not use it: join its group " +
            group + " \\(sudo adduser \\$USER " + group + "\\), then log in again\\.\n$");
}

// The low-latency flag: a pseudo-terminal has none, which is no failure.
// Where this machine has a serial driver with the flag (/dev/ttyS0 may be
// one, even with no chip behind it), set-up switches it on and the snapshot
// puts the driver's own setting back.
TEST_F(DyrexPosixLine, LowLatencyWhereTheDriverHasItAndPutBackAfter) {
    ASSERT_EQ(open_port("COM1"), 1);
    const char* why = nullptr;
    EXPECT_EQ(port_low_latency(&why), 0);
    EXPECT_NE(std::string(why), "") << "the reason is said under -v";
    ASSERT_EQ(os2setparm(dev_hnd, &saved), 1) << "a line without the flag restores cleanly";
    ASSERT_EQ(os2close(dev_hnd), 1);

    const int probe = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct serial_struct before {};
    if (probe < 0 || ::ioctl(probe, TIOCGSERIAL, &before) != 0) {
        if (probe >= 0)
            ::close(probe);
        GTEST_SKIP() << "no serial driver with flags to try here";
    }
    ::close(probe);
    ::setenv("DYREX_COM1", "/dev/ttyS0", 1);
    ASSERT_EQ(open_port("COM1"), 1);
    // A driver may read its flags and refuse to change them (so does
    // qemu-user's ioctl translation): the line is served all the same.
    const int set = port_low_latency(&why);
    struct serial_struct during {};
    ASSERT_EQ(::ioctl(static_cast<int>(dev_hnd), TIOCGSERIAL, &during), 0);
    if (set == 1)
        EXPECT_NE(during.flags & ASYNC_LOW_LATENCY, 0);
    else
        EXPECT_STREQ(why, "the driver refused it");
    ASSERT_EQ(os2setparm(dev_hnd, &saved), 1);
    struct serial_struct after {};
    ASSERT_EQ(::ioctl(static_cast<int>(dev_hnd), TIOCGSERIAL, &after), 0);
    EXPECT_EQ(after.flags & ASYNC_LOW_LATENCY, before.flags & ASYNC_LOW_LATENCY);
}

TEST_F(DyrexPosixLine, LineThatHangsUpIsFatal) {
    ASSERT_EQ(open_port("COM3"), 1);
    ptys[2].close_master();
    UCHAR b[4];
    EXPECT_EQ(sys_read(dev_hnd, b, 4), -1);
    EXPECT_STREQ(port_failure()->call, "read");
    EXPECT_EQ(port_failure()->code, unsigned(EIO));
    EXPECT_EQ(std::string(port_failure()->device), ptys[2].slave());
    // The link layer gives the failure back and reads the line no more; the
    // report names the device and the fix.
    LinkBuffers buffers{};
    EXPECT_EQ(epsp_recv(buffers, SOH, 7), LINK_FAILED);
    EXPECT_EQ(epsp_send(buffers, ACK, 1), LINK_FAILED);
    EXPECT_EXIT(
        {
            port_report(PortKeep{}, stderr);
            std::exit(8);
        },
        ::testing::ExitedWithCode(8),
        "^read returned 5 in file server/port/posix\\.cpp line [0-9]+\\.\nPort /dev/[^:]+: "
        "Input/output error\\. The device went away \\(was the adapter pulled out\\?\\): plug "
        "it in and start dyrex again\\.\n$");
    link_recover(buffers);
}

// A command posted from another thread while the loop waits idle on the
// line runs at once: the wake cuts the idle wait short.
TEST_F(DyrexPosixLine, ACommandPostedWhileIdleRunsWithinATenthOfASecond) {
    using clock = std::chrono::steady_clock;
    ASSERT_EQ(open_port("COM1"), 1);
    DISK disks[NDISKS] = {};
    for (DISK& d : disks)
        d.dsk_unit = -1;
    Session session;
    session.disks = disks;
    int rc = 0;
    std::thread loop([&] { rc = epsp_loop(&session); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the idle wait
    std::promise<clock::time_point> ran;
    const clock::time_point posted = clock::now();
    Command status;
    status.done = [&](const CommandOutcome&, const SessionStatus&) { ran.set_value(clock::now()); };
    session.commands.post(std::move(status));
    std::future<clock::time_point> when = ran.get_future();
    const bool done = when.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ptys[0].close_master(); // the loop ends at the line's failure
    loop.join();
    link_recover(session.link);
    ASSERT_TRUE(done);
    EXPECT_LT(when.get() - posted, std::chrono::milliseconds(100));
    EXPECT_EQ(rc, LINK_FAILED);
    EXPECT_EQ(session.commands.status().commands, 1u);
}

TEST_F(DyrexPosixLine, StopSignalEndsReadsAndPausesAtOnce) {
    ASSERT_EQ(open_port("COM1"), 1);
    EXPECT_EXIT(
        {
            sys_console_open();
            if (sys_stop_requested())
                std::exit(1);
            std::raise(SIGTERM);
            UCHAR b[4];
            int got = sys_read(dev_hnd, b, 4);
            sys_sleep(5000); // returns at once while the stop flag is set
            std::exit(sys_stop_requested() == 1 && got == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
