// The serial line and the console on POSIX systems (Linux, macOS), behind port.h.
//
// The port: a name COM1..COM4 selects the device named by DYREX_COM1..DYREX_COM4
// (else /dev/ttyS0../dev/ttyS3); a name that starts with "/" is the device's
// path itself (/dev/ttyUSB0). The device is opened without blocking on
// carrier, made exclusive (TIOCEXCL against other openers, flock against a second
// server that could pass TIOCEXCL, as root can), and left non-blocking: a write
// that the line takes at once costs one system call, and only one it cannot take
// waits (in poll, up to the write time-out). A PORT snapshot holds the termios record and the
// modem-control bits (a Saved record in its private bytes); the modem-control ioctls that a device
// does not know (a pseudo-terminal answers ENOTTY or EINVAL) are skipped. Set-up for EPSP is raw
// 8N1 at 38400 or 4800 bits per second, no flow control, DTR and RTS off.
//
// Low latency: a USB adapter holds what it receives until its buffer fills or
// its latency timer (16 ms by default on FTDI chips) runs out, and EPSP's short
// turnarounds each pay that wait. Where the driver has the Linux serial flag
// ASYNC_LOW_LATENCY (ftdi_sio then sets the adapter's timer to 1 ms), set-up
// switches it on, and the snapshot puts the flag as found back at the end. A
// device without it (a pseudo-terminal, macOS) is served all the same.
//
// Reading follows a UART's receive FIFO: wait up to half a second for a first
// byte; then let the rest of what was asked for arrive, up to the count asked
// for. While more than one byte is still missing the reader sleeps through the
// time those bytes need on the wire at the port's speed and then takes what has
// come; the last byte, or bytes that come in bursts, it waits for in poll,
// until about four character times pass without one (sys_read_within: the
// wait it was given). So a block arriving at line speed, byte by byte as from
// a UART or in bursts as from a USB adapter, costs a few wake-ups and comes
// back from one read instead of being split into dozens.
//
// Keys, wakes and the stop flag: SIGINT, SIGTERM, SIGHUP and SIGQUIT set the
// stop flag and wake any wait through a self-pipe; sys_wake (another thread)
// marks a wake and writes to the same pipe, which ends a wait only while the
// loop waits idle (sys_wake_idle) and otherwise is drained and passed over; SIGPIPE is ignored, so a console write
// to a reader that went away fails instead of ending the program. A key on the
// console (a byte on standard input, terminal or not) also wakes a wait. While a
// key waits or the stop flag is set, sys_read and sys_sleep return at once, so
// the protocol loop sees the key after milliseconds rather than after an idle
// receive. The key test of the loop (sys_kbhit) polls standard input only when
// no wait has looked at it for kConsoleLookMs: a wait that watched it has
// already answered.
//
// A failing system call makes the operation return -1 once it has filled the
// failure record (the call, its errno and text, this source's name and the
// line of the call); the caller reports it.
//
// Index of local helpers:
//   fail            fill the failure record; -1
//   trouble_of      the kind of failure a user can mend
//   serial_flags_get / serial_flags_set   the driver's serial flags, where it has them
//   retry_eintr     repeat a call interrupted by a signal
//   modem_ioctl     a modem-control ioctl, skipped where unsupported
//   rate_of         termios speed constant for the configured bit rate
//   gap_ms          the quiet time that ends a block still arriving
//   char_us         one character's time on the wire
//   pause_us        sleep through a stretch of wire time
//   wait_readable   poll the port (and the wake-ups) with a time-out
//   collect         let the rest of a block arrive, with few wake-ups
//   console_poll    look for a key on standard input without blocking
//   on_stop_signal  the signal handler behind the stop flag

#include "port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <source_location>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h> // struct serial_struct, ASYNC_LOW_LATENCY: Linux only
#endif

PortHandle dev_hnd = -1;

