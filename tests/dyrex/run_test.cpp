// The real dyrex binary on a pseudo-terminal: start-up cases, requests
// through the whole road with the test playing the PX-8, recovery from
// damaged blocks and NAKs, shutdown by a key, by SIGTERM and by Ctrl-C with
// the port's and the terminal's settings restored, and a port already held.
//
// Every run that reaches the protocol loop is stopped by a key or a signal
// as soon as the test is done with it; no test waits on an idle time-out.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#include <map>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "pty.h"

using dyrex_test::Pty;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06,
                       NAK = 0x15;
constexpr std::uint8_t FDD1 = 0x31, PX8 = 0x22;
constexpr std::uint8_t F_RESET = 0x0D, F_CHANGE = 0x0E, F_READ = 0x77, F_WRITE = 0x78,
                       F_WRITEHST = 0x79, F_COPY = 0x7A, F_FORMAT = 0x7C;
constexpr std::size_t DISK_BYTES = 327680;

std::uint8_t checksum(const Bytes& b, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    return static_cast<std::uint8_t>(-sum);
}

// A scratch directory that the server runs in.
class Dir {
  public:
    Dir() {
        char name[] = "/tmp/dyrex-run-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Dir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // An image of `size` bytes whose byte i is (i / 128 * 7 + i) mod 256.
    void image(const std::string& name, std::size_t size = DISK_BYTES) const {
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

// The server under test: the build tree's dyrex, or the program that
// DYREX_TEST_SERVER names (an installed dyrex, or one built for another
// processor that runs under an emulator).
const char* server_under_test() {
    const char* other = std::getenv("DYREX_TEST_SERVER");
    return other != nullptr && *other != '\0' ? other : DYREX_BINARY;
}

// One run of the server with pipes on its standard streams.
class Server {
  public:
    struct Options {
        std::string device;       // DYREX_COM2
        int console = -1;         // a terminal for standard input, else a pipe
        bool own_session = false; // a session of its own, `console` its terminal
        bool background = false;  // ... with another process group in the foreground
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
            ::dup2(to_out[1], 1);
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

// The PX-8's side of EPSP, played on the pty's master.
class Px8 {
  public:
    explicit Px8(const Pty& pty) : pty_(pty) {}

    // Opens an exchange with FDD1 and sends one request. With `bad_head` or
    // `bad_data` the first copy of that block carries a wrong checksum and
    // must be answered with NAK. Returns false when an answer is wrong.
    bool request(std::uint8_t fnc, const Bytes& payload, bool bad_head = false,
                 bool bad_data = false) {
        pty_.write_bytes({EOT});
        pty_.write_bytes({0x31, FDD1, PX8, ENQ});
        if (!expect(ACK))
            return false;
        Bytes head{SOH, 0x00, FDD1, PX8, fnc, static_cast<std::uint8_t>(payload.size() - 1)};
        head.push_back(checksum(head, 6));
        if (!send_block(head, bad_head))
            return false;
        Bytes data{STX};
        data.insert(data.end(), payload.begin(), payload.end());
        data.push_back(ETX);
        data.push_back(checksum(data, data.size()));
        if (!send_block(data, bad_data))
            return false;
        pty_.write_bytes({EOT});
        return true;
    }

    // Takes one result message: header, then data block, each answered with
    // ACK (or first with NAK when asked, and then the block must come again
    // unchanged). Returns the data block, empty when something was wrong.
    Bytes result(bool nak_head = false, bool nak_data = false, std::uint8_t fnc = 0) {
        Bytes head = take_block(7, nak_head);
        if (head.size() != 7 || head[0] != SOH || head[1] != 1 || head[2] != PX8 ||
            head[3] != FDD1 || (fnc != 0 && head[4] != fnc) || checksum(head, 6) != head[6])
            return {};
        Bytes data = take_block(static_cast<std::size_t>(head[5]) + 4, nak_data);
        if (data.empty() || data[0] != STX || checksum(data, data.size() - 1) != data.back())
            return {};
        return data;
    }

    // Ends a result message: the server's EOT, answered with EOT.
    bool close() {
        if (!expect(EOT))
            return false;
        pty_.write_bytes({EOT});
        return true;
    }

    // The 40 track messages of a COPY or FORMAT; true when every one reports
    // ERR_OK for its track.
    bool tracks() {
        for (int track = 0; track < 40; ++track) {
            if (track != 0)
                pty_.write_bytes({EOT});
            Bytes data = result();
            if (data.size() != 6 || data[1] != 0 || data[2] != track || data[3] != 0x00)
                return false;
            if (!close())
                return false;
        }
        return true;
    }

  private:
    bool expect(std::uint8_t byte) { return pty_.read_bytes(1) == Bytes{byte}; }

    bool send_block(const Bytes& block, bool damaged_first) {
        if (damaged_first) {
            Bytes bad = block;
            bad.back() = static_cast<std::uint8_t>(bad.back() + 1);
            pty_.write_bytes(bad);
            if (!expect(NAK))
                return false;
        }
        pty_.write_bytes(block);
        return expect(ACK);
    }

    Bytes take_block(std::size_t length, bool nak_first) {
        Bytes block = pty_.read_bytes(length);
        if (nak_first) {
            pty_.write_bytes({NAK});
            if (pty_.read_bytes(length) != block)
                return {};
        }
        pty_.write_bytes({ACK});
        return block;
    }

    const Pty& pty_;
};

class DyrexRun : public ::testing::Test {
  protected:
    void SetUp() override {
        port = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
        before = dyrex_test::distinctive_settings(port);
    }
    void TearDown() override { ::close(port); }

    Server start(std::vector<std::string> args) {
        return Server(dir, std::move(args), {pty.slave(), -1, false});
    }
    bool port_restored() const {
        struct termios now;
        return ::tcgetattr(port, &now) == 0 && dyrex_test::same_settings(now, before);
    }

    Dir dir;
    Pty pty;
    int port = -1;
    struct termios before {};
};

const std::string closing = " \ndyrex shut down.\n";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Start-up cases. Files are created in the run's directory; a case that
// reaches the loop is stopped with SIGTERM and must end with status 0 and the
// closing line.
struct Startup {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out; // texts standard output must hold, in order
    std::string err;              // regular expression for standard error
};

class DyrexRunStartup : public DyrexRun, public ::testing::WithParamInterface<Startup> {};

TEST_P(DyrexRunStartup, Case) {
    const Startup& c = GetParam();
    for (const std::string& f : c.files)
        dir.image(f);
    Server s = start(c.args);
    bool looping = s.ready();
    if (looping)
        s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), c.status) << s.out << s.err;
    std::size_t at = 0;
    for (const std::string& text : c.out) {
        std::size_t found = s.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin:\n" << s.out;
        if (found != std::string::npos)
            at = found + text.size();
    }
    EXPECT_TRUE(std::regex_search(s.err, std::regex(c.err))) << s.err;
    if (looping) {
        EXPECT_TRUE(ends_with(s.out, closing)) << s.out;
        EXPECT_TRUE(port_restored());
    }
}

const std::string usage_re = "^usage: dyrex \\[-h\\|--help\\]";

INSTANTIATE_TEST_SUITE_P(
    DyrexCases, DyrexRunStartup,
    ::testing::Values(
        Startup{"NoArgumentsNoFiles", {}, {}, 8, {"No local disks available.\n"}, "^$"},
        Startup{"NoArgumentsTakesDefaultNames",
                {"PX8DSK.000", "PX8DSK.002"},
                {},
                0,
                {"Starting Dyrex on COM2.\nVersion 0.96 of 28 Jul 99.\n",
                 "Virtual disk d: file PX8DSK.000, R/W, unit FDD1.\n",
                 "Virtual disk e: file PX8DSK.002, R/W, unit FDD1.\n",
                 "Virtual disk f: Not present.\nVirtual disk g: Not present.\n",
                 "Press any key to quit. "},
                "^$"},
        Startup{"OneOperandThenDefaults",
                {"a.img", "PX8DSK.001", "PX8DSK.002", "PX8DSK.003"},
                {"a.img"},
                0,
                {"d: file a.img, R/W, unit FDD1.\n", "e: file PX8DSK.001, R/W, unit FDD1.\n",
                 "f: file PX8DSK.002, R/W, unit FDD2.\n", "g: file PX8DSK.003, R/W, unit FDD2.\n"},
                "^$"},
        Startup{"UnitOne",
                {"a.img", "b.img", "c.img"},
                {"-u", "1", "a.img", "b.img", "c.img"},
                0,
                {"d: file a.img, R/W, unit FDD1.\n", "e: file b.img, R/W, unit FDD1.\n",
                 "f: Not present.\n", "g: Not present.\n"},
                "^$"},
        Startup{"UnitTwo",
                {"a.img", "b.img"},
                {"--unit", "2", "a.img", "b.img"},
                0,
                {"d: Not present.\n", "e: Not present.\n", "f: file a.img, R/W, unit FDD2.\n",
                 "g: file b.img, R/W, unit FDD2.\n"},
                "^$"},
        Startup{"BothUnitsOff",
                {"a.img"},
                {"-u", "1", "-u", "2", "a.img"},
                8,
                {},
                "^No disk file name given.\n$"},
        Startup{"BadUnit", {"a.img"}, {"-u", "3", "a.img"}, 8, {}, usage_re},
        Startup{"ReadOnlyMask",
                {"a.img", "b.img", "c.img", "d.img"},
                {"-r", "5", "a.img", "b.img", "c.img", "d.img"},
                0,
                {"d: file a.img, R/O", "e: file b.img, R/W", "f: file c.img, R/O",
                 "g: file d.img, R/W"},
                "^$"},
        Startup{"ReadOnlyMaskZero", {"a.img"}, {"-r", "0", "a.img"}, 8, {}, usage_re},
        Startup{"ReadOnlyMaskSixteen", {"a.img"}, {"-r", "16", "a.img"}, 8, {}, usage_re},
        Startup{"ReadOnlyMaskText", {"a.img"}, {"-r", "abc", "a.img"}, 8, {}, usage_re},
        Startup{"UnknownOption", {"a.img"}, {"-q", "a.img"}, 8, {}, "^dyrex: unknown option -q"},
        Startup{"MissingFileShiftsTheSlots",
                {"a.img", "c.img", "d.img"},
                {"-v", "a.img", "b.img", "c.img", "d.img"},
                0,
                {"Attempting to access disk file(s) a.img b.img c.img d.img.\n",
                 "Set of available disk files:\n", "d: file a.img, R/W, unit FDD1.\n",
                 "e: file c.img, R/W, unit FDD1.\n", "f: file d.img, R/W, unit FDD2.\n",
                 "g: Not present.\n", "Attempting to open serial port named COM2.\n",
                 "Press any key to quit.\n"},
                "^Cannot find disk file b.img.\n$"},
        Startup{"MissingFirstFileOfUnitOne",
                {"b.img"},
                {"-u", "1", "a.img", "b.img"},
                0,
                {"d: file b.img, R/W, unit FDD1.\n", "e: Not present.\n"},
                "^$"},
        Startup{"PortNameRefused",
                {"a.img"},
                {"-p", "LPT1", "a.img"},
                8,
                {},
                "^Cannot identify name LPT1.\nPort open failed for LPT1.\n$"},
        Startup{"SlashUsage",
                {},
                {"/?"},
                0,
                {"Usage: dyrex [-h] [-p port] [-r #] [-s] [-u #] [-v] [disk files...]\n"
                 "       Epson Dyrex. Version 0.96 of 28 Jul 99.\n"},
                "^$"},
        Startup{"Help", {"a.img"}, {"-h", "a.img"}, 0, {}, usage_re},
        Startup{"HiddenHelp", {"a.img"}, {"-?"}, 0, {}, usage_re},
        Startup{"DebugTwoHasNoLogFile",
                {"a.img"},
                {"-x", "2", "a.img"},
                0,
                {"Debug level is 2, logfile none.\n",
                 "Press digits for a menu, any other key to quit.\n"},
                ""},
        Startup{"DebugZeroIsNoDebug",
                {"a.img"},
                {"-x", "0", "a.img"},
                0,
                {"Press any key to quit. "},
                "^$"}),
    [](const ::testing::TestParamInfo<Startup>& row) { return std::string(row.param.name); });

TEST_F(DyrexRun, DebugThreeCreatesTheLogFileWithItsHeaderLine) {
    dir.image("a.img");
    Server two = start({"-x", "2", "a.img"});
    ASSERT_TRUE(two.ready()) << two.err;
    two.signal(SIGTERM);
    EXPECT_EQ(two.finish(), 0) << two.out << two.err;
    EXPECT_FALSE(dir.exists("EPSP.LOG")) << "no log file below level 3";
    {
        std::ofstream old(dir.file("EPSP.LOG"));
        old << "an earlier run\n";
    }
    Server s = start({"-x", "3", "a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    EXPECT_NE(s.out.find("Debug level is 3, logfile EPSP.LOG.\n"), std::string::npos);
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    Bytes log = dir.bytes("EPSP.LOG");
    std::string text(log.begin(), log.end());
    EXPECT_TRUE(std::regex_match(
        text.substr(0, text.find('\n') + 1),
        std::regex(
            "============ [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
            "[0-9]{4} ============\n")))
        << text;
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
}

// Makes a file read-only on the host for as long as it lives: by its mode,
// and where the mode does not bind (as for root) by the immutable flag.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path) : path_(path) {
        ::chmod(path.c_str(), 0444);
        std::FILE* fp = std::fopen(path.c_str(), "rb+");
        if (fp == nullptr) {
            works_ = true;
            return;
        }
        std::fclose(fp);
#ifdef FS_IMMUTABLE_FL
        immutable_ = set_flags(FS_IMMUTABLE_FL);
#endif
        works_ = immutable_;
    }
    ~ReadOnlyFile() {
        if (immutable_)
            set_flags(0);
    }
    bool works() const {
        return works_;
    }

  private:
    bool set_flags([[maybe_unused]] int flags) const {
#ifdef FS_IOC_SETFLAGS
        int fd = ::open(path_.c_str(), O_RDONLY);
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
#else
        return false;
#endif
    }
    std::string path_;
    bool immutable_ = false;
    bool works_ = false;
};

TEST_F(DyrexRun, HostReadOnlyFileIsRemovedWithoutTheMask) {
    dir.image("a.img");
    dir.image("b.img");
    ReadOnlyFile guard(dir.file("a.img"));
    if (!guard.works())
        GTEST_SKIP() << "no way to make a file read-only for this user";
    Server s = start({"-v", "a.img", "b.img"});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_NE(s.err.find("Cannot open disk file a.img.\n"), std::string::npos) << s.err;
    EXPECT_NE(s.out.find("Set of available disk files:\nVirtual disk d: file b.img, R/W"),
              std::string::npos)
        << s.out;

    // With the mask the same file opens for reading only and is served.
    Server r = start({"-r", "1", "a.img"});
    if (r.ready())
        r.signal(SIGTERM);
    EXPECT_EQ(r.finish(), 0);
    EXPECT_NE(r.out.find("Virtual disk d: file a.img, R/O, unit FDD1.\n"), std::string::npos);
}

TEST_F(DyrexRun, ServesEveryFloppyFunctionThroughTheWholeRoad) {
    dir.image("a.img");
    dir.image("b.img", 1024); // a short second drive
    Server s = start({"a.img", "b.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    Px8 px8(pty);
    Bytes image = dir.bytes("a.img");

    // READ track 1, sector 3: record 67.
    ASSERT_TRUE(px8.request(F_READ, {1, 1, 3}));
    Bytes data = px8.result(false, false, F_READ);
    ASSERT_EQ(data.size(), 132u);
    EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 129),
              Bytes(image.begin() + 66 * 128, image.begin() + 67 * 128));
    EXPECT_EQ(data[129], 0x00);
    ASSERT_TRUE(px8.close());

    // WRITE track 0, sector 2 of drive e:, then flush the unit.
    Bytes payload{2, 0, 2, 0};
    for (int i = 0; i < 128; ++i)
        payload.push_back(static_cast<std::uint8_t>(0xA0 ^ i));
    ASSERT_TRUE(px8.request(F_WRITE, payload));
    EXPECT_EQ(px8.result(false, false, F_WRITE), (Bytes{STX, 0x00, ETX, 0xFB}));
    ASSERT_TRUE(px8.close());
    ASSERT_TRUE(px8.request(F_WRITEHST, {1}));
    EXPECT_EQ(px8.result(false, false, F_WRITEHST), (Bytes{STX, 0x00, ETX, 0xFB}));
    ASSERT_TRUE(px8.close());
    Bytes second = dir.bytes("b.img");
    ASSERT_GE(second.size(), 256u);
    EXPECT_EQ(Bytes(second.begin() + 128, second.begin() + 256),
              Bytes(payload.begin() + 4, payload.end()));

    // RESET and CHANGE answer ERR_OK.
    for (std::uint8_t fnc : {F_RESET, F_CHANGE}) {
        ASSERT_TRUE(px8.request(fnc, {1}));
        EXPECT_EQ(px8.result(false, false, fnc), (Bytes{STX, 0x00, ETX, 0xFB}));
        ASSERT_TRUE(px8.close());
    }

    // COPY d: onto e:, then FORMAT e:; their results come track by track.
    ASSERT_TRUE(px8.request(F_COPY, {1}));
    ASSERT_TRUE(px8.tracks());
    EXPECT_EQ(dir.bytes("b.img"), image);
    ASSERT_TRUE(px8.request(F_FORMAT, {2}));
    ASSERT_TRUE(px8.tracks());
    EXPECT_EQ(dir.bytes("b.img"), Bytes(DISK_BYTES, 0xE5));

    // The server is idle again and answers the next READ.
    ASSERT_TRUE(px8.request(F_READ, {2, 0, 1}));
    data = px8.result();
    ASSERT_EQ(data.size(), 132u);
    EXPECT_EQ(data[1], 0xE5);
    ASSERT_TRUE(px8.close());

    s.key('q');
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(port_restored());
}

TEST_F(DyrexRun, RecoversFromBadChecksumsAndNaks) {
    dir.image("a.img");
    Server s = start({"a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    Px8 px8(pty);
    Bytes image = dir.bytes("a.img");
    const Bytes first(image.begin(), image.begin() + 128);

    struct Fault {
        bool bad_head, bad_data, nak_head, nak_data;
    };
    for (Fault f : {Fault{true, false, false, false}, Fault{false, true, false, false},
                    Fault{false, false, true, false}, Fault{false, false, false, true},
                    Fault{true, true, true, true}}) {
        ASSERT_TRUE(px8.request(F_READ, {1, 0, 1}, f.bad_head, f.bad_data));
        Bytes data = px8.result(f.nak_head, f.nak_data, F_READ);
        ASSERT_EQ(data.size(), 132u);
        EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 129), first);
        ASSERT_TRUE(px8.close());
    }
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
}

TEST_F(DyrexRun, KeyOnStandardInputEndsTheServerAndRestoresThePort) {
    dir.image("a.img");
    Server s = start({"a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    struct termios during;
    ASSERT_EQ(::tcgetattr(port, &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), B38400);
    EXPECT_FALSE(dyrex_test::same_settings(during, before));
    s.key('x');
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(ends_with(s.out, closing)) << s.out;
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(port_restored());
}

TEST_F(DyrexRun, SigtermEndsTheServerAndRestoresThePort) {
    dir.image("a.img");
    Server s = start({"-s", "a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    struct termios during;
    ASSERT_EQ(::tcgetattr(port, &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), B4800);
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(ends_with(s.out, closing)) << s.out;
    EXPECT_TRUE(port_restored());
}

TEST_F(DyrexRun, CtrlCOnTheTerminalEndsTheServerAndRestoresBothTerminals) {
    dir.image("a.img");
    Pty console;
    int tty = ::open(console.slave().c_str(), O_RDWR | O_NOCTTY);
    struct termios keys_before = dyrex_test::distinctive_settings(tty);
    Server s(dir, {"-v", "a.img"}, {pty.slave(), tty, true});
    ASSERT_TRUE(s.ready()) << s.err;
    struct termios during;
    ASSERT_EQ(::tcgetattr(tty, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys without echo while serving";
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    console.write_bytes({during.c_cc[VINTR]});
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(ends_with(s.out, closing)) << s.out;
    struct termios after;
    ASSERT_EQ(::tcgetattr(tty, &after), 0);
    EXPECT_TRUE(dyrex_test::same_settings(after, keys_before));
    EXPECT_TRUE(port_restored());
    ::close(tty);
}

TEST_F(DyrexRun, InTheBackgroundTheTerminalIsLeftAlone) {
    dir.image("a.img");
    Pty console;
    int tty = ::open(console.slave().c_str(), O_RDWR | O_NOCTTY);
    struct termios keys_before = dyrex_test::distinctive_settings(tty);
    Server::Options o{pty.slave(), tty, true};
    o.background = true;
    Server s(dir, {"a.img"}, o);
    ASSERT_TRUE(s.ready()) << "a background server must not stop on its terminal" << s.err;
    struct termios during;
    ASSERT_EQ(::tcgetattr(tty, &during), 0);
    EXPECT_TRUE(dyrex_test::same_settings(during, keys_before));
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(port_restored());
    ::close(tty);
}

TEST_F(DyrexRun, DebugKeysPutTheirBlocksOnTheLine) {
    dir.image("a.img");
    Server s = start({"-x", "9", "a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    s.key('4');
    EXPECT_EQ(pty.read_bytes(1), Bytes{EOT});
    s.key('1');
    EXPECT_EQ(pty.read_bytes(7), (Bytes{0x01, 0x01, 0x22, 0x31, 0x79, 0x00, 0x32}));
    s.key('q');
    EXPECT_EQ(s.finish(), 0);
    EXPECT_NE(s.err.find("Send: 0x04 \n"), std::string::npos) << s.err;
    EXPECT_TRUE(ends_with(s.out, closing));
}

TEST_F(DyrexRun, AbsolutePathOfAnImageIsServedNotTakenForTheSlashUsage) {
    dir.image("a.img");
    Server s = start({dir.file("a.img")});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    EXPECT_NE(s.out.find("Virtual disk d: file " + dir.file("a.img") + ", R/W, unit FDD1.\n"),
              std::string::npos)
        << s.out;
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
}

TEST_F(DyrexRun, PortAlreadyHeldIsFatal) {
    dir.image("a.img");
    dir.image("b.img");
    Server first = start({"a.img"});
    ASSERT_TRUE(first.ready()) << first.err;
    Server second = start({"b.img"});
    EXPECT_EQ(second.finish(), 8);
    EXPECT_TRUE(std::regex_search(second.out,
                                  std::regex("(open returned 16|flock returned (11|35)) in file "
                                             "server/port/posix\\.cpp line [0-9]+\\.\n$")))
        << second.out;
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(port_restored());
}

} // namespace
