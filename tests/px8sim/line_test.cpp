// px8sim's paced line on a pseudo-terminal: both directions keep the pace,
// and bytes are handed over whole and in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "line.h"
#include "pty.h"

using namespace px8sim;

namespace {

using Pty = dyrex_test::RawPty;

Bytes counting(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 3));
    return b;
}

} // namespace

TEST(E2ePx8simLine, PacedSendTakesTheTimeOfTheLine) {
    for (int chunk : {1, 10}) {
        Pty pty;
        Line line;
        line_open(line, pty.master(), pty.slave_fd(), 1000, chunk, nullptr);
        const Bytes bytes = counting(100);
        const double start = line_now();
        ASSERT_EQ(line_send(line, bytes), 1);
        // The last chunk may leave no sooner than 100 bytes at 1000 per second
        // allow, less one chunk.
        EXPECT_GE(line_now() - start, (100 - chunk) / 1000.0 - 0.002) << "chunk " << chunk;
        EXPECT_EQ(pty.read_slave(100), bytes);
        EXPECT_EQ(line.sent, 100);
    }
}

TEST(E2ePx8simLine, PacedReceiveHandsBytesOverNoFasterThanTheLine) {
    Pty pty;
    Line line;
    line_open(line, pty.master(), pty.slave_fd(), 1000, 25, nullptr);
    const Bytes bytes = counting(50);
    ASSERT_EQ(write(pty.slave_fd(), bytes.data(), bytes.size()), 50);
    const double start = line_now();
    Bytes got;
    std::uint8_t b = 0;
    while (got.size() < 50 && line_get(line, b, line_now() + 1) == 1)
        got.push_back(b);
    EXPECT_EQ(got, bytes);
    EXPECT_GE(line_now() - start, 0.049); // two chunks of 25 ms
}

TEST(E2ePx8simLine, AByteStillOnTheWireIsNotDeliveredBeforeItsTime) {
    Pty pty;
    Line line;
    line_open(line, pty.master(), pty.slave_fd(), 10, 1, nullptr); // 100 ms per byte
    const std::uint8_t byte = 0x06;
    ASSERT_EQ(write(pty.slave_fd(), &byte, 1), 1);
    std::uint8_t b = 0;
    EXPECT_EQ(line_get(line, b, line_now() + 0.02), 0);
    EXPECT_EQ(line_get(line, b, line_now() + 1), 1);
    EXPECT_EQ(b, 0x06);
}

TEST(E2ePx8simLine, UnpacedLineReportsSilenceAndUnreadBytes) {
    Pty pty;
    Line line;
    line_open(line, pty.master(), pty.slave_fd(), 0, 1, nullptr);
    std::uint8_t b = 0;
    EXPECT_EQ(line_get(line, b, line_now() + 0.01), 0);
    ASSERT_EQ(line_send(line, counting(10)), 1);
    // The pseudo-terminal moves the bytes across a moment later.
    for (int i = 0; i < 100 && line_unread(line) < 10; ++i)
        line_sleep_until(line_now() + 0.005);
    EXPECT_EQ(line_unread(line), 10);
    EXPECT_EQ(pty.read_slave(10).size(), 10u);
    EXPECT_EQ(line_unread(line), 0);
    const std::uint8_t stray[3] = {1, 2, 3};
    ASSERT_EQ(write(pty.slave_fd(), stray, 3), 3);
    line_sleep_until(line_now() + 0.01);
    EXPECT_EQ(line_discard(line), 3);
    EXPECT_EQ(line_get(line, b, line_now() + 0.01), 0);
}