namespace {

// The source named in failure records, the same whatever directory the build uses.
constexpr const char* kSourceName = "server/port/posix.cpp";

constexpr int kReadTimeoutMs = 500;  // longest wait for a first byte
constexpr int kWriteTimeoutMs = 500; // longest wait for the line to take bytes
constexpr int kQuietChars = 4;       // character times of silence that end a block
constexpr int kBitsPerChar = 10;     // start bit, 8 data bits, stop bit
constexpr int kConsoleLookMs = 20;   // a key test this soon after a look at the console is answered

// What a PORT snapshot's private bytes hold on POSIX.
struct Saved {
    struct termios tio; // the whole termios record
    int modembits;      // modem-control lines as read (TIOCM_*); saved, never applied
    int serial_flags;   // the driver's serial flags (ASYNC_*) as read
    bool serial_known;  // the driver has serial flags at all
};
static_assert(sizeof(Saved) <= PORT_SAVED_BYTES, "a POSIX snapshot fits a PORT");
static_assert(alignof(Saved) <= alignof(std::max_align_t), "a PORT holds a POSIX snapshot aligned");

PortFailure failure{};
char device_path[sizeof failure.device] = ""; // what the last os2open reached
int low_latency = 0;                          // os2init switched low latency on
char low_latency_why[sizeof failure.reason] = "not set up";

int line_rate = 38400;     // bits per second set by os2init
bool line_hung_up = false; // the last poll saw the device hang up

// Console state: the terminal settings to put back, a key read ahead by
// console_poll, and whether standard input can still deliver keys at all.
bool console_is_tty = false;
bool console_changed = false;
struct termios console_saved {};
int console_key = -1;
bool console_dead = false;
std::chrono::steady_clock::time_point console_looked{}; // last poll of standard input

// Stop flag and the self-pipe that wakes a poll when a signal arrives.
volatile std::sig_atomic_t stop_flag = 0;
int wake_pipe[2] = {-1, -1};

// A wake from another thread or a signal handler (sys_wake): kept until the
// loop takes it, and it cuts waits short while the loop waits idle.
std::atomic<int> wake_pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may set the wake");
bool wake_cuts = false; // the loop's idle wait; the loop's thread only

// A standard stream that the server was started without (dyrex <&-, as a
// service manager or a shell script may do it) leaves its number free, and
// the next file opened takes it: the first image file would become standard
// input, its bytes keys that end the loop, or standard output, and the
// banners would be written into it. Before main runs, each closed one of
// the three is opened on /dev/null: no key ever comes from it, and what goes
// to it is lost.
const bool standard_streams_open = [] {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    return true;
}();

// Whether standard output is a terminal, fixed for the run when the program
// starts: a terminal that hangs up later no longer answers as one, and the
// spinner's failing write must still see it and end the loop.
const int output_is_terminal = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;

template <typename Call> int retry_eintr(Call call) {
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The kind of failure a user can mend, from the call and its errno.
PortTrouble trouble_of(const char* call, int err) {
    const bool moving = std::strcmp(call, "read") == 0 || std::strcmp(call, "write") == 0 ||
                        std::strcmp(call, "poll") == 0;
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return moving ? PORT_GONE : PORT_NO_DEVICE;
    case EIO:
        return moving ? PORT_GONE : PORT_TROUBLE_OTHER;
    case EBUSY:
    case EWOULDBLOCK: // flock: another server holds the device
        return PORT_BUSY;
    case EACCES:
    case EPERM:
        return PORT_DENIED;
    case ENOTTY:
        return PORT_NOT_SERIAL;
    default:
        return PORT_TROUBLE_OTHER;
    }
}

// Records a failing call with its errno and the line it was made on; -1.
int fail(const char* call, int err, std::source_location where = std::source_location::current()) {
    failure.call = call;
    failure.code = static_cast<unsigned>(err);
    failure.file = kSourceName;
    failure.line = static_cast<unsigned>(where.line());
    std::snprintf(failure.reason, sizeof failure.reason, "%s", std::strerror(err));
    failure.trouble = trouble_of(call, err);
    return -1;
}

// Reads the driver's serial flags into *flags. Returns 1, or 0 when the
// device has none (errno tells why).
int serial_flags_get(int fd, int* flags) {
#if defined(TIOCGSERIAL)
    struct serial_struct serial {};
    if (retry_eintr([&] { return ::ioctl(fd, TIOCGSERIAL, &serial); }) < 0) {
        std::snprintf(low_latency_why, sizeof low_latency_why, "%s", std::strerror(errno));
        return 0;
    }
    *flags = serial.flags;
    return 1;
#else
    (void)fd;
    (void)flags;
    std::snprintf(low_latency_why, sizeof low_latency_why, "no such mode here");
    return 0;
#endif
}

// Sets the driver's low-latency flag as in `flags`, keeping its other
// settings as they are now. Returns 1, or 0 when the driver refuses.
int serial_flags_set(int fd, int flags) {
#if defined(TIOCSSERIAL)
    struct serial_struct serial {};
    if (retry_eintr([&] { return ::ioctl(fd, TIOCGSERIAL, &serial); }) < 0)
        return 0;
    serial.flags = (serial.flags & ~ASYNC_LOW_LATENCY) | (flags & ASYNC_LOW_LATENCY);
    if (retry_eintr([&] { return ::ioctl(fd, TIOCSSERIAL, &serial); }) < 0)
        return 0;
    return 1;
#else
    (void)fd;
    (void)flags;
    errno = ENOTTY;
    return 0;
#endif
}

constexpr int kLowLatencyFlag =
#if defined(ASYNC_LOW_LATENCY)
    ASYNC_LOW_LATENCY;
#else
    0;
#endif

int fd_of(PortHandle handle) {
    return static_cast<int>(handle);
}

// Applies one modem-control request. Returns 1 when done, 0 when the device has
// no modem lines (ENOTTY, EINVAL), -1 for any other failure.
int modem_ioctl(int fd, unsigned long request, int* bits,
                std::source_location where = std::source_location::current()) {
    if (retry_eintr([&] { return ::ioctl(fd, request, bits); }) == 0)
        return 1;
    if (errno == ENOTTY || errno == EINVAL)
        return 0;
    return fail("ioctl", errno, where);
}

speed_t rate_of(int rate) {
    return rate == 4800 ? B4800 : B38400;
}

// Four character times at the configured rate, in whole milliseconds, at least 1.
int gap_ms() {
    int us = kQuietChars * kBitsPerChar * 1000000 / line_rate;
    int ms = (us + 500) / 1000;
    return ms < 1 ? 1 : ms;
}

// One character's time on the wire at the configured rate, in microseconds.
long char_us() {
    return kBitsPerChar * 1000000L / line_rate;
}

// Sleeps for us microseconds; a signal ends the sleep early.
void pause_us(long us) {
    struct timespec ts = {static_cast<time_t>(us / 1000000), (us % 1000000) * 1000};
    (void)::nanosleep(&ts, nullptr);
}

void drain_wake_pipe() {
    char sink[16];
    if (wake_pipe[0] >= 0)
        while (::read(wake_pipe[0], sink, sizeof sink) > 0) {
        }
}

// Looks for a key on standard input without blocking. A byte that can be read
// is kept as the waiting key; end of file, a closed or unreadable standard input
// means no key will ever come. Returns 1 when a key is waiting, else 0.
int console_poll() {
    if (console_key >= 0)
        return 1;
    if (console_dead)
        return 0;
    console_looked = std::chrono::steady_clock::now();
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    int rc = ::poll(&pfd, 1, 0);
    if (rc <= 0)
        return 0;
    if (pfd.revents & (POLLNVAL | POLLERR)) {
        console_dead = true;
        return 0;
    }
    unsigned char key = 0;
    ssize_t got = ::read(STDIN_FILENO, &key, 1);
    if (got == 1) {
        console_key = key;
        return 1;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN))
        console_dead = true;
    return 0;
}

