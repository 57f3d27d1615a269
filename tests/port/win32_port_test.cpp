// The Windows serial line (server/port/win32.cpp) under wine: port_probe.exe
// runs its operations on a pseudo-terminal of this test's, which sees what
// the line was set to and feeds it bytes; the probe's lines tell what each
// operation returned and how long it took. DYREX_TEST_PORT_PROBE names the
// probe (scripts/windows.sh sets it); without it every test is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One pseudo-terminal: this test holds the master and keeps the slave open,
// so its settings can be read whatever the probe does.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("posix_openpt");
        path = ::ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        ::close(slave);
        ::close(master);
    }
    termios settings() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
    void send(const std::string& bytes) const {
        [[maybe_unused]] ssize_t n = ::write(master, bytes.data(), bytes.size());
    }
    // What the probe wrote to the line within `wait`.
    std::string received(std::chrono::milliseconds wait = 500ms) const {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            char b[256];
            ssize_t n = ::read(master, b, sizeof b);
            if (n > 0)
                got.append(b, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(5ms);
        }
        return got;
    }
};

// One run of the probe under wine, its steps as arguments, DYREX_COM2 set.
class Probe {
  public:
    Probe(const std::string& device, std::vector<std::string> steps) {
        const char* wine = std::getenv("DYREX_TEST_WINE");
        std::vector<std::string> args{wine != nullptr && *wine ? wine : "wine",
                                      std::getenv("DYREX_TEST_PORT_PROBE")};
        args.insert(args.end(), steps.begin(), steps.end());
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd = 3; fd < 256; ++fd)
                ::close(fd);
            ::setenv("DYREX_COM2", device.c_str(), 1);
            ::setenv("WINEDEBUG", "-all", 0);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        keys_ = in[1];
        out_ = out[0];
    }
    ~Probe() {
        if (keys_ >= 0)
            ::close(keys_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The next line the probe prints (without its CR LF), "" after 10 s or at its end.
    std::string line() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string l = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (!l.empty() && l.back() == '\r')
                    l.pop_back();
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char b[512];
            ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0)
                return "";
            buffer_.append(b, static_cast<size_t>(n));
        }
    }
    void key(char c) { [[maybe_unused]] ssize_t n = ::write(keys_, &c, 1); }
    void end_keys() {
        ::close(keys_);
        keys_ = -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status, -1 when it had to be killed after 10 s.
    int finish() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int keys_ = -1, out_ = -1;
    std::string buffer_;
};

// A read's line: "read COUNT MS HEX".
struct Read {
    std::string step;
    int count = -1;
    long ms = -1;
    std::string hex;
};
Read parse(const std::string& line) {
    Read r;
    std::istringstream in(line);
    in >> r.step >> r.count >> r.ms >> r.hex;
    return r;
}

std::string hex_of(const std::string& bytes) {
    std::string h;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        h += two;
    }
    return h;
}

class Win32Port : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* probe = std::getenv("DYREX_TEST_PORT_PROBE");
        if (probe == nullptr || *probe == '\0')
            GTEST_SKIP() << "DYREX_TEST_PORT_PROBE names no port_probe.exe";
    }
};

TEST_F(Win32Port, SetsTheLineUpForEachSpeedAndPutsItsSettingsBack) {
    Pty pty;
    termios before = pty.settings();
    // Two stop bits, XON/XOFF and 9600: what wine's GetCommState reads back
    // from a pseudo-terminal (it reports 8 data bits and no parity, whatever
    // the line has).
    before.c_cflag |= CSTOPB;
    before.c_iflag |= IXON | IXOFF;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);

    // "com2:" is COM2: only the first four characters count, in any case.
    Probe probe(pty.path,
                {"open", "com2:", "getparm", "init", "38400", "within", "1", "5000", "init", "4800",
                 "within", "1", "5000", "restore", "within", "1", "5000", "close"});
    EXPECT_EQ(probe.line(), "open 1");
    EXPECT_EQ(probe.line(), "getparm 1");
    for (speed_t speed : {B38400, B4800}) {
        ASSERT_EQ(probe.line(), "init 1");
        const termios t = pty.settings();
        EXPECT_EQ(cfgetospeed(&t), speed);
        EXPECT_EQ(cfgetispeed(&t), speed);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        pty.send("\x31");
        EXPECT_EQ(parse(probe.line()).hex, "31");
    }
    ASSERT_EQ(probe.line(), "restore 1");
    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    pty.send("x");
    probe.line();
    EXPECT_EQ(probe.line(), "close 1");
    EXPECT_EQ(probe.finish(), 0);
}

