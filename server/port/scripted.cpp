// Scripted serial line for the unit tests: queued input, recorded output,
// virtual time. See scripted.h for how a test drives it.
#include "scripted.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "port.h"

// Stands in for a serial port, console and clock with one in-memory `line` object that both sides
// share. The `scripted` functions load its queues and flags before or during a run and read its
// records afterwards; the port functions consume the queues and append to the records. Every
// failure goes through one `failure` record. Time is a counter that moves only in reads that bring
// nothing and in sleeps, so a run gives the same result each time. There is no locking, so test
// and loop must share one thread.
PortHandle dev_hnd = -1;

namespace {

// The source the scripted failures name.
constexpr const char* kSourceName = "server/port/scripted.cpp";

// One queued read: bytes, a silence or a failure.
struct Arrival {
    enum Kind { data, silence, failure } kind;
    scripted::Bytes bytes;
    std::size_t offset;    // bytes of this arrival already handed out
    scripted::Failure how; // for a failure
};

// A port operation made to fail, and how.
struct FailingOp {
    std::string op;
    scripted::Failure failure;
};

// The member initialisers are the state reset() restores, so a new field needs an initial value
// here and no other clean-up code.
struct Line {
    std::deque<Arrival> input;
    std::deque<std::int32_t> write_results;
    std::vector<scripted::Bytes> writes;
    int read_calls = 0;
    int empty_reads = 0;
    std::vector<std::int32_t> read_requests;
    std::vector<std::uint32_t> read_waits;
    std::vector<std::uint32_t> sleeps;
    // Reads that hand out bytes leave this unchanged: receiving data costs no virtual time.
    std::uint64_t now_ms = 0;
    std::vector<std::string> port_calls;
    std::vector<FailingOp> failing_ops;
    // Kept apart from write_results: a queued failure is taken before any queued count, whichever
    // was queued first.
    std::deque<scripted::Failure> write_failures;
    std::uint8_t modem_on = 0;
    std::uint8_t modem_off = 0;
    std::uint32_t bits_per_second = 0;
    std::deque<int> keys;
    bool stop = false;
    bool woken = false;     // sys_wake (the tests call it from the loop's thread)
    bool wake_cuts = false; // sys_wake_idle
    bool output_terminal = true;
    int console_opens = 0;
    int console_restores = 0;
    std::function<void(const scripted::Bytes&)> responder;
    std::function<void()> idle_hook;
};

Line line;
// Lives outside Line, so reset() leaves the last failure in place.
PortFailure failure{};

constexpr std::uint64_t READ_TIMEOUT_MS = 500;

// True while a key, the stop flag or a wake of the idle wait makes reads and
// pauses return at once.
bool interrupted() {
    // A wake alone is not enough: it counts only while wake_cuts is on, and lasts until sys_woken
    // takes it.
    return line.stop || !line.keys.empty() || (line.wake_cuts && line.woken);
}

// Fills the failure record as the real line would; -1.
int fail(const scripted::Failure& f) {
    // Cleared first so that no field of an earlier failure shows through in this one.
    failure = PortFailure{};
    failure.call = f.call;
    failure.code = f.code;
    failure.file = kSourceName;
    failure.line = f.line;
    std::snprintf(failure.reason, sizeof failure.reason, "%s", f.reason);
    failure.trouble = f.trouble;
    return -1;
}

// Records a port operation; -1 when the test made it fail.
int port_op(const std::string& op, const std::string& call) {
    // Recorded before the failure check, so a call that is made to fail still appears in
    // port_calls.
    line.port_calls.push_back(call);
    // Entries match by operation name and stay after use; if one operation is listed twice, the
    // first entry decides.
    for (const FailingOp& f : line.failing_ops)
        if (f.op == op)
            return fail(f.failure);
    return 1;
}

// Port names as the real lines take them: the first four characters, in
// any case, spell COM1 to COM4.
bool is_port_name(const char* name) {
    // Four characters and a terminator. The zero fill keeps a short name terminated: "COM" leaves
    // work[3] at '\0', which fails the digit test.
    char work[5] = {};
    for (int i = 0; i < 4 && name != nullptr && name[i] != '\0'; ++i)
        work[i] =
            static_cast<char>(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]);
    // Any name starting with '/' passes as a device path. Otherwise "com2:" becomes "COM2" and
    // passes, its tail ignored, while "COM5" is refused.
    return (name != nullptr && name[0] == '/') ||
           (std::strncmp(work, "COM", 3) == 0 && work[3] >= '1' && work[3] <= '4');
}

} // namespace

