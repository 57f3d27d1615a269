// Whole-disk copy and format, track by track with one track message each
// (see fdc.h).
#include "fdc.h"

#include <cstdio>
#include <cstring>

#include "link.h"
#include "port.h"
#include "problems.h"
#include "repeats.h"


// Receives a wait makes before it goes on without the byte; each waits one
// read of the line (half a second).
constexpr int WAIT_ATTEMPTS = 20;
// Stray bytes (noise: neither the awaited byte, NAK, ENQ nor a new request)
// that one wait passes over without using up attempts: a burst of noise is
// one fault, not twenty, and the byte after it is still found.
constexpr int STRAY_BYTES = 640;
// Empty receives after which a wait for the PX-8's EOT goes on without it:
// the PX-8 sends it at once and nothing else there, and it waits 15 s for
// the next track message (so 2 s of silence mean the EOT was lost).
constexpr int EOT_SILENCES = 4;

int fdc_started_over(WholeDisk& state) {
    const int kind = state.started_over;
    state.started_over = 0;
    return kind;
}

// Sends the track message's header (kind SOH), data block (STX) or EOT and
// traces it. 1, or -1 when the line did not take it.
static int send_block(LinkBuffers& link, int kind) {
    const int length = kind == SOH ? HEAD_LEN : kind == STX ? link.outmsg.head.siz + 4 : 1;
    if (epsp_send(link, kind, length) != 1) {
        return -1;
    }
    const int trace = kind == SOH ? TRC_HEAD_SENT : kind == STX ? TRC_DATA_SENT : TRC_CTRL_SENT;
    writerr(DBG_DETAIL, trace, link.outbuff, unsigned(length), &link);
    return 1;
}

// Waits for the control byte x: up to 20 receives of one byte. Whatever else
// comes (NAK, ENQ, and noise beyond STRAY_BYTES) uses up an attempt; after
// the last attempt the caller goes on (1). A new request of the PX-8 (its EOT where ACK is
// awaited, or a selection) ends the wait and the operation: -1.
// Silence uses up an attempt too, and more. The PX-8 answers at once, so
// when it says nothing, the block `sent` before the wait (SOH, STX or EOT; 0
// for none) or its answer was lost on the line: after the first silence the
// block goes out again, and a wait for ACK goes on after the second as if it
// had come, a wait for EOT after EOT_SILENCES. A NAK is not answered by
// sending the block again; the silence after it is (it counts from the NAK).
// *answered is set when x came.
static int wait_for(LinkBuffers& link, WholeDisk& state, const Exchange& exchange, int x, int sent,
                    bool* answered) {
    int silences = 0;
    int strays = 0;
    for (int attempt = 0; attempt < WAIT_ATTEMPTS; ++attempt) {
        const int r = epsp_recv_within(link, x, 1, 1);
        if (r == LINK_FAILED)
            return -1;
        if (r == -1 && ++strays <= STRAY_BYTES) {
            --attempt;
            continue;
        }
        if (r == x) {
            writerr(DBG_DETAIL, TRC_CTRL_RECV, link.inbuff, 1, &link);
            *answered = true;
            return 1;
        }
        if (r == SEL || (r == EOT && x != EOT)) {
            state.started_over = r;
            return -1;
        }
        if (r == NAK) {
            problem_track_nak(link, exchange, sent, nullptr);
            silences = 0; // the PX-8 wants the block again: the silence after the NAK sends it
        }
        if (r != 0) {
            continue;
        }
        ++silences;
        if (silences == (x == EOT ? EOT_SILENCES : 2)) {
            return 1;
        }
        if (silences == 1 && sent != 0 && send_block(link, sent) != 1) {
            return -1;
        }
    }
    return 1;
}

// Processes the 64 records of `track`: copies them from `in` to `out`, or,
// with `in` null, writes the 0xE5 buffer to `out`. ERR_WRITE when any
// record failed (so a failure anywhere in the track reaches the PX-8),
// ERR_OK otherwise.
static UCHAR process_track(int track, const DISK* in, const DISK* out, UCHAR* buff) {
    UCHAR rc = ERR_OK;
    for (int j = 0; j < SECTORS_PER_TRACK; ++j) {
        const UINT sector = UINT(track) * SECTORS_PER_TRACK + UINT(j) + 1;
        bool ok;
        if (in != nullptr) {
            ok = sec_read(in, buff, sector) == 1 && sec_write(out, buff, sector) == 1;
        } else {
            ok = sec_write(out, buff, sector) == 1;
        }
        if (!ok) {
            rc = ERR_WRITE;
        }
    }
    return rc;
}

