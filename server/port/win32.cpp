// The serial line and the console on Windows, behind port.h.
//
// The port: a name COM1..COM4 selects the device named by DYREX_COM1..DYREX_COM4,
// else the Windows device \\.\COM1..\\.\COM4. A variable may hold any device
// path; a bare port name in it (COM7, com12) is opened as \\.\COM7, the only
// form that reaches ports past COM9 (portname.h has the rule). The device is opened for overlapped
// I/O with share mode 0, which Windows makes exclusive. A PORT snapshot
// holds the device control block (DCB) and the time-outs (COMMTIMEOUTS).
// Set-up for EPSP is 8N1 at the given speed in binary mode, no flow control
// of any kind (CTS, DSR, XON/XOFF), DTR and RTS off and left under the
// program's control; restoring applies the saved DCB and time-outs and then
// the DTR/RTS masks, where the driver has modem lines at all (a driver that
// has none answers ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION, and the
// masks are skipped, as posix.cpp skips them on a pseudo-terminal).
//
// Reading follows a UART's receive FIFO, as on POSIX: wait up to half a
// second for a first byte; then let the rest of what was asked for arrive,
// up to the count asked for, until about four character times pass without
// a byte (sys_read_within: the wait it was given). The driver does the
// waiting: a first read of one byte under a total time-out (the wait for a
// first byte), then one read of the rest under an interval time-out (the
// quiet that ends a block) and a total time-out that only bounds a block
// that trickles in (half a second, or the rest's time on the wire and one
// quiet more where that is longer). When bytes are waiting already the first
// read is left out, so a block that is arriving costs one read; and a
// block's first byte and then its rest leave the time-outs as they are.
// Reads are overlapped: the thread waits for the read's end, for the stop
// event and for the key event at once, and a stop or a key cancels the read
// at once (CancelIoEx), keeping what it had taken.
//
// Keys and the stop flag: Ctrl-C, Ctrl-Break, closing the console window,
// logging off and shutting down set the stop flag (a console control
// handler, which runs on a thread of its own). Standard input, console or
// pipe, is read by a thread of its own one key at a time: a pipe's bytes are
// keys too (a test or a script ends the server that way), and a blocking read
// is the one way to see them that works under wine as on Windows. The key
// waits in one slot until the protocol loop takes it; end of file or an error
// on standard input ends the thread, and no key comes after. A console is
// put into key mode (no line input, no echo; Ctrl-C stays a signal) for the
// run.
//
// Failures: each operation returns -1 after filling the failure record with
// the call, GetLastError(), FormatMessage's text and this file and line.
//
// Index of local helpers:
//   fail            fill the failure record from a failing call
//   handle_of       the HANDLE a PortHandle holds
//   no_modem_lines  whether an error says the driver has no modem lines
//   escape          raise or drop DTR or RTS, where the driver can
//   char_us, wire_ms, gap_ms   times on the wire at the port's speed
//   set_read_timeouts  the read part of the port's time-outs, set when changed
//   bytes_waiting   how many received bytes wait in the driver
//   finish          wait for an overlapped transfer, cut short by a stop or a key
//   timed_read      one overlapped read under given time-outs
//   read_block      the read rule behind sys_read and sys_read_within
//   on_console_event  the console control handler behind the stop flag
//   read_keys       the thread that reads standard input

#include "port.h"
#include "portname.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <source_location>
#include <thread>

PortHandle dev_hnd = -1;