namespace scripted {

void reset() {
    // Replacing the whole object also drops the hooks. A reference obtained earlier from writes(),
    // sleeps() or port_calls() then shows an empty list.
    line = Line{};
}

void queue_input(const Bytes& bytes) {
    line.input.push_back({Arrival::data, bytes, 0, {}});
}

void queue_silence(int count) {
    for (int i = 0; i < count; ++i) {
        line.input.push_back({Arrival::silence, {}, 0, {}});
    }
}

void queue_read_failure(const Failure& how) {
    line.input.push_back({Arrival::failure, {}, 0, how});
}

std::size_t pending_input() {
    // Counts arrivals, not bytes: a 100-byte arrival of which 60 have been read still counts as 1.
    return line.input.size();
}

void queue_write_result(std::int32_t taken) {
    line.write_results.push_back(taken);
}

void queue_write_failure(const Failure& how) {
    line.write_failures.push_back(how);
}

const std::vector<Bytes>& writes() {
    return line.writes;
}

Bytes written() {
    Bytes all;
    for (const Bytes& w : line.writes) {
        all.insert(all.end(), w.begin(), w.end());
    }
    return all;
}

int read_calls() {
    return line.read_calls;
}
int empty_reads() {
    return line.empty_reads;
}
std::vector<std::int32_t> read_requests() {
    return line.read_requests;
}
std::vector<std::uint32_t> read_waits() {
    return line.read_waits;
}
const std::vector<std::uint32_t>& sleeps() {
    return line.sleeps;
}
std::uint64_t now_ms() {
    return line.now_ms;
}

const std::vector<std::string>& port_calls() {
    return line.port_calls;
}
void fail_port_op(const std::string& op, const Failure& how) {
    line.failing_ops.push_back({op, how});
}
std::uint8_t last_modem_on() {
    return line.modem_on;
}
std::uint8_t last_modem_off() {
    return line.modem_off;
}
std::uint32_t bits_per_second() {
    return line.bits_per_second;
}

void queue_key(int key) {
    line.keys.push_back(key);
}
std::size_t pending_keys() {
    return line.keys.size();
}
void set_stop(bool stop) {
    line.stop = stop;
}
void set_output_terminal(bool terminal) {
    line.output_terminal = terminal;
}
int console_opens() {
    return line.console_opens;
}
int console_restores() {
    return line.console_restores;
}

void set_responder(std::function<void(const Bytes&)> responder) {
    line.responder = std::move(responder);
}

void set_idle_hook(std::function<void()> hook) {
    line.idle_hook = std::move(hook);
}

} // namespace scripted

const PortFailure* port_failure() {
    // One record is reused: the next failure overwrites it, and a success does not clear it.
    return &failure;
}

// The scripted line is no device; it names one so that messages can.
const char* port_device() {
    return "/dev/scripted";
}

int port_low_latency(const char** why) {
    if (why != nullptr)
        *why = "a scripted line has no such mode";
    return 0;
}

int os2open(const char* name, PortHandle* pdev_hnd) {
    // A scripted failure takes precedence over the name check, and a null name is recorded as an
    // empty one. On either failure *pdev_hnd is left untouched.
    if (port_op("os2open", std::string("os2open ") + (name ? name : "")) != 1) {
        return -1;
    }
    if (!is_port_name(name)) {
        failure = PortFailure{};
        failure.file = kSourceName;
        std::snprintf(failure.reason, sizeof failure.reason, "not a port name");
        return -1;
    }
    *pdev_hnd = 3;
    return 1;
}

int os2getparm(PortHandle, PORT* p) {
    if (port_op("os2getparm", "os2getparm") != 1) {
        return -1;
    }
    std::memset(p->saved, 0, sizeof p->saved);
    return 1;
}

int os2init(PortHandle, std::uint32_t bits_per_second) {
    // Stored even when the operation is made to fail. Unlike the Windows line, this set-up does
    // not call os2setparm or os2flush, so it adds one entry to port_calls and leaves the modem
    // masks alone.
    line.bits_per_second = bits_per_second;
    return port_op("os2init", "os2init");
}

int os2setparm(PortHandle, const PORT* p) {
    line.modem_on = p->modemstatus.fbModemOn;
    line.modem_off = p->modemstatus.fbModemOff;
    return port_op("os2setparm", "os2setparm");
}

int os2flush(PortHandle) {
    return port_op("os2flush", "os2flush");
}

int os2close(PortHandle handle) {
    // Done before the outcome is known, so a close that fails also gives up the handle, as on
    // Windows.
    if (handle == dev_hnd) {
        dev_hnd = -1;
    }
    return port_op("os2close", "os2close");
}

