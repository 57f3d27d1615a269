// The runner that starts the tests' programs, on /bin/sh.
#include "runner.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>

namespace dyrex_test {
namespace {

using namespace std::chrono_literals;

// Hands one-line scripts to the runner and compares the collected output, exit status and signal
// with what each script must give. shell() builds the Launch; run_process takes it from start to
// end, while a Process lets a test wait for output, write input or send a signal in between. Time
// bounds lie below the scripts' sleeps, so merely waiting for a sleep to end fails.
Launch shell(const std::string& script) {
    Launch l;
    l.args = {"sh", "-c", script};
    return l;
}

TEST(Process, RunsAProgramWithItsArgumentsEnvironmentFolderAndInput) {
    const std::string dir = make_temp_dir("process");
    // tr stops only at end of input, so the script gets to exit 3 only if its input is closed
    // after the last byte.
    Launch l = shell("pwd; echo \"$GREETING\"; tr a-z A-Z; echo oops >&2; exit 3");
    l.env = {{"GREETING", "hello there"}};
    l.cwd = dir;
    l.input = "typed\n";
    const Finished f = run_process(l, 10s);
    EXPECT_EQ(f.ending.status(), 3);
    EXPECT_EQ(f.ending.signal, 0);
    EXPECT_FALSE(f.ending.timed_out);
    EXPECT_EQ(f.out, dir + "\nhello there\nTYPED\n");
    EXPECT_EQ(f.err, "oops\n");

    l = shell("echo one; echo two >&2; echo three");
    l.error_to_output = true;
    EXPECT_EQ(run_process(l, 10s).out, "one\ntwo\nthree\n");
}

TEST(Process, TellsHowItEnded) {
    struct Case {
        const char* what;
        Launch launch;
        int status, signal;
        bool timed_out;
    };
    Launch missing;
    missing.args = {"/nonexistent/program"};
    Launch nowhere = shell("true");
    nowhere.cwd = "/nonexistent/folder";
    // A death by signal counts as 128 plus its number, so SIGTERM gives 143 and SIGKILL 137; the
    // two failed starts give 127 and 126 with signal 0.
    const Case cases[] = {
        {"exit 0", shell("exit 0"), 0, 0, false},
        {"a signal", shell("kill -TERM $$"), 128 + SIGTERM, SIGTERM, false},
        {"the time-out", shell("sleep 30"), 128 + SIGKILL, SIGKILL, true},
        {"no such program", missing, 127, 0, false},
        {"no such folder", nowhere, 126, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Ending e = run_process(c.launch, 300ms).ending;
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.signal, c.signal);
        EXPECT_EQ(e.timed_out, c.timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

TEST(Process, EndsWithTheProgramNotWithAChildThatHoldsItsOutput) {
    // The sleep keeps the pipes open long after the shell has gone.
    const auto start = std::chrono::steady_clock::now();
    const Finished f = run_process(shell("sleep 20 & echo started"), 15s);
    EXPECT_EQ(f.ending.status(), 0);
    EXPECT_EQ(f.out, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, MuchOutputAndInputNeitherBlocksNorStopsTheTest) {
    // More than a pipe holds, both ways, while the test waits.
    Launch l = shell("head -c 1000000 /dev/zero | tr '\\0' x; cat >/dev/null");
    l.input = std::string(1000000, 'y');
    // The script writes all its output before cat reads a byte, so writing the whole input first
    // would deadlock on two full pipes.
    Finished f = run_process(l, 20s);
    EXPECT_EQ(f.ending.status(), 0);
    EXPECT_EQ(f.out, std::string(1000000, 'x'));

    // A program that reads nothing: the input it leaves does no harm.
    l = shell("exit 0");
    l.input = std::string(1000000, 'z');
    EXPECT_EQ(run_process(l, 20s).ending.status(), 0);

    // The same while the caller does the waiting.
    Process p(shell("head -c 1000000 /dev/zero | tr '\\0' w; exit 5"));
    // The callback only waits and returns the raw wait status. The output must be drained
    // meanwhile, or the shell blocks on a full pipe and waitpid never returns.
    const Ending e = p.finish_watched([](pid_t pid) {
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        return ws;
    });
    EXPECT_EQ(e.status(), 5);
    EXPECT_EQ(p.out, std::string(1000000, 'w'));
}

TEST(Process, IsDrivenWhileItRuns) {
    Process p(shell("echo ready; read line; echo \"got $line\"; sleep 30"));
    EXPECT_TRUE(p.wait_for([&] { return p.out == "ready\n"; }, 10s));
    p.write_input("key\n");
    // p.out accumulates, so this wait compares with both lines, not just the new one.
    EXPECT_TRUE(p.wait_for([&] { return p.out == "ready\ngot key\n"; }, 10s));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(10s).signal, SIGTERM);
    EXPECT_TRUE(p.ended());
}

} // namespace
} // namespace dyrex_test