namespace {

// The source named in failure records, the same whatever directory the build uses.
constexpr const char* kSourceName = "server/port/win32.cpp";

// Longest wait for a first byte; for the line to take bytes, beyond their
// time on the wire; beyond a driver's own time-out before a transfer is
// cancelled; of a closing console for the shutdown (Windows allows 5 s).
constexpr DWORD kReadTimeoutMs = 500;
constexpr DWORD kWriteTimeoutMs = 500;
constexpr DWORD kSlackMs = 1000;
constexpr DWORD kCloseGraceMs = 4000;
constexpr int kQuietChars = 4;   // character times of silence that end a block
constexpr int kBitsPerChar = 10; // start bit, 8 data bits, stop bit

// What a snapshot holds on Windows.
struct SavedPort {
    DCB dcb;
    COMMTIMEOUTS timeouts;
};
static_assert(sizeof(SavedPort) <= PORT_SAVED_BYTES, "a Windows port snapshot must fit a PORT");
static_assert(alignof(SavedPort) <= alignof(std::max_align_t));

PortFailure failure{};
char device_path[sizeof failure.device] = {}; // the device the port name reached

DWORD line_rate = 38400;   // bits per second set by os2init
COMMTIMEOUTS active{};     // the port's time-outs as last set
bool active_known = false; // whether `active` is what the port has

// The events the waits watch. They are made before main runs and live as
// long as the process: the key reader and the console handler run on threads
// of their own up to the process's end, and must never find one closed.
// Manual reset: the stop event stays set once set; the key event is set
// while a key waits in its slot.
HANDLE make_event() {
    return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
const HANDLE read_done = make_event();
const HANDLE write_done = make_event();
const HANDLE stop_event = make_event();
const HANDLE key_event = make_event();
const HANDLE key_taken = ::CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto reset
// Set by sys_wake and kept until sys_woken takes it; it ends only the waits
// made while the loop waits idle (wake_cuts).
const HANDLE wake_event = make_event();

std::atomic<bool> stop_flag{false};
std::atomic<bool> wake_pending{false};
bool wake_cuts = false; // the loop's idle wait; the loop's thread only

// The key slot, filled by the reader thread and emptied by sys_getch. The
// lock keeps the slot and the key event in step.
std::mutex key_lock;
int waiting_key = -1;
bool reader_started = false;

// Console state: the input mode to put back.
bool console_changed = false;
DWORD console_saved_mode = 0;

// The kind of failure a user can mend, from the call and its error code.
PortTrouble trouble_of(const char* call, DWORD code) {
    const bool opening = std::strcmp(call, "CreateFile") == 0;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return opening ? PORT_NO_DEVICE : PORT_GONE;
    case ERROR_ACCESS_DENIED: // a COM port another program holds
    case ERROR_SHARING_VIOLATION:
        return opening ? PORT_BUSY : PORT_GONE;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return PORT_NOT_SERIAL;
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return PORT_GONE;
    default:
        return PORT_TROUBLE_OTHER;
    }
}

int fail(const char* call, DWORD code,
         std::source_location where = std::source_location::current()) {
    failure.call = call;
    failure.code = static_cast<unsigned>(code);
    failure.file = kSourceName;
    failure.line = static_cast<unsigned>(where.line());
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), failure.reason,
                               sizeof failure.reason, nullptr);
    if (n == 0)
        std::snprintf(failure.reason, sizeof failure.reason, "Windows error %lu", code);
    // The system's text ends in a full stop and a line end; the caller's sentence has its own.
    std::size_t end = std::strlen(failure.reason);
    while (end > 0 && std::strchr(" .\r\n", failure.reason[end - 1]) != nullptr)
        --end;
    failure.reason[end] = '\0';
    std::snprintf(failure.device, sizeof failure.device, "%s", device_path);
    failure.trouble = trouble_of(call, code);
    failure.group[0] = '\0';
    return -1;
}

HANDLE handle_of(PortHandle port) {
    return reinterpret_cast<HANDLE>(port);
}

bool key_is_waiting() {
    std::lock_guard<std::mutex> hold(key_lock);
    return waiting_key >= 0;
}

// True when a wait must end at once: a stop was asked for, a key waits, or
// a wake came for the idle wait.
bool wait_is_cut_short() {
    return stop_flag || key_is_waiting() || (wake_cuts && wake_pending);
}

bool no_modem_lines(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Applies one modem-line change (SETDTR, CLRDTR, SETRTS, CLRRTS). Returns 1,
// also when the driver has no modem lines; -1 when the call failed otherwise.
int escape(HANDLE port, DWORD function,
           std::source_location where = std::source_location::current()) {
    if (::EscapeCommFunction(port, function))
        return 1;
    const DWORD error = ::GetLastError();
    return no_modem_lines(error) ? 1 : fail("EscapeCommFunction", error, where);
}

// One character's time on the wire at the configured rate, in microseconds.
DWORD char_us() {
    return kBitsPerChar * 1000000UL / line_rate;
}

// The time count characters need on the wire, in whole milliseconds, rounded up.
DWORD wire_ms(DWORD count) {
    return (count * char_us() + 999) / 1000;
}

// Four character times at the configured rate, in whole milliseconds, at least 1.
DWORD gap_ms() {
    DWORD ms = (kQuietChars * char_us() + 500) / 1000;
    return ms < 1 ? 1 : ms;
}

// A read time-out that stays as it is: the read it is set for does not
// depend on it (a read of one byte has no interval, a read of waiting bytes
// no wait).
constexpr DWORD kAsItIs = 0xFFFFFFFE;

// Gives the port the read time-outs asked for (kAsItIs: the one it has),
// keeping its write time-outs; the driver is asked only when they change.
// Returns 1, or -1.
int set_read_timeouts(HANDLE port, DWORD interval_ms, DWORD total_ms) {
    COMMTIMEOUTS t = active;
    if (interval_ms != kAsItIs)
        t.ReadIntervalTimeout = interval_ms;
    if (total_ms != kAsItIs)
        t.ReadTotalTimeoutConstant = total_ms;
    t.ReadTotalTimeoutMultiplier = 0;
    if (!active_known) {
        t.ReadIntervalTimeout = interval_ms != kAsItIs ? interval_ms : 0;
        t.ReadTotalTimeoutConstant = total_ms != kAsItIs ? total_ms : kReadTimeoutMs;
    } else if (t.ReadIntervalTimeout == active.ReadIntervalTimeout &&
               t.ReadTotalTimeoutConstant == active.ReadTotalTimeoutConstant &&
               active.ReadTotalTimeoutMultiplier == 0) {
        return 1;
    }
    if (!::SetCommTimeouts(port, &t)) {
        active_known = false;
        return fail("SetCommTimeouts", ::GetLastError());
    }
    active = t;
    active_known = true;
    return 1;
}

// Stores how many received bytes wait in the driver. Returns 1, or -1.
int bytes_waiting(HANDLE port, DWORD* count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port, &errors, &status))
        return fail("ClearCommError", ::GetLastError());
    *count = status.cbInQue;
    return 1;
}

