// The drives' and the line's activity, for the status and the events (see
// activity.h).
#include "activity.h"

#include <chrono>
#include <cstdio>

#include "guard.h"
#include "port.h"
#include "session.h"

namespace {

// Text put together in a fixed buffer, without a format to interpret: a
// request's words are made for every request. `end` is the place of the
// last byte, kept for the terminator.
struct Text {
    char* at;
    char* end;
    void add(const char* s) {
        while (*s != '\0' && at < end)
            *at++ = *s++;
        *at = '\0';
    }
    void add(unsigned n) {
        char digits[10];
        int k = 0;
        do {
            digits[k++] = char('0' + n % 10);
            n /= 10;
        } while (n != 0 && k < 10);
        while (k > 0 && at < end)
            *at++ = digits[--k];
        *at = '\0';
    }
};

// The slot a request addresses: by the unit of its selection and, for READ,
// WRITE and FORMAT, its drive code; WRITEHST, RESET and CHANGE name the
// unit's first drive, COPY its second (the one written). -1 for none.
int request_slot(const EPSPMSG& m) {
    const int base = m.init.dst == FDD1 ? 0 : m.init.dst == FDD2 ? 2 : -1;
    if (base < 0)
        return -1;
    switch (m.head.fnc) {
    case FNC_READ:
    case FNC_WRITE:
    case FNC_FORMAT: {
        const int code = m.data.dat[0];
        return code == 1 || code == 2 ? base + code - 1 : -1;
    }
    case FNC_COPY:
        return base + 1;
    case FNC_WRITEHST:
    case FNC_RESET:
    case FNC_CHANGE:
        return base;
    default:
        return -1;
    }
}

// The result code of the answer in `out` to a request of function `fnc`.
int result_code(const EPSPMSG& out, int fnc) {
    if (fnc == FNC_READ)
        return out.data.dat[SECSIZE];
    if (fnc == FNC_COPY || fnc == FNC_FORMAT)
        return out.data.dat[2];
    return out.data.dat[0];
}

void tell(const Session& session, const SessionEvent& event) {
    if (session.events != nullptr)
        session.events->session_event(event);
}

// The PX-8 wrote to slot j (or began to, for a COPY or FORMAT).
void note_write(Session& session, int j, std::int64_t now) {
    session.activity[j].last_write_ms = now;
    const std::uint64_t clock = sys_clock_ms();
    session.wrote_at[j] = clock == 0 ? 1 : clock;
}

// A READ read with success: one more record, and one less of the
// directory that a write guard waits for.
void note_read(Session& session, int j, UINT record) {
    ++session.activity[j].reads;
    if (guard_saw_read(session.disks[j], record)) {
        session.activity[j].write_guard = 0;
        activity_tell(session, EVENT_GUARD, j, "off");
    }
}

// The counters of slot j after a request of function `fnc` answered `code`.
void count(Session& session, int j, int fnc, int code, UINT record, std::int64_t now) {
    DriveActivity& a = session.activity[j];
    const bool whole_disk = fnc == FNC_COPY || fnc == FNC_FORMAT;
    if (code != ERR_OK)
        ++a.errors;
    if (fnc == FNC_READ && code == ERR_OK)
        note_read(session, j, record);
    if (fnc == FNC_WRITE && code == ERR_OK) {
        ++a.writes;
        note_write(session, j, now);
    }
    // A COPY or FORMAT that was let begin wrote to its drive, wholly or
    // in part.
    if (whole_disk && code != ERR_SELECT && code != ERR_WRITEP)
        note_write(session, j, now);
    if (whole_disk && code == ERR_OK) {
        a.writes += DISK_RECORDS;
        if (fnc == FNC_COPY)
            session.activity[j - 1].reads += DISK_RECORDS;
    }
}

const char* problem_block(int state) {
    switch (state) {
    case 1:
    case 2:
    case 21:
        return "the selection";
    case 3:
        return "a request's header";
    case 4:
        return "a request's data block";
    case 5:
        return "the EOT that closes a request";
    case 7:
    case 71:
        return "the answer to the result header";
    case 8:
    case 81:
        return "the answer to the result data block";
    case 9:
    case 91:
        return "the PX-8's closing EOT";
    default:
        return "a block";
    }
}

} // namespace

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void activity_tell(const Session& session, SessionEventKind kind, int slot, const char* text) {
    SessionEvent event{kind, slot, -1, -1, -1, {}};
    std::snprintf(event.text, sizeof event.text, "%s", text);
    tell(session, event);
}