// Sends one track message (header, data block, EOT) with its waits. 1 when
// the PX-8 answered any of them, 0 when it answered none (every wait went on
// without its byte), -1 when a send failed or the PX-8 began a new request.
static int send_track_message(LinkBuffers& link, WholeDisk& state, const Exchange& exchange,
                              int track) {
    bool answered = false;
    if (track != 0 && wait_for(link, state, exchange, EOT, 0, &answered) != 1) {
        return -1;
    }
    if (send_block(link, SOH) != 1 || wait_for(link, state, exchange, ACK, SOH, &answered) != 1) {
        return -1;
    }

    const int siz = link.outmsg.head.siz;
    UCHAR* dat = link.outmsg.data.dat;
    dat[0] = 0;
    dat[1] = static_cast<UCHAR>(track & 0xFF);
    dat[siz + 1] = ETX;
    dat[siz + 2] = epsp_crc(reinterpret_cast<const UCHAR*>(&link.outmsg.data), siz + 3);
    if (send_block(link, STX) != 1 || wait_for(link, state, exchange, ACK, STX, &answered) != 1) {
        return -1;
    }

    if (send_block(link, EOT) != 1 || wait_for(link, state, exchange, EOT, EOT, &answered) != 1) {
        return -1;
    }
    return answered ? 1 : 0;
}

// Track messages in a row that the PX-8 left wholly unanswered, after which
// the operation ends: it has given up or gone, and the tracks left would be
// written with nobody to see their results.
constexpr int UNANSWERED_TRACKS = 2;

// Ends the operation after `track` as a stop does, noting the cut, when the
// PX-8 answered none of the last UNANSWERED_TRACKS track messages.
static bool gone_quiet(WholeDisk& state, FdcCut operation, int track, int unanswered) {
    if (unanswered < UNANSWERED_TRACKS) {
        return false;
    }
    operation.tracks = track + 1;
    state.cut = operation;
    if (opt_v) {
        repeat_printf(stdout, "The PX-8 answered none of the last %d track messages; the %s ends "
                              "after track %d.\n",
                      UNANSWERED_TRACKS, operation.fnc == FNC_COPY ? "COPY" : "FORMAT", track);
    }
    return true;
}

// True when a signal or a key asks the server to stop. Once it does, every
// wait returns at once, so the tracks left would go out unacknowledged: the
// operation ends before its next track instead, noting the cut in state.cut.
static bool stop_before_track(WholeDisk& state, FdcCut operation, int track) {
    if (!sys_stop_requested() && !sys_kbhit()) {
        return false;
    }
    operation.tracks = track;
    state.cut = operation;
    return true;
}

// The track loop shared by copy (`in` set) and format (`in` null);
// `operation` names it and its drives for the note of a stop.
static int track_loop(LinkBuffers& link, WholeDisk& state, const Exchange& exchange,
                      const EPSPMSG* pmsg, const char* verb, const DISK* in, const DISK* out,
                      const FdcCut& operation) {
    UCHAR buff[SECSIZE];
    std::memset(buff, FILLBYTE, sizeof buff);
    reply_head(link, pmsg, 2); // the header of every track message
    link.outmsg.data.typ = STX;
    state.started_over = 0;
    int unanswered = 0;
    for (int track = 0; track < TRACKS; ++track) {
        if (stop_before_track(state, operation, track)) {
            return -1;
        }
        if (opt_v) {
            repeat_printf(stdout, "%s track %u.\n", verb, unsigned(track));
        }
        UCHAR rc = ERR_OK;
        if (dbglvl < DBG_NOFILES) {
            rc = process_track(track, in, out, buff);
        }
        link.outmsg.data.dat[2] = rc;
        const int sent = send_track_message(link, state, exchange, track);
        if (sent < 0) {
            return -1;
        }
        unanswered = sent == 0 ? unanswered + 1 : 0;
        if (gone_quiet(state, operation, track, unanswered)) {
            return -1;
        }
    }
    return 1;
}

// Whether a whole-disk operation can work on the drive.
static bool usable(FdcDrive d) {
    return d.drive != nullptr && disk_present(*d.drive);
}

int fdc_copy(LinkBuffers& link, WholeDisk& state, const Exchange& exchange, const EPSPMSG* pmsg,
             FdcDrive from, FdcDrive to) {
    if (!usable(from) || !usable(to)) {
        return -1;
    }
    return track_loop(link, state, exchange, pmsg, "Copying", from.drive, to.drive,
                      FdcCut{FNC_COPY, from.slot, to.slot, 0});
}

int fdc_format(LinkBuffers& link, WholeDisk& state, const Exchange& exchange, const EPSPMSG* pmsg,
               FdcDrive to) {
    if (!usable(to)) {
        return -1;
    }
    return track_loop(link, state, exchange, pmsg, "Formatting", nullptr, to.drive,
                      FdcCut{FNC_FORMAT, -1, to.slot, 0});
}
