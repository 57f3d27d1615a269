// Programs that the tests start (see runner.h).
#include "runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dyrex_test {

namespace {

using clock = std::chrono::steady_clock;

// Closes every descriptor from `first` on, in the child before it executes
// the program: nothing of the test (a terminal's master side, a pipe of
// another run) stays open in it.
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    for (int fd = first; fd < 1024; ++fd)
        ::close(fd);
}

// The child between fork and exec: the hook, the standard streams, the
// working folder, the environment, the program.
[[noreturn]] void become(const Launch& launch, char* const* argv, int in_read, int out_write,
                         int err_write) {
    if (launch.in_child)
        launch.in_child();
    ::dup2(launch.input_fd >= 0 ? launch.input_fd : in_read, 0);
    ::dup2(launch.output_fd >= 0 ? launch.output_fd : out_write, 1);
    ::dup2(launch.error_to_output ? 1 : err_write, 2);
    close_from(3);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0)
        ::_exit(126);
    for (const auto& [name, value] : launch.env)
        ::setenv(name.c_str(), value.c_str(), 1);
    const std::string& file = launch.file.empty() ? launch.args.at(0) : launch.file;
    ::execvp(file.c_str(), argv);
    ::_exit(127);
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe, or none (both ends -1) when the test gives a descriptor instead.
void make_pipe(bool wanted, int ends[2]) {
    ends[0] = ends[1] = -1;
    if (wanted && ::pipe(ends) != 0)
        throw std::runtime_error(std::string("Cannot make a pipe for a test's program: ") +
                                 std::strerror(errno) + ".");
}

} // namespace

std::string Ending::note() const {
    if (timed_out)
        return "[killed at the time-out]";
    if (signal != 0)
        return "[ended by signal " + std::to_string(signal) + "]";
    return "";
}

Process::Process(const Launch& launch) {
    if (launch.args.empty())
        throw std::runtime_error("A test's program needs at least its own name in args.");
    std::vector<std::string> words = launch.args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int to_in[2], from_out[2], from_err[2];
    make_pipe(launch.input_fd < 0, to_in);
    make_pipe(launch.output_fd < 0, from_out);
    make_pipe(true, from_err);
    pid_ = ::fork();
    if (pid_ == 0)
        become(launch, argv.data(), to_in[0], from_out[1], from_err[1]);
    for (int fd : {to_in[0], from_out[1], from_err[1]})
        if (fd >= 0)
            ::close(fd);
    in_ = to_in[1];
    out_ = from_out[0];
    err_ = from_err[0];
    if (pid_ < 0) {
        const int e = errno;
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        throw std::runtime_error(std::string("Cannot start ") + launch.args[0] + ": " +
                                 std::strerror(e) + ".");
    }
    if (in_ >= 0)
        ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    write_input(launch.input);
}

Process::~Process() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void Process::write_input(std::string_view bytes) {
    if (in_ < 0)
        return;
    pending_.append(bytes);
    send_pending();
}

void Process::close_input() {
    close_when_sent_ = true;
    if (pending_.empty())
        close_fd(in_);
}

void Process::close_output() {
    close_fd(out_);
}

void Process::signal(int sig) const {
    if (pid_ > 0 && !ended_)
        ::kill(pid_, sig);
}

// Writes what the pipe takes now. A program that no longer reads makes the
// write fail with EPIPE; SIGPIPE is held back for it, so the test goes on.
void Process::send_pending() {
    if (in_ >= 0 && !pending_.empty()) {
        sigset_t pipe_only, old;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
        const ssize_t n = ::write(in_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            pending_.clear();
            close_fd(in_);
            const timespec now{0, 0};
            ::sigtimedwait(&pipe_only, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (pending_.empty() && close_when_sent_)
        close_fd(in_);
}

// One wait of up to timeout_ms for the pipes (a plain pause when none is
// open); true when anything was read or sent, or a stream ended.
bool Process::read_ready(int timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {out_, err_})
        if (fd >= 0)
            fds[n++] = {fd, POLLIN, 0};
    if (in_ >= 0 && !pending_.empty())
        fds[n++] = {in_, POLLOUT, 0};
    if (::poll(n > 0 ? fds : nullptr, n, timeout_ms) <= 0)
        return false;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == in_) {
            send_pending();
            continue;
        }
        char buf[4096];
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        std::string& text = fds[i].fd == out_ ? out : err;
        if (got > 0)
            text.append(buf, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            close_fd(fds[i].fd == out_ ? out_ : err_);
    }
    return true;
}

bool Process::collect(int timeout_ms) {
    if (out_ < 0 && err_ < 0)
        return false;
    read_ready(timeout_ms);
    return out_ >= 0 || err_ >= 0;
}

// What the pipes hold once the program has ended (and no more: a child it
// left may hold them open for long).
void Process::drain() {
    while ((out_ >= 0 || err_ >= 0) && read_ready(0)) {
    }
}

bool Process::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (!done() && clock::now() < deadline)
        if (!collect(10))
            break;
    return done();
}

Ending Process::ended_with(int wait_status, bool timed_out) {
    drain();
    ended_ = true;
    ending_ = Ending{};
    if (WIFEXITED(wait_status))
        ending_.exit_code = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        ending_.signal = WTERMSIG(wait_status);
    ending_.timed_out = timed_out;
    return ending_;
}

Ending Process::finish(std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (!ended_) {
        int ws = 0;
        const pid_t r = ::waitpid(pid_, &ws, WNOHANG);
        if (r == pid_)
            return ended_with(ws, false);
        if (r < 0 && errno != EINTR)
            return ended_with(-1, false); // not ours to wait for any more
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
            }
            return ended_with(ws, true);
        }
        read_ready(static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    return ending_;
}

Ending Process::finish_watched(const std::function<int(pid_t)>& watch) {
    if (ended_)
        return ending_;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load())
            read_ready(10);
    });
    int ws = -1;
    try {
        ws = watch(pid_);
    } catch (...) {
        stop = true;
        reader.join();
        throw;
    }
    stop = true;
    reader.join();
    return ended_with(ws, false);
}

Finished run_process(const Launch& launch, std::chrono::milliseconds timeout) {
    Process p(launch);
    p.close_input();
    Finished f;
    f.ending = p.finish(timeout);
    f.out = std::move(p.out);
    f.err = std::move(p.err);
    return f;
}

} // namespace dyrex_test