// Each read in turn, with what the line does before or while it waits.
TEST_F(Win32Port, ReadsFollowTheFirstByteWaitAndTheQuietThatEndsABlock) {
    Pty pty;
    Probe probe(pty.path, {"open",       "COM2",   "init", "38400",  "read",   "4",    "within",
                           "1",          "5000",   "read", "4",      "within", "1",    "5000",
                           "within",     "132",    "80",   "within", "1",      "5000", "within",
                           "20",         "80",     "read", "20",     "read",   "8",    "write",
                           "0131820304", "within", "1",    "5000",   "flush",  "read", "4"});
    ASSERT_EQ(probe.line(), "open 1");
    ASSERT_EQ(probe.line(), "init 1");

    Read nothing = parse(probe.line()); // nothing arrives: half a second
    EXPECT_EQ(nothing.count, 0);
    EXPECT_GE(nothing.ms, 450);
    EXPECT_LE(nothing.ms, 1500);

    pty.send("\xAA\x01\x02"); // bytes waiting: taken at once, fewer than asked for
    EXPECT_EQ(parse(probe.line()).hex, "aa");
    Read waiting = parse(probe.line());
    EXPECT_EQ(waiting.hex, "0102");
    EXPECT_LE(waiting.ms, 100);

    // A block that arrives in pieces a few milliseconds apart is one read.
    std::string block;
    for (int i = 0; i < 132; ++i)
        block += static_cast<char>(i * 7 + 1);
    pty.send("\xAA");
    EXPECT_EQ(parse(probe.line()).hex, "aa");
    for (int i = 0; i < 132; i += 11) {
        pty.send(block.substr(i, 11));
        std::this_thread::sleep_for(3ms);
    }
    Read whole = parse(probe.line());
    EXPECT_EQ(whole.hex, hex_of(block));

    // A pause longer than the quiet ends the block; the rest is the next read's.
    pty.send("\xAA");
    EXPECT_EQ(parse(probe.line()).hex, "aa");
    pty.send("0123456789");
    std::this_thread::sleep_for(300ms);
    pty.send("abcdefghij");
    Read first_part = parse(probe.line());
    EXPECT_EQ(first_part.hex, hex_of("0123456789"));
    EXPECT_LT(first_part.ms, 300);
    EXPECT_EQ(parse(probe.line()).hex, hex_of("abcdefghij"));

    // A first byte late within the half second: the block after it comes whole.
    std::this_thread::sleep_for(250ms);
    pty.send("ABCDEFGH");
    Read late = parse(probe.line());
    EXPECT_EQ(late.hex, hex_of("ABCDEFGH"));
    EXPECT_GE(late.ms, 150);

    EXPECT_EQ(probe.line(), "write 5");
    EXPECT_EQ(hex_of(pty.received(300ms)), "0131820304");

    // A flush discards what waits.
    pty.send("\xAA"
             "discarded");
    EXPECT_EQ(parse(probe.line()).hex, "aa");
    EXPECT_EQ(probe.line(), "flush 1");
    EXPECT_EQ(parse(probe.line()).count, 0);
    EXPECT_EQ(probe.finish(), 0);
}