// True when a wake cuts the loop's idle wait short.
bool woken_idle() {
    return wake_cuts && wake_pending.load() != 0;
}

// True when a wait must end at once: a signal asked to stop, a key waits, or
// a wake came for the idle wait.
bool wait_is_cut_short() {
    return stop_flag != 0 || woken_idle() || console_poll() == 1;
}

// Waits up to timeout_ms for the port fd to become readable, waking early for
// a signal or a key. Returns 1 when the port is readable, 0 otherwise, -1 when
// poll failed.
int wait_readable(int fd, int timeout_ms, bool watch_console) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        struct pollfd pfd[3] = {{fd, POLLIN, 0},
                                {wake_pipe[0], POLLIN, 0},
                                {watch_console && !console_dead ? STDIN_FILENO : -1, POLLIN, 0}};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        int wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        int rc = ::poll(pfd, 3, wait);
        if (rc < 0) {
            if (errno != EINTR)
                return fail("poll", errno);
            if (stop_flag)
                return 0;
            continue;
        }
        if (pfd[2].fd >= 0 && !(pfd[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            console_looked = clock::now(); // no key as of this moment
        if (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            line_hung_up = (pfd[0].revents & (POLLHUP | POLLERR)) != 0;
            if (pfd[2].fd >= 0 && pfd[2].revents)
                (void)console_poll();
            return 1;
        }
        if (pfd[0].revents & POLLNVAL)
            return fail("poll", EBADF);
        if (pfd[1].revents)
            drain_wake_pipe();
        if (stop_flag || woken_idle() || (watch_console && console_poll() == 1))
            return 0;
        if (rc == 0 || wait == 0)
            return 0;
    }
}

// Reads what the port fd holds now, up to length bytes. Returns the count (0
// when nothing is there), -1 when the read failed. A device that has hung up
// (a USB adapter pulled out) reads as end of file for ever; that is reported
// as the I/O error it is.
std::int32_t read_waiting(int fd, unsigned char* data, std::int32_t length) {
    ssize_t got = retry_eintr([&] { return static_cast<int>(::read(fd, data, length)); });
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return fail("read", errno);
    }
    if (got == 0 && line_hung_up)
        return fail("read", EIO);
    return static_cast<std::int32_t>(got);
}

