// The paced line between px8sim and the server (see line.h).
#include "line.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace px8sim {

double line_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void line_sleep_until(double when) {
    const double wait = when - line_now();
    if (wait <= 0)
        return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void line_open(Line& line, int fd, int peer_fd, double rate, int chunk, FILE* trace) {
    line = Line{};
    line.fd = fd;
    line.peer_fd = peer_fd;
    line.rate = rate > 0 ? rate : 0;
    line.chunk = chunk > 0 ? chunk : 1;
    line.trace = trace;
    line.start = line_now();
    line.next_send = line.start;
    line.next_take = line.start;
}

static void trace_bytes(const Line& line, const char* mark, const std::uint8_t* bytes, size_t n) {
    if (!line.trace || n == 0)
        return;
    std::fprintf(line.trace, "%10.6f %s", line_now() - line.start, mark);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(line.trace, " %02x", bytes[i]);
    std::fputc('\n', line.trace);
    std::fflush(line.trace);
}

// Writes all n bytes, waiting while the descriptor is full. 1 or -1.
static int write_all(Line& line, const std::uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t done = write(line.fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{line.fd, POLLOUT, 0};
                (void)poll(&p, 1, 100);
                continue;
            }
            line.closed = true;
            return -1;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
        line.sent += done;
    }
    return 1;
}

int line_send(Line& line, const Bytes& bytes, bool burst) {
    if (line.rate <= 0) {
        trace_bytes(line, ">", bytes.data(), bytes.size());
        return write_all(line, bytes.data(), bytes.size());
    }
    const size_t chunk =
        burst ? std::max<size_t>(bytes.size(), 1) : static_cast<size_t>(line.chunk);
    const double per_chunk = static_cast<double>(chunk) / line.rate;
    // The wire is free again at next_send, or now if it has been idle. From
    // there each chunk takes its time on the wire; a sleep that wakes late
    // does not push back the chunks after it, as it would not on a UART.
    line.next_send = std::max(line_now(), line.next_send);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min(bytes.size() - at, chunk);
        line_sleep_until(line.next_send);
        trace_bytes(line, ">", bytes.data() + at, n);
        if (write_all(line, bytes.data() + at, n) != 1)
            return -1;
        line.next_send += per_chunk * static_cast<double>(n) / static_cast<double>(chunk);
        at += n;
    }
    return 1;
}

// Moves what the descriptor holds into the inbound queue, stamping each byte
// with the time the paced line would deliver it. Waits up to wait_s for the
// first byte. Returns the count read, -1 once the descriptor is closed.
static int fill(Line& line, double wait_s) {
    pollfd p{line.fd, POLLIN, 0};
    const int ms = wait_s <= 0 ? 0 : static_cast<int>(wait_s * 1000) + 1;
    const int ready = poll(&p, 1, ms);
    if (ready <= 0)
        return 0;
    std::uint8_t buffer[512];
    const ssize_t n = read(line.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0) {
        line.closed = true;
        return -1;
    }
    const double now = line_now();
    for (ssize_t i = 0; i < n; ++i) {
        double at = now;
        if (line.rate > 0) {
            if (line.take_in_chunk == 0)
                line.next_take = std::max(now, line.next_take) + line.chunk / line.rate;
            at = line.next_take;
            line.take_in_chunk = (line.take_in_chunk + 1) % line.chunk;
        }
        line.inbound.push_back({buffer[i], at});
    }
    return static_cast<int>(n);
}

int line_get(Line& line, std::uint8_t& byte, double deadline) {
    for (;;) {
        if (!line.inbound.empty()) {
            const Line::Arrival a = line.inbound.front();
            if (a.at <= line_now()) {
                line.inbound.pop_front();
                byte = a.byte;
                ++line.taken;
                trace_bytes(line, "<", &byte, 1);
                return 1;
            }
            if (a.at > deadline) {
                // Pull in what else has come, but do not deliver early.
                (void)fill(line, 0);
                line_sleep_until(deadline);
                return 0;
            }
            line_sleep_until(a.at);
            continue;
        }
        const double left = deadline - line_now();
        if (left <= 0) {
            if (fill(line, 0) > 0)
                continue;
            return line.closed ? -1 : 0;
        }
        if (fill(line, left) < 0)
            return -1;
    }
}

int line_discard(Line& line) {
    while (fill(line, 0) > 0) {
    }
    const int n = static_cast<int>(line.inbound.size());
    if (n > 0 && line.trace) {
        std::fprintf(line.trace, "%10.6f < dropped %d stray bytes:", line_now() - line.start, n);
        for (const auto& a : line.inbound)
            std::fprintf(line.trace, " %02x", a.byte);
        std::fputc('\n', line.trace);
    }
    line.taken += n;
    line.inbound.clear();
    return n;
}

void line_unget(Line& line, const Bytes& bytes) {
    const double now = line_now();
    for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
        line.inbound.push_front({*b, now});
        --line.taken;
    }
}

long line_unread(const Line& line) {
    if (line.peer_fd < 0)
        return 0;
    int waiting = 0;
    if (ioctl(line.peer_fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

} // namespace px8sim
