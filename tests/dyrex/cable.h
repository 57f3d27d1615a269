// A null-modem cable between two pseudo-terminals: a thread hands every byte
// that comes out of one master to the other. dyrex opens one slave through
// DYREX_COM2 and px8sim the other with --device, so both talk as over a
// serial cable while the test starts and stops each side on its own.
//
// Whoever uses the cable keeps both slaves open for its whole life, so that
// a master never reads as hung up between two programs' runs.
#pragma once

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "pty.h"

namespace dyrex_test {

// One end of a cable: a pseudo-terminal whose slave the test keeps open
// (raw, so that nothing is echoed) and names to the program it starts.
struct CableEnd {
    Pty pty;
    int held;
    CableEnd() : held(::open(pty.slave().c_str(), O_RDWR | O_NOCTTY)) {
        struct termios t;
        if (::tcgetattr(held, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(held, TCSANOW, &t);
        }
    }
    ~CableEnd() { ::close(held); }
    CableEnd(const CableEnd&) = delete;
    CableEnd& operator=(const CableEnd&) = delete;
};

class Cable {
  public:
    Cable(int master_a, int master_b) : ends_{master_a, master_b} {
        if (::pipe(stop_) != 0)
            stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~Cable() {
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    // Bytes handed on so far from master_a (end 0) or master_b (end 1).
    long passed_from(int end) const { return passed_[end]; }

  private:
    void run() {
        for (;;) {
            struct pollfd pfd[3] = {
                {ends_[0], POLLIN, 0}, {ends_[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(pfd, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (pfd[2].revents != 0)
                return;
            for (int i = 0; i < 2; ++i)
                if (pfd[i].revents & POLLIN)
                    passed_[i] += pass_on(ends_[i], ends_[1 - i]);
        }
    }
    static long pass_on(int from, int to) {
        unsigned char buf[1024];
        ssize_t got = ::read(from, buf, sizeof buf);
        ssize_t done = 0;
        while (done < got) {
            ssize_t put = ::write(to, buf + done, static_cast<size_t>(got - done));
            if (put <= 0)
                break;
            done += put;
        }
        return long(done);
    }

    int ends_[2];
    std::atomic<long> passed_[2] = {0, 0};
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace dyrex_test