void activity_request(Session& session, const LinkBuffers& link) {
    const EPSPMSG& m = link.inmsg;
    const int fnc = m.head.fnc;
    const int code = result_code(link.outmsg, fnc);
    const int j = request_slot(m);
    const std::int64_t now = wall_clock_ms();
    const bool one_record = fnc == FNC_READ || fnc == FNC_WRITE;
    const int track = one_record ? m.data.dat[1] : -1;
    const int sector = one_record ? m.data.dat[2] : -1;
    const char* what = epsp_name(fnc);
    session.line.last_request_ms = now;
    session.status_changed = true;
    if (j >= 0) {
        DriveActivity& a = session.activity[j];
        a.last_request_ms = now;
        Text text{a.last_request, a.last_request + sizeof a.last_request - 1};
        text.add(what);
        if (one_record) {
            text.add(" track ");
            text.add(unsigned(track));
            text.add(" sector ");
            text.add(unsigned(sector));
        }
        count(session, j, fnc, code, one_record ? UINT(track) * SECTORS_PER_TRACK + UINT(sector) : 0,
              now);
    }
    if (session.events != nullptr) {
        SessionEvent event{EVENT_REQUEST, j, track, sector, code, {}};
        Text text{event.text, event.text + sizeof event.text - 1};
        text.add(what);
        tell(session, event);
    }
}

void activity_problem(Session& session, LineProblem kind, int state) {
    LineStatus& line = session.line;
    const char* block = problem_block(state);
    const std::size_t n = sizeof line.last_problem;
    switch (kind) {
    case PROBLEM_CHECKSUM:
        std::snprintf(line.last_problem, n, "Bad checksum in %s; NAK sent.", block);
        break;
    case PROBLEM_BAD_BLOCK:
        std::snprintf(line.last_problem, n, "Bad block in place of %s; NAK sent.", block);
        break;
    case PROBLEM_WAITS_NAK:
        std::snprintf(line.last_problem, n, "Ten tries without %s; NAK sent.", block);
        break;
    case PROBLEM_NAK_RECEIVED:
        std::snprintf(line.last_problem, n, "NAK received for %s; it was sent again.",
                      state == 71 ? "the result header" : "the result data block");
        break;
    case PROBLEM_RESET_WAITS:
        std::snprintf(line.last_problem, n, "Twenty tries without %s; the link was reset.", block);
        break;
    case PROBLEM_RESET_SEND:
        std::snprintf(line.last_problem, n,
                      "The line did not take a whole block; the link was "
                      "reset.");
        break;
    case PROBLEM_RESET_STATE:
        std::snprintf(line.last_problem, n, "Unknown protocol state %d; the link was reset.",
                      state);
        break;
    }
    ++line.problems_recovered;
    session.status_changed = true;
    activity_tell(session, EVENT_LINE, -1, line.last_problem);
}

void activity_line_named(Session& session, const char* device, long speed) {
    std::snprintf(session.line.device, sizeof session.line.device, "%s", device);
    session.line.speed = speed;
    session.line.connected = 1;
}

void activity_line_lost(Session& session, bool connected) {
    LineStatus& line = session.line;
    line.connected = connected ? 1 : 0;
    std::snprintf(line.last_problem, sizeof line.last_problem, "%s",
                  connected ? "The device came back; serving again."
                            : "The device went away; waiting for it to come back.");
    if (connected)
        ++line.problems_recovered;
    activity_tell(session, EVENT_LINE, -1, line.last_problem);
    session_publish(&session);
}
