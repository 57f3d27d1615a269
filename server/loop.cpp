// The protocol loop: one pass per block, the state machine of loop.h.
#include "loop.h"

#include <cstdio>
#include <cstring>

#include "activity.h"
#include "command.h"
#include "epsp.h"
#include "fdc.h"
#include "link.h"
#include "port.h"
#include "problems.h"
#include "repeats.h"
#include "session.h"

namespace {

// Reads (of half a second each) that the closing EOT of a request is awaited
// before the request is carried out without it: longer than the 1.5 s after
// which the PX-8 sends its data block again when our ACK for it was lost, so
// that copy comes first, and short enough to answer well before the 15 s the
// PX-8 waits for its result.
constexpr int CLOSE_READS = 4;

// The spinner turns at most once in this many milliseconds: a terminal shows
// no faster turns, and each one is a console write.
constexpr std::uint64_t SPINNER_MS = 100;

// Traces `text` at `level`, terminator included in the count.
void trace_text(int level, const char* text) {
    writerr(level, TRC_TEXT, text, static_cast<unsigned>(std::strlen(text) + 1));
}

// Traces a fixed text at the block level.
void trace_fixed(const char* text) {
    if (trace_wanted(DBG_BLOCKS))
        trace_text(DBG_BLOCKS, text);
}

// Notes a line problem in the session's activity; passes run without a
// session (as a test runs them one by one) keep none.
void note_problem(const EpspLoop* lp, LineProblem kind, int state) {
    if (lp->session != nullptr)
        activity_problem(*lp->session, kind, state);
}

const UCHAR* bytes_of(const void* p) {
    return static_cast<const UCHAR*>(p);
}

// A new request that the PX-8 began while something else was awaited: its
// EOT (next the selection is awaited) or its selection (the unit is checked).
// Traces the block and returns 1 when `result` is one of them.
int begin_again(EpspLoop* lp, int result) {
    LinkBuffers& link = *lp->link;
    if (result == EOT) {
        writerr(DBG_BLOCKS, TRC_CTRL_RECV, link.inbuff, 1, &link);
        lp->state = ST_SELECT;
    } else if (result == SEL) {
        writerr(DBG_BLOCKS, TRC_INIT_RECV, link.inbuff, INIT_LEN, &link);
        lp->state = ST_DEST;
    } else {
        return 0;
    }
    lp->retries = 0;
    lp->badstate = 0;
    return 1;
}

// A receive in a waiting state whose only good outcome is `expected`:
// success moves to `next` with the count cleared (the caller traces first),
// a new request starts over, silence counts a retry, anything else drains and
// NAKs back to this state. Returns 1 when the expected block came.
int await(EpspLoop* lp, int result, int expected, int next) {
    if (result == expected) {
        lp->retries = 0;
        lp->state = next;
        return 1;
    }
    if (begin_again(lp, result) == 1)
        return 0;
    if (result == 0) {
        lp->retries++;
    } else {
        lp->badstate = lp->state;
        lp->state = ST_DRAIN;
    }
    return 0;
}

// Sends an acknowledgement or a result block; on success traces it and moves
// to `next`, otherwise resets.
void send_or_reset(EpspLoop* lp, int type, int length, int trace, int next) {
    LinkBuffers& link = *lp->link;
    const int sent = epsp_send(link, type, length);
    if (sent == LINK_FAILED)
        return; // the pass ends at the failure (epsp_pass)
    if (sent == 1) {
        writerr(DBG_BLOCKS, trace, link.outbuff, static_cast<unsigned>(length), &link);
        lp->retries = 0;
        lp->state = next;
    } else {
        problem_reset_send(link, *lp->exchange, lp->state, lp->disks);
        note_problem(lp, PROBLEM_RESET_SEND, lp->state);
        lp->state = ST_RESET;
    }
}

// No answer within half a second (one read) to a result block or to the EOT
// after it. The PX-8 answers those at once, waits up to 15 s for a result
// header, and fails the operation when a later block stays away for 1.5 s;
// it never asks again for a block it did not see. So the block is sent again
// (state `resend`); when that goes unanswered too, it is the PX-8's answer
// that was lost on the line, and the exchange goes on (state `next`). The
// PX-8 checks every block it takes, so going on can cost no data: at worst
// the PX-8 fails the operation. Returns 1 when it took the silence so.
int answer_silence(EpspLoop* lp, int result, int next, int resend) {
    if (result != 0)
        return 0;
    lp->state = lp->sent_again ? next : resend;
    lp->sent_again = !lp->sent_again;
    lp->retries = 0;
    return 1;
}

// Waits for the PX-8's ACK of a result block: ACK moves on, NAK sends the
// block again (state `resend`), both clear the count; silence, see above.
void await_result_ack(EpspLoop* lp, int next, int resend) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv_within(link, ACK, 1, 1);
    if (r == ACK || r == NAK) {
        writerr(DBG_BLOCKS, TRC_CTRL_RECV, link.inbuff, 1, &link);
        if (r == NAK) {
            problem_nak_received(link, *lp->exchange, lp->state, lp->disks);
            note_problem(lp, PROBLEM_NAK_RECEIVED, lp->state);
        }
        lp->retries = 0;
        lp->state = r == ACK ? next : resend;
        lp->sent_again = false;
        return;
    }
    if (answer_silence(lp, r, next, resend) == 0)
        await(lp, r, ACK, next);
}