// Makes the self-pipe once (the console's set-up, or the first open of a
// port, whichever comes first).
void open_wake_pipe() {
    if (wake_pipe[0] < 0 && ::pipe(wake_pipe) == 0) {
        for (int end : wake_pipe) {
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
    }
}

extern "C" void on_stop_signal(int) {
    int saved = errno;
    stop_flag = 1;
    if (wake_pipe[1] >= 0) {
        char one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], &one, 1);
    }
    errno = saved;
}

} // namespace

const PortFailure* port_failure() {
    return &failure;
}

const char* port_device() {
    return device_path;
}

int port_low_latency(const char** why) {
    if (why != nullptr)
        *why = low_latency == 1 ? "" : low_latency_why;
    return low_latency;
}

int os2open(const char* name, PortHandle* pdev_hnd) {
    char work[6] = {};
    if (name != nullptr)
        std::strncpy(work, name, 5);
    for (char& c : work)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    work[4] = '\0';
    const bool device_named = name != nullptr && name[0] == '/';
    if (!device_named && (std::strncmp(work, "COM", 3) != 0 || work[3] < '1' || work[3] > '4')) {
        failure = PortFailure{};
        failure.file = kSourceName;
        std::snprintf(failure.reason, sizeof failure.reason, "not a port name");
        return -1;
    }
    char variable[] = "DYREX_COMn";
    variable[9] = work[3];
    char fallback[] = "/dev/ttySn";
    fallback[9] = static_cast<char>(work[3] - 1);
    const char* env = std::getenv(variable);
    const char* path = device_named ? name : env != nullptr && *env != '\0' ? env : fallback;
    failure = PortFailure{};
    std::snprintf(failure.device, sizeof failure.device, "%s", path);
    std::snprintf(device_path, sizeof device_path, "%s", path);

    open_wake_pipe(); // a wake must reach the first wait on the line
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        fail("open", err);
        // Permission comes with the device's group: name it for the fix.
        struct stat st;
        if (err == EACCES && ::stat(path, &st) == 0)
            if (const struct group* owner = ::getgrgid(st.st_gid); owner != nullptr)
                std::snprintf(failure.group, sizeof failure.group, "%s", owner->gr_name);
        return -1;
    }
    // A device that cannot be had for this server alone is given back.
    if (retry_eintr([&] { return ::ioctl(fd, TIOCEXCL); }) < 0) {
        fail("ioctl", errno);
        (void)::close(fd);
        return -1;
    }
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
        fail("flock", errno);
        (void)::ioctl(fd, TIOCNXCL);
        (void)::close(fd);
        return -1;
    }
    *pdev_hnd = fd;
    line_hung_up = false; // a new device has not hung up
    return 1;
}

