// Pseudo-terminal pairs for the tests. Pty: the server's side is the slave
// device (named through DYREX_COMn), the test plays the PX-8 on the master
// side. RawPty: the test holds both ends, the slave opened raw and the
// master non-blocking, as px8sim's line takes them.
//
// Index:
//   Pty                   a pair whose slave another program opens
//   RawPty                a pair whose both ends this process holds
//   same_settings         whether two termios records set a port alike
//   distinctive_settings  settings unlike any the server uses
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace dyrex_test {

class Pty {
  public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ::ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    // Hangs the line up, as a pulled cable or adapter does.
    void close_master() {
        ::close(master_);
        master_ = -1;
    }
    const std::string& slave() const { return slave_; }

    void write_bytes(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw std::runtime_error("write to pty master failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads exactly `count` bytes, waiting at most `timeout_ms` in all;
    // returns what came.
    std::vector<std::uint8_t> read_bytes(std::size_t count, int timeout_ms = 5000) const {
        using clock = std::chrono::steady_clock;
        auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<std::uint8_t> got;
        while (got.size() < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0)
                break;
            struct pollfd pfd = {master_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::uint8_t buf[1024];
            std::size_t want = std::min(sizeof buf, count - got.size());
            ssize_t n = ::read(master_, buf, want);
            if (n <= 0)
                break; // EIO: the slave side is closed
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

class RawPty {
  public:
    RawPty() {
        slave_ = ::open(pty_.slave().c_str(), O_RDWR | O_NOCTTY);
        struct termios tio {};
        if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0)
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    }
    ~RawPty() { ::close(slave_); }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    int master() const { return pty_.master(); }
    int slave_fd() const { return slave_; }

    // Reads up to `count` bytes from the slave while each piece comes within
    // `gap_ms`; returns what came.
    std::vector<std::uint8_t> read_slave(std::size_t count, int gap_ms = 2000) const {
        std::vector<std::uint8_t> got;
        while (got.size() < count) {
            struct pollfd pfd = {slave_, POLLIN, 0};
            if (::poll(&pfd, 1, gap_ms) <= 0)
                break;
            std::uint8_t buf[256];
            const ssize_t n = ::read(slave_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

  private:
    Pty pty_;
    int slave_ = -1;
};

// The termios fields that make up a port's settings.
inline bool same_settings(const struct termios& a, const struct termios& b) {
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i])
            return false;
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
           ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// Settings unlike anything the server uses: a cooked 9600 line with flow
// control, so a failed restore cannot go unnoticed.
inline struct termios distinctive_settings(int fd) {
    struct termios t;
    ::tcgetattr(fd, &t);
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | CREAD | HUPCL | CRTSCTS;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG;
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcgetattr(fd, &t);
    return t;
}

} // namespace dyrex_test