// The outcome of epsp_check_block for a block awaited in `state`: taken,
// it moves on to `next` (its ACK); a bad checksum alone is answered NAK at
// once; any other block not taken has been drained and is answered NAK.
// `got` and `computed` are its checksum byte and the one computed.
void take_checked(EpspLoop* lp, int outcome, int state, int next, UCHAR got, UCHAR computed) {
    LinkBuffers& link = *lp->link;
    if (outcome == BLOCK_TAKEN) {
        lp->retries = 0;
        lp->state = next;
        return;
    }
    if (got != computed)
        problem_checksum(link, *lp->exchange, state, got, computed, lp->disks, lp->retries);
    else
        problem_bad_block(link, *lp->exchange, state, lp->disks, lp->retries);
    note_problem(lp, got != computed ? PROBLEM_CHECKSUM : PROBLEM_BAD_BLOCK, state);
    lp->badstate = state;
    lp->state = ST_NAK;
}

// A header received (in state 3, or again in state 4): a good checksum moves
// on to its ACK, a bad one to a NAK and the wait for the header.
void take_header(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    UCHAR crc = epsp_crc(bytes_of(&link.inmsg.head), 6);
    writerr(DBG_BLOCKS, TRC_HEAD_RECV, link.inbuff, HEAD_LEN, &link);
    take_checked(lp, epsp_check_block(link, SOH), ST_HEAD, ST_HEAD_ACK, link.inmsg.head.crc, crc);
}

void step_header(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv(link, SOH, HEAD_LEN);
    if (r == SOH)
        take_header(lp);
    else
        await(lp, r, SOH, ST_HEAD_ACK);
}

// A data block received (in state 4, or again in state 5): a good checksum
// moves on to its ACK, a bad one to a NAK and the wait for the data block.
void take_data(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    const int siz = link.inmsg.head.siz;
    UCHAR crc = epsp_crc(bytes_of(&link.inmsg.data), siz + 3);
    writerr(DBG_BLOCKS, TRC_DATA_RECV, link.inbuff, static_cast<unsigned>(siz + 4), &link);
    take_checked(lp, epsp_check_block(link, STX), ST_DATA, ST_DATA_ACK,
                 link.inmsg.data.dat[siz + 2], crc);
}