// Waits for the overlapped transfer `ov` (started by `call`) to end, at most
// bound_ms; a stop or a key ends the wait at once when cancellable. A
// transfer that has not ended is cancelled; what it moved counts. Returns
// the count moved, or -1.
std::int32_t finish(HANDLE port, OVERLAPPED* ov, const char* call, DWORD bound_ms,
                    bool cancellable) {
    const HANDLE waits[4] = {ov->hEvent, stop_event, key_event, wake_event};
    const DWORD count = !cancellable ? 1 : wake_cuts ? 4 : 3;
    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, bound_ms);
    if (woke == WAIT_FAILED) {
        const DWORD error = ::GetLastError();
        (void)::CancelIoEx(port, ov);
        DWORD ignored = 0;
        (void)::GetOverlappedResult(port, ov, &ignored, TRUE);
        return fail("WaitForMultipleObjects", error);
    }
    if (woke != WAIT_OBJECT_0)
        (void)::CancelIoEx(port, ov); // fails only when the transfer has just ended
    DWORD moved = 0;
    if (::GetOverlappedResult(port, ov, &moved, TRUE))
        return static_cast<std::int32_t>(moved);
    const DWORD error = ::GetLastError();
    // A time-out (as wine reports it) or a cancel ends a transfer with what it moved.
    if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT || error == ERROR_OPERATION_ABORTED)
        return static_cast<std::int32_t>(moved);
    return fail(call, error);
}

// One overlapped read of up to length bytes under the given read time-outs
// (interval 0: none). Returns the count read, or -1.
std::int32_t timed_read(HANDLE port, unsigned char* data, DWORD length, DWORD interval_ms,
                        DWORD total_ms, bool cancellable) {
    if (set_read_timeouts(port, interval_ms, total_ms) == -1)
        return -1;
    total_ms = active.ReadTotalTimeoutConstant;
    OVERLAPPED ov{};
    ov.hEvent = read_done;
    if (!::ReadFile(port, data, length, nullptr, &ov)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return error == ERROR_TIMEOUT ? 0 : fail("ReadFile", error);
    }
    return finish(port, &ov, "ReadFile", total_ms + kSlackMs, cancellable);
}

// The read rule: up to length bytes; waits up to first_ms for a first byte
// unless bytes wait already; then takes the rest while each next byte comes
// within quiet_ms (the interval time-out ends the block; the total one only
// bounds a block that trickles in). While a stop is asked for or a key waits
// it takes only what is there. The time-outs are chosen so that the usual
// pattern, a block's first byte and then its rest, leaves them as they are.
// Returns the count, or -1.
std::int32_t read_block(HANDLE port, void* data, std::int32_t length, DWORD first_ms,
                        DWORD quiet_ms) {
    if (length <= 0)
        return 0;
    auto* bytes = static_cast<unsigned char*>(data);
    // A read of one byte needs no count of what waits: a waiting byte ends it at once.
    DWORD waiting = 0;
    if ((length > 1 || wait_is_cut_short()) && bytes_waiting(port, &waiting) == -1)
        return -1;
    if (wait_is_cut_short()) {
        const DWORD take = waiting < DWORD(length) ? waiting : DWORD(length);
        return take == 0 ? 0 : timed_read(port, bytes, take, kAsItIs, kAsItIs, false);
    }
    std::int32_t count = 0;
    if (waiting == 0) {
        count = timed_read(port, bytes, 1, kAsItIs, first_ms, true);
        if (count <= 0 || count == length || wait_is_cut_short())
            return count;
    }
    const DWORD rest = static_cast<DWORD>(length - count);
    const DWORD bound = std::max(kReadTimeoutMs, wire_ms(rest) + quiet_ms);
    std::int32_t more = timed_read(port, bytes + count, rest, quiet_ms, bound, true);
    return more < 0 ? -1 : count + more;
}

