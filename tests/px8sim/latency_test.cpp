// px8sim's model of a USB adapter's latency timer: when the bytes towards the
// server leave the adapter, on a clock the tests give, and on a real line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "line.h"

using namespace px8sim;

namespace {

constexpr double MS = 0.001;

// The bytes (as their count) that have left by each time.
struct Step {
    double at_ms;
    std::size_t left; // bytes passed on by then, in all
};

struct Case {
    const char* name;
    std::vector<std::pair<double, std::size_t>> arrivals; // (ms, bytes back to back)
    double byte_ms;                                       // wire time of one byte
    std::vector<Step> steps;
};

class E2ePx8simAdapter : public ::testing::TestWithParam<Case> {};

TEST_P(E2ePx8simAdapter, PacketsLeaveWhenFullOrAtTheTimer) {
    const Case& c = GetParam();
    Adapter adapter;
    adapter_open(adapter, 16, 0); // the timer runs from 0: expiries at 16, 32, 48 ms ...
    for (const auto& [ms, n] : c.arrivals) {
        const Bytes bytes(n, 0x55);
        adapter_take(adapter, bytes.data(), n, ms * MS, c.byte_ms * MS);
    }
    Bytes out;
    for (const Step& s : c.steps) {
        (void)adapter_release(adapter, s.at_ms * MS, out);
        EXPECT_EQ(out.size(), s.left) << "by " << s.at_ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timer, E2ePx8simAdapter,
    ::testing::Values(
        // A short block waits for the next expiry, however soon it came.
        Case{"AloneWaitsForTheNextExpiry", {{5, 7}}, 0, {{15.9, 0}, {16, 7}}},
        Case{"JustAfterAnExpiryWaitsAWholePeriod", {{16.1, 1}}, 0, {{31.9, 0}, {32, 1}}},
        // Expiries with nothing waiting keep the timer's beat.
        Case{"AfterSilenceTheBeatGoesOn", {{40, 1}}, 0, {{47.9, 0}, {48, 1}}},
        // 62 bytes go the moment the 62nd is in; the timer starts again then.
        Case{"FullPacketAtOnce",
             {{0.5, 63}},
             0.2,
             {{12.69, 0}, {12.71, 62}, {28.69, 62}, {28.71, 63}}},
        // A block that arrives across an expiry is split there.
        Case{"SplitAtTheExpiry", {{10, 11}}, 1, {{16, 7}, {31.9, 7}, {32, 11}}},
        // Two packets' worth at once: two packets, the rest at the timer.
        Case{"TwoFullPackets", {{0, 130}}, 0, {{0, 124}, {15.9, 124}, {16, 130}}}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(E2ePx8simAdapterOff, PassesNothingAndHoldsNothing) {
    Adapter adapter;
    adapter_open(adapter, 0, 0);
    EXPECT_FALSE(adapter_on(adapter));
    EXPECT_EQ(adapter_next(adapter), std::numeric_limits<double>::infinity());
}

// On a pseudo-terminal: the bytes stay in the adapter while px8sim sends and
// reach the server's side while px8sim waits for an answer.
TEST(E2ePx8simAdapterLine, HeldBytesArriveWhilePx8simWaits) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio); // no echo
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    Line line;
    line_open(line, master, slave, 0, 1, nullptr);
    line_set_latency(line, 200);
    ASSERT_EQ(line_send(line, Bytes{1, 2, 3, 4, 5, 6, 7}), 1);
    int waiting = -1;
    ASSERT_EQ(ioctl(slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "a partial packet waits for the timer";
    EXPECT_EQ(line_unread(line), 7) << "held bytes count as not taken by the server";
    std::uint8_t b = 0;
    EXPECT_EQ(line_get(line, b, line_now() + 0.5), 0); // no answer comes
    EXPECT_EQ(line.sent, 7);
    std::uint8_t got[8] = {};
    EXPECT_EQ(read(slave, got, sizeof got), 7);
    EXPECT_EQ(got[6], 7);
    close(slave);
    close(master);
}

} // namespace
