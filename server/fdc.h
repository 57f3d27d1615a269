// Whole-disk copy and format.
//
// COPY copies the selected unit's first drive onto its second (d: onto e:,
// f: onto g:), FORMAT fills one drive with 0xE5 bytes; both cover exactly
// records 1 to 2,560, track by track over 40 tracks. The floppy command
// handler (command.h) has checked the request and hands over the drives
// they work on. After each track they send the PX-8 a track message, built
// in outmsg: the result header of the request (format 1, the request's ids
// exchanged, its function code, siz 2, checksum), and a 6-byte data block
// STX, HI_TRK 0, LO_TRK track, RC, ETX, checksum. RC is ERR_OK when every
// record of the track went through and ERR_WRITE when any failed.
//
// Exchange per track: [wait EOT, except track 0] send header, wait ACK, send
// data, wait ACK, send EOT, wait EOT. A wait makes up to 20 receives of one
// byte and goes on as if the byte had come when none brings it, so an
// answer lost on the line never ends the operation; a failed send does, and so does a new request of
// the PX-8 (its EOT where an ACK is awaited, or its selection), which the
// protocol loop then takes up (fdc_started_over).
//
// A stop (a signal, or a key on the console) ends an operation before its
// next track, leaving the later tracks untouched; the cut is noted in the
// WholeDisk record the operation is handed (the session's) for the shutdown
// to report. So does a PX-8 that answered none of
// two track messages in a row (it has given up or gone): the operation ends
// after the second, and the tracks after it are untouched.
//
// Index:
//   fdc_copy    copy the unit's first drive onto its second
//   fdc_format  format the drive the request names
//   WholeDisk   the last operation that a stop cut short, and its new request
//   fdc_started_over  whether the last operation ended at a new request
#pragma once

#include <cstdio>

#include "disk.h"
#include "epsp.h"
#include "exchange.h"

struct WholeDisk;

// One drive of a whole-disk operation, and its slot (0 to 3), which only the
// note of a stop names.
struct FdcDrive {
    const DISK* drive;
    int slot;
};

// Copies `from` onto `to` in answer to the COPY request in pmsg. 1 when all
// 40 tracks were processed and all their track messages sent; -1 when either
// drive is null or has no medium (nothing sent then), a send failed (the
// operation ends at that send), a stop came, the PX-8 answered none of two
// track messages in a row, or it began a new request (see fdc_started_over).
// The exchange names the unit in the line of a NAK that answers a track
// message.
int fdc_copy(LinkBuffers& link, WholeDisk& state, const Exchange& exchange, const EPSPMSG* pmsg,
             FdcDrive from, FdcDrive to);

// Formats `to` in answer to the FORMAT request in pmsg. 1 when all 40 tracks
// were processed and sent; -1 for a drive that is null or has no medium
// (nothing sent), a failed send, a stop, two unanswered track messages or a
// new request.
int fdc_format(LinkBuffers& link, WholeDisk& state, const Exchange& exchange, const EPSPMSG* pmsg,
               FdcDrive to);

// The last COPY or FORMAT that a stop (or a PX-8 that stopped answering)
// ended before its 40th track; fnc is 0 while none was.
struct FdcCut {
    int fnc;    // FNC_COPY or FNC_FORMAT
    int source; // slot copied from; -1 for FORMAT
    int target; // slot written
    int tracks; // tracks done, 0 to 39: tracks from this one on are untouched
};

// What the whole-disk operations leave for the loop and the shutdown; the
// session holds it.
struct WholeDisk {
    FdcCut cut{};         // the operation cut short last (fnc 0: none)
    int started_over = 0; // see fdc_started_over
};

// EOT or 0x31 (a selection, in inmsg.init) when the last COPY or FORMAT
// ended because the PX-8 began a new request with that block (it is then in
// inbuff), else 0. Reading it clears it.
int fdc_started_over(WholeDisk& state);
