// The real dyrex binary on a pseudo-terminal: start-up cases, requests
// through the whole road with the test playing the PX-8, recovery from
// damaged blocks and NAKs, shutdown by a key, by SIGTERM and by Ctrl-C with
// the port's and the terminal's settings restored, and a port already held.
//
// Every run that reaches the protocol loop is stopped by a key or a signal
// as soon as the test is done with it; no test waits on an idle time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

#include "epsp_blocks.h"
#include "pty.h"
#include "run.h"

using dyrex_test::Dir;
using dyrex_test::Pty;
using dyrex_test::Server;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06,
                       NAK = 0x15;
constexpr std::uint8_t FDD1 = 0x31, PX8 = 0x22;
constexpr std::uint8_t F_RESET = 0x0D, F_CHANGE = 0x0E, F_READ = 0x77, F_WRITE = 0x78,
                       F_WRITEHST = 0x79, F_COPY = 0x7A, F_FORMAT = 0x7C;
constexpr std::size_t DISK_BYTES = 327680;

using dyrex_test::block_checksum;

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
        pty_.write_bytes(dyrex_test::selection_block(FDD1, PX8));
        if (!expect(ACK))
            return false;
        const auto size = static_cast<std::uint8_t>(payload.size() - 1);
        if (!send_block(dyrex_test::header_block(0x00, FDD1, PX8, fnc, size), bad_head))
            return false;
        if (!send_block(dyrex_test::data_block(payload), bad_data))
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
            head[3] != FDD1 || (fnc != 0 && head[4] != fnc) || block_checksum(head, 6) != head[6])
            return {};
        Bytes data = take_block(static_cast<std::size_t>(head[5]) + 4, nak_data);
        if (data.empty() || data[0] != STX || block_checksum(data, data.size() - 1) != data.back())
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

    // The first `count` track messages of a COPY or FORMAT (all 40 unless
    // told); true when every one reports ERR_OK for its track.
    bool tracks(int count = 40) {
        for (int track = 0; track < count; ++track) {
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
                {"Starting Dyrex on COM2.\nVersion 0.96 of 28 Jul 99.\nPort COM2 is ",
                 ", 38400 bits/s, 8N1.\n", "Virtual disk d: file PX8DSK.000, R/W, unit FDD1.\n",
                 "Virtual disk e: Not present.\n",
                 "Virtual disk f: file PX8DSK.002, R/W, unit FDD2.\n",
                 "Virtual disk g: Not present.\n", "Press any key to quit. "},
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
        // A word the parser does not take gets its one line and the hint.
        Startup{"UnknownOption",
                {"a.img"},
                {"-q", "a.img"},
                8,
                {},
                "^dyrex: unknown option -q[^\n]*\nRun dyrex -h for the options.\n$"},
        Startup{"UnknownLongOption",
                {"a.img"},
                {"--colour", "a.img"},
                8,
                {},
                "^dyrex: [^\n]*--colour[^\n]*\nRun dyrex -h for the options.\n$"},
        Startup{"PortWithoutName",
                {"a.img"},
                {"-p"},
                8,
                {},
                "^[^\n]*-p[^\n]*\nRun dyrex -h for the options.\n$"},
        // A named image that is missing is always reported and leaves its
        // drive empty; the later ones keep their drives.
        Startup{"MissingImageLeavesItsDriveEmpty",
                {"a.img", "c.img", "d.img"},
                {"a.img", "b.img", "c.img", "d.img"},
                0,
                {"Virtual disk d: file a.img, R/W, unit FDD1.\n"
                 "Virtual disk e: Not present.\n"
                 "Virtual disk f: file c.img, R/W, unit FDD2.\n"
                 "Virtual disk g: file d.img, R/W, unit FDD2.\n"},
                "^Cannot find disk file b\\.img\\.\n"
                "b\\.img: No such file or directory\\.\n"
                "Drive e: is left empty\\.\n$"},
        Startup{"MissingImageUnderVerbose",
                {"a.img", "c.img", "d.img"},
                {"-v", "a.img", "b.img", "c.img", "d.img"},
                0,
                {"Attempting to access disk file(s) a.img b.img c.img d.img.\n",
                 "Set of available disk files:\n", "d: file a.img, R/W, unit FDD1.\n",
                 "e: Not present.\n", "f: file c.img, R/W, unit FDD2.\n",
                 "g: file d.img, R/W, unit FDD2.\n",
                 "Attempting to open serial port named COM2.\n", "Press any key to quit.\n"},
                "^Cannot find disk file b.img.\nb.img: No such file or directory.\n"
                "Drive e: is left empty.\n$"},
        Startup{"OnlyImageMissing",
                {},
                {"missing.img"},
                8,
                {"No local disks available.\n"},
                "^Cannot find disk file missing.img.\nmissing.img: No such file or directory.\n"
                "Drive d: is left empty.\n$"},
        // b.img stays on e:.
        Startup{"MissingFirstFileOfUnitOne",
                {"b.img"},
                {"-u", "1", "a.img", "b.img"},
                0,
                {"d: Not present.\n", "e: file b.img, R/W, unit FDD1.\n"},
                "^Cannot find disk file a.img.\na.img: No such file or directory.\n"
                "Drive d: is left empty.\n$"},
        // Default names keep their drives too, said under -v.
        Startup{"MissingDefaultNameLeavesItsDriveEmpty",
                {"a.img", "PX8DSK.002"},
                {"-v", "a.img"},
                0,
                {"d: file a.img, R/W, unit FDD1.\n", "e: Not present.\n",
                 "f: file PX8DSK.002, R/W, unit FDD2.\n", "g: Not present.\n"},
                "^Cannot find disk file PX8DSK.001.\nDrive e: is left empty.\n"
                "Cannot find disk file PX8DSK.003.\nDrive g: is left empty.\n$"},
        Startup{"PortNameRefused",
                {"a.img"},
                {"-p", "LPT1", "a.img"},
                8,
                {},
                "^Cannot identify name LPT1.\nPort open failed for LPT1.\nA port is COM1 to COM4 "
                "\\(DYREX_COMn names the device of COMn\\), or the device's own path, such as "
                "/dev/ttyUSB0.\n$"},
        Startup{"SlashUsage",
                {},
                {"/?"},
                0,
                {"Usage: dyrex [-h] [-p port] [-r #] [-s] [-u #] [-v] [disk files...]\n"
                 "       Epson Dyrex. Version 0.96 of 28 Jul 99.\n"},
                "^$"},
        // The help goes to standard output: the usage, then a line for
        // every option, the hidden ones the README names too.
        Startup{"Help",
                {"a.img"},
                {"-h", "a.img"},
                0,
                {"usage: dyrex [-h|--help]", "[disk files...]", "\n  -h|--help ",
                 "\n  -l|--logfile <value> ", "\n  -p|--port <value> ", "\n  -t|--text ",
                 "\n  -x|--debug <value> ", "\n  --reconnect ", "\n  --version "},
                "^$"},
        Startup{"HiddenHelp", {"a.img"}, {"-?"}, 0, {"usage: dyrex [-h|--help]"}, "^$"},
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
                "^$"},
        Startup{"DebugTextIsNoDebug", {"a.img"}, {"-x", "abc", "a.img"}, 0, {"quit. "}, "^$"},
        // Numbers beyond an int once wrapped into levels that drop writes.
        Startup{"DebugHugeNegativeIsNoDebug",
                {"a.img"},
                {"--debug=-4294967295", "a.img"},
                0,
                {"Press any key to quit. "},
                "^$"},
        Startup{"DebugAboveTwelve",
                {"a.img"},
                {"-x", "13", "a.img"},
                8,
                {},
                "^dyrex: debug level 13 is too high; the highest is 12.\nusage: dyrex"},
        Startup{"DebugHuge",
                {"a.img"},
                {"-x", "99999999999999", "a.img"},
                8,
                {},
                "^dyrex: debug level 99999999999999 is too high; the highest is 12.\nusage: "},
        Startup{
            "ReadOnlyMaskBeyondAnInt", {"a.img"}, {"-r", "4294967297", "a.img"}, 8, {}, usage_re},
        Startup{"UnitBeyondAnInt", {"a.img"}, {"-u", "4294967298", "a.img"}, 8, {}, usage_re},
        // Options come before the file names; "--" lets names begin with "-".
        Startup{"OptionAfterFileName",
                {"p.img"},
                {"p.img", "-r", "1"},
                8,
                {},
                "^dyrex: option -r after a file name; options go before the file names.\n"
                "usage: dyrex \\[-h"},
        Startup{"LongOptionAfterFileNames",
                {"a.img", "b.img"},
                {"-s", "a.img", "b.img", "--unit=2"},
                8,
                {},
                "^dyrex: option --unit=2 after a file name; options go before the file names."},
        Startup{"DoubleDashAfterFileName",
                {"a.img", "-b.img"},
                {"a.img", "-s", "--", "-b.img"},
                8,
                {},
                "^dyrex: option -s after a file name; options go before the file names."},
        Startup{"DoubleDashAmongTheFileNames",
                {"a.img", "-b.img"},
                {"a.img", "--", "-b.img"},
                0,
                {"d: file a.img, R/W, unit FDD1.\n", "e: file -b.img, R/W, unit FDD1.\n"},
                "^$"},
        Startup{"DashNamesAfterDoubleDash",
                {"-a.img", "-b.img"},
                {"-s", "--", "-a.img", "-b.img"},
                0,
                {"d: file -a.img, R/W, unit FDD1.\n", "e: file -b.img, R/W, unit FDD1.\n"},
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

// An image the user may not write is served write-protected, with one line
// that says so: every kind of write is answered ERR_WRITEP and the file
// keeps its bytes, while reads work as usual.
TEST_F(DyrexRun, HostReadOnlyFileIsServedWriteProtected) {
    dir.image("a.img");
    dir.image("b.img");
    const Bytes kept = dir.bytes("b.img");
    ReadOnlyFile guard(dir.file("b.img"));
    if (!guard.works())
        GTEST_SKIP() << "no way to make a file read-only for this user";
    Server s = start({"a.img", "b.img"});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    EXPECT_TRUE(std::regex_match(s.err, std::regex("Disk file b\\.img cannot be written "
                                                   "\\((Permission denied|Operation not "
                                                   "permitted)\\); drive e: is served "
                                                   "write-protected\\.\n")))
        << s.err;
    EXPECT_NE(s.out.find("Virtual disk d: file a.img, R/W, unit FDD1.\n"
                         "Virtual disk e: file b.img, R/O, unit FDD1.\n"),
              std::string::npos)
        << s.out;

    Px8 px8(pty);
    Bytes write{2, 0, 1, 0};
    write.resize(4 + 128, 0x5A);
    ASSERT_TRUE(px8.request(F_WRITE, write));
    Bytes data = px8.result(false, false, F_WRITE);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[1], 0xFD);
    ASSERT_TRUE(px8.close());
    for (std::uint8_t fnc : {F_FORMAT, F_COPY}) {
        ASSERT_TRUE(px8.request(fnc, {fnc == F_FORMAT ? std::uint8_t(2) : std::uint8_t(1)}));
        data = px8.result(false, false, fnc);
        ASSERT_EQ(data.size(), 6u) << int(fnc);
        EXPECT_EQ(data[3], 0xFD) << int(fnc);
        ASSERT_TRUE(px8.close());
    }
    ASSERT_TRUE(px8.request(F_READ, {2, 0, 1}));
    data = px8.result(false, false, F_READ);
    ASSERT_EQ(data.size(), 132u);
    EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 129), Bytes(kept.begin(), kept.begin() + 128));
    ASSERT_TRUE(px8.close());
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(dir.bytes("b.img"), kept);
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

