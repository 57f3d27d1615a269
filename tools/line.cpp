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

void line_set_latency(Line& line, double ms) {
    adapter_open(line.adapter, ms, line_now());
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

// Writes the bytes of the adapter's packets that have left by now. 1 or -1.
static int pass_on(Line& line) {
    if (adapter_held(line.adapter) == 0)
        return 1;
    Bytes packets;
    if (adapter_release(line.adapter, line_now(), packets) == 0)
        return 1;
    trace_bytes(line, ">", packets.data(), packets.size());
    return write_all(line, packets.data(), packets.size());
}

void line_pause_until(Line& line, double when) {
    for (;;) {
        (void)pass_on(line);
        const double next = adapter_next(line.adapter);
        if (next >= when)
            break;
        line_sleep_until(next);
    }
    line_sleep_until(when);
    (void)pass_on(line);
}

// Puts n bytes on the wire, the first one's last bit there at `first_at`:
// into the adapter, or straight to the descriptor without one.
static int to_wire(Line& line, const std::uint8_t* bytes, size_t n, double first_at) {
    if (!adapter_on(line.adapter)) {
        trace_bytes(line, ">", bytes, n);
        return write_all(line, bytes, n);
    }
    adapter_take(line.adapter, bytes, n, first_at, line.rate > 0 ? 1 / line.rate : 0);
    return pass_on(line);
}

int line_send(Line& line, const Bytes& bytes, bool burst) {
    if (line.rate <= 0)
        return to_wire(line, bytes.data(), bytes.size(), line_now());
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
        line_pause_until(line, line.next_send);
        if (to_wire(line, bytes.data() + at, n, line.next_send + 1 / line.rate) != 1)
            return -1;
        line.next_send += per_chunk * static_cast<double>(n) / static_cast<double>(chunk);
        at += n;
    }
    return 1;
}

// Moves what the descriptor holds into the inbound queue, stamping each byte
// with the time the paced line would deliver it. Waits up to wait_s for the
// first byte (whole milliseconds, rounded up, or down with `at_most`).
// Returns the count read, -1 once the descriptor is closed.
static int fill(Line& line, double wait_s, bool at_most = false) {
    pollfd p{line.fd, POLLIN, 0};
    const int ms = wait_s <= 0 ? 0 : static_cast<int>(wait_s * 1000) + (at_most ? 0 : 1);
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
        if (pass_on(line) != 1)
            return -1;
        // A packet of the adapter that leaves before the deadline cuts the
        // wait short; one that leaves within a millisecond is waited for
        // by the clock, since poll counts whole milliseconds.
        const double packet = adapter_next(line.adapter);
        if (packet < deadline && packet - line_now() < 0.001) {
            line_sleep_until(packet);
            continue;
        }
        const double until = std::min(deadline, packet);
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
                line_pause_until(line, deadline);
                return 0;
            }
            line_pause_until(line, a.at);
            continue;
        }
        const double left = until - line_now();
        if (left <= 0 && until < deadline)
            continue; // a packet leaves first
        if (left <= 0) {
            if (fill(line, 0) > 0)
                continue;
            return line.closed ? -1 : 0;
        }
        // Rounded down while a packet is due, so that the wait never ends
        // after it leaves.
        if (fill(line, left, until < deadline) < 0)
            return -1;
    }
}

int line_discard(Line& line) {
    (void)pass_on(line);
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
    const long held = static_cast<long>(adapter_held(line.adapter));
    if (line.peer_fd < 0)
        return held;
    int waiting = 0;
    if (ioctl(line.peer_fd, FIONREAD, &waiting) != 0)
        return held;
    return held + waiting;
}

} // namespace px8sim