BOOL WINAPI on_console_event(DWORD event) {
    stop_flag = true;
    (void)::SetEvent(stop_event);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console, logging off, shutting down: Windows ends the
    // process once this handler returns, so it gives the protocol loop the
    // time to end and the shutdown to put the port back; the process's end
    // ends this wait.
    ::Sleep(kCloseGraceMs);
    return TRUE;
}

// Reads standard input one byte at a time; each byte waits in the slot until
// it is taken. Ends at end of file or on an error: no key comes after.
void read_keys(HANDLE input) {
    for (;;) {
        unsigned char key = 0;
        DWORD got = 0;
        if (!::ReadFile(input, &key, 1, &got, nullptr) || got != 1)
            return;
        {
            std::lock_guard<std::mutex> hold(key_lock);
            waiting_key = key;
            (void)::SetEvent(key_event);
        }
        if (::WaitForSingleObject(key_taken, INFINITE) != WAIT_OBJECT_0)
            return;
    }
}

} // namespace

const PortFailure* port_failure() {
    return &failure;
}

const char* port_device() {
    return device_path;
}

// Windows keeps a USB adapter's latency timer in its driver's settings
// (Device Manager, the port's advanced settings), out of a program's reach.
int port_low_latency(const char** why) {
    if (why != nullptr)
        *why = "set the adapter's latency timer to 1 ms in Device Manager";
    return 0;
}