// The header again where the data block is awaited: the PX-8 did not get the
// ACK for it, so it is taken (and acknowledged) once more. The PX-8 sends
// the very same header again; any other is bytes of the data block taken
// for one (a junk SOH before it), and the header taken stays.
void step_data(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    const auto taken = link.inmsg.head;
    int r = epsp_recv(link, STX, link.inmsg.head.siz + 4);
    if (r == STX) {
        take_data(lp);
    } else if (r == SOH && std::memcmp(&taken, &link.inmsg.head, HEAD_LEN) != 0) {
        writerr(DBG_BLOCKS, TRC_HEAD_RECV, link.inbuff, HEAD_LEN, &link);
        link.inmsg.head = taken;
        (void)epsp_drain(link);
        take_checked(lp, BLOCK_DRAINED, ST_DATA, ST_DATA_ACK, 0, 0);
    } else if (r == SOH) {
        take_header(lp);
    } else {
        await(lp, r, STX, ST_DATA_ACK);
    }
}

// The closing EOT. The request is complete and acknowledged, and the PX-8
// sends nothing but this EOT before it awaits the result: so when none comes,
// or a byte that is not one, the request is carried out all the same (after
// the line has been drained). The data block again means that the PX-8 did
// not get its ACK: it is taken once more.
void step_close(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv_within(link, EOT, 1, CLOSE_READS);
    if (r == EOT)
        writerr(DBG_BLOCKS, TRC_CTRL_RECV, link.inbuff, 1, &link);
    if (r == STX) {
        take_data(lp);
        return;
    }
    if (r == EOT || begin_again(lp, r) == 0) {
        if (r != EOT && r != 0)
            (void)epsp_drain(link);
        lp->retries = 0;
        lp->state = ST_ACT;
    }
}

void step_act(EpspLoop* lp, DISK* disks) {
    LinkBuffers& link = *lp->link;
    const int fnc = link.inmsg.head.fnc;
    // The handler and the drives print without folding: no count may be open.
    repeat_break();
    int status = epsp_act(link, *lp->whole_disk, *lp->exchange, &link.inmsg, disks);
    repeat_break();
    if (lp->session != nullptr)
        activity_request(*lp->session, link);
    if (trace_wanted(DBG_BLOCKS)) {
        char mbuff[80];
        std::snprintf(mbuff, sizeof mbuff, "Actn: %02x %s %s.\n", fnc, epsp_name(fnc),
                      status == 1 ? "succeeded" : "failed");
        trace_text(DBG_BLOCKS, mbuff);
    }
    // A COPY or FORMAT that the PX-8 gave up: it has begun a new request.
    if (begin_again(lp, fdc_started_over(*lp->whole_disk)) == 1)
        return;
    lp->sent_again = false;
    // A COPY or FORMAT that ran has exchanged its results track by track.
    if (status == 1 && (fnc == FNC_COPY || fnc == FNC_FORMAT))
        lp->state = ST_EOT;
    else
        lp->state = ST_RES_HEAD;
    lp->retries = 0;
}

// The idle wait: anything but EOT keeps waiting and never counts. A
// selection without its EOT (lost on the line, or taken as the end of the
// exchange before) begins a request all the same.
void step_idle(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv(link, EOT, 1);
    if (r == EOT || r == SEL)
        (void)begin_again(lp, r);
}

void step_select(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv(link, SEL, INIT_LEN);
    if (r == SEL)
        writerr(DBG_BLOCKS, TRC_INIT_RECV, link.inbuff, INIT_LEN, &link);
    if (await(lp, r, SEL, ST_DEST) == 0 && lp->state == ST_DRAIN)
        lp->badstate = ST_EOT; // garbage instead of a selection: wait for a fresh EOT
}

void step_dest(EpspLoop* lp, DISK* disks) {
    LinkBuffers& link = *lp->link;
    if (epsp_dest(*lp->exchange, &link.inmsg, disks) == 1) {
        trace_fixed("Dest: passed.\n");
        lp->state = ST_DEST_ACK;
    } else {
        trace_fixed("Dest: failed.\n"); // the PX-8 gets no answer
        lp->state = ST_START;
    }
    lp->retries = 0;
}

