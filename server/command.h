// Floppy command handler: the server answering as floppy unit FDD1 or FDD2.
//
// After each selection block the protocol loop asks epsp_dest whether the
// addressed unit is served; epsp_dest notes it in the exchange record
// (exchange.h), whose unit the later requests of the exchange use. After a
// complete request (header, data block and the closing EOT) the loop calls
// epsp_act once, which carries the request out on the drive table and builds
// the result, header and data block with their checksums, in outmsg:
//
//   function                       siz   result bytes          data block
//   READ (0x77)                    0x80  record, result code   132 bytes
//   COPY (0x7A), FORMAT (0x7C)     0x02  HI_TRK, LO_TRK, code  6 bytes
//   RESET, CHANGE, WRITE, WRITEHST 0x00  result code           4 bytes
//   any other code                 0x00  UNKNOWN (0xFF)        4 bytes
//
// The result header has format 1, the request's ids exchanged and the
// request's function code. RESET and CHANGE deselect the unit. COPY and
// FORMAT, once the unit, the drives and the write protection are checked,
// run fdc_copy or fdc_format (fdc.h) on the drives they work on; those send
// one track message per track themselves, and when they return 1 the loop
// sends nothing more.
//
// disk_check maps the selected unit and the request's drive code onto a slot.
// Messages go to standard output under -v only.
//
// Index:
//   epsp_dest   check a selection block's unit and note it in the exchange
//   epsp_act    carry out one request, build the result in outmsg
//   disk_check  slot index a request addresses, or 5 for a bad select
#pragma once

#include "disk.h"
#include "epsp.h"
#include "exchange.h"

struct WholeDisk; // fdc.h

// Result of disk_check for a request that addresses no usable drive.
constexpr int BAD_SELECT = 5;

// 1 when the selection block pmsg->init addresses a served unit (its first
// slot's dsk_unit is not -1), the exchange's unit then that unit; -1
// otherwise, the unit then 5.
int epsp_dest(Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks);

// Carries out the request in pmsg and builds the complete result in outmsg.
// 1 on success (also for a WRITE whose record could not be written, which
// answers ERR_WRITE, and for every WRITEHST outcome of a selected unit); -1
// for a bad select, a write-protected drive, a failed read, a copy or format
// that ended early, or an unknown function code.
// RESET and CHANGE deselect the exchange's unit.
int epsp_act(LinkBuffers& link, WholeDisk& whole_disk, Exchange& exchange, const EPSPMSG* pmsg,
             const DISK* disks);

// Slot index 0 to 3 that the request in pmsg addresses on the exchange's
// unit, or 5 (BAD_SELECT) when no unit is selected, the drive code is not 1
// or 2, a needed drive has no medium, or the function takes no drive. READ, WRITE and FORMAT: the
// drive named by the code; WRITEHST: the unit's first drive; COPY: the unit's
// second drive (the destination), with both drives present.
int disk_check(const Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks);