TEST_F(Win32Port, AKeyOnAPipeCutsReadsAndSleepsShortUntilItIsTaken) {
    Pty pty;
    Probe probe(pty.path, {"open", "COM2", "init", "38400", "console", "within", "1", "5000",
                           "read", "1", "key", "sleep", "5000", "key", "sleep", "300", "key"});
    ASSERT_EQ(probe.line(), "open 1");
    ASSERT_EQ(probe.line(), "init 1");
    ASSERT_EQ(probe.line(), "console");
    std::this_thread::sleep_for(200ms);
    probe.key('q');
    Read cut = parse(probe.line());
    EXPECT_EQ(cut.count, 0);
    EXPECT_LT(cut.ms, 1500);
    Read again = parse(probe.line()); // the key still waits: no wait at all
    EXPECT_EQ(again.count, 0);
    EXPECT_LT(again.ms, 100);
    EXPECT_EQ(probe.line(), "key 1 113");

    std::this_thread::sleep_for(200ms);
    probe.key('x');
    const std::string slept = probe.line();
    EXPECT_LT(std::atol(slept.c_str() + 6), 1500) << slept;
    EXPECT_EQ(probe.line(), "key 1 120");

    // End of file is no key: the sleep takes its time.
    probe.end_keys();
    const std::string full = probe.line();
    EXPECT_GE(std::atol(full.c_str() + 6), 250) << full;
    EXPECT_EQ(probe.line(), "key 0 -1");
    EXPECT_EQ(probe.finish(), 0);
}

TEST_F(Win32Port, CtrlCSetsTheStopFlagAndEndsEveryWait) {
    Pty pty;
    Probe probe(pty.path, {"open", "COM2", "init", "38400", "console", "stop", "within", "1",
                           "5000", "stop", "sleep", "5000", "read", "4"});
    ASSERT_EQ(probe.line(), "open 1");
    ASSERT_EQ(probe.line(), "init 1");
    ASSERT_EQ(probe.line(), "console");
    EXPECT_EQ(probe.line(), "stop 0");
    std::this_thread::sleep_for(300ms);
    probe.signal(SIGINT); // wine turns it into CTRL_C_EVENT
    Read cut = parse(probe.line());
    EXPECT_EQ(cut.count, 0);
    EXPECT_LT(cut.ms, 1500);
    EXPECT_EQ(probe.line(), "stop 1");
    const std::string slept = probe.line();
    EXPECT_LT(std::atol(slept.c_str() + 6), 100) << slept;
    EXPECT_LT(parse(probe.line()).ms, 100);
    EXPECT_EQ(probe.finish(), 0);
}

TEST_F(Win32Port, FailuresNameTheCallTheCodeAndTheDevice) {
    char name[] = "/tmp/dyrex-port-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Case {
        std::string device, name, step, want, reached; // reached: the device named
    } cases[] = {
        {"", "COM0", "getparm", "open -1 (none) 0 server/port/win32.cpp ", ""},
        {"", "LPT1", "getparm", "open -1 (none) 0 server/port/win32.cpp ", ""},
        // Windows numbers every port: COM200 is one, which no machine here has.
        {"", "COM200", "getparm", "open -1 CreateFile ", "\\\\.\\COM200"},
        {"/nonexistent/tty", "COM2", "getparm", "open -1 CreateFile 3 server/port/win32.cpp ",
         "/nonexistent/tty"},
        {"COM199", "COM2", "getparm", "open -1 CreateFile ", "\\\\.\\COM199"},
        {name, "COM2", "getparm", "getparm -1 GetCommState ", name},
    };
    for (const Case& c : cases) {
        Probe probe(c.device, {"open", c.name, c.step});
        std::string got = probe.line();
        if (got == "open 1")
            got = probe.line();
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.device << " " << c.name;
        if (c.want.find("(none)") == std::string::npos) {
            // The device the name reached, then the system's reason.
            EXPECT_NE(got.find(" " + c.reached + ": "), std::string::npos) << got;
            EXPECT_GT(got.size(), got.find(": ") + 4) << got;
        }
        EXPECT_EQ(probe.finish(), 0);
    }
    ::unlink(name);
}

} // namespace
