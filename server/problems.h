// Line problems under -v: one console line for each, naming where it hit.
//
// The protocol loop calls these where it meets a problem on the line: a bad
// checksum, a bad block in place of the one awaited, a NAK that it sends
// after too many empty waits or receives for a result block, and a reset of
// the link. Each writes one line on standard output under -v (nothing
// without it), through the folding of repeats.h, naming the block (the
// selection, a request's header or data block, the acknowledgement of a
// result block, an EOT) and as much of the request as is known by then: its
// unit, its function and, for READ, WRITE and FORMAT, its drive, as in
//   Bad checksum 0x5f (not 0x5e) in the header of a request for FDD1; NAK sent.
//   NAK received for the result data block of a READ of drive D: (FDD1); it is sent again.
// The link layer's own lines (Got EPSP message ...) say what arrived.
//
// `state` is the loop's state (loop.h) of the block concerned: the one that
// was awaited or sent. The exchange (exchange.h) gives the selected unit and
// keeps the last line that ended in a NAK. `disks` (may be null) names the
// drive of a request.
// A "try" is an empty wait or a NAK sent (the loop's retry count, `tries`).
// A bad checksum or bad block that comes again in the same wait (`tries` not
// 0, the same line) is not written again: the problem is reported once, and
// the link layer's line for each new arrival is folded.
//
// Index:
//   problem_checksum      a header or data block with a bad checksum, NAK sent
//   problem_bad_block     a bad block for the awaited one, line drained, NAK sent
//   problem_waits_nak     ten tries without the awaited block, NAK sent
//   problem_nak_received  the PX-8 answered a result block with NAK
//   problem_track_nak     the PX-8 answered a block of a COPY's or FORMAT's
//                         track message with NAK
//   problem_reset_waits   the link reset after twenty tries
//   problem_reset_send    the link reset after a block the line did not take whole
//   problem_reset_state   the link reset from an unknown state
#pragma once

#include "disk.h"
#include "epsp.h"
#include "exchange.h"

void problem_checksum(const LinkBuffers& link, Exchange& exchange, int state, UCHAR got,
                      UCHAR computed, const DISK* disks, int tries);
void problem_bad_block(const LinkBuffers& link, Exchange& exchange, int state, const DISK* disks,
                       int tries);
void problem_waits_nak(const LinkBuffers& link, const Exchange& exchange, int state,
                       const DISK* disks);
void problem_nak_received(const LinkBuffers& link, const Exchange& exchange, int state,
                          const DISK* disks);
// `sent`: SOH or STX, the block of the track message that was answered.
void problem_track_nak(const LinkBuffers& link, const Exchange& exchange, int sent,
                       const DISK* disks);
void problem_reset_waits(const LinkBuffers& link, const Exchange& exchange, int state,
                         const DISK* disks);
void problem_reset_send(const LinkBuffers& link, const Exchange& exchange, int state,
                        const DISK* disks);
void problem_reset_state(int state);
