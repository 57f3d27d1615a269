// The real dyrex binary run by a test: a scratch directory for its files,
// and one run of the server with pipes on its standard streams (or a
// terminal of the test's as its console, or as its screen), stopped by a
// key or a signal.
#pragma once

#include "runner.h"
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

class Server : private Process {
  public:
    struct Options {
        std::string device;       // DYREX_COM2
        int console = -1;         // a terminal for standard input, else a pipe
        bool own_session = false; // a session of its own, `console` its terminal
        bool background = false;  // ... with another process group in the foreground
        int screen = -1;          // a terminal for standard output, else a pipe
    };

    Server(const Dir& dir, std::vector<std::string> args, const Options& o)
        : Process(launch(dir, std::move(args), o)) {}

    // Collects output until standard output holds `text` (true) or the
    // server ends or 10 seconds pass (false).
    bool wait_for(const std::string& text) {
        return Process::wait_for([&] { return out.find(text) != std::string::npos; },
                                 std::chrono::seconds(10));
    }
    // Waits until the server is in its protocol loop.
    bool ready() { return wait_for("quit."); }

    void key(char c) { write_input(std::string(1, c)); }
    // Closes the test's end of standard output, as a pager does that quits
    // (dyrex ... | head): the server's next write there finds no reader.
    using Process::close_output;
    using Process::signal;

    // Waits for the end (at most 10 seconds, then SIGKILL); returns the
    // exit status, or -1 when the server had to be killed or crashed.
    int finish() {
        const Ending e = Process::finish(std::chrono::seconds(10));
        if (e.timed_out) {
            err += "[killed after 10 seconds]";
            return -1;
        }
        err += e.note();
        return e.exit_code;
    }

    using Process::err;
    using Process::out;

  private:
    static Launch launch(const Dir& dir, std::vector<std::string> args, const Options& o) {
        Launch l;
        l.file = server_under_test();
        l.args = std::move(args);
        l.args.insert(l.args.begin(), l.file);
        l.env = {{"DYREX_COM2", o.device}};
        l.cwd = dir.path();
        l.input_fd = o.console;
        l.output_fd = o.screen;
        l.in_child = [o] {
            if (o.own_session)
                ::setsid();
            if (o.console >= 0) {
                ::ioctl(o.console, TIOCSCTTY, 0);
                if (o.background)
                    run_as_background_job(o.console);
            }
        };
        return l;
    }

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
};

} // namespace dyrex_test
