// EPSP link layer: one block at a time between the serial line and the
// link buffers of epsp.h, which every function here is handed.
//
// epsp_recv waits for one block of an expected kind and exact length. Its
// first byte is awaited through at most 22 reads of the line; each empty one
// of reads 12 to 21 is followed by a pause of 20 ms per expected byte. Once
// the first byte is in, the rest must follow without a gap of 80 ms; a block
// that stops arriving ends there, short, and is reported as a wrong block
// (the caller answers NAK and the PX-8 sends it whole again): bytes that
// arrive later are never joined to it. A complete selection, header or data
// block is copied into inmsg.init, inmsg.head or inmsg.data. epsp_drain takes
// what the line delivers until it has been quiet for 100 ms (at most 640
// bytes and 1.5 s). epsp_send assembles one block in outbuff, from outmsg
// or as a single control byte, and writes it. Neither acknowledges, retries a
// send or checks a checksum: the protocol loop and the whole-disk procedures
// do that with these results.
//
// The first byte of a receive can also show that the PX-8 has moved on, and
// the receive then takes that block in place of the awaited one:
//   EOT where a selection, header, data block or ACK is awaited: the PX-8 has
//     begun a new request (result 4; nothing after the EOT is read);
//   a whole selection (ending in ENQ) where anything else is awaited: a new
//     request whose EOT was lost (result 0x31, the block in inmsg.init);
//   a whole header where the data block is awaited, or a whole data block (of
//     the size inmsg.head announces) where EOT is awaited: the PX-8 sent its
//     block again, since the ACK for it was lost (result 1 or 2, the block in
//     inmsg.head or inmsg.data).
//
// Kinds: 0x31 selection, 1 (SOH) header, 2 (STX) data, and the control bytes
// 3 (ETX), 4 (EOT), 5 (ENQ), 6 (ACK), 0x15 (NAK). epsp_send refuses every
// other kind, DLE and WAK included, so the loop's reset puts nothing on the
// line.
//
// With -v the receive reports "Got EPSP message ENQ out of sequence.", "Got
// no EPSP message." or "Got EPSP message 0x%02x length %d, not 0x%02x length
// %d." on standard output (folded when repeated, repeats.h); at debug level 9 it traces a summary
// line, and a data block sent is traced with the CRC of the 128 bytes after STX.
//
// A block is taken only when it is exactly as long as its kind or header
// says: epsp_check_block looks at a header or data block that came whole
// with the right first byte. A data block must have ETX in its place; a
// block whose checksum adds up is taken at once unless its bytes are what a
// block one byte longer leaves in the first bytes of it (a data block that
// ends in ETX ETX, a header of a known function that announces another size
// than that function's, or of an unknown one whose size field holds a
// function code): then it is taken only when no byte follows it
// within the gap that ends a block. A block with a bad checksum is answered
// NAK at once when that is all that is wrong with it; any other block not
// taken has what followed it drained first, so that the PX-8's resend
// starts clean. A single byte inserted anywhere in a block, whatever its
// value, can then never make a block that is taken.
//
// A read or write that fails on the line itself (a system call, not a block
// that is late or wrong) is no block at all: the receive or send returns
// LINK_FAILED, notes the failure in the buffers' line_failed (port_failure()
// describes it) and touches the line no more until the caller has dealt with
// it (link_recover). The link layer prints nothing for it: the protocol loop
// ends its pass, and main decides what follows (portfail.h).
//
// Index:
//   epsp_recv         receive one block of a given kind and length
//   epsp_recv_within  the same, with a shorter wait for the first byte
//   epsp_drain        take what the line delivers until it is quiet
//   epsp_check_block  whether a header or data block received is taken
//   epsp_send         send one block of a given kind and length
//   link_recover      the line works again: forget the failure
#pragma once

#include "epsp.h"

// Result of a receive or send that failed on the line itself.
constexpr int LINK_FAILED = -2;

// Receives one block of kind `type` and exactly `length` bytes (at most
// 1,024). Returns the kind when the block came complete with that first byte;
// 0x15 when ACK was expected and `length` bytes came starting with NAK; the
// kind of the block taken in its place (4, 0x31, 1 or 2, see above); 5 when
// the first byte is ENQ and the receive did not match ("ENQ out of
// sequence"); 0 when nothing arrived; LINK_FAILED when the line failed (now
// or before, see above); -1 for anything else.
int epsp_recv(LinkBuffers& link, int type, int length);

// As epsp_recv, but the first byte is awaited through at most `reads` reads
// of the line (1 to 22; each waits up to half a second).
int epsp_recv_within(LinkBuffers& link, int type, int length, int reads);

// Drains the line: takes what arrives until it has been quiet for 100 ms,
// 640 bytes have come, 1.5 s have gone by or 15 reads were made. Traced as a
// receive of a 640-byte data block, and returns what such a receive returns;
// -v prints nothing for it (the caller reports the problem it clears up).
int epsp_drain(LinkBuffers& link);

// Outcomes of epsp_check_block.
enum : int {
    BLOCK_TAKEN = 1,    // the block is good: acknowledge it
    BLOCK_CHECKSUM = 0, // only its checksum is wrong: NAK
    BLOCK_DRAINED = -1, // not taken; the line has been drained: NAK
};

// Checks the header (`type` 1) or data block (2) that the last receive put
// whole into inmsg, as described above. A data block is checked against the
// size in inmsg.head. Returns BLOCK_TAKEN, BLOCK_CHECKSUM or BLOCK_DRAINED.
int epsp_check_block(LinkBuffers& link, int type);

// Sends `length` bytes (at most 1,024) of a block of kind `type`: from
// outmsg.init, outmsg.head or outmsg.data for 0x31, 1 and 2; the kind itself
// as one byte for 3, 4, 5, 6 and 0x15. Returns 1 when the line took all
// `length` bytes; -1 for a short write or a refused kind (nothing written);
// LINK_FAILED when the line failed (now or before).
int epsp_send(LinkBuffers& link, int type, int length);

// Forgets a line failure once the line works again (a new device opened).
void link_recover(LinkBuffers& link);