// The PX-8's EOT that ends an exchange.
void step_result_eot(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    int r = epsp_recv_within(link, EOT, 1, 1);
    if (r == EOT)
        writerr(DBG_BLOCKS, TRC_CTRL_RECV, link.inbuff, 1, &link);
    if (r == EOT)
        lp->sent_again = false;
    if (answer_silence(lp, r, ST_EOT, ST_RES_EOT) == 0)
        await(lp, r, EOT, ST_EOT);
}

void step_nak(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    (void)epsp_send(link, NAK, 1); // not examined, not traced
    lp->state = lp->badstate;
    lp->badstate = 0;
    lp->retries++;
}

void step_reset(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    writerr(DBG_BLOCKS, TRC_CTRL_SENT, link.outbuff, 1, &link); // first byte of the last block sent
    (void)epsp_send(link, DLE, 1);
    (void)epsp_send(link, WAK, 1);
    lp->retries = 0;
    lp->badstate = 0;
    lp->state = ST_START;
}

// States 7 to 12 and unknown ones: the result message and the line's
// recovery.
void step_answer(EpspLoop* lp) {
    LinkBuffers& link = *lp->link;
    switch (lp->state) {
    case ST_RES_HEAD:
        send_or_reset(lp, SOH, HEAD_LEN, TRC_HEAD_SENT, ST_RES_HEAD_ACK);
        break;
    case ST_RES_HEAD_ACK:
        await_result_ack(lp, ST_RES_DATA, ST_RES_HEAD);
        break;
    case ST_RES_DATA:
        send_or_reset(lp, STX, link.outmsg.head.siz + 4, TRC_DATA_SENT, ST_RES_DATA_ACK);
        break;
    case ST_RES_DATA_ACK:
        await_result_ack(lp, ST_RES_EOT, ST_RES_DATA);
        break;
    case ST_RES_EOT:
        send_or_reset(lp, EOT, 1, TRC_CTRL_SENT, ST_RES_EOT_WAIT);
        break;
    case ST_RES_EOT_WAIT:
        step_result_eot(lp);
        break;
    case ST_NAK:
        step_nak(lp);
        break;
    case ST_DRAIN:
        (void)epsp_drain(link); // only consumes what the line delivers
        problem_bad_block(link, *lp->exchange, lp->badstate, lp->disks, lp->retries);
        note_problem(lp, PROBLEM_BAD_BLOCK, lp->badstate);
        lp->state = ST_NAK;
        break;
    case ST_RESET:
        step_reset(lp);
        break;
    default:
        char mbuff[80];
        std::snprintf(mbuff, sizeof mbuff, "Got into unknown protocol state 0x%02x", lp->state);
        trace_text(DBG_BLOCKS, mbuff);
        problem_reset_state(lp->state);
        note_problem(lp, PROBLEM_RESET_STATE, lp->state);
        lp->state = ST_RESET;
        break;
    }
}

// States 0 to 6, the request, here; the rest in step_answer.
void step(EpspLoop* lp, DISK* disks) {
    lp->disks = disks;
    switch (lp->state) {
    case ST_START:
        lp->retries = 0;
        lp->state = ST_EOT;
        break;
    case ST_EOT:
        step_idle(lp);
        break;
    case ST_SELECT:
        step_select(lp);
        break;
    case ST_DEST:
        step_dest(lp, disks);
        break;
    case ST_DEST_ACK:
        send_or_reset(lp, ACK, 1, TRC_CTRL_SENT, ST_HEAD);
        break;
    case ST_HEAD:
        step_header(lp);
        break;
    case ST_HEAD_ACK:
        send_or_reset(lp, ACK, 1, TRC_CTRL_SENT, ST_DATA);
        break;
    case ST_DATA:
        step_data(lp);
        break;
    case ST_DATA_ACK:
        send_or_reset(lp, ACK, 1, TRC_CTRL_SENT, ST_REQ_EOT);
        break;
    case ST_REQ_EOT:
        step_close(lp);
        break;
    case ST_ACT:
        step_act(lp, disks);
        break;
    default:
        step_answer(lp);
        break;
    }
}

} // namespace

