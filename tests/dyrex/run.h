// The real dyrex binary run by a test: a scratch directory for its files,
// and one run of the server with pipes on its standard streams (or a
// terminal of the test's as its console, or as its screen), stopped by a
// key or a signal.
#pragma once

#include "tempdir.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dyrex_test {

using Bytes = std::vector<std::uint8_t>;

// A scratch directory that the server runs in.
class Dir {
  public:
    Dir() { path_ = make_temp_dir("dyrex-run"); }
    ~Dir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // An image of `size` bytes whose byte i is (i / 128 * 7 + i) mod 256.
    void image(const std::string& name, std::size_t size = 327680) const {
        std::ofstream f(file(name), std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            f.put(static_cast<char>(i / 128 * 7 + i));
    }
    Bytes bytes(const std::string& name) const {
        std::ifstream f(file(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return ::stat(file(name).c_str(), &st) == 0;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One run of the server with pipes on its standard streams.
// The server under test: the build tree's dyrex, or the program that
// DYREX_TEST_SERVER names (an installed dyrex, or one built for another
// processor that runs under an emulator).
inline const char* server_under_test() {
    const char* other = std::getenv("DYREX_TEST_SERVER");
    return other != nullptr && *other != '\0' ? other : DYREX_BINARY;
}

class Server {
  public:
    struct Options {
        std::string device;       // DYREX_COM2
        int console = -1;         // a terminal for standard input, else a pipe
        bool own_session = false; // a session of its own, `console` its terminal
        bool background = false;  // ... with another process group in the foreground
        int screen = -1;          // a terminal for standard output, else a pipe
    };

    Server(const Dir& dir, std::vector<std::string> args, const Options& o) {
        const char* program = server_under_test();
        int in[2], to_out[2], to_err[2];
        if (::pipe(in) != 0 || ::pipe(to_out) != 0 || ::pipe(to_err) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (o.own_session)
                ::setsid();
            if (o.console >= 0) {
                ::ioctl(o.console, TIOCSCTTY, 0);
                if (o.background)
                    run_as_background_job(o.console);
                ::dup2(o.console, 0);
            } else {
                ::dup2(in[0], 0);
            }
            ::dup2(o.screen >= 0 ? o.screen : to_out[1], 1);
            ::dup2(to_err[1], 2);
            for (int fd = 3; fd < 256; ++fd)
                ::close(fd);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            ::setenv("DYREX_COM2", o.device.c_str(), 1);
            std::vector<char*> argv;
            args.insert(args.begin(), program);
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(to_out[1]);
        ::close(to_err[1]);
        in_ = in[1];
        out_ = to_out[0];
        err_ = to_err[0];
    }
    ~Server() {
        if (pid_ > 0 && status_ == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                ::close(fd);
    }

    // Collects output until standard output holds `text` (true) or the
    // server ends or 10 seconds pass (false).
    bool wait_for(const std::string& text) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::seconds(10);
        while (out.find(text) == std::string::npos && clock::now() < deadline)
            if (!collect(10))
                break;
        return out.find(text) != std::string::npos;
    }
    // Waits until the server is in its protocol loop.
    bool ready() { return wait_for("quit."); }

    void key(char c) { [[maybe_unused]] ssize_t n = ::write(in_, &c, 1); }
    // Closes the test's end of standard output, as a pager does that quits
    // (dyrex ... | head): the server's next write there finds no reader.
    void close_output() {
        ::close(out_);
        out_ = -1;
        out_eof_ = true;
    }
    void signal(int sig) { ::kill(pid_, sig); }

    // Waits for the end (at most 10 seconds, then SIGKILL); returns the
    // exit status, or -1 when the server had to be killed or crashed.
    int finish() {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::seconds(10);
        int st = 0;
        bool ended = false;
        while (!ended && clock::now() < deadline) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_)
                ended = true;
            else if (!collect(10)) // both pipes closed: the process is ending
                ended = ::waitpid(pid_, &st, 0) == pid_;
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            err += "[killed after 10 seconds]";
            return status_ = -1;
        }
        while (collect(0)) {
        }
        if (WIFSIGNALED(st))
            err += "[ended by signal " + std::to_string(WTERMSIG(st)) + "]";
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

    std::string out, err;

  private:
    // Makes the calling child a small shell: a helper job takes the
    // terminal's foreground, and the server runs as a background job of the
    // same session (so its process group is not orphaned and the terminal
    // would stop it). This process stays as the job's parent, passes SIGTERM
    // on and ends with the job's status; it returns only in the job.
    static void run_as_background_job(int tty) {
        int ready[2];
        if (::pipe(ready) != 0)
            ::_exit(125);
        if (::fork() == 0) {
            // The foreground job; it ends with the terminal's hang-up when
            // the session leader ends.
            ::signal(SIGTTOU, SIG_IGN);
            ::setpgid(0, 0);
            ::tcsetpgrp(tty, ::getpgrp());
            [[maybe_unused]] ssize_t n = ::write(ready[1], "", 1);
            ::alarm(30);
            ::pause();
            ::_exit(0);
        }
        char c;
        [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            return;
        }
        static pid_t forward_to;
        forward_to = job;
        ::signal(SIGTERM, [](int sig) { ::kill(forward_to, sig); });
        int st = 0;
        while (::waitpid(job, &st, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }

    // Reads what the pipes hold; false once both are at their end.
    bool collect(int timeout_ms) {
        if (out_eof_ && err_eof_)
            return false;
        struct pollfd pfd[2] = {{out_eof_ ? -1 : out_, POLLIN, 0},
                                {err_eof_ ? -1 : err_, POLLIN, 0}};
        if (::poll(pfd, 2, timeout_ms) <= 0)
            return true;
        for (int i = 0; i < 2; ++i) {
            if (pfd[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(pfd[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            else
                (i == 0 ? out_eof_ : err_eof_) = true;
        }
        return !(out_eof_ && err_eof_);
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = -1;
    bool out_eof_ = false, err_eof_ = false;
};

} // namespace dyrex_test
