// Scripted serial line for the unit tests: queued input, recorded output,
// virtual time. See scripted.h for how a test drives it.
#include "scripted.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "port.h"

int dev_hnd = -1;

namespace {

// One queued read: bytes, a silence or a failure.
struct Arrival {
    enum Kind { data, silence, failure } kind;
    scripted::Bytes bytes;
    std::size_t offset; // bytes of this arrival already handed out
};

struct Line {
    std::deque<Arrival> input;
    std::deque<std::int32_t> write_results;
    std::vector<scripted::Bytes> writes;
    int read_calls = 0;
    int empty_reads = 0;
    std::vector<std::int32_t> read_requests;
    std::vector<std::uint32_t> read_waits;
    std::vector<std::uint32_t> sleeps;
    std::uint64_t now_ms = 0;
    std::vector<std::string> port_calls;
    std::vector<std::string> failing_ops;
    std::uint8_t modem_on = 0;
    std::uint8_t modem_off = 0;
    std::deque<int> keys;
    bool stop = false;
    bool output_terminal = true;
    int console_opens = 0;
    int console_restores = 0;
    std::function<void(const scripted::Bytes&)> responder;
    std::function<void()> idle_hook;
};

Line line;

constexpr std::uint64_t READ_TIMEOUT_MS = 500;

// True while a key or the stop flag makes reads and pauses return at once.
bool interrupted() {
    return line.stop || !line.keys.empty();
}

// Records a port operation; -1 when the test made it fail.
int port_op(const std::string& op, const std::string& call) {
    line.port_calls.push_back(call);
    return std::find(line.failing_ops.begin(), line.failing_ops.end(), op) != line.failing_ops.end()
               ? -1
               : 1;
}

} // namespace

namespace scripted {

void reset() {
    line = Line{};
}

void queue_input(const Bytes& bytes) {
    line.input.push_back({Arrival::data, bytes, 0});
}

void queue_silence(int count) {
    for (int i = 0; i < count; ++i) {
        line.input.push_back({Arrival::silence, {}, 0});
    }
}

void queue_read_failure() {
    line.input.push_back({Arrival::failure, {}, 0});
}

std::size_t pending_input() {
    return line.input.size();
}

void queue_write_result(std::int32_t taken) {
    line.write_results.push_back(taken);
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
void fail_port_op(const std::string& op) {
    line.failing_ops.push_back(op);
}
std::uint8_t last_modem_on() {
    return line.modem_on;
}
std::uint8_t last_modem_off() {
    return line.modem_off;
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

int os2open(const char* name, int* pdev_hnd) {
    if (port_op("os2open", std::string("os2open ") + (name ? name : "")) != 1) {
        return -1;
    }
    *pdev_hnd = 3;
    return 1;
}

int os2getparm(int, PORT* p) {
    if (port_op("os2getparm", "os2getparm") != 1) {
        return -1;
    }
    std::memset(p, 0, sizeof *p);
    return 1;
}

int os2init(int) {
    return port_op("os2init", "os2init");
}

int os2setparm(int, const PORT* p) {
    line.modem_on = p->modemstatus.fbModemOn;
    line.modem_off = p->modemstatus.fbModemOff;
    return port_op("os2setparm", "os2setparm");
}

int os2flush(int) {
    return port_op("os2flush", "os2flush");
}

int os2close(int) {
    return port_op("os2close", "os2close");
}

std::int32_t sys_read(int fd, void* data, std::int32_t length) {
    return sys_read_within(fd, data, length, READ_TIMEOUT_MS);
}

std::int32_t sys_read_within(int, void* data, std::int32_t length, std::uint32_t msec) {
    ++line.read_calls;
    line.read_requests.push_back(length);
    line.read_waits.push_back(msec);
    if (line.input.empty() && line.idle_hook) {
        line.idle_hook();
    }
    if (line.input.empty() || line.input.front().kind == Arrival::silence) {
        if (!line.input.empty()) {
            line.input.pop_front();
        }
        ++line.empty_reads;
        if (!interrupted()) {
            line.now_ms += msec;
        }
        return 0;
    }
    Arrival& a = line.input.front();
    if (a.kind == Arrival::failure) {
        line.input.pop_front();
        return -1;
    }
    std::size_t left = a.bytes.size() - a.offset;
    std::size_t n = std::min<std::size_t>(left, length > 0 ? std::size_t(length) : 0);
    if (n > 0) {
        std::memcpy(data, a.bytes.data() + a.offset, n);
    }
    a.offset += n;
    if (a.offset >= a.bytes.size()) {
        line.input.pop_front();
    }
    if (n == 0) {
        ++line.empty_reads;
    }
    return std::int32_t(n);
}

std::int32_t sys_write(int, const void* data, std::int32_t length) {
    std::int32_t taken = std::max<std::int32_t>(length, 0);
    if (!line.write_results.empty()) {
        taken = std::clamp<std::int32_t>(line.write_results.front(), 0, taken);
        line.write_results.pop_front();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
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
