// The protocol loop of the drive server: the floppy unit's side of EPSP.
//
// After start-up the server runs passes of one loop until a key is pressed
// or a signal asks it to stop. Each pass polls the keyboard (and the stop
// flag), traces the state under -x, applies the retry rules, turns the
// console spinner (without -v and -x, and only when standard output is a
// terminal) and performs one step of the state machine below. Every
// step receives or sends one block through the link layer (link.h).
//
//   state  step                          next on success
//   0      start over                    1
//   1      wait for EOT                  2 (anything else: stay, no count)
//   2      wait for the selection block  21
//   21     check the unit (epsp_dest)    22; unit not served: 0, no answer
//   22     ACK the selection             3
//   3      wait for the header           31; bad checksum: NAK, wait again
//   31     ACK the header                4
//   4      wait for the data block       41; bad checksum: NAK, wait again
//   41     ACK the data block            5
//   5      wait for the closing EOT      6 (also without it, see below)
//   6      carry out (epsp_act)          7; a COPY or FORMAT that ran: 1
//   7      send the result header        71
//   71     wait for ACK                  8; NAK: 7 (the header again)
//   8      send the result data block    81
//   81     wait for ACK                  9; NAK: 8 (the data block again)
//   9      send EOT                      91
//   91     wait for the PX-8's EOT       1
//   10     send NAK                      back to badstate
//   11     drain the line                10
//   12     reset: DLE and WAK            0
//
// Retry rules: a receive that brings nothing counts one retry and keeps the
// state (except the idle wait in state 1, which never counts); so does each
// NAK sent. A step that succeeds clears the count. A pass that begins with
// the count at 10 traces "Max retry/2 reached." and sends one NAK; at 20 the
// machine resets. A garbled receive drains the line (until it has been quiet
// for 100 ms) and sends NAK (state 2 then goes back to waiting for EOT). A
// send that the line does not take whole resets at once.
//
// Back in step at the PX-8's next request, wherever the machine stands:
//   - an EOT where a selection, header, data block or ACK is awaited begins a
//     new request: next the selection is awaited (state 2);
//   - a selection where anything else is awaited (also in state 1, when its
//     EOT was lost) is checked at once (state 21);
//   - the header again in state 4, or the data block again in state 5, is
//     taken and acknowledged once more (the PX-8 lost the ACK for it);
//   - state 5 carries the request out when its closing EOT stays away for
//     2 s, or when a byte that is no EOT came (after a drain): the PX-8
//     sends nothing else there and waits for its result;
//   - in states 71, 81 and 91 a result block, or the EOT after it, that the
//     PX-8 leaves unanswered for half a second is sent once more; when that
//     is not answered either, the answer is taken as lost and the exchange
//     goes on;
//   - a COPY or FORMAT that the PX-8 gave up ends at its new request, which
//     the loop takes up (state 2 or 21).
//
// The state numbers are part of the trace ("State is %d, retry %d.").
//
// Debug keys (only with -x): a key's code minus '0' picks a canned block that
// usermsg sends; a key without a canned block ends the loop, as every key
// does without -x.
//
// Index:
//   epsp_pass  one pass of the loop
//   epsp_loop  passes until a key, the stop flag or a line failure ends the
//              loop; posted commands run between exchanges
//   usermsg    send the canned block of a debug key
#pragma once

#include <cstdint>

#include "disk.h"
#include "exchange.h"
#include "fdc.h"
#include "link.h"

struct Session;

// The loop's variables; all 0 when the loop starts.
struct EpspLoop {
    int state;    // current state (table above)
    int retries;  // empty waits and NAKs since the last step that succeeded
    int badstate; // state to return to after a NAK (state 10)
    int active;   // spinner position, 0 to 3
    bool sent_again;       // the block sent last went out again unanswered
    std::uint64_t spun_at; // when the spinner turned last (sys_clock_ms), 0 before
    const DISK* disks;     // the drive table of the current pass (problems.h)
    LinkBuffers* link;     // the link buffers of the current pass
    WholeDisk* whole_disk; // the whole-disk operations' state of the current pass
    Exchange* exchange;    // the selected unit and the last NAK of the current pass
    Session* session;      // where requests and line problems are noted; null: nowhere
};

// The state numbers.
enum : int {
    ST_START = 0,
    ST_EOT = 1,
    ST_SELECT = 2,
    ST_DEST = 21,
    ST_DEST_ACK = 22,
    ST_HEAD = 3,
    ST_HEAD_ACK = 31,
    ST_DATA = 4,
    ST_DATA_ACK = 41,
    ST_REQ_EOT = 5,
    ST_ACT = 6,
    ST_RES_HEAD = 7,
    ST_RES_HEAD_ACK = 71,
    ST_RES_DATA = 8,
    ST_RES_DATA_ACK = 81,
    ST_RES_EOT = 9,
    ST_RES_EOT_WAIT = 91,
    ST_NAK = 10,
    ST_DRAIN = 11,
    ST_RESET = 12,
};

// Retry counts at which a pass sends one NAK and at which it resets.
constexpr int RETRY_NAK = 10;
constexpr int RETRY_RESET = 20;

// Performs one pass of the loop on `lp`. Returns 1 when the loop goes on, 0
// when a key (without -x, or a debug key without a canned block), the stop
// flag or a spinner that cannot be written ("Cannot write to standard
// output." on standard error) ends it; the step is then not performed.
// LINK_FAILED (link.h) when the line failed in the step: the exchange is
// then given up, and nothing more is sent or received.
int epsp_pass(EpspLoop* lp, LinkBuffers& link, WholeDisk& whole_disk, Exchange& exchange,
              DISK* disks);

// Runs passes from state 0 on the session's drive table until one does not
// return 1. Whenever the machine is idle (state 1, between two exchanges),
// the commands posted to the session run first (session.h), and the idle
// wait of that pass is the only one a posted command cuts short (port.h,
// sys_wake). Each request carried out and each line problem is noted in the
// session's activity (activity.h), and the status is published whenever the
// machine is idle again after it changed. Returns 1, or LINK_FAILED when the
// line failed.
int epsp_loop(Session* session);

// Sends the canned block of debug key value `type` (the key's code minus
// 0x30): 1 a WRITEHST result header of FDD1, 2 its data block, 3 ETX, 4 EOT,
// 5 ENQ, 6 ACK, 21 ('E') NAK. Returns 1 when sent (traced at level 9), -1
// for a value without a block (nothing sent). A short write prints "Cannot
// write to serial port." and ends the program with exit status 8; a failing
// write is a line failure (link.h): 1, with the link buffers' line_failed set.
int usermsg(LinkBuffers& link, int type);
