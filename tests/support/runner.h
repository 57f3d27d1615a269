// Programs that the tests start: run to their end, or driven while they run.
//
// A Launch says what to start and how: the words of its command line, the
// file to execute (when it is not the first word), variables to set in its
// environment on top of the test's own, its working folder, and its
// standard streams. Standard input is a pipe from the test (the bytes of
// `input` first) unless it comes from a descriptor of the test's, such as a
// terminal; standard output comes to the test through a pipe unless it
// goes to a descriptor of the test's; standard error always comes to the
// test, or joins standard output. A hook may run in the child just before
// the program starts (a resource limit, a session of its own, a tracer);
// it runs while every descriptor of the test is still open.
//
// A program's end is its exit, not the end of its output: a child that it
// leaves behind holding the pipes (wine's services do) never keeps a test
// waiting. What is in the pipes when it ends is read; later output is not.
//
// Index:
//   Launch              what to start, and how
//   Ending              how it ended: its exit status or the signal, or
//                       killed at the time-out
//   Process             a program started: its input, its output as it
//                       comes, signals, its end (killed with SIGKILL when
//                       the Process goes before it has ended)
//   Process::finish     wait for the end, at most so long, then kill it
//   Process::finish_watched  let the caller wait (a tracer), output read
//                       meanwhile
//   run_process         start, give it its input, wait for the end
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace dyrex_test {

struct Launch {
    std::vector<std::string> args; // argv, args[0] the program's own name
    std::string file;              // the file to execute; empty: args[0]
                                   // (looked up on the PATH without a '/')
    std::vector<std::pair<std::string, std::string>> env; // set in the child
    std::string cwd;                  // the working folder; empty: the test's
    std::string input;                // bytes on standard input first
    int input_fd = -1;                // standard input from this descriptor instead
    int output_fd = -1;               // standard output onto this descriptor instead
    bool error_to_output = false;     // standard error joins standard output
    std::function<void()> in_child;   // runs in the child just before the program
};

struct Ending {
    int exit_code = -1;     // its exit status, -1 when a signal ended it
    int signal = 0;         // the signal that ended it, else 0
    bool timed_out = false; // it was killed at the time-out

    // As a shell gives it: the exit status, or 128 plus the signal.
    int status() const { return signal != 0 ? 128 + signal : exit_code; }
    // "" for a normal exit; else a note such as "[ended by signal 11]".
    std::string note() const;
};

class Process {
  public:
    // Starts the program; throws std::runtime_error when no process can be
    // made. A program that cannot be executed ends with status 127, one
    // whose working folder cannot be entered with 126.
    explicit Process(const Launch& launch);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }

    // Bytes for its standard input (sent as it reads them), and the end of
    // that input once they are all sent. A program that has stopped reading
    // gets no more; the test is not stopped by SIGPIPE.
    void write_input(std::string_view bytes);
    void close_input();
    // Closes the test's end of standard output, as a pager does that quits.
    void close_output();
    void signal(int sig) const;

    // Reads what has come on standard output and error, waiting up to
    // timeout_ms for the first of it; false once both have ended.
    bool collect(int timeout_ms);
    // Collects until done() holds (true), or until the output ends or the
    // time passes (then done() is asked once more).
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits for the end, collecting the output, at most `timeout`; then
    // kills it with SIGKILL and waits for that.
    Ending finish(std::chrono::milliseconds timeout);
    // For a caller that waits for the process itself (a tracer does): watch
    // gets the process id and returns its wait status once it has ended; the
    // output is read on another thread meanwhile.
    Ending finish_watched(const std::function<int(pid_t)>& watch);

    std::string out, err;

  private:
    bool read_ready(int timeout_ms);
    void send_pending();
    void drain();
    Ending ended_with(int wait_status, bool timed_out);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
    bool close_when_sent_ = false;
    bool ended_ = false;
    Ending ending_;
};

// Runs the program to its end with its input; killed after `timeout`.
struct Finished {
    Ending ending;
    std::string out, err;
};
Finished run_process(const Launch& launch, std::chrono::milliseconds timeout);

} // namespace dyrex_test