int os2getparm(PortHandle handle, PORT* p) {
    const int fd = fd_of(handle);
    Saved saved{};
    if (retry_eintr([&] { return ::tcgetattr(fd, &saved.tio); }) < 0)
        return fail("tcgetattr", errno);
    int bits = 0;
    const int got = modem_ioctl(fd, TIOCMGET, &bits);
    if (got == -1)
        return -1;
    saved.modembits = got == 1 ? bits : 0;
    saved.serial_known = serial_flags_get(fd, &saved.serial_flags) == 1;
    std::memcpy(p->saved, &saved, sizeof saved);
    return 1;
}

int os2setparm(PortHandle handle, const PORT* p) {
    const int fd = fd_of(handle);
    Saved saved;
    std::memcpy(&saved, p->saved, sizeof saved);
    if (retry_eintr([&] { return ::tcsetattr(fd, TCSANOW, &saved.tio); }) < 0)
        return fail("tcsetattr", errno);
    int on = 0;
    int off = 0;
    if (p->modemstatus.fbModemOn & 0x01)
        on |= TIOCM_DTR;
    if (p->modemstatus.fbModemOn & 0x02)
        on |= TIOCM_RTS;
    if (!(p->modemstatus.fbModemOff & 0x01))
        off |= TIOCM_DTR;
    if (!(p->modemstatus.fbModemOff & 0x02))
        off |= TIOCM_RTS;
    if (on != 0 && modem_ioctl(fd, TIOCMBIS, &on) == -1)
        return -1;
    if (off != 0 && modem_ioctl(fd, TIOCMBIC, &off) == -1)
        return -1;
    // A driver that refuses its low-latency flag is served without it.
    if (saved.serial_known)
        (void)serial_flags_set(fd, saved.serial_flags);
    return 1;
}

int os2flush(PortHandle handle) {
    if (retry_eintr([&] { return ::tcflush(fd_of(handle), TCIOFLUSH); }) < 0)
        return fail("tcflush", errno);
    return 1;
}

int os2init(PortHandle handle, std::uint32_t bits_per_second) {
    PORT epsp{};
    if (os2getparm(handle, &epsp) == -1)
        return -1;
    line_rate = bits_per_second == 4800 ? 4800 : 38400;
    Saved setup;
    std::memcpy(&setup, epsp.saved, sizeof setup);
    struct termios& t = setup.tio;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, rate_of(line_rate)) < 0 || ::cfsetospeed(&t, rate_of(line_rate)) < 0)
        return fail("cfsetspeed", errno);
    low_latency = 0;
    if (!setup.serial_known) {
        // serial_flags_get has said why.
    } else if (kLowLatencyFlag == 0) {
        std::snprintf(low_latency_why, sizeof low_latency_why, "no such mode here");
        setup.serial_known = false;
    } else {
        setup.serial_flags |= kLowLatencyFlag;
    }
    std::memcpy(epsp.saved, &setup, sizeof setup);
    epsp.modemstatus.fbModemOn = 0x00;
    epsp.modemstatus.fbModemOff = 0xFC;
    if (os2setparm(handle, &epsp) == -1)
        return -1;
    if (setup.serial_known) {
        int now = 0;
        if (serial_flags_get(fd_of(handle), &now) == 1 && (now & kLowLatencyFlag) != 0)
            low_latency = 1;
        else
            std::snprintf(low_latency_why, sizeof low_latency_why, "the driver refused it");
    }
    return os2flush(handle);
}