std::int32_t sys_read(PortHandle handle, void* data, std::int32_t length) {
    return sys_read_within(handle, data, length, READ_TIMEOUT_MS);
}

std::int32_t sys_read_within(PortHandle, void* data, std::int32_t length, std::uint32_t msec) {
    ++line.read_calls;
    line.read_requests.push_back(length);
    line.read_waits.push_back(msec);
    // A queued silence does not trigger the hook. The queue is tested again below because the hook
    // may have filled it.
    if (line.input.empty() && line.idle_hook) {
        line.idle_hook();
    }
    if (line.input.empty() || line.input.front().kind == Arrival::silence) {
        if (!line.input.empty()) {
            line.input.pop_front();
        }
        ++line.empty_reads;
        // Tested after the hook, so a key or stop the hook has just set already keeps the clock
        // still.
        if (!interrupted()) {
            line.now_ms += msec;
        }
        return 0;
    }
    Arrival& a = line.input.front();
    if (a.kind == Arrival::failure) {
        // Copied because pop_front destroys the arrival that `a` refers to.
        const scripted::Failure how = a.how;
        line.input.pop_front();
        return fail(how);
    }
    std::size_t left = a.bytes.size() - a.offset;
    // A negative length must become 0 before the conversion, or it would turn into a huge unsigned
    // count. For a 5-byte arrival, a read of 3 gives 3 and leaves offset 3; a read of 10 then
    // gives 2 and removes the arrival, without going on to the next one.
    std::size_t n = std::min<std::size_t>(left, length > 0 ? std::size_t(length) : 0);
    if (n > 0) {
        std::memcpy(data, a.bytes.data() + a.offset, n);
    }
    a.offset += n;
    if (a.offset >= a.bytes.size()) {
        line.input.pop_front();
    }
    // Reached with a length of 0 or less, or an arrival queued with no bytes. It counts as empty
    // but adds no time.
    if (n == 0) {
        ++line.empty_reads;
    }
    return std::int32_t(n);
}

std::int32_t sys_write(PortHandle, const void* data, std::int32_t length) {
    // A failed write records no bytes, uses up no queued count and does not call the responder.
    if (!line.write_failures.empty()) {
        const scripted::Failure how = line.write_failures.front();
        line.write_failures.pop_front();
        return fail(how);
    }
    // Keeps the upper bound of the clamp below from falling under its lower bound 0. With length
    // 10, a queued 4 takes 4, a queued 20 takes 10 and a queued -1 takes 0.
    std::int32_t taken = std::max<std::int32_t>(length, 0);
    if (!line.write_results.empty()) {
        taken = std::clamp<std::int32_t>(line.write_results.front(), 0, taken);
        line.write_results.pop_front();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A write that takes nothing still adds an empty entry, so entries match the writes that did
    // not fail.
    line.writes.emplace_back(bytes, bytes + taken);
    if (line.responder) {
        // Copy: the responder may queue writes results or reset the records.
        scripted::Bytes sent = line.writes.back();
        line.responder(sent);
    }
    return taken;
}

std::uint64_t sys_clock_ms() {
    return line.now_ms;
}

int sys_sleep(std::uint32_t msec) {
    // The full pause asked for is recorded even when an interruption keeps the clock still, so the
    // sum of sleeps can exceed the time that passed.
    line.sleeps.push_back(msec);
    if (!interrupted()) {
        line.now_ms += msec;
    }
    return 0;
}

void sys_console_open() {
    ++line.console_opens;
}
void sys_console_restore() {
    ++line.console_restores;
}

int sys_kbhit() {
    return line.keys.empty() ? 0 : 1;
}

int sys_output_is_terminal() {
    return line.output_terminal ? 1 : 0;
}

int sys_getch() {
    // Never waits for a key. Taking the last one lets reads and sleeps advance the clock again,
    // unless a stop or wake still holds it.
    if (line.keys.empty()) {
        return -1;
    }
    int key = line.keys.front();
    line.keys.pop_front();
    return key;
}

int sys_stop_requested() {
    return line.stop ? 1 : 0;
}

void sys_wake() {
    line.woken = true;
}

void sys_wake_idle(int on) {
    line.wake_cuts = on != 0;
}

int sys_woken() {
    // Reading takes the wake: several sys_wake calls before this one yield a single 1, and the
    // next call returns 0.
    const bool was = line.woken;
    line.woken = false;
    return was ? 1 : 0;
}