// Under -v each request's line reaches a pipe (tee, the journal) while the
// server still runs, not when it ends.
TEST_F(DyrexRun, VerboseLineReachesAPipeWhileTheServerRuns) {
    dir.image("a.img");
    Server s = start({"-v", "a.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    Px8 px8(pty);
    ASSERT_TRUE(px8.request(F_READ, {1, 1, 3}));
    ASSERT_EQ(px8.result().size(), 132u);
    ASSERT_TRUE(px8.close());
    EXPECT_TRUE(s.wait_for("Good data read")) << s.out;
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
}

// A short image is served, and -v names it at start-up with how to make it
// whole.
TEST_F(DyrexRun, ShortImageIsNamedAtStartUpUnderVerbose) {
    dir.image("s.img", 40960);
    Server s = start({"-v", "s.img"});
    ASSERT_TRUE(s.ready()) << s.err;
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_NE(s.out.find("Disk file s.img is short: 40960 of a whole disk's 327680 bytes. "
                         "Make it whole with truncate -s 327680 s.img"),
              std::string::npos)
        << s.out;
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

// Reads what the server shows on a terminal until it holds `text` (true) or
// 5 seconds pass (false).
bool shows(const Pty& screen, const std::string& text) {
    std::string seen;
    for (int waited = 0; seen.find(text) == std::string::npos && waited < 5000; waited += 10) {
        Bytes got = screen.read_bytes(256, 10);
        seen.append(got.begin(), got.end());
    }
    return seen.find(text) != std::string::npos;
}

// Ctrl-\ (SIGQUIT) and a screen that takes no more (a terminal hung up
// under the spinner) end the server as SIGTERM does: the console and the
// port get their settings back.
TEST_F(DyrexRun, QuitKeyAndLostScreenRestoreTheTerminalAndThePort) {
    const struct {
        const char* how;
        const char* err; // what standard error must say
    } cases[] = {{"quit key", ""}, {"lost screen", "Cannot write to standard output.\n"}};
    for (const auto& [how, err] : cases) {
        SCOPED_TRACE(how);
        dir.image("a.img");
        Pty console, screen;
        int tty = ::open(console.slave().c_str(), O_RDWR | O_NOCTTY);
        int out = ::open(screen.slave().c_str(), O_RDWR | O_NOCTTY);
        struct termios keys_before = dyrex_test::distinctive_settings(tty);
        Server s(dir, {"a.img"}, {pty.slave(), tty, true, false, out});
        ::close(out);
        // The banners reach the screen, not the pipe that ready() reads.
        ASSERT_TRUE(shows(screen, "quit.")) << s.err;
        struct termios during;
        ASSERT_EQ(::tcgetattr(tty, &during), 0);
        if (std::string(how) == "quit key") {
            console.write_bytes({during.c_cc[VQUIT]});
        } else {
            screen.close_master();
        }
        // The spinner turns at most every 100 ms, and a pass waits on the
        // line: an EOT now and then ends each wait, so that the next pass
        // turns the spinner on the screen that went away, however busy the
        // machine.
        std::atomic<bool> ended{false};
        std::thread px8([&] {
            for (int i = 0; i < 50 && !ended; ++i) {
                ::usleep(150 * 1000);
                if (!ended && std::string(how) == "lost screen")
                    pty.write_bytes({EOT});
            }
        });
        EXPECT_EQ(s.finish(), 0) << s.err;
        ended = true;
        px8.join();
        EXPECT_EQ(s.err, err);
        struct termios after;
        ASSERT_EQ(::tcgetattr(tty, &after), 0);
        EXPECT_TRUE(dyrex_test::same_settings(after, keys_before));
        EXPECT_TRUE(port_restored());
        ::close(tty);
    }
}

// The spinner turns on a terminal only: standard output into a pipe or a
// log file holds lines and no spinner characters or backspaces, however
// long the server waits, and a reader of it that goes away changes nothing.
TEST_F(DyrexRun, SpinnerTurnsOnlyOnATerminal) {
    dir.image("a.img");
    {
        Pty screen;
        int out = ::open(screen.slave().c_str(), O_RDWR | O_NOCTTY);
        Server s(dir, {"a.img"}, {pty.slave(), -1, false, false, out});
        ::close(out);
        // A turn in each pass of the loop, at most every 100 ms; an EOT ends
        // an idle receive.
        ASSERT_TRUE(shows(screen, "Press any key to quit. |\b")) << s.err;
        ::usleep(150 * 1000);
        pty.write_bytes({EOT});
        EXPECT_TRUE(shows(screen, "/\b")) << s.err;
        s.signal(SIGTERM);
        EXPECT_EQ(s.finish(), 0) << s.err;
    }
    {
        Server s = start({"a.img"});
        ASSERT_TRUE(s.ready()) << s.err;
        for (int pass = 0; pass < 2; ++pass) {
            ::usleep(150 * 1000);
            pty.write_bytes({EOT});
        }
        s.signal(SIGTERM);
        EXPECT_EQ(s.finish(), 0) << s.err;
        EXPECT_TRUE(ends_with(s.out, "Press any key to quit. " + closing)) << s.out;
        EXPECT_EQ(s.out.find('\b'), std::string::npos) << s.out;
    }
}

// A stop while the PX-8 formats or copies ends the operation before its next
// track: the tracks after it keep their bytes, and the shutdown says so.
TEST_F(DyrexRun, StopDuringFormatOrCopyEndsItBeforeTheNextTrack) {
    const struct {
        std::uint8_t fnc;
        const char* what;
    } cases[] = {{F_FORMAT, "FORMAT of drive e:"}, {F_COPY, "COPY of drive d: onto e:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.image("a.img");
        {
            // e: differs from d: everywhere, so a copied track shows.
            std::ofstream f(dir.file("b.img"), std::ios::binary);
            for (std::size_t i = 0; i < DISK_BYTES; ++i)
                f.put(static_cast<char>(i * 3 + 1));
        }
        const Bytes source = dir.bytes("a.img"), before_op = dir.bytes("b.img");
        Server s = start({"a.img", "b.img"});
        ASSERT_TRUE(s.ready()) << s.err;
        Px8 px8(pty);
        ASSERT_TRUE(px8.request(c.fnc, {2}));
        ASSERT_TRUE(px8.tracks(5));
        s.signal(SIGTERM);
        EXPECT_EQ(s.finish(), 8) << s.out << s.err;
        EXPECT_TRUE(port_restored());

        // Tracks 0 to 4 went through; the server may have done track 5's
        // records before the signal came. No track after that is touched.
        const Bytes now = dir.bytes("b.img");
        ASSERT_EQ(now.size(), DISK_BYTES);
        const std::size_t track = 64 * 128;
        std::size_t done = 0;
        auto changed = [&](std::size_t t) {
            for (std::size_t i = t * track; i < (t + 1) * track; ++i)
                if (now[i] != (c.fnc == F_FORMAT ? 0xE5 : source[i]))
                    return false;
            return true;
        };
        while (done < 40 && changed(done))
            ++done;
        EXPECT_TRUE(done == 5 || done == 6) << done;
        EXPECT_EQ(Bytes(now.begin() + done * track, now.end()),
                  Bytes(before_op.begin() + done * track, before_op.end()));
        const std::string said = std::string(c.what) + " was cut short after " +
                                 std::to_string(done) + " of 40 tracks; tracks " +
                                 std::to_string(done) + " to 39 are untouched.\n";
        EXPECT_NE(s.out.find(said), std::string::npos) << s.out;
        EXPECT_TRUE(ends_with(s.out, closing)) << s.out;
        // The last track message went out unanswered: drop it from the line.
        while (!pty.read_bytes(1024, 20).empty()) {
        }
    }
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
                                             "server/port/posix\\.cpp line [0-9]+\\.\nPort COM2 is "
                                             "/dev/[^:]+: [^\n]+\\. Another program has it open "
                                             "[^\n]+\n$")))
        << second.out;
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(port_restored());
}

} // namespace