int os2close(PortHandle handle) {
    const int fd = fd_of(handle);
    // Give up the exclusive use, which would otherwise outlast this server
    // while any other process keeps the device open.
    (void)::ioctl(fd, TIOCNXCL);
    if (handle == dev_hnd)
        dev_hnd = -1;
    // A close interrupted by a signal has still released the descriptor on
    // Linux and macOS, so it is not repeated.
    if (::close(fd) < 0 && errno != EINTR)
        return fail("close", errno);
    return 1;
}

namespace {

// Lets the rest of a block arrive on the port fd after count of length bytes
// are in: while more than one byte is missing, sleeps through their time on
// the wire and takes what has come. Once such a sleep has brought nothing (a
// USB adapter passes bytes on in bursts), or for the last byte, it waits in
// poll for each further byte, up to quiet_ms. It stops at length bytes, after
// quiet_ms without a byte, or once the time the whole count needs on the wire
// and one quiet_ms more have gone by. Returns the new count, or -1 when a
// call failed.
std::int32_t collect(int fd, unsigned char* bytes, std::int32_t count, std::int32_t length,
                     int quiet_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::microseconds(length * char_us()) +
                          std::chrono::milliseconds(quiet_ms);
    bool bursts = false;
    while (count >= 0 && count < length && !stop_flag) {
        const std::int32_t missing = length - count;
        if (missing > 1 && !bursts) {
            pause_us(missing * char_us() + char_us() / 4);
            std::int32_t more = read_waiting(fd, bytes + count, missing);
            if (more < 0)
                return -1;
            if (more > 0) {
                count += more;
                continue;
            }
            bursts = true;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        const int readable = wait_readable(fd, std::min<int>(quiet_ms, int(left.count())), false);
        if (readable <= 0)
            return readable < 0 ? -1 : count;
        std::int32_t more = read_waiting(fd, bytes + count, length - count);
        if (more <= 0)
            return more < 0 ? -1 : count;
        count += more;
    }
    return count;
}

// True while a key read ahead, a stop or a wake of the idle wait cuts every
// wait short.
bool cut_short() {
    return stop_flag != 0 || console_key >= 0 || woken_idle();
}

} // namespace

std::int32_t sys_read(PortHandle handle, void* data, std::int32_t length) {
    if (length <= 0)
        return 0;
    const int fd = fd_of(handle);
    auto* bytes = static_cast<unsigned char*>(data);
    // A key already read ahead, or a stop, cuts the wait short: what has
    // arrived, possibly nothing.
    if (cut_short())
        return read_waiting(fd, bytes, length);
    const int readable = wait_readable(fd, kReadTimeoutMs, true);
    if (readable < 0)
        return -1;
    if (readable == 0)
        return cut_short() ? read_waiting(fd, bytes, length) : 0;
    return collect(fd, bytes, read_waiting(fd, bytes, length), length, gap_ms());
}

std::int32_t sys_read_within(PortHandle handle, void* data, std::int32_t length,
                             std::uint32_t msec) {
    if (length <= 0)
        return 0;
    const int fd = fd_of(handle);
    auto* bytes = static_cast<unsigned char*>(data);
    // Within a block the next bytes are there already, or on the wire: look
    // first, then sleep through the time they need there and look again; only
    // then wait in poll for what is late.
    std::int32_t count = read_waiting(fd, bytes, length);
    const long wire_us = length * char_us() + char_us() / 4;
    if (count == 0 && !cut_short() && wire_us < static_cast<long long>(msec) * 1000) {
        pause_us(wire_us);
        count = read_waiting(fd, bytes, length);
        msec -= static_cast<std::uint32_t>(wire_us / 1000);
    }
    if (count == 0 && !cut_short()) {
        const int readable = wait_readable(fd, static_cast<int>(msec), true);
        if (readable < 0)
            return -1;
        if (readable == 0)
            return cut_short() ? read_waiting(fd, bytes, length) : 0;
        count = read_waiting(fd, bytes, length);
    }
    return count < 0 || cut_short() ? count : collect(fd, bytes, count, length, int(msec));
}

std::int32_t sys_write(PortHandle handle, const void* data, std::int32_t length) {
    using clock = std::chrono::steady_clock;
    const int fd = fd_of(handle);
    const auto deadline = clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::int32_t count = 0;
    while (count < length) {
        // The line takes a block at once, unless its queue is full: only then wait.
        ssize_t put = ::write(fd, bytes + count, static_cast<size_t>(length - count));
        if (put > 0) {
            count += static_cast<std::int32_t>(put);
            continue;
        }
        if (put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return fail("write", errno);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break; // the write time-out passed; report what the line took
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return fail("poll", errno);
    }
    return count;
}

int sys_sleep(std::uint32_t msec) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(msec);
    while (!wait_is_cut_short()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd pfd[2] = {{wake_pipe[0], POLLIN, 0},
                                {console_dead ? -1 : STDIN_FILENO, POLLIN, 0}};
        if (::poll(pfd, 2, static_cast<int>(left.count())) > 0 && pfd[0].revents)
            drain_wake_pipe();
    }
    return 0;
}

void sys_console_open() {
    open_wake_pipe();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a signal ends a wait at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(sig, &action, nullptr);
    // A reader of standard output that goes away (dyrex ... | head) must not
    // end the server before it restores the port and the console: the write
    // fails instead, and the protocol loop ends on it.
    ::signal(SIGPIPE, SIG_IGN);

    console_is_tty = ::isatty(STDIN_FILENO) == 1;
    // A server started in the background (dyrex ... &) must not touch the
    // terminal: changing or reading it would stop the process (SIGTTOU,
    // SIGTTIN). It then takes no keys and runs until a signal stops it.
    const pid_t foreground = console_is_tty ? ::tcgetpgrp(STDIN_FILENO) : -1;
    if (foreground != -1 && foreground != ::getpgrp()) {
        console_dead = true;
        return;
    }
    if (console_is_tty && !console_changed && ::tcgetattr(STDIN_FILENO, &console_saved) == 0) {
        struct termios keys = console_saved;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
            console_changed = true;
            std::atexit(sys_console_restore);
        }
    }
}

void sys_console_restore() {
    if (!console_changed)
        return;
    retry_eintr([] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &console_saved); });
    console_changed = false;
}

int sys_kbhit() {
    if (console_key >= 0)
        return 1;
    // A wait that watched standard input a moment ago has answered already.
    if (std::chrono::steady_clock::now() - console_looked <
        std::chrono::milliseconds(kConsoleLookMs))
        return 0;
    return console_poll();
}

int sys_getch() {
    if (console_poll() == 0)
        return -1;
    int key = console_key;
    console_key = -1;
    return key;
}

int sys_output_is_terminal() {
    return output_is_terminal;
}

std::uint64_t sys_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int sys_stop_requested() {
    return stop_flag != 0 ? 1 : 0;
}

void sys_wake() {
    wake_pending.store(1);
    if (wake_pipe[1] >= 0) {
        const int saved = errno;
        char one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], &one, 1);
        errno = saved;
    }
}

void sys_wake_idle(int on) {
    wake_cuts = on != 0;
}

int sys_woken() {
    return wake_pending.exchange(0) != 0 ? 1 : 0;
}