int epsp_pass(EpspLoop* lp, LinkBuffers& link, WholeDisk& whole_disk, Exchange& exchange,
              DISK* disks) {
    lp->link = &link;
    lp->whole_disk = &whole_disk;
    lp->exchange = &exchange;
    // Keyboard, and the stop flag of a signal, which ends the loop like a key.
    if (sys_stop_requested())
        return 0;
    if (sys_kbhit()) {
        int key = sys_getch();
        if (!opt_x || usermsg(link, key - 0x30) == -1)
            return 0;
    }
    // A later -x can leave the level at 0 or below with the keys still on:
    // the trace is off then, and dbglvl - 1 could not even be formed.
    if (opt_x && lp->state != ST_EOT && dbglvl > 0) {
        char mbuff[80];
        std::snprintf(mbuff, sizeof mbuff, "State is %d, retry %d.\n", lp->state, lp->retries);
        trace_text(dbglvl - 1, mbuff);
    }
    if (lp->retries == RETRY_NAK) {
        trace_fixed("Max retry/2 reached.\n");
        problem_waits_nak(link, exchange, lp->state, disks);
        note_problem(lp, PROBLEM_WAITS_NAK, lp->state);
        lp->badstate = lp->state;
        lp->state = ST_NAK;
    }
    if (lp->retries == RETRY_RESET) {
        problem_reset_waits(link, exchange, lp->state, disks);
        note_problem(lp, PROBLEM_RESET_WAITS, lp->state);
        lp->badstate = 0;
        lp->state = ST_RESET;
    }
    // The spinner is for a person at a terminal: a log file or the journal
    // takes only lines.
    const bool spins = !opt_v && !opt_x && sys_output_is_terminal() == 1;
    const std::uint64_t now = spins ? sys_clock_ms() : 0;
    if (spins && (lp->spun_at == 0 || now < lp->spun_at || now - lp->spun_at >= SPINNER_MS)) {
        static constexpr char spinner[] = {'|', '/', '-', '\\'};
        std::putchar(spinner[lp->active]);
        std::putchar('\b');
        // A console that takes no more (its reader went away, as under
        // dyrex ... | head) ends the loop as a key does, so that the
        // shutdown still restores the port and the terminal.
        if (std::fflush(stdout) != 0) {
            std::fputs("Cannot write to standard output.\n", stderr);
            return 0;
        }
        lp->active = (lp->active + 1) % 4;
        lp->spun_at = now == 0 ? 1 : now;
    }
    step(lp, disks);
    return link.line_failed ? LINK_FAILED : 1;
}

int epsp_loop(Session* session) {
    EpspLoop loop{};
    loop.session = session;
    repeat_begin();
    session_publish(session);
    int rc = 1;
    int last = loop.state;
    for (;;) {
        // Between two exchanges: the commands posted meanwhile run now, and
        // only the idle wait may be cut short by the next one. What the
        // exchange changed is published first.
        const bool idle = loop.state == ST_EOT;
        if (idle && last != ST_EOT && last != ST_START) {
            ++session->exchanges;
            session->status_changed = true;
        }
        last = loop.state;
        if (idle && session->status_changed)
            session_publish_activity(session);
        if (idle && sys_woken() == 1)
            session_run_commands(session);
        sys_wake_idle(idle ? 1 : 0);
        rc =
            epsp_pass(&loop, session->link, session->whole_disk, session->exchange, session->disks);
        sys_wake_idle(0);
        if (rc != 1)
            break;
    }
    repeat_end();
    return rc == LINK_FAILED ? LINK_FAILED : 1;
}