int os2open(const char* name, PortHandle* pdev_hnd) {
    PortTarget target;
    if (port_name_resolve(name, PORT_NAMING_WINDOWS, nullptr, &target) != 1) {
        failure = PortFailure{};
        failure.file = kSourceName;
        failure.line = static_cast<unsigned>(std::source_location::current().line());
        std::snprintf(failure.reason, sizeof failure.reason, "not a port name");
        return -1;
    }
    std::snprintf(device_path, sizeof device_path, "%s", target.path());

    HANDLE h = ::CreateFileA(target.path(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail("CreateFile", ::GetLastError());
    active_known = false;
    *pdev_hnd = reinterpret_cast<PortHandle>(h);
    return 1;
}

int os2getparm(PortHandle handle, PORT* p) {
    const HANDLE port = handle_of(handle);
    SavedPort saved{};
    saved.dcb.DCBlength = sizeof saved.dcb;
    if (!::GetCommState(port, &saved.dcb))
        return fail("GetCommState", ::GetLastError());
    if (!::GetCommTimeouts(port, &saved.timeouts))
        return fail("GetCommTimeouts", ::GetLastError());
    std::memcpy(p->saved, &saved, sizeof saved);
    return 1;
}

int os2setparm(PortHandle handle, const PORT* p) {
    const HANDLE port = handle_of(handle);
    SavedPort saved;
    std::memcpy(&saved, p->saved, sizeof saved);
    if (!::SetCommState(port, &saved.dcb))
        return fail("SetCommState", ::GetLastError());
    if (!::SetCommTimeouts(port, &saved.timeouts)) {
        active_known = false;
        return fail("SetCommTimeouts", ::GetLastError());
    }
    active = saved.timeouts;
    active_known = true;
    // The masks apply where the line is the program's to switch: a DCB that
    // hands DTR or RTS to the driver's handshake leaves it to the driver.
    const MODEMSTATUS& m = p->modemstatus;
    if (saved.dcb.fDtrControl != DTR_CONTROL_HANDSHAKE) {
        if ((m.fbModemOn & 0x01) && escape(port, SETDTR) == -1)
            return -1;
        if (!(m.fbModemOff & 0x01) && escape(port, CLRDTR) == -1)
            return -1;
    }
    if (saved.dcb.fRtsControl == RTS_CONTROL_ENABLE ||
        saved.dcb.fRtsControl == RTS_CONTROL_DISABLE) {
        if ((m.fbModemOn & 0x02) && escape(port, SETRTS) == -1)
            return -1;
        if (!(m.fbModemOff & 0x02) && escape(port, CLRRTS) == -1)
            return -1;
    }
    return 1;
}

int os2flush(PortHandle handle) {
    const HANDLE port = handle_of(handle);
    if (!::PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        return fail("PurgeComm", ::GetLastError());
    return 1;
}

int os2init(PortHandle fd, std::uint32_t bits_per_second) {
    PORT epsp{};
    if (os2getparm(fd, &epsp) == -1)
        return -1;
    line_rate = bits_per_second != 0 ? bits_per_second : 38400;
    SavedPort setup;
    std::memcpy(&setup, epsp.saved, sizeof setup);
    DCB& d = setup.dcb;
    d.BaudRate = line_rate;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.fBinary = TRUE;
    d.fParity = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fAbortOnError = FALSE;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.ErrorChar = 0;
    d.EofChar = 0;
    d.EvtChar = 0;
    // A write may take its bytes' time on the wire and half a second more;
    // each read sets the read time-outs it needs.
    COMMTIMEOUTS& t = setup.timeouts;
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = kReadTimeoutMs;
    t.WriteTotalTimeoutMultiplier = (char_us() + 999) / 1000;
    t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    std::memcpy(epsp.saved, &setup, sizeof setup);
    epsp.modemstatus.fbModemOn = 0x00;
    epsp.modemstatus.fbModemOff = 0xFC;
    if (os2setparm(fd, &epsp) == -1)
        return -1;
    return os2flush(fd);
}

int os2close(PortHandle handle) {
    // Closed or not, the handle is not to be used again.
    if (handle == dev_hnd)
        dev_hnd = -1;
    active_known = false;
    if (!::CloseHandle(handle_of(handle)))
        return fail("CloseHandle", ::GetLastError());
    return 1;
}

std::int32_t sys_read(PortHandle handle, void* data, std::int32_t length) {
    return read_block(handle_of(handle), data, length, kReadTimeoutMs, gap_ms());
}

std::int32_t sys_read_within(PortHandle handle, void* data, std::int32_t length,
                             std::uint32_t msec) {
    return read_block(handle_of(handle), data, length, msec, msec);
}

std::int32_t sys_write(PortHandle handle, const void* data, std::int32_t length) {
    const HANDLE port = handle_of(handle);
    if (length <= 0)
        return 0;
    OVERLAPPED ov{};
    ov.hEvent = write_done;
    if (!::WriteFile(port, data, static_cast<DWORD>(length), nullptr, &ov)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return fail("WriteFile", error);
    }
    const DWORD bound = kWriteTimeoutMs + wire_ms(static_cast<DWORD>(length)) * 4 + kSlackMs;
    return finish(port, &ov, "WriteFile", bound, false);
}

int sys_sleep(std::uint32_t msec) {
    if (wait_is_cut_short())
        return 0;
    const HANDLE waits[3] = {stop_event, key_event, wake_event};
    (void)::WaitForMultipleObjects(wake_cuts ? 3 : 2, waits, FALSE, msec);
    return 0;
}

void sys_wake() {
    wake_pending = true;
    (void)::SetEvent(wake_event);
}

void sys_wake_idle(int on) {
    wake_cuts = on != 0;
}

int sys_woken() {
    if (!wake_pending.exchange(false))
        return 0;
    (void)::ResetEvent(wake_event);
    // A wake between the exchange and the reset must not be lost.
    if (wake_pending)
        (void)::SetEvent(wake_event);
    return 1;
}

std::uint64_t sys_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void sys_console_open() {
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (!console_changed && ::GetConsoleMode(input, &mode)) {
        // Keys one at a time without echo; Ctrl-C stays a control event.
        const DWORD keys =
            (mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
        if (::SetConsoleMode(input, keys)) {
            console_saved_mode = mode;
            console_changed = true;
            std::atexit(sys_console_restore);
        }
    }
    if (!reader_started) {
        reader_started = true;
        std::thread(read_keys, input).detach();
    }
}

void sys_console_restore() {
    if (!console_changed)
        return;
    (void)::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), console_saved_mode);
    console_changed = false;
}

int sys_kbhit() {
    return key_is_waiting() ? 1 : 0;
}

int sys_getch() {
    std::lock_guard<std::mutex> hold(key_lock);
    const int key = waiting_key;
    if (key < 0)
        return -1;
    waiting_key = -1;
    (void)::ResetEvent(key_event);
    (void)::SetEvent(key_taken);
    return key;
}

int sys_output_is_terminal() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output != nullptr && output != INVALID_HANDLE_VALUE &&
                   ::GetFileType(output) == FILE_TYPE_CHAR && ::GetConsoleMode(output, &mode)
               ? 1
               : 0;
}

int sys_stop_requested() {
    return stop_flag ? 1 : 0;
}
